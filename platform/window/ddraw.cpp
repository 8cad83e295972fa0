// DirectDraw 7 over memory blocks. Every surface owns (or, in a flip chain,
// shares by swapping) a pixel buffer in the display's format; the primary's
// front buffer is what display.cpp puts in the window.
#include "platform/window/ddraw.h"
#include "platform/window/ddraw_seams.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/gdi.h"
#include "platform/window/window.h"

namespace {

// 32 MiB (32 << 20 = 33554432 bytes) of pretend video memory: CreateSurface charges video surfaces
// against it, and GetAvailableVidMem and GetCaps report what is left.
constexpr DWORD kVideoMemoryTotal = 32u << 20;
// Largest width or height that SetDisplayMode and CreateSurface accept.
constexpr int kMaxSide = 16384;

// Failures the ddraw_test_ seams inject. The counters are spent through take(); desktop_bits gives
// the format used while no display mode is set, and use_555 picks 5-5-5 over 5-6-5 for 16 bits.
struct Faults {
  int still_drawing = 0;
  int refuse_video = 0;  // -1: always
  int fail_dc = 0;
  int wrong_mode = 0;
  bool use_555 = false;
  int desktop_bits = 16;
};
Faults g_faults;

// A counter of N makes the next N calls fail, a negative one never runs out, and zero never fails:
// a counter of 2 gives true, true, then false.
bool take(int& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

// Bits per pixel and the three channel masks; the defaults are 16-bit 5-6-5.
struct Format {
  int bits = 16;
  DWORD r = 0xF800, g = 0x07E0, b = 0x001F;
  // Rounds up to whole bytes: 16 bits give 2, 24 give 3, 32 give 4.
  int bytes() const { return (bits + 7) / 8; }
  bool operator==(const Format& o) const { return bits == o.bits && r == o.r && g == o.g && b == o.b; }
};

// 24 and 32 bits use 8-8-8 masks; every other depth falls back to 16 bits, 5-5-5 or 5-6-5 as
// asked.
Format display_format(int bits, bool use_555) {
  switch (bits) {
    case 24: return Format{24, 0xFF0000, 0x00FF00, 0x0000FF};
    case 32: return Format{32, 0xFF0000, 0x00FF00, 0x0000FF};
    default:
      return use_555 ? Format{16, 0x7C00, 0x03E0, 0x001F} : Format{16, 0xF800, 0x07E0, 0x001F};
  }
}

// A description is accepted at either of the two sizes the code knows, the struct as compiled here
// or DDSURFACEDESC2_SIZE_32.
bool desc_size_ok(DWORD size) { return size == sizeof(DDSURFACEDESC2) || size == DDSURFACEDESC2_SIZE_32; }

struct Buffer {
  std::vector<uint8_t> bytes;
  int pitch = 0;
};

// Rows padded to a multiple of 8 pixels: the pitch is a multiple of the pixel size.
std::shared_ptr<Buffer> make_buffer(int width, int height, int bytes_per_pixel) {
  // Width 10 pads to 16 pixels, so at 2 bytes a pixel the pitch is 32.
  size_t padded = (static_cast<size_t>(width) + 7) & ~size_t(7);
  size_t pitch = padded * static_cast<size_t>(bytes_per_pixel);
  // pitch times height would wrap size_t: null is returned, which CreateSurface turns into
  // DDERR_OUTOFMEMORY.
  if (height > 0 && pitch > SIZE_MAX / static_cast<size_t>(height)) return nullptr;
  auto b = std::make_shared<Buffer>();
  b->bytes.assign(pitch * static_cast<size_t>(height), 0);
  b->pitch = static_cast<int>(pitch);
  return b;
}

// Little-endian: the bytes 0x1F, 0xF8 read as 0xF81F.
DWORD read_pixel(const uint8_t* p, int bytes) {
  DWORD v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<DWORD>(p[i]) << (8 * i);
  return v;
}

void write_pixel(uint8_t* p, int bytes, DWORD v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Empty rectangles (left == right or top == bottom) count as valid.
bool rect_valid(const RECT& r) { return r.left <= r.right && r.top <= r.bottom; }

bool rect_inside(const RECT& r, int w, int h) {
  return rect_valid(r) && r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
}

// Disjoint rectangles collapse to an empty one: {0,0,10,10} with {20,0,30,10} gives left 20 and
// right 10, so right becomes 20 and the width 0.
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.left > r.right) r.right = r.left;
  if (r.top > r.bottom) r.bottom = r.top;
  return r;
}

class DirectDraw;
class Surface;

// Every live Surface of every DirectDraw: the Surface constructor adds itself, destroy removes it,
// and lose_surfaces and the test seams walk it.
std::vector<Surface*>& all_surfaces() {
  static std::vector<Surface*> s;
  return s;
}

// Holds one window handle and the one surface it is attached to; it deletes itself when its last
// reference goes.
class Clipper final : public IDirectDrawClipper {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT SetHWnd(DWORD, HWND window) override;
  HRESULT GetHWnd(HWND* window) override {
    if (!window) return DDERR_INVALIDPARAMS;
    *window = window_;
    return DD_OK;
  }
  // The stored handle is passed through plat::lookup each time, as SetHWnd did when it was set.
  HWND window() const { return plat::lookup(window_); }
  void attach(Surface* s) { attached_ = s; }
  // Only the surface currently attached is cleared, so a surface that was replaced cannot drop its
  // successor.
  void detach(Surface* s) {
    if (attached_ == s) attached_ = nullptr;
  }

