// DirectDraw 7 over memory blocks. Surfaces are pixel buffers in the display's
// format; the primary surface is what the window shows (see display.h), a flip
// chain swaps real buffers, blits copy, fill and colour-key in software, and a
// stretching blit is refused so the caller's software stretch runs.
#pragma once

#include "platform/types.h"

// ---- results ----
constexpr HRESULT DD_OK = 0;
// DD_OK and DD_FALSE both have the top bit clear, so a COM-style success test (high bit clear)
// passes for either. Code that must tell them apart compares with the named constant instead of
// testing for failure.
constexpr HRESULT DD_FALSE = static_cast<HRESULT>(0x00000001u);
// These are callback answers, not results. DDENUMRET_CANCEL equals DD_OK (0) and DDENUMRET_OK
// equals DD_FALSE (1), so comparing a callback's return with DD_OK reads the opposite of what the
// callback meant.
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;
// Every failure code below has the top bit set, so any FAILED-style test catches it. Most share
// the 0x8876 high word, but DDERR_GENERIC, DDERR_INVALIDPARAMS, DDERR_OUTOFMEMORY,
// DDERR_UNSUPPORTED and DDERR_NOTINITIALIZED use general COM values, so a check on the high word
// alone misses those five.
constexpr HRESULT DDERR_ALREADYINITIALIZED = static_cast<HRESULT>(0x88760005u);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = static_cast<HRESULT>(0x8876000Au);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = static_cast<HRESULT>(0x88760014u);
constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = static_cast<HRESULT>(0x88760028u);
constexpr HRESULT DDERR_EXCEPTION = static_cast<HRESULT>(0x88760037u);
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DDERR_HEIGHTALIGN = static_cast<HRESULT>(0x8876005Au);
constexpr HRESULT DDERR_INCOMPATIBLEPRIMARY = static_cast<HRESULT>(0x8876005Fu);
constexpr HRESULT DDERR_INVALIDCAPS = static_cast<HRESULT>(0x88760064u);
constexpr HRESULT DDERR_INVALIDCLIPLIST = static_cast<HRESULT>(0x8876006Eu);
constexpr HRESULT DDERR_INVALIDMODE = static_cast<HRESULT>(0x88760078u);
constexpr HRESULT DDERR_INVALIDOBJECT = static_cast<HRESULT>(0x88760082u);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = static_cast<HRESULT>(0x88760091u);
constexpr HRESULT DDERR_INVALIDRECT = static_cast<HRESULT>(0x88760096u);
constexpr HRESULT DDERR_LOCKEDSURFACES = static_cast<HRESULT>(0x887600A0u);
constexpr HRESULT DDERR_NO3D = static_cast<HRESULT>(0x887600AAu);
constexpr HRESULT DDERR_NOALPHAHW = static_cast<HRESULT>(0x887600B4u);
constexpr HRESULT DDERR_NOSTEREOHARDWARE = static_cast<HRESULT>(0x887600B5u);
constexpr HRESULT DDERR_NOSURFACELEFT = static_cast<HRESULT>(0x887600B6u);
constexpr HRESULT DDERR_NOCLIPLIST = static_cast<HRESULT>(0x887600CDu);
constexpr HRESULT DDERR_NOCOLORCONVHW = static_cast<HRESULT>(0x887600D2u);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = static_cast<HRESULT>(0x887600D4u);
constexpr HRESULT DDERR_NOCOLORKEY = static_cast<HRESULT>(0x887600D7u);
constexpr HRESULT DDERR_NOCOLORKEYHW = static_cast<HRESULT>(0x887600DCu);
constexpr HRESULT DDERR_NODIRECTDRAWSUPPORT = static_cast<HRESULT>(0x887600DEu);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = static_cast<HRESULT>(0x887600E1u);
constexpr HRESULT DDERR_NOFLIPHW = static_cast<HRESULT>(0x887600E6u);
constexpr HRESULT DDERR_NOGDI = static_cast<HRESULT>(0x887600F0u);
constexpr HRESULT DDERR_NOMIRRORHW = static_cast<HRESULT>(0x887600FAu);
constexpr HRESULT DDERR_NOTFOUND = static_cast<HRESULT>(0x887600FFu);
constexpr HRESULT DDERR_NOOVERLAYHW = static_cast<HRESULT>(0x88760104u);
constexpr HRESULT DDERR_OVERLAPPINGRECTS = static_cast<HRESULT>(0x8876010Eu);
constexpr HRESULT DDERR_NORASTEROPHW = static_cast<HRESULT>(0x88760118u);
constexpr HRESULT DDERR_NOROTATIONHW = static_cast<HRESULT>(0x88760122u);
constexpr HRESULT DDERR_NOSTRETCHHW = static_cast<HRESULT>(0x88760136u);
constexpr HRESULT DDERR_NOT4BITCOLOR = static_cast<HRESULT>(0x8876013Cu);
constexpr HRESULT DDERR_NOT4BITCOLORINDEX = static_cast<HRESULT>(0x8876013Du);
constexpr HRESULT DDERR_NOT8BITCOLOR = static_cast<HRESULT>(0x88760140u);
constexpr HRESULT DDERR_NOTEXTUREHW = static_cast<HRESULT>(0x8876014Au);
constexpr HRESULT DDERR_NOVSYNCHW = static_cast<HRESULT>(0x8876014Fu);
constexpr HRESULT DDERR_NOZBUFFERHW = static_cast<HRESULT>(0x88760154u);
constexpr HRESULT DDERR_NOZOVERLAYHW = static_cast<HRESULT>(0x8876015Eu);
constexpr HRESULT DDERR_OUTOFCAPS = static_cast<HRESULT>(0x88760168u);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT DDERR_OVERLAYCANTCLIP = static_cast<HRESULT>(0x8876017Eu);
constexpr HRESULT DDERR_OVERLAYCOLORKEYONLYONEACTIVE = static_cast<HRESULT>(0x88760180u);
constexpr HRESULT DDERR_PALETTEBUSY = static_cast<HRESULT>(0x88760183u);
constexpr HRESULT DDERR_COLORKEYNOTSET = static_cast<HRESULT>(0x88760190u);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = static_cast<HRESULT>(0x8876019Au);
constexpr HRESULT DDERR_SURFACEALREADYDEPENDENT = static_cast<HRESULT>(0x887601A4u);
constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AEu);
constexpr HRESULT DDERR_CANTLOCKSURFACE = static_cast<HRESULT>(0x887601B3u);
constexpr HRESULT DDERR_SURFACEISOBSCURED = static_cast<HRESULT>(0x887601B8u);
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
constexpr HRESULT DDERR_SURFACENOTATTACHED = static_cast<HRESULT>(0x887601CCu);
constexpr HRESULT DDERR_TOOBIGHEIGHT = static_cast<HRESULT>(0x887601D6u);
constexpr HRESULT DDERR_TOOBIGSIZE = static_cast<HRESULT>(0x887601E0u);
constexpr HRESULT DDERR_TOOBIGWIDTH = static_cast<HRESULT>(0x887601EAu);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = static_cast<HRESULT>(0x887601FEu);
constexpr HRESULT DDERR_UNSUPPORTEDMASK = static_cast<HRESULT>(0x88760208u);
constexpr HRESULT DDERR_INVALIDSTREAM = static_cast<HRESULT>(0x88760209u);
constexpr HRESULT DDERR_VERTICALBLANKINPROGRESS = static_cast<HRESULT>(0x88760219u);
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
constexpr HRESULT DDERR_DDSCAPSCOMPLEXREQUIRED = static_cast<HRESULT>(0x8876021Eu);
constexpr HRESULT DDERR_XALIGN = static_cast<HRESULT>(0x88760230u);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = static_cast<HRESULT>(0x88760231u);
constexpr HRESULT DDERR_DIRECTDRAWALREADYCREATED = static_cast<HRESULT>(0x88760232u);
constexpr HRESULT DDERR_NODIRECTDRAWHW = static_cast<HRESULT>(0x88760233u);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = static_cast<HRESULT>(0x88760234u);
constexpr HRESULT DDERR_NOEMULATION = static_cast<HRESULT>(0x88760235u);
constexpr HRESULT DDERR_REGIONTOOSMALL = static_cast<HRESULT>(0x88760236u);
constexpr HRESULT DDERR_CLIPPERISUSINGHWND = static_cast<HRESULT>(0x88760237u);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = static_cast<HRESULT>(0x88760238u);
constexpr HRESULT DDERR_NOHWND = static_cast<HRESULT>(0x88760239u);
constexpr HRESULT DDERR_HWNDSUBCLASSED = static_cast<HRESULT>(0x8876023Au);
constexpr HRESULT DDERR_HWNDALREADYSET = static_cast<HRESULT>(0x8876023Bu);
constexpr HRESULT DDERR_NOPALETTEATTACHED = static_cast<HRESULT>(0x8876023Cu);
constexpr HRESULT DDERR_NOPALETTEHW = static_cast<HRESULT>(0x8876023Du);
constexpr HRESULT DDERR_BLTFASTCANTCLIP = static_cast<HRESULT>(0x8876023Eu);
constexpr HRESULT DDERR_NOBLTHW = static_cast<HRESULT>(0x8876023Fu);
constexpr HRESULT DDERR_NODDROPSHW = static_cast<HRESULT>(0x88760240u);
constexpr HRESULT DDERR_OVERLAYNOTVISIBLE = static_cast<HRESULT>(0x88760241u);
constexpr HRESULT DDERR_NOOVERLAYDEST = static_cast<HRESULT>(0x88760242u);
constexpr HRESULT DDERR_INVALIDPOSITION = static_cast<HRESULT>(0x88760243u);
constexpr HRESULT DDERR_NOTAOVERLAYSURFACE = static_cast<HRESULT>(0x88760244u);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = static_cast<HRESULT>(0x88760245u);
constexpr HRESULT DDERR_NOTFLIPPABLE = static_cast<HRESULT>(0x88760246u);
constexpr HRESULT DDERR_CANTDUPLICATE = static_cast<HRESULT>(0x88760247u);
constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x88760248u);
constexpr HRESULT DDERR_CANTCREATEDC = static_cast<HRESULT>(0x88760249u);
constexpr HRESULT DDERR_NODC = static_cast<HRESULT>(0x8876024Au);
constexpr HRESULT DDERR_WRONGMODE = static_cast<HRESULT>(0x8876024Bu);
constexpr HRESULT DDERR_IMPLICITLYCREATED = static_cast<HRESULT>(0x8876024Cu);
constexpr HRESULT DDERR_NOTPALETTIZED = static_cast<HRESULT>(0x8876024Du);
constexpr HRESULT DDERR_UNSUPPORTEDMODE = static_cast<HRESULT>(0x8876024Eu);
constexpr HRESULT DDERR_NOMIPMAPHW = static_cast<HRESULT>(0x8876024Fu);
constexpr HRESULT DDERR_INVALIDSURFACETYPE = static_cast<HRESULT>(0x88760250u);
constexpr HRESULT DDERR_NOOPTIMIZEHW = static_cast<HRESULT>(0x88760258u);
constexpr HRESULT DDERR_NOTLOADED = static_cast<HRESULT>(0x88760259u);
constexpr HRESULT DDERR_NOFOCUSWINDOW = static_cast<HRESULT>(0x8876025Au);
constexpr HRESULT DDERR_NOTONMIPMAPSUBLEVEL = static_cast<HRESULT>(0x8876025Bu);
constexpr HRESULT DDERR_DCALREADYCREATED = static_cast<HRESULT>(0x8876026Cu);
constexpr HRESULT DDERR_NONONLOCALVIDMEM = static_cast<HRESULT>(0x88760276u);
constexpr HRESULT DDERR_CANTPAGELOCK = static_cast<HRESULT>(0x88760280u);
constexpr HRESULT DDERR_CANTPAGEUNLOCK = static_cast<HRESULT>(0x88760294u);
constexpr HRESULT DDERR_NOTPAGELOCKED = static_cast<HRESULT>(0x887602A8u);
constexpr HRESULT DDERR_MOREDATA = static_cast<HRESULT>(0x887602B2u);
constexpr HRESULT DDERR_EXPIRED = static_cast<HRESULT>(0x887602B3u);
constexpr HRESULT DDERR_TESTFINISHED = static_cast<HRESULT>(0x887602B4u);
constexpr HRESULT DDERR_NEWMODE = static_cast<HRESULT>(0x887602B5u);
constexpr HRESULT DDERR_D3DNOTINITIALIZED = static_cast<HRESULT>(0x887602B6u);
constexpr HRESULT DDERR_VIDEONOTACTIVE = static_cast<HRESULT>(0x887602B7u);
constexpr HRESULT DDERR_NOMONITORINFORMATION = static_cast<HRESULT>(0x887602B8u);
constexpr HRESULT DDERR_NODRIVERSUPPORT = static_cast<HRESULT>(0x887602B9u);
constexpr HRESULT DDERR_DEVICEDOESNTOWNSURFACE = static_cast<HRESULT>(0x887602BBu);
constexpr HRESULT DDERR_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// ---- flags: cooperative levels, descriptions, caps, pixel formats, blits, locks, keys ----
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
// Cooperative-level bits are ORed, e.g. DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN gives 0x11. Each flag
// family in this header reuses the same small values (DDSCL_FULLSCREEN, DDSD_CAPS, DDFLIP_WAIT and
// DDLOCK_WAIT are all 1), so a value only means something to the call whose family it belongs to.
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
// Bits for DDSURFACEDESC2::dwFlags, each marking one field as filled. For example, DDSD_CAPS |
// DDSD_HEIGHT | DDSD_WIDTH (0x7) says ddsCaps, dwHeight and dwWidth carry values and the other
// fields are to be ignored.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x00100000;
constexpr DWORD DDSD_FVF = 0x00200000;
constexpr DWORD DDSD_SRCVBHANDLE = 0x00400000;
constexpr DWORD DDSD_DEPTH = 0x00800000;
// This is a mask of many fields, including DDSD_HEIGHT, DDSD_WIDTH, DDSD_PITCH, DDSD_LPSURFACE and
// DDSD_PIXELFORMAT. Test single bits of dwFlags against it rather than comparing dwFlags for
// equality.
constexpr DWORD DDSD_ALL = 0x00FFF9EE;
// Bits for DDSCAPS2::dwCaps only; dwCaps2 to dwCaps4 have no named bits in this header.
constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x00010000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_OWNDC = 0x00040000;
constexpr DWORD DDSCAPS_MODEX = 0x00200000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x04000000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
// Bits for DDPIXELFORMAT::dwFlags. With DDPF_RGB, the bit count and the three masks describe the
// pixel, e.g. a 16-bit count with masks 0xF800, 0x07E0 and 0x001F is 5-6-5 RGB.
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_ALPHA = 0x00000002;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_COMPRESSED = 0x00000080;
constexpr DWORD DDPF_RGBTOYUV = 0x00000100;
constexpr DWORD DDPF_YUV = 0x00000200;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x00000800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x00001000;
constexpr DWORD DDPF_ZPIXELS = 0x00002000;
// These flags are for Blt only. BltFast takes the separate DDBLTFAST_ family with different
// values: DDBLT_WAIT is 0x01000000 but DDBLTFAST_WAIT is 0x10, so passing one family to the other
// call sets unrelated bits.
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_DDROPS = 0x00001000;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x00004000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_KEYSRCOVERRIDE = 0x00010000;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_ROTATIONANGLE = 0x00040000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x08000000;
// This value is zero, the state of flags when no key bit is set, so (flags & DDBLTFAST_NOCOLORKEY)
// is always false. To detect it, test that both key bits are absent.
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x00000000;
constexpr DWORD DDBLTFAST_SRCCOLORKEY = 0x00000001;
constexpr DWORD DDBLTFAST_DESTCOLORKEY = 0x00000002;
constexpr DWORD DDBLTFAST_WAIT = 0x00000010;
constexpr DWORD DDBLTFAST_DONOTWAIT = 0x00000020;
constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_EVEN = 0x00000002;
constexpr DWORD DDFLIP_ODD = 0x00000004;
constexpr DWORD DDFLIP_NOVSYNC = 0x00000008;
constexpr DWORD DDFLIP_DONOTWAIT = 0x00000020;
// This is also zero, so it cannot be detected with &. Lock flags of 0 and DDLOCK_SURFACEMEMORYPTR
// are the same request.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_EVENT = 0x00000002;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;
constexpr DWORD DDLOCK_NOOVERWRITE = 0x00001000;
constexpr DWORD DDLOCK_DISCARDCONTENTS = 0x00002000;
constexpr DWORD DDLOCK_DONOTWAIT = 0x00004000;
// These bits choose which key SetColorKey and GetColorKey address. DDCKEY_COLORSPACE marks the
// DDCOLORKEY as a low-to-high range rather than one value.
constexpr DWORD DDCKEY_COLORSPACE = 0x00000001;
constexpr DWORD DDCKEY_DESTBLT = 0x00000002;
constexpr DWORD DDCKEY_DESTOVERLAY = 0x00000004;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;
constexpr DWORD DDCKEY_SRCOVERLAY = 0x00000010;
// Bits for DDCAPS::dwCaps as read back from IDirectDraw7::GetCaps. DDCAPS_CANBLTSYSMEM is the top
// bit, so converting dwCaps to a signed int turns a set bit into a negative number.
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTQUEUE = 0x00000080;
constexpr DWORD DDCAPS_BLTFOURCC = 0x00000100;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_GDI = 0x00000400;
constexpr DWORD DDCAPS_OVERLAY = 0x00000800;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_CANBLTSYSMEM = 0x80000000;
// Forward declarations let the LP aliases and the method signatures below name each interface
// before its definition.
struct IDirectDraw7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;
using LPDIRECTDRAW7 = IDirectDraw7*;
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;
using LPDIRECTDRAWCLIPPER = IDirectDrawClipper*;

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
inline constexpr GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2,
                                          {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

// A key is a raw pixel value in the surface's own format, not an RGB triple: on a 5-6-5 surface,
// pure magenta is 0xF800 | 0x001F = 0xF81F. For a single key colour, set both values equal; a
// differing high value means a range, flagged with DDCKEY_COLORSPACE.
struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

// The caller sets dwSize before passing the struct in. dwFlags decides which later fields count,
// e.g. dwFourCC only with DDPF_FOURCC and the colour masks only with DDPF_RGB.
struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  // This is bits per pixel; bytes per pixel is this divided by 8, e.g. 32 gives 4. That byte
  // figure is used with lPitch when addressing a locked surface.
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  // This mask is significant only when dwFlags has DDPF_ALPHAPIXELS.
  DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

// This description is exchanged by CreateSurface, Lock, GetSurfaceDesc and GetDisplayMode. With
// 4-byte DWORD, LONG and pointer, the fields sum to 124 bytes: nine words (36), lpSurface (4),
// four colour keys (32), the pixel format (32), caps (16) and dwTextureStage (4). An 8-byte
// pointer plus its alignment padding makes sizeof larger, hence two acceptable dwSize values.
struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Bytes from the start of one row to the next, which may exceed dwWidth times bytes per pixel.
  // Address pixel (x, y) of a locked surface as lpSurface + y * lPitch + x * bytes per pixel,
  // never by assuming packed rows.
  LONG lPitch;
  // This counts only with DDSD_BACKBUFFERCOUNT and is the number of buffers behind the front one,
  // so 1 means a chain of two buffers.
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // The pixel memory Lock hands back. Use it only between that Lock and its matching Unlock; it is
  // meaningful only when DDSD_LPSURFACE is set.
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  // The source key used by keyed blits, read only when dwFlags has DDSD_CKSRCBLT.
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
// The size 32-bit callers write into dwSize; sizeof(DDSURFACEDESC2) is accepted too.
constexpr DWORD DDSURFACEDESC2_SIZE_32 = 124;

// Only the 32-bit fields: the layout (and so the size, 100) is the 32-bit one.
struct DDBLTFX {
  // The caller sets this to sizeof(DDBLTFX) before passing the struct to Blt.
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  DWORD dwZDestConst;
  DWORD dwZSrcConstBitDepth;
  DWORD dwZSrcConst;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  // The three names share one DWORD, so writing dwFillColor for a DDBLT_COLORFILL also changes
  // dwFillDepth and dwFillPixel. The fill value is a raw pixel in the destination format, like a
  // colour key.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
  };
  // These keys stand in for the surfaces' own keys when Blt is given DDBLT_KEYDESTOVERRIDE or
  // DDBLT_KEYSRCOVERRIDE.
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};
// Twenty DWORDs (80 bytes) plus the 4-byte fill union (84) plus two 8-byte colour keys (100) give
// this size. With no pointer members there is no padding, so pointer width cannot change the
// layout; adding or widening any field trips the assert.
static_assert(sizeof(DDBLTFX) == 100);