 private:
  // Private: only Release deletes a clipper.
  ~Clipper() = default;
  ULONG refs_ = 1;
  HWND window_ = nullptr;
  Surface* attached_ = nullptr;
};

// Keeps the cooperative level, the display mode and its format, the video-memory tally and the one
// primary surface; surfaces read these back through the accessors below.
class DirectDraw final : public IDirectDraw7 {
 public:
  DirectDraw() {
    const char* env = std::getenv("VR_DISPLAY_555");
    // Any non-empty VR_DISPLAY_555 whose first character is not '0' selects 5-5-5, as does the
    // test seam.
    use_555_ = g_faults.use_555 || (env && *env && *env != '0');
    format_ = display_format(g_faults.desktop_bits, use_555_);
  }

  // Only IID_IDirectDraw7 is answered, and each success adds a reference for the caller.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IDirectDraw7) {
      AddRef();
      *out = static_cast<IDirectDraw7*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD, DWORD) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override;
  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer) override;
  HRESULT CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown* outer) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!out) return DDERR_INVALIDPARAMS;
    *out = new Clipper;
    return DD_OK;
  }
  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) override;
  HRESULT GetAvailableVidMem(DDSCAPS2*, DWORD* total, DWORD* free) override {
    if (total) *total = kVideoMemoryTotal;
    if (free) *free = kVideoMemoryTotal - video_used_;
    return DD_OK;
  }

  // For surfaces.
  const Format& format() const { return format_; }
  // Raised on each display-mode change; a surface records it when made, so Restore can refuse a
  // primary made under an older mode.
  int mode_generation() const { return mode_generation_; }
  HWND window() const { return plat::lookup(window_); }
  bool exclusive() const { return (level_ & DDSCL_EXCLUSIVE) != 0; }
  bool mode_set() const { return mode_set_; }
  SIZE mode_size() const { return SIZE{static_cast<LONG>(mode_w_), static_cast<LONG>(mode_h_)}; }
  // Clamped so the size_t tally never wraps below zero.
  void release_video(size_t bytes) { video_used_ -= std::min<size_t>(bytes, video_used_); }
  void primary_gone(Surface* s) {
    if (primary_ == s) primary_ = nullptr;
  }
  void lose_surfaces();

 private:
  ~DirectDraw() = default;
  void set_format(const Format& f);

  ULONG refs_ = 1;
  HWND window_ = nullptr;
  // The flags of SetCooperativeLevel; zero means none was set, which SetDisplayMode and
  // CreateSurface refuse.
  DWORD level_ = 0;
  bool use_555_ = false;
  Format format_;
  bool mode_set_ = false;
  DWORD mode_w_ = 0, mode_h_ = 0;
  int mode_generation_ = 0;
  // Bytes of the 32 MiB held by live video-memory surfaces.
  size_t video_used_ = 0;
  Surface* primary_ = nullptr;
};

// A surface's pixels sit in a shared Buffer so Flip can move them between front and back buffers
// by swapping pointers.
class Surface final : public IDirectDrawSurface7 {
 public:
  Surface(DirectDraw* dd, DWORD caps, int width, int height, const Format& format,
          std::shared_ptr<Buffer> buffer, size_t video_bytes)
      : dd_(dd), caps_(caps), width_(width), height_(height), format_(format),
        buffer_(std::move(buffer)), video_bytes_(video_bytes), generation_(dd->mode_generation()) {
    // Each surface holds a reference on its DirectDraw, given back at the end of destroy, so the
    // DirectDraw outlives all its surfaces.
    dd_->AddRef();
    all_surfaces().push_back(this);
  }

  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count stops at zero, and a back buffer (owner_ set) is never destroyed here, only by its
    // primary's destroy.
    if (refs_ > 0) --refs_;
    ULONG n = refs_;
    // Buffers of a flip chain live as long as its primary.
    if (n == 0 && !owner_) destroy();
    return n;
  }

  HRESULT Blt(RECT* dstRect, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags,
              DDBLTFX* fx) override;
  HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* src, RECT* srcRect, DWORD flags) override;
  HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override;
  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE) override;
  HRESULT Unlock(RECT*) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
  HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;
  HRESULT GetPixelFormat(DDPIXELFORMAT* pf) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
  HRESULT GetCaps(DDSCAPS2* caps) override {
    if (!caps) return DDERR_INVALIDPARAMS;
    *caps = DDSCAPS2{caps_, 0, 0, 0};
    return DD_OK;
  }
  HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) override;
  HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out) override;
  HRESULT IsLost() override { return lost_ ? DDERR_SURFACELOST : DD_OK; }
  HRESULT Restore() override;
  HRESULT SetClipper(IDirectDrawClipper* clipper) override;
  HRESULT GetClipper(IDirectDrawClipper** out) override {
    if (!out) return DDERR_INVALIDPARAMS;
    if (!clipper_) return DDERR_NOCLIPPERATTACHED;
    clipper_->AddRef();
    *out = clipper_;
    return DD_OK;
  }

  // Layer internals.
  bool is_primary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }
  DirectDraw* dd() const { return dd_; }
  // Losing a primary loses its back buffers with it; a back buffer only loses itself.
  void set_lost() {
    lost_ = true;
    for (Surface* s : chain_) s->lost_ = true;
  }
  // The first back buffer added is the one Flip brings to the front and GetAttachedSurface hands
  // out.
  void add_to_chain(Surface* back) {
    chain_.push_back(back);
    back->owner_ = this;
  }
  // Registers picture() as what the display window shows; run again whenever the primary or its
  // clipper's window changes.
  void show() { plat::display_set_source(display_window(), &Surface::picture, this); }
  void detach_clipper() { clipper_ = nullptr; }

 private:
  ~Surface() = default;
  void destroy();
  static bool picture(void* context, plat::Picture* out);
  HWND display_window() const;
  POINT screen_offset() const;
  // A lock or an outstanding DC keeps blits, flips, locks and GetDC away.
  bool busy() const { return locked_ || dc_ != nullptr; }
  void changed() {
    // Only the primary's changes are shown, so only it marks the display.
    if (is_primary()) plat::display_mark_changed();
  }
  // With a pitch of 32 and 2 bytes a pixel, pixel (3, 2) lies at byte 2 * 32 + 3 * 2 = 70.
  uint8_t* at(int x, int y) const {
    return buffer_->bytes.data() + static_cast<size_t>(y) * buffer_->pitch +
           static_cast<size_t>(x) * format_.bytes();
  }
  HRESULT copy_from(Surface* src, RECT dst, RECT sr, bool keyed, DDCOLORKEY key, bool may_clip);
  HRESULT fill(RECT dst, DWORD value, bool may_clip);
  RECT clip_bounds() const;

  ULONG refs_ = 1;
  DirectDraw* dd_;
  DWORD caps_;
  int width_, height_;
  Format format_;
  std::shared_ptr<Buffer> buffer_;
  // Bytes charged to video memory, 0 for system memory; destroy returns them.
  size_t video_bytes_;
  // mode_generation() of the DirectDraw when this surface was made.
  int generation_;
  bool lost_ = false;
  bool locked_ = false;
  bool read_only_ = false;  // the current lock was taken with DDLOCK_READONLY
  HDC dc_ = nullptr;
  bool has_key_ = false;
  DDCOLORKEY key_{};
  // Holds a reference, given back in destroy or when SetClipper replaces it.
  Clipper* clipper_ = nullptr;
  Surface* owner_ = nullptr;     // the primary of this back buffer's flip chain
  std::vector<Surface*> chain_;  // a primary's back buffers, in flip order
};