// Device capabilities: the fields this layer fills.
struct DDCAPS {
  // The caller sets this to sizeof(DDCAPS) before GetCaps. dwCaps holds DDCAPS_ bits, and
  // dwVidMemTotal and dwVidMemFree are byte counts, as GetAvailableVidMem reports.
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwPalCaps;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DDSCAPS2 ddsCaps;
};

using LPDDENUMSURFACESCALLBACK7 = HRESULT (*)(IDirectDrawSurface7* surface,
                                              DDSURFACEDESC2* desc, void* context);

// A clipper is tied to a surface with IDirectDrawSurface7::SetClipper; no values for SetHWnd's
// flags are named in this header.
struct IDirectDrawClipper : IUnknown {
  virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
  virtual HRESULT GetHWnd(HWND* window) = 0;

 protected:
  // The destructor is protected and non-virtual, so delete through an IDirectDrawClipper* does not
  // compile outside derived classes. Objects are ended through the IUnknown interface instead; the
  // same rule holds for the two interfaces below.
  ~IDirectDrawClipper() = default;
};

struct IDirectDrawSurface7 : IUnknown {
  // Copies (same size only: DDERR_NOSTRETCHHW otherwise) or fills (DDBLT_COLORFILL).
  virtual HRESULT Blt(RECT* dstRect, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags,
                      DDBLTFX* fx) = 0;
  // flags take DDBLTFAST_ bits, and x and y are unsigned, so the destination corner is never
  // negative. A caller's x of -1 arrives as 4294967295 with a 32-bit DWORD.
  virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* src, RECT* srcRect,
                          DWORD flags) = 0;
  // flags take DDFLIP_ bits; the call is made on the front surface of a chain created with a
  // back-buffer count.
  virtual HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) = 0;
  // The caller sets desc->dwSize, and on success desc carries lpSurface and lPitch. Each
  // successful Lock is paired with one Unlock, and GetDC and ReleaseDC pair the same way.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  virtual HRESULT GetDC(HDC* dc) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  // flags pick the key with DDCKEY_ bits, e.g. DDCKEY_SRCBLT for the key that DDBLT_KEYSRC and
  // DDBLTFAST_SRCCOLORKEY refer to.
  virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
  virtual HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
  virtual HRESULT GetPixelFormat(DDPIXELFORMAT* format) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
  virtual HRESULT GetCaps(DDSCAPS2* caps) = 0;
  // The callback answers with a DDENUMRET_ value, not a result code. context is the caller's own
  // pointer, matching the callback's third parameter.
  virtual HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) = 0;
  // caps selects the attached surface by DDSCAPS_ bits, e.g. DDSCAPS_BACKBUFFER to reach the
  // buffer behind the primary for drawing.
  virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) = 0;
  // IsLost and Restore report through result codes rather than a bool, so callers test for DD_OK
  // or a DDERR_ value such as DDERR_SURFACELOST.
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  virtual HRESULT GetClipper(IDirectDrawClipper** clipper) = 0;

 protected:
  ~IDirectDrawSurface7() = default;
};