// ---- Clipper ----

HRESULT Clipper::SetHWnd(DWORD, HWND window) {
  // A null window is accepted and clears the handle; a primary already attached is shown again so
  // the display follows the new window.
  if (window && !plat::lookup(window)) return DDERR_INVALIDPARAMS;
  window_ = window;
  if (attached_ && attached_->is_primary()) attached_->show();
  return DD_OK;
}

// ---- DirectDraw ----

ULONG DirectDraw::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Only this DirectDraw's surfaces are lost; all_surfaces holds others too.
void DirectDraw::lose_surfaces() {
  for (Surface* s : all_surfaces())
    if (s->dd() == this) s->set_lost();
}

void DirectDraw::set_format(const Format& f) {
  if (!(f == format_)) format_ = f;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
  bool full = (flags & DDSCL_FULLSCREEN) != 0;
  bool excl = (flags & DDSCL_EXCLUSIVE) != 0;
  bool normal = (flags & DDSCL_NORMAL) != 0;
  // Exactly two forms pass: FULLSCREEN with EXCLUSIVE, or NORMAL without EXCLUSIVE; fullscreen
  // alone, exclusive alone, normal with exclusive, or neither fail.
  if (full != excl || (normal && excl) || (!normal && !excl)) return DDERR_INVALIDPARAMS;
  // Exclusive mode needs a window, and any window given must be known to plat::lookup.
  if ((excl && !window) || (window && !plat::lookup(window))) return DDERR_INVALIDPARAMS;
  // The mode is restored before window_ changes, so the old window is the one that leaves full
  // screen.
  if (!excl && exclusive() && mode_set_) RestoreDisplayMode();
  window_ = window;
  level_ = flags;
  return DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD, DWORD) {
  if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return DDERR_INVALIDMODE;
  if (bits != 16 && bits != 24 && bits != 32) return DDERR_UNSUPPORTEDMODE;
  Format f = display_format(static_cast<int>(bits), use_555_);
  // A change is the first mode, another size or another format; setting the same mode again keeps
  // every surface.
  bool changed = !mode_set_ || mode_w_ != width || mode_h_ != height || !(f == format_);
  mode_set_ = true;
  mode_w_ = width;
  mode_h_ = height;
  set_format(f);
  if (changed) {
    ++mode_generation_;
    lose_surfaces();
  }
  // The window goes full screen at the mode's size even when nothing changed, and the whole
  // display is marked to be drawn again.
  if (HWND w = window()) plat::window_enter_fullscreen(w, static_cast<int>(width), static_cast<int>(height));
  plat::display_mark_whole();
  return DD_OK;
}