struct IDirectDraw7 : IUnknown {
  // flags take DDSCL_ bits, e.g. DDSCL_NORMAL for a windowed program or DDSCL_EXCLUSIVE |
  // DDSCL_FULLSCREEN.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  // Full screen here is SDL's desktop full screen showing a logical width x height.
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD refreshRate,
                                 DWORD flags) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  // The caller sets desc->dwSize before the call; the mode comes back as width, height, pitch and
  // pixel format in the description.
  virtual HRESULT GetDisplayMode(DDSURFACEDESC2* desc) = 0;
  // dwFlags in desc must name every field the caller filled, since DDSD_ bits mark which fields
  // carry values. outer is the COM aggregation pointer.
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface,
                                IUnknown* outer) = 0;
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) = 0;
  // The caller sets dwSize in each DDCAPS it passes. The first pointer receives driver
  // capabilities and the second emulation capabilities.
  virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* emulationCaps) = 0;
  // caps picks the kind of memory by DDSCAPS_ bits; total and free come back as byte counts.
  virtual HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;

 protected:
  ~IDirectDraw7() = default;
};

// out is untyped, so a caller holding an LPDIRECTDRAW7 passes reinterpret_cast<void**>(&ptr)
// together with IID_IDirectDraw7 as iid. outer is the COM aggregation pointer.
HRESULT DirectDrawCreateEx(GUID* driver, void** out, REFIID iid, IUnknown* outer);