HRESULT DirectDraw::RestoreDisplayMode() {
  // With no mode set nothing happens; otherwise the desktop format comes back and this
  // DirectDraw's surfaces are always lost.
  if (!mode_set_) return DD_OK;
  mode_set_ = false;
  set_format(display_format(g_faults.desktop_bits, use_555_));
  ++mode_generation_;
  lose_surfaces();
  if (HWND w = window()) plat::window_leave_fullscreen(w);
  plat::display_mark_whole();
  return DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(DDSURFACEDESC2* desc) {
  if (!desc || !desc_size_ok(desc->dwSize)) return DDERR_INVALIDPARAMS;
  // The caller's dwSize survives the clearing of the struct.
  DWORD size = desc->dwSize;
  std::memset(desc, 0, sizeof(*desc));
  desc->dwSize = size;
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH;
  SIZE s = mode_size();
  // Without a set mode the desktop window's size is reported.
  if (!mode_set_) {
    RECT r;
    GetWindowRect(GetDesktopWindow(), &r);
    s = SIZE{r.right - r.left, r.bottom - r.top};
  }
  desc->dwWidth = static_cast<DWORD>(s.cx);
  desc->dwHeight = static_cast<DWORD>(s.cy);
  // The pitch here is unpadded: 640 wide at 16 bits gives 1280.
  desc->lPitch = s.cx * format_.bytes();
  desc->ddpfPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, static_cast<DWORD>(format_.bits),
                                        format_.r, format_.g, format_.b, 0};
  return DD_OK;
}

HRESULT DirectDraw::GetCaps(DDCAPS* driver, DDCAPS* emulation) {
  // Either pointer may be null, but not both.
  if (!driver && !emulation) return DDERR_INVALIDPARAMS;
  DDCAPS caps{};
  caps.dwSize = sizeof(DDCAPS);
  caps.dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_COLORKEY | DDCAPS_CANBLTSYSMEM;
  caps.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_FLIP |
                        DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY | DDSCAPS_LOCALVIDMEM;
  if (driver) {
    *driver = caps;
    driver->dwVidMemTotal = kVideoMemoryTotal;
    driver->dwVidMemFree = static_cast<DWORD>(kVideoMemoryTotal - video_used_);
  }
  // The emulation caps get no video-memory figures.
  if (emulation) *emulation = caps;  // no video memory of its own
  return DD_OK;
}

HRESULT DirectDraw::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer) {
  if (outer) return CLASS_E_NOAGGREGATION;
  // Argument checks come first, so *out is only written once desc and out are known good.
  if (!desc || !out || !desc_size_ok(desc->dwSize)) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
  if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
  DWORD caps = desc->ddsCaps.dwCaps;
  bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
  int backs = 0;

  Format f = format_;
  int width = 0, height = 0;
  if (primary) {
    // One primary per DirectDraw until it is destroyed (primary_gone).
    if (primary_) return DDERR_PRIMARYSURFACEALREADYEXISTS;
    if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    if (caps & DDSCAPS_FLIP) {
      // A flip chain needs COMPLEX, DDSD_BACKBUFFERCOUNT, one to three back buffers and exclusive
      // mode.
      if (!(caps & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) ||
          desc->dwBackBufferCount == 0 || desc->dwBackBufferCount > 3)
        return DDERR_INVALIDCAPS;
      if (!exclusive()) return DDERR_NOEXCLUSIVEMODE;
      backs = static_cast<int>(desc->dwBackBufferCount);
    }
    // The primary holds what the screen shows of this program: the display
    // mode in full screen, the client area in a window.
    SIZE s{0, 0};
    if (mode_set_) {
      s = mode_size();
    } else if (HWND w = window()) {
      s = plat::client_size(w);
    } else {
      RECT r;
      GetWindowRect(GetDesktopWindow(), &r);
      s = SIZE{r.right - r.left, r.bottom - r.top};
    }
    // At least 1x1, even for an empty client area.
    width = std::max<LONG>(s.cx, 1);
    height = std::max<LONG>(s.cy, 1);
  } else {
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    if (desc->dwWidth == 0 || desc->dwHeight == 0) return DDERR_INVALIDPARAMS;
    if (desc->dwWidth > kMaxSide) return DDERR_TOOBIGWIDTH;
    if (desc->dwHeight > kMaxSide) return DDERR_TOOBIGHEIGHT;
    width = static_cast<int>(desc->dwWidth);
    height = static_cast<int>(desc->dwHeight);
    if (caps & DDSCAPS_FLIP) return DDERR_INVALIDCAPS;
    // Only RGB at 16, 24 or 32 bits passes; the masks are taken as given.
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
      const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
      if (!(pf.dwFlags & DDPF_RGB) || (pf.dwRGBBitCount != 16 && pf.dwRGBBitCount != 24 &&
                                       pf.dwRGBBitCount != 32))
        return DDERR_INVALIDPIXELFORMAT;
      f = Format{static_cast<int>(pf.dwRGBBitCount), pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask};
    }
  }

  // Memory class: video memory when asked for or when it is not refused and
  // fits, system memory otherwise.
  size_t bytes_each = 0;
  // This buffer becomes the front surface's own. At 640x480 and 16 bits it holds 1280 * 480 =
  // 614400 bytes, and with two back buffers the chain needs 1843200.
  auto probe = make_buffer(width, height, f.bytes());
  if (!probe) return DDERR_OUTOFMEMORY;
  bytes_each = probe->bytes.size();
  size_t total = bytes_each * static_cast<size_t>(backs + 1);
  bool want_video = (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM)) != 0;
  bool want_system = (caps & DDSCAPS_SYSTEMMEMORY) != 0;
  // Asking for both memory classes at once is refused.
  if (want_video && want_system) return DDERR_INVALIDCAPS;
  bool fits = total <= kVideoMemoryTotal - video_used_;
  bool video;
  if (want_video) {
    // An explicit video request spends one refusal from the counter and fails when refused or when
    // the chain does not fit.
    if (take(g_faults.refuse_video) || !fits) return DDERR_OUTOFVIDEOMEMORY;
    video = true;
  } else if (want_system) {
    video = false;
  } else {
    // With no class asked for, video memory is used when it fits and refusals are off; the counter
    // is read, not spent.
    video = fits && g_faults.refuse_video == 0;
  }
  // The memory bits asked for are dropped and the class actually chosen is put in.
  DWORD final_caps = caps & ~(DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY | DDSCAPS_LOCALVIDMEM |
                              DDSCAPS_NONLOCALVIDMEM);
  if (video)
    final_caps |= DDSCAPS_VIDEOMEMORY | ((caps & DDSCAPS_NONLOCALVIDMEM) ? DDSCAPS_NONLOCALVIDMEM : DDSCAPS_LOCALVIDMEM);
  else
    final_caps |= DDSCAPS_SYSTEMMEMORY;
  // A primary is visible, and a front buffer when it has back buffers.
  if (primary) final_caps |= DDSCAPS_VISIBLE | (backs ? DDSCAPS_FRONTBUFFER : 0);

  auto* s = new Surface(this, final_caps, width, height, f, probe, video ? bytes_each : 0);
  if (video) video_used_ += bytes_each;
  for (int i = 0; i < backs; ++i) {
    auto buffer = make_buffer(width, height, f.bytes());
    // Back buffers lose the primary's bits; only the first is marked DDSCAPS_BACKBUFFER.
    DWORD back_caps = (final_caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE)) |
                      (i == 0 ? DDSCAPS_BACKBUFFER : 0);
    auto* back = new Surface(this, back_caps, width, height, f, buffer, video ? bytes_each : 0);
    if (video) video_used_ += bytes_each;
    s->add_to_chain(back);
  }
  // The primary is recorded and shown at once.
  if (primary) {
    primary_ = s;
    s->show();
  }
  *out = s;
  return DD_OK;
}

// ---- Surface ----

void Surface::destroy() {
  // The clipper is detached before its reference goes, so it keeps no pointer to a deleted
  // surface.
  if (clipper_) {
    clipper_->detach(this);
    clipper_->Release();
    clipper_ = nullptr;
  }
  if (dc_) plat::gdi_delete_dc(dc_);
  for (Surface* back : chain_) {
    // owner_ is cleared first so the back buffer's destroy proceeds as for a surface of its own.
    back->owner_ = nullptr;
    back->destroy();
  }
  chain_.clear();
  // The display stops reading this buffer before it is freed.
  if (is_primary()) {
    plat::display_clear_source(this);
    dd_->primary_gone(this);
  }
  auto& all = all_surfaces();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  dd_->release_video(video_bytes_);
  // dd_ is gone once this is deleted, so it is copied first and released last.
  DirectDraw* dd = dd_;
  delete this;
  dd->Release();
}

// Reads buffer_ on every call, so after a Flip the display shows the new front.
bool Surface::picture(void* context, plat::Picture* out) {
  auto* s = static_cast<Surface*>(context);
  out->pixels = s->buffer_->bytes.data();
  out->width = s->width_;
  out->height = s->height_;
  out->pitch = s->buffer_->pitch;
  out->bits = s->format_.bits;
  out->red_mask = s->format_.r;
  out->green_mask = s->format_.g;
  out->blue_mask = s->format_.b;
  return true;
}

HWND Surface::display_window() const {
  // A clipper's window comes before the cooperative-level window.
  if (clipper_ && clipper_->window()) return clipper_->window();
  return dd_->window();
}

// A window's primary surface holds its client area: screen coordinates
// passed to blits and locks are moved to the client origin.
POINT Surface::screen_offset() const {
  // Only a primary is placed on screen; ClientToScreen of (0, 0) gives the client area's screen
  // origin.
  if (!is_primary()) return POINT{0, 0};
  HWND w = display_window();
  if (!w) return POINT{0, 0};
  POINT o{0, 0};
  ClientToScreen(w, &o);
  return o;
}

RECT Surface::clip_bounds() const {
  RECT r{0, 0, width_, height_};
  // Only a clipped primary is cut down, to its clipper window's client size.
  if (clipper_ && is_primary()) {
    if (HWND w = clipper_->window()) {
      SIZE c = plat::client_size(w);
      r = intersect(r, RECT{0, 0, c.cx, c.cy});
    }
  }
  return r;
}

HRESULT Surface::fill(RECT dst, DWORD value, bool may_clip) {
  if (!rect_valid(dst)) return DDERR_INVALIDRECT;
  // With a clipper the rectangle is cut to the clip bounds; without one it must lie wholly inside.
  if (clipper_ && may_clip)
    dst = intersect(dst, clip_bounds());
  else if (!rect_inside(dst, width_, height_))
    return DDERR_INVALIDRECT;
  int bytes = format_.bytes();
  // The value is cut to the pixel's width: at 16 bits 0x12345678 fills with 0x5678.
  if (bytes < 4) value &= (DWORD(1) << (8 * bytes)) - 1;
  // On the primary pixels that already match are skipped until the first one differs; from then on
  // every pixel is written, and the display is marked only if one differed.
  bool differs = !is_primary();  // only the screen's surface is compared
  for (LONG y = dst.top; y < dst.bottom; ++y) {
    uint8_t* p = at(dst.left, y);
    for (LONG x = dst.left; x < dst.right; ++x, p += bytes) {
      if (!differs && read_pixel(p, bytes) == value) continue;
      differs = true;
      write_pixel(p, bytes, value);
    }
  }
  if (differs) changed();
  return DD_OK;
}

HRESULT Surface::copy_from(Surface* src, RECT dst, RECT sr, bool keyed, DDCOLORKEY key, bool may_clip) {
  if (!rect_valid(dst) || !rect_inside(sr, src->width_, src->height_)) return DDERR_INVALIDRECT;
  // Source and destination must be the same size: no stretching.
  if (dst.right - dst.left != sr.right - sr.left || dst.bottom - dst.top != sr.bottom - sr.top)
    return DDERR_NOSTRETCHHW;
  // Formats must match exactly: no conversion.
  if (!(src->format_ == format_)) return DDERR_INVALIDPIXELFORMAT;
  if (clipper_ && may_clip) {
    RECT c = intersect(dst, clip_bounds());
    // The source is trimmed by what clipping removed: dst {-5,0,10,10} against bounds
    // {0,0,640,480} gives {0,0,10,10}, and sr.left moves 5 to the right.
    sr.left += c.left - dst.left;
    sr.top += c.top - dst.top;
    sr.right -= dst.right - c.right;
    sr.bottom -= dst.bottom - c.bottom;
    dst = c;
  } else if (!rect_inside(dst, width_, height_)) {
    return DDERR_INVALIDRECT;
  }
  int w = dst.right - dst.left, h = dst.bottom - dst.top;
  // Clipped away entirely: success with nothing drawn.
  if (w <= 0 || h <= 0) return DD_OK;
  int bytes = format_.bytes();
  size_t row_bytes = static_cast<size_t>(w) * bytes;
  // Copy the source first when both share memory, so overlapping blits read unchanged pixels.
  std::vector<uint8_t> staged;
  const uint8_t* from = src->at(sr.left, sr.top);
  size_t from_pitch = src->buffer_->pitch;
  // Only a blit of a surface onto itself shares one buffer.
  if (src->buffer_ == buffer_) {
    staged.resize(row_bytes * h);
    for (int y = 0; y < h; ++y) std::memcpy(&staged[y * row_bytes], from + y * from_pitch, row_bytes);
    from = staged.data();
    from_pitch = row_bytes;
  }
  // The screen is shown again only when its pixels changed: a frame that
  // copies the same picture over it costs no upload and no present.
  bool differs = !is_primary();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = from + y * from_pitch;
    uint8_t* d = at(dst.left, dst.top + y);
    if (!keyed) {
      // A row equal to the screen's is skipped until the first differing row; after that each row
      // is copied.
      if (differs || std::memcmp(d, s, row_bytes) != 0) {
        differs = true;
        std::memcpy(d, s, row_bytes);
      }
      continue;
    }
    for (int x = 0; x < w; ++x, s += bytes, d += bytes) {
      DWORD v = read_pixel(s, bytes);
      // The key range is inclusive; SetColorKey stores one value, but DDBLT_KEYSRCOVERRIDE may
      // pass a range.
      if (v >= key.dwColorSpaceLowValue && v <= key.dwColorSpaceHighValue) continue;
      if (!differs && read_pixel(d, bytes) == v) continue;
      differs = true;
      write_pixel(d, bytes, v);
    }
  }
  if (differs) changed();
  return DD_OK;
}

HRESULT Surface::Blt(RECT* dstRect, IDirectDrawSurface7* srcIface, RECT* srcRect, DWORD flags,
                     DDBLTFX* fx) {
  constexpr DWORD kSupported = DDBLT_COLORFILL | DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT |
                               DDBLT_ASYNC | DDBLT_DONOTWAIT;
  auto* src = static_cast<Surface*>(srcIface);
  // Checks run in this order: lost, then the injected still-drawing (only without DDBLT_WAIT),
  // then flags, then busy.
  if (lost_ || (src && src->lost_)) return DDERR_SURFACELOST;
  if (!(flags & DDBLT_WAIT) && take(g_faults.still_drawing)) return DDERR_WASSTILLDRAWING;
  if (flags & ~kSupported) return DDERR_UNSUPPORTED;
  if (busy() || (src && src->busy())) return DDERR_SURFACEBUSY;
  // On the primary the destination is given in screen coordinates and moved to the client area.
  POINT off = screen_offset();
  RECT dst = dstRect ? RECT{dstRect->left - off.x, dstRect->top - off.y, dstRect->right - off.x,
                            dstRect->bottom - off.y}
                     : RECT{0, 0, width_, height_};
  // A colour fill ignores the source.
  if (flags & DDBLT_COLORFILL) {
    if (!fx) return DDERR_INVALIDPARAMS;
    return fill(dst, fx->dwFillColor, true);
  }
  if (!src) return DDERR_INVALIDPARAMS;
  DDCOLORKEY key{};
  bool keyed = false;
  // An override key wins over the source surface's own key.
  if (flags & DDBLT_KEYSRCOVERRIDE) {
    if (!fx) return DDERR_INVALIDPARAMS;
    key = fx->ddckSrcColorkey;
    keyed = true;
  } else if (flags & DDBLT_KEYSRC) {
    if (!src->has_key_) return DDERR_NOCOLORKEY;
    key = src->key_;
    keyed = true;
  }
  RECT sr = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
  if (!dstRect) {
    // The whole destination: a different source size is a stretch.
    dst = RECT{0, 0, width_, height_};
  }
  return copy_from(src, dst, sr, keyed, key, true);
}

HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* srcIface, RECT* srcRect, DWORD flags) {
  // BltFast never clips: a surface with a clipper refuses it, and the destination size comes from
  // the source rectangle.
  constexpr DWORD kSupported = DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT | DDBLTFAST_DONOTWAIT;
  auto* src = static_cast<Surface*>(srcIface);
  if (!src) return DDERR_INVALIDPARAMS;
  if (lost_ || src->lost_) return DDERR_SURFACELOST;
  if (!(flags & DDBLTFAST_WAIT) && take(g_faults.still_drawing)) return DDERR_WASSTILLDRAWING;
  if (flags & ~kSupported) return DDERR_UNSUPPORTED;
  if (clipper_) return DDERR_BLTFASTCANTCLIP;
  if (busy() || src->busy()) return DDERR_SURFACEBUSY;
  DDCOLORKEY key{};
  bool keyed = (flags & DDBLTFAST_SRCCOLORKEY) != 0;
  if (keyed) {
    if (!src->has_key_) return DDERR_NOCOLORKEY;
    key = src->key_;
  }
  RECT sr = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
  POINT off = screen_offset();
  LONG dx = static_cast<LONG>(x) - off.x, dy = static_cast<LONG>(y) - off.y;
  RECT dst{dx, dy, dx + (sr.right - sr.left), dy + (sr.bottom - sr.top)};
  return copy_from(src, dst, sr, keyed, key, false);
}

HRESULT Surface::Flip(IDirectDrawSurface7* target, DWORD flags) {
  // Only a primary with back buffers flips, and an explicit target must be its first back buffer.
  if (!is_primary() || chain_.empty()) return DDERR_NOTFLIPPABLE;
  if (target && target != chain_.front()) return DDERR_INVALIDPARAMS;
  if (lost_) return DDERR_SURFACELOST;
  if (!(flags & DDFLIP_WAIT) && take(g_faults.still_drawing)) return DDERR_WASSTILLDRAWING;
  if (busy()) return DDERR_SURFACEBUSY;
  for (Surface* s : chain_)
    if (s->busy()) return DDERR_SURFACEBUSY;
  // The front takes the first back buffer's memory, each back buffer the
  // next one's, and the last back buffer the old front.
  std::shared_ptr<Buffer> old_front = buffer_;
  // With two back buffers holding memory F (front), B1, B2: the front gets B1, the first back
  // buffer B2, the second F.
  buffer_ = chain_.front()->buffer_;
  for (size_t i = 0; i + 1 < chain_.size(); ++i) chain_[i]->buffer_ = chain_[i + 1]->buffer_;
  chain_.back()->buffer_ = old_front;
  // The new front is put on screen at once.
  plat::display_present_now();
  return DD_OK;
}

HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE) {
  if (!desc || !desc_size_ok(desc->dwSize)) return DDERR_INVALIDPARAMS;
  if (lost_) return DDERR_SURFACELOST;
  if (!(flags & DDLOCK_WAIT) && take(g_faults.still_drawing)) return DDERR_WASSTILLDRAWING;
  if (busy()) return DDERR_SURFACEBUSY;
  RECT r{0, 0, width_, height_};
  // On the primary the rectangle is in screen coordinates; it must lie inside the surface.
  if (rect) {
    POINT off = screen_offset();
    r = RECT{rect->left - off.x, rect->top - off.y, rect->right - off.x, rect->bottom - off.y};
    if (!rect_inside(r, width_, height_)) return DDERR_INVALIDRECT;
  }
  DWORD size = desc->dwSize;
  // The description comes from GetSurfaceDesc; lpSurface points at the rectangle's corner while
  // lPitch stays the full row pitch.
  GetSurfaceDesc(desc);
  desc->dwSize = size;
  desc->dwFlags |= DDSD_LPSURFACE;
  desc->lpSurface = at(r.left, r.top);
  locked_ = true;
  read_only_ = (flags & DDLOCK_READONLY) != 0;
  return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  if (!read_only_) changed();  // a lock that promised not to write changes nothing on screen
  // The lock is dropped even for a surface lost while locked, which is reported.
  return lost_ ? DDERR_SURFACELOST : DD_OK;
}

HRESULT Surface::GetDC(HDC* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (lost_) return DDERR_SURFACELOST;
  // GetDC takes no wait flag, so both injected failures are spent on every call, before the DC and
  // lock checks.
  if (take(g_faults.fail_dc)) return DDERR_CANTCREATEDC;
  if (take(g_faults.still_drawing)) return DDERR_WASSTILLDRAWING;
  if (dc_) return DDERR_DCALREADYCREATED;
  if (locked_) return DDERR_SURFACEBUSY;
  plat::DcTarget t;
  t.pixels = buffer_->bytes.data();
  t.width = width_;
  t.height = height_;
  t.pitch = buffer_->pitch;
  t.bytes = format_.bytes();
  t.red_mask = format_.r;
  t.green_mask = format_.g;
  t.blue_mask = format_.b;
  dc_ = plat::gdi_create_dc(t);
  *out = dc_;
  return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
  if (!dc_ || dc != dc_) return DDERR_NODC;
  plat::gdi_delete_dc(dc_);
  dc_ = nullptr;
  // Drawing through the DC is not tracked, so the display is always marked.
  changed();
  return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (lost_) return DDERR_SURFACELOST;
  if (!(flags & (DDCKEY_SRCBLT | DDCKEY_DESTBLT | DDCKEY_SRCOVERLAY | DDCKEY_DESTOVERLAY)))
    return DDERR_INVALIDPARAMS;
  if (flags & DDCKEY_COLORSPACE) return DDERR_NOCOLORKEYHW;
  // Only source-blit keys are kept; a null key clears the one set.
  if (!(flags & DDCKEY_SRCBLT)) return DDERR_UNSUPPORTED;
  if (!key) {
    has_key_ = false;
    return DD_OK;
  }
  // Without DDCKEY_COLORSPACE the key is the single low value.
  key_ = DDCOLORKEY{key->dwColorSpaceLowValue, key->dwColorSpaceLowValue};
  has_key_ = true;
  return DD_OK;
}

HRESULT Surface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (!key || !(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
  if (!has_key_) return DDERR_NOCOLORKEY;
  *key = key_;
  return DD_OK;
}

HRESULT Surface::GetPixelFormat(DDPIXELFORMAT* pf) {
  // dwSize must be exactly sizeof(DDPIXELFORMAT).
  if (!pf || pf->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
  *pf = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, static_cast<DWORD>(format_.bits),
                      format_.r, format_.g, format_.b, 0};
  return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
  if (!desc || !desc_size_ok(desc->dwSize)) return DDERR_INVALIDPARAMS;
  DWORD size = desc->dwSize;
  // Cleared apart from dwSize, then filled from the surface as it is now.
  std::memset(desc, 0, sizeof(*desc));
  desc->dwSize = size;
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = static_cast<DWORD>(width_);
  desc->dwHeight = static_cast<DWORD>(height_);
  desc->lPitch = buffer_->pitch;
  if (!chain_.empty()) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc->dwBackBufferCount = static_cast<DWORD>(chain_.size());
  }
  if (has_key_) {
    desc->dwFlags |= DDSD_CKSRCBLT;
    desc->ddckCKSrcBlt = key_;
  }
  desc->ddpfPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, static_cast<DWORD>(format_.bits),
                                        format_.r, format_.g, format_.b, 0};
  desc->ddsCaps = DDSCAPS2{caps_, 0, 0, 0};
  return DD_OK;
}

HRESULT Surface::EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (lost_) return DDERR_SURFACELOST;
  // The chain is a ring: front, back buffers, front again.
  Surface* next = nullptr;
  if (!chain_.empty()) {
    next = chain_.front();
  } else if (owner_) {
    auto& ring = owner_->chain_;
    auto it = std::find(ring.begin(), ring.end(), this);
    // A chain [B1, B2]: B1 reports B2, and B2 reports the front.
    next = (it + 1 != ring.end()) ? *(it + 1) : owner_;
  }
  if (!next) return DD_OK;
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof(desc);
  next->GetSurfaceDesc(&desc);
  // The reference is the callback's; its return value is not read, and one surface at most is
  // reported.
  next->AddRef();
  callback(next, &desc, context);
  return DD_OK;
}

HRESULT Surface::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out) {
  if (!caps || !out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Only a primary with back buffers answers, and only for DDSCAPS_BACKBUFFER.
  if (!(caps->dwCaps & DDSCAPS_BACKBUFFER) || chain_.empty()) return DDERR_NOTFOUND;
  chain_.front()->AddRef();
  *out = chain_.front();
  return DD_OK;
}

HRESULT Surface::Restore() {
  if (take(g_faults.wrong_mode)) return DDERR_WRONGMODE;
  // Back buffers come back only through their primary.
  if (owner_) return DDERR_IMPLICITLYCREATED;
  if (!lost_) return DD_OK;
  // Memory made for another display mode cannot come back.
  if (!(format_ == dd_->format()) ||
      (is_primary() && generation_ != dd_->mode_generation()))
    return DDERR_WRONGMODE;
  lost_ = false;
  for (Surface* s : chain_) s->lost_ = false;
  // Pixels are kept as they were; the primary is marked to be shown again.
  changed();
  return DD_OK;
}

HRESULT Surface::SetClipper(IDirectDrawClipper* clipper) {
  auto* c = static_cast<Clipper*>(clipper);
  // The new clipper gains its reference before the old loses one, so setting the same clipper
  // again cannot free it.
  if (c) c->AddRef();
  if (clipper_) {
    clipper_->detach(this);
    clipper_->Release();
  }
  clipper_ = c;
  if (c) c->attach(this);
  if (is_primary()) show();
  return DD_OK;
}

}  // namespace

HRESULT DirectDrawCreateEx(GUID*, void** out, REFIID iid, IUnknown* outer) {
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!(iid == IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  *out = static_cast<IDirectDraw7*>(new DirectDraw);
  return DD_OK;
}

// The seams tests use (ddraw_seams.h).
void ddraw_test_still_drawing(int n) { g_faults.still_drawing = n; }

void ddraw_test_lose_surface(IDirectDrawSurface7* surface) {
  // Losing a primary loses its back buffers too (set_lost).
  if (surface) static_cast<Surface*>(surface)->set_lost();
}

void ddraw_test_lose_all_surfaces() {
  for (Surface* s : all_surfaces()) s->set_lost();
}

void ddraw_test_refuse_video_memory(int n) { g_faults.refuse_video = n; }
void ddraw_test_fail_get_dc(int n) { g_faults.fail_dc = n; }
void ddraw_test_restore_wrong_mode(int n) { g_faults.wrong_mode = n; }
void ddraw_test_use_555(bool on) { g_faults.use_555 = on; }
void ddraw_test_set_desktop_bits(int bits) { g_faults.desktop_bits = bits; }
// Back to the defaults: no injected failures, 5-6-5, a 16-bit desktop.
void ddraw_test_reset() { g_faults = Faults{}; }
