#include "platform/window/ddraw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/kernel/kernel_thread.h"
#include "platform/window/ddraw_seams.h"
#include "platform/window/display_seams.h"
#include "platform/window/input_seams.h"
#include "platform/test/test_window.h"

namespace {

// Fixture shared by every test: a 64x48 popup window, one IDirectDraw7, and the surfaces made
// through offscreen and primary.
class DDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seams are reset before the window exists, so no fault or option left by an earlier test
    // reaches this one.
    ddraw_test_reset();
    input_test_reset();
    win = std::make_unique<testwin::RecordingWindow>(WS_POPUP | WS_VISIBLE, 64, 48);
    ASSERT_NE(win->hwnd, nullptr);
    // No cooperative level is set here; CreationChecksItsArguments depends on that to see
    // DDERR_NOCOOPERATIVELEVELSET.
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  }
  void TearDown() override {
    // Surfaces are released before the DirectDraw object that made them, and both before the
    // window goes.
    for (auto* s : surfaces) s->Release();
    if (dd) dd->Release();
    win.reset();
    // Reset again so options such as the 5-5-5 format do not outlive the test.
    ddraw_test_reset();
  }

  // Full screen asks for exclusive mode with ModeX allowed; otherwise the normal, windowed level.
  void cooperate(bool full_screen) {
    ASSERT_EQ(dd->SetCooperativeLevel(win->hwnd, full_screen ? (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX)
                                                             : DDSCL_NORMAL),
              DD_OK);
  }

  // Defaults to a plain system-memory surface. Only a surface that was created is recorded, so a
  // test that releases one itself must also drop it from surfaces, or TearDown releases it a
  // second time.
  IDirectDrawSurface7* offscreen(int w, int h, DWORD caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY,
                                 HRESULT* result = nullptr) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    d.ddsCaps.dwCaps = caps;
    IDirectDrawSurface7* s = nullptr;
    HRESULT hr = dd->CreateSurface(&d, &s, nullptr);
    if (result) *result = hr;
    if (s) surfaces.push_back(s);
    return s;
  }

  // With backs zero this asks for a lone primary with no flip caps; with backs set to 2 it asks
  // for a flip chain of three buffers.
  IDirectDrawSurface7* primary(int backs = 0, HRESULT* result = nullptr) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | (backs ? DDSD_BACKBUFFERCOUNT : 0);
    d.dwBackBufferCount = static_cast<DWORD>(backs);
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | (backs ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
    IDirectDrawSurface7* s = nullptr;
    HRESULT hr = dd->CreateSurface(&d, &s, nullptr);
    if (result) *result = hr;
    if (s) surfaces.push_back(s);
    return s;
  }

  // A null r fills the whole surface. DDBLT_WAIT keeps injected still-drawing answers from failing
  // the fill; a failing ASSERT here only leaves the helper, not the test.
  static void fill(IDirectDrawSurface7* s, DWORD value, RECT* r = nullptr) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = value;
    ASSERT_EQ(s->Blt(r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  }

  // Reads one pixel through a lock.
  static DWORD pel(IDirectDrawSurface7* s, int x, int y) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value.
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    // The pixel size comes from the lock's format; e.g. at 16 bits, pixel (3, 2) is read from
    // bytes 2*lPitch+6 and 2*lPitch+7, lowest byte first.
    int bytes = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount / 8);
    const uint8_t* p = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes;
    DWORD v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<DWORD>(p[i]) << (8 * i);
    s->Unlock(nullptr);
    return v;
  }

  // Writes exactly two bytes, so it is only right on 16-bit surfaces, the default desktop depth.
  static void put(IDirectDrawSurface7* s, int x, int y, WORD v) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    std::memcpy(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * 2, &v, 2);
    s->Unlock(nullptr);
  }

  std::unique_ptr<testwin::RecordingWindow> win;
  IDirectDraw7* dd = nullptr;
  // Surfaces TearDown releases; a test that releases one first must remove it.
  std::vector<IDirectDrawSurface7*> surfaces;
};

TEST_F(DDrawTest, CreationChecksItsArguments) {
  void* out = nullptr;
  GUID wrong = IID_IDirectDraw7;
  // Flipping one bit makes a GUID that differs from IID_IDirectDraw7.
  wrong.Data1 ^= 1;
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &out, wrong, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(out, nullptr);
  HRESULT hr;
  // Before any cooperative level, creation is refused.
  EXPECT_EQ(offscreen(8, 8, DDSCAPS_OFFSCREENPLAIN, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_NOCOOPERATIVELEVELSET);
  // Full screen without the exclusive flag is refused, as is exclusive mode with no window.
  EXPECT_EQ(dd->SetCooperativeLevel(win->hwnd, DDSCL_FULLSCREEN), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
  cooperate(false);
  EXPECT_EQ(offscreen(0, 8, DDSCAPS_OFFSCREENPLAIN, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_INVALIDPARAMS);
  // A width far beyond the allowed maximum gets its own error code.
  EXPECT_EQ(offscreen(100000, 8, DDSCAPS_OFFSCREENPLAIN, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_TOOBIGWIDTH);
  ASSERT_NE(primary(), nullptr);
  // Only one primary may exist at a time.
  EXPECT_EQ(primary(0, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_PRIMARYSURFACEALREADYEXISTS);
  // A flip chain needs the exclusive level.
  surfaces.back()->Release();
  // Dropped from the list so TearDown does not release it again; a chain is then asked for under
  // the normal level.
  surfaces.pop_back();
  EXPECT_EQ(primary(2, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_NOEXCLUSIVEMODE);
}

TEST_F(DDrawTest, PixelFormatsOfTheDisplay) {
  struct Case {
    int bits;
    bool use555;
    DWORD r, g, b;
  } cases[] = {{16, false, 0xF800, 0x07E0, 0x001F},
               {16, true, 0x7C00, 0x03E0, 0x001F},
               {24, false, 0xFF0000, 0xFF00, 0xFF},
               {32, false, 0xFF0000, 0xFF00, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // The option only takes effect from the next DirectDrawCreateEx, which is why each case makes
    // its own object d2.
    ddraw_test_use_555(c.use555);
    IDirectDraw7* d2 = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&d2), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(d2->SetCooperativeLevel(win->hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
    ASSERT_EQ(d2->SetDisplayMode(64, 48, static_cast<DWORD>(c.bits), 0, 0), DD_OK);
    DDSURFACEDESC2 d{};
    // 124 is smaller than sizeof(DDSURFACEDESC2) here, so creation must accept the 32-bit layout's
    // size.
    d.dwSize = 124;  // as a 32-bit caller writes it
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* p = nullptr;
    ASSERT_EQ(d2->CreateSurface(&d, &p, nullptr), DD_OK);
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(pf);
    ASSERT_EQ(p->GetPixelFormat(&pf), DD_OK);
    EXPECT_EQ(pf.dwFlags, DDPF_RGB);
    EXPECT_EQ(pf.dwRGBBitCount, static_cast<DWORD>(c.bits));
    EXPECT_EQ(pf.dwRBitMask, c.r);
    EXPECT_EQ(pf.dwGBitMask, c.g);
    EXPECT_EQ(pf.dwBBitMask, c.b);
    DDSURFACEDESC2 sd{};
    sd.dwSize = sizeof(sd);
    ASSERT_EQ(p->GetSurfaceDesc(&sd), DD_OK);
    EXPECT_EQ(sd.dwWidth, 64u);
    EXPECT_EQ(sd.dwHeight, 48u);
    // Released by hand because d2's surface is not in the fixture's list.
    p->Release();
    d2->RestoreDisplayMode();
    d2->Release();
  }
}

TEST_F(DDrawTest, LockGivesAPitchInWholePixels) {
  cooperate(false);
  for (int bits : {16, 24, 32}) {
    ASSERT_EQ(dd->SetDisplayMode(64, 48, static_cast<DWORD>(bits), 0, 0), DD_OK);
    for (int w : {1, 7, 13, 64}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
      IDirectDrawSurface7* s = offscreen(w, 5);
      ASSERT_NE(s, nullptr);
      DDSURFACEDESC2 d{};
      d.dwSize = sizeof(d);
      ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_NOSYSLOCK, nullptr), DD_OK);
      // The pitch must be a whole number of pixels and cover a row; e.g. width 7 at 24 bits needs
      // at least 21 bytes and a multiple of 3.
      int bytes = bits / 8;
      EXPECT_EQ(d.lPitch % bytes, 0);
      EXPECT_GE(d.lPitch, w * bytes);
      EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, static_cast<DWORD>(bits));
      uint8_t* base = static_cast<uint8_t*>(d.lpSurface);
      std::memset(base, 0xAB, static_cast<size_t>(d.lPitch) * 5);  // every byte is ours
      // A second lock of a locked surface is busy, and a second unlock finds nothing locked.
      EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DDERR_SURFACEBUSY);
      EXPECT_EQ(s->Unlock(nullptr), DD_OK);
      EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
      // A locked rectangle points at its own top-left pixel.
      RECT r{0, 2, 1, 4};
      ASSERT_EQ(s->Lock(&r, &d, 0, nullptr), DD_OK);
      // Top 2, left 0 gives exactly two pitches past the base address.
      EXPECT_EQ(static_cast<uint8_t*>(d.lpSurface), base + 2 * d.lPitch);
      s->Unlock(nullptr);
      // Right edge w+1 is one pixel past the surface.
      RECT outside{0, 0, w + 1, 1};
      EXPECT_EQ(s->Lock(&outside, &d, 0, nullptr), DDERR_INVALIDRECT);
    }
  }
}

TEST_F(DDrawTest, ColourFillCoversExactlyItsRectangle) {
  cooperate(false);
  IDirectDrawSurface7* s = offscreen(16, 8);
  fill(s, 0x1111);
  RECT r{2, 3, 5, 7};
  fill(s, 0xF800, &r);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Right and bottom are exclusive, so the rectangle covers 3 by 4 pixels.
      bool inside = x >= 2 && x < 5 && y >= 3 && y < 7;
      ASSERT_EQ(pel(s, x, y), inside ? 0xF800u : 0x1111u) << x << "," << y;
    }
  // Right edge 17 is past the 16-pixel width.
  RECT outside{10, 0, 17, 1};
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  EXPECT_EQ(s->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
  // A colour fill without its DDBLTFX is refused.
  EXPECT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(DDrawTest, CopyHonoursTheSourceKeyAndRefusesToStretch) {
  cooperate(false);
  IDirectDrawSurface7* src = offscreen(4, 1);
  IDirectDrawSurface7* dst = offscreen(8, 2);
  fill(dst, 0x0001);
  // Two of the four pixels carry 0xF81F, the value later set as the source key.
  const WORD row[4] = {0x1234, 0xF81F, 0x5678, 0xF81F};
  for (int x = 0; x < 4; ++x) put(src, x, 0, row[x]);
  // Source and destination are both 4 by 1, so no stretching is asked for.
  RECT sr{0, 0, 4, 1}, dr{2, 1, 6, 2};

  // Asking for the source key before one is set is refused.
  EXPECT_EQ(dst->Blt(&dr, src, &sr, DDBLT_KEYSRC, nullptr), DDERR_NOCOLORKEY);
  DDCOLORKEY key{0xF81F, 0xF81F};
  ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  ASSERT_EQ(dst->Blt(&dr, src, &sr, DDBLT_KEYSRC, nullptr), DD_OK);
  EXPECT_EQ(pel(dst, 2, 1), 0x1234u);
  EXPECT_EQ(pel(dst, 3, 1), 0x0001u);  // keyed out
  EXPECT_EQ(pel(dst, 4, 1), 0x5678u);
  EXPECT_EQ(pel(dst, 5, 1), 0x0001u);
  // Pixels outside dr keep the destination's own 0x0001.
  EXPECT_EQ(pel(dst, 1, 1), 0x0001u);
  EXPECT_EQ(pel(dst, 6, 1), 0x0001u);

  ASSERT_EQ(dst->Blt(&dr, src, &sr, 0, nullptr), DD_OK);  // plain copy takes every pixel
  EXPECT_EQ(pel(dst, 3, 1), 0xF81Fu);

  RECT wide{0, 0, 8, 2};
  // An 8 by 2 destination for a 4 by 1 source would be a stretch.
  EXPECT_EQ(dst->Blt(&wide, src, &sr, 0, nullptr), DDERR_NOSTRETCHHW);
  RECT off{6, 1, 10, 2};
  // Right edge 10 is past the 8-pixel destination.
  EXPECT_EQ(dst->Blt(&off, src, &sr, 0, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(&dr, src, &sr, DDBLT_ROP, nullptr), DDERR_UNSUPPORTED);
}

TEST_F(DDrawTest, OverlappingCopyWithinOneSurface) {
  cooperate(false);
  IDirectDrawSurface7* s = offscreen(6, 1);
  for (int x = 0; x < 6; ++x) put(s, x, 0, static_cast<WORD>(x + 1));
  RECT sr{0, 0, 4, 1}, dr{2, 0, 6, 1};
  ASSERT_EQ(s->Blt(&dr, s, &sr, 0, nullptr), DD_OK);
  // Source values 1 to 4 land whole at x 2 to 5, as if all were read before any write; a plain
  // left-to-right copy would give 1,2,1,2,1,2.
  const DWORD want[6] = {1, 2, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(pel(s, x, 0), want[x]);
}

TEST_F(DDrawTest, FlipSwapsTheBuffersOfTheChain) {
  cooperate(true);
  ASSERT_EQ(dd->SetDisplayMode(32, 16, 16, 0, 0), DD_OK);
  IDirectDrawSurface7* front = primary(2);
  ASSERT_NE(front, nullptr);
  IDirectDrawSurface7* back = nullptr;
  // The callback stores each surface it is given into ctx, so the last one enumerated wins.
  ASSERT_EQ(front->EnumAttachedSurfaces(&back, [](IDirectDrawSurface7* s, DDSURFACEDESC2*, void* ctx) -> HRESULT {
    *static_cast<IDirectDrawSurface7**>(ctx) = s;
    return DDENUMRET_OK;
  }), DD_OK);
  ASSERT_NE(back, nullptr);
  DDSCAPS2 caps{};
  back->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_BACKBUFFER);

  // Trace with buffers A (front), B and C: A holds 0xA, B 0xB; after the flip the front shows 0xB
  // and back now names C, which gets 0xC; the next flip shows 0xC; a third shows 0xA again while
  // back holds 0xB.
  fill(front, 0x000A);
  fill(back, 0x000B);
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(pel(front, 0, 0), 0x000Bu);  // the drawn back buffer is shown
  fill(back, 0x000C);                     // the second back buffer moved up
  ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);
  EXPECT_EQ(pel(front, 0, 0), 0x000Cu);
  ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);
  EXPECT_EQ(pel(front, 0, 0), 0x000Au);  // three buffers: back to the first
  EXPECT_EQ(pel(back, 0, 0), 0x000Bu);

  IDirectDrawSurface7* plain = offscreen(4, 4);
  // A plain offscreen surface is not part of a chain.
  EXPECT_EQ(plain->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
  // A back buffer that is locked blocks the flip.
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  ASSERT_EQ(back->Lock(nullptr, &d, 0, nullptr), DD_OK);
  EXPECT_EQ(front->Flip(nullptr, 0), DDERR_SURFACEBUSY);
  back->Unlock(nullptr);
  // Released by hand: the enumeration's reference is not in the fixture's list.
  back->Release();  // the reference the enumeration gave
}

TEST_F(DDrawTest, BlitsToTheWindowsPrimaryAreClippedToTheClientArea) {
  // A captioned window away from the origin: the primary holds its client area.
  testwin::RecordingWindow captioned(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 60, 50);
  // Moved away from the origin so screen and client coordinates differ.
  ASSERT_TRUE(SetWindowPos(captioned.hwnd, nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  ASSERT_EQ(dd->SetCooperativeLevel(captioned.hwnd, DDSCL_NORMAL), DD_OK);
  IDirectDrawSurface7* front = primary();
  ASSERT_NE(front, nullptr);
  RECT client;
  GetClientRect(captioned.hwnd, &client);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  front->GetSurfaceDesc(&d);
  // The windowed primary is the size of the client area, not of the captioned window.
  EXPECT_EQ(d.dwWidth, static_cast<DWORD>(client.right));
  EXPECT_EQ(d.dwHeight, static_cast<DWORD>(client.bottom));

  IDirectDrawSurface7* src = offscreen(20, 20);
  fill(src, 0x07E0);
  fill(front, 0);
  POINT origin{0, 0};
  // Destination rectangles on a windowed primary are in screen coordinates, so they start at the
  // client's screen origin.
  ClientToScreen(captioned.hwnd, &origin);
  RECT sr{0, 0, 20, 20};
  // Hanging 5 pixels over the client's left and top edges.
  RECT dr{origin.x - 5, origin.y - 5, origin.x + 15, origin.y + 15};
  // Without a clipper, a rectangle hanging over the client area is refused outright.
  EXPECT_EQ(front->Blt(&dr, src, &sr, 0, nullptr), DDERR_INVALIDRECT);  // no clipper yet

  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, captioned.hwnd), DD_OK);
  ASSERT_EQ(front->SetClipper(clipper), DD_OK);
  // With the clipper the overhang is cut off, leaving a 15 by 15 green square at the client's top
  // left.
  ASSERT_EQ(front->Blt(&dr, src, &sr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(pel(front, 0, 0), 0x07E0u);
  EXPECT_EQ(pel(front, 14, 14), 0x07E0u);
  // (15, 15) is just past the clipped square and keeps the fill of 0.
  EXPECT_EQ(pel(front, 15, 15), 0u);
  // Entirely outside: nothing is drawn, and that is no error.
  RECT away{origin.x + 500, origin.y, origin.x + 520, origin.y + 20};
  EXPECT_EQ(front->Blt(&away, src, &sr, 0, nullptr), DD_OK);
  clipper->Release();
}

TEST_F(DDrawTest, StillDrawingAnswersUntilTheCountRunsOut) {
  cooperate(false);
  IDirectDrawSurface7* s = offscreen(4, 4);
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  HDC dc = nullptr;
  // Four answers: they are used by the calls at 368, 369, 370 and 372; the waiting Blt at 371 uses
  // none, which is why the one at 373 succeeds.
  ddraw_test_still_drawing(4);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(s->GetDC(&dc), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);  // waits
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
  s->Unlock(nullptr);
}

TEST_F(DDrawTest, LostSurfacesRefuseWorkUntilRestored) {
  cooperate(false);
  IDirectDrawSurface7* s = offscreen(4, 4);
  IDirectDrawSurface7* t = offscreen(4, 4);
  DDBLTFX fx{};
  fx.dwSize = sizeof(fx);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  HDC dc = nullptr;
  DDCOLORKEY key{1, 1};
  // Only s is lost; t stays usable.
  ddraw_test_lose_surface(s);
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(t->IsLost(), DD_OK);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
  // A lost source also fails a blit onto a surface that is not lost.
  EXPECT_EQ(t->Blt(nullptr, s, nullptr, 0, nullptr), DDERR_SURFACELOST);  // a lost source too
  EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(s->GetDC(&dc), DDERR_SURFACELOST);
  EXPECT_EQ(s->SetColorKey(DDCKEY_SRCBLT, &key), DDERR_SURFACELOST);
  // Restore clears the lost state, and the surface works again.
  EXPECT_EQ(s->Restore(), DD_OK);
  EXPECT_EQ(s->IsLost(), DD_OK);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
}

TEST_F(DDrawTest, InjectedFaultsAnswerAsDirectDrawWould) {
  cooperate(false);
  HRESULT hr;
  // Only the next video-memory creation is refused.
  ddraw_test_refuse_video_memory(1);
  EXPECT_EQ(offscreen(8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_OUTOFVIDEOMEMORY);
  IDirectDrawSurface7* sys = offscreen(8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, &hr);
  ASSERT_NE(sys, nullptr);
  IDirectDrawSurface7* vid = offscreen(8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, &hr);
  ASSERT_NE(vid, nullptr);  // the refusal was for one creation
  DDSCAPS2 caps{};
  vid->GetCaps(&caps);
  // The surface got in video memory reports local video memory.
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_LOCALVIDMEM);

  HDC dc = nullptr;
  ddraw_test_fail_get_dc(1);
  EXPECT_EQ(sys->GetDC(&dc), DDERR_CANTCREATEDC);
  EXPECT_EQ(dc, nullptr);
  ASSERT_EQ(sys->GetDC(&dc), DD_OK);
  HDC second = nullptr;
  // A second DC while the first is still out is refused.
  EXPECT_EQ(sys->GetDC(&second), DDERR_DCALREADYCREATED);
  // Any handle other than the one handed out is refused; the address of caps serves as such a
  // handle.
  EXPECT_EQ(sys->ReleaseDC(reinterpret_cast<HDC>(&caps)), DDERR_NODC);
  EXPECT_EQ(sys->ReleaseDC(dc), DD_OK);

  ddraw_test_restore_wrong_mode(1);
  ddraw_test_lose_surface(vid);
  // One injected wrong-mode answer, then Restore succeeds.
  EXPECT_EQ(vid->Restore(), DDERR_WRONGMODE);
  EXPECT_EQ(vid->Restore(), DD_OK);
}

TEST_F(DDrawTest, AModeChangeLosesSurfacesAndOtherFormatsCannotComeBack) {
  cooperate(true);
  ASSERT_EQ(dd->SetDisplayMode(32, 16, 16, 0, 0), DD_OK);
  IDirectDrawSurface7* front = primary(1);
  IDirectDrawSurface7* s = offscreen(4, 4);
  DDSCAPS2 back_caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
  IDirectDrawSurface7* back = nullptr;
  ASSERT_EQ(front->GetAttachedSurface(&back_caps, &back), DD_OK);
  // A back buffer belongs to its chain and cannot be restored alone.
  EXPECT_EQ(back->Restore(), DDERR_IMPLICITLYCREATED);

  // Changing to 32 bits loses every surface, chain and offscreen alike.
  ASSERT_EQ(dd->SetDisplayMode(32, 16, 32, 0, 0), DD_OK);
  EXPECT_EQ(front->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(back->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  // Restoring is refused while the display format differs from the one the surface was made in.
  EXPECT_EQ(s->Restore(), DDERR_WRONGMODE);
  EXPECT_EQ(front->Restore(), DDERR_WRONGMODE);

  ASSERT_EQ(dd->SetDisplayMode(32, 16, 16, 0, 0), DD_OK);
  EXPECT_EQ(s->Restore(), DD_OK);  // same format again
  // Releases the reference GetAttachedSurface gave.
  back->Release();
}

TEST_F(DDrawTest, VideoMemoryIsAccountedAndOutOfMemoryFallsToSystemMemory) {
  cooperate(false);
  DDCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
  // No stretching capability, matching the DDERR_NOSTRETCHHW answer.
  EXPECT_FALSE(caps.dwCaps & DDCAPS_BLTSTRETCH);
  DWORD free_before = caps.dwVidMemFree;
  EXPECT_EQ(free_before, caps.dwVidMemTotal);
  IDirectDrawSurface7* v = offscreen(64, 64, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  ASSERT_NE(v, nullptr);
  dd->GetCaps(&caps, nullptr);
  // 64 by 64 pixels at 2 bytes each is 8192 bytes taken from video memory.
  EXPECT_EQ(free_before - caps.dwVidMemFree, 64u * 64u * 2u);
  v->Release();
  // v is already released, so the list is emptied to keep TearDown from releasing it again.
  surfaces.clear();
  dd->GetCaps(&caps, nullptr);
  EXPECT_EQ(caps.dwVidMemFree, free_before);

  HRESULT hr;
  // 5000 by 4000 at 2 bytes, 40,000,000 bytes, is refused in video memory.
  EXPECT_EQ(offscreen(5000, 4000, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, &hr), nullptr);
  EXPECT_EQ(hr, DDERR_OUTOFVIDEOMEMORY);
  // With no memory caps requested, the same size is made in system memory.
  IDirectDrawSurface7* any = offscreen(5000, 4000, DDSCAPS_OFFSCREENPLAIN, &hr);
  ASSERT_NE(any, nullptr);
  DDSCAPS2 sc{};
  any->GetCaps(&sc);
  EXPECT_TRUE(sc.dwCaps & DDSCAPS_SYSTEMMEMORY);
}

TEST_F(DDrawTest, ThePresentedPictureEqualsThePrimarysPixels) {
  cooperate(false);
  IDirectDrawSurface7* front = primary();
  ASSERT_NE(front, nullptr);
  // A pattern in all three channels at 5-6-5.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; x += 1) {
      // Only pixels on every seventh diagonal and the last column are written.
      if ((x + y) % 7 != 0 && x != 63) continue;
      // Red from x's low 5 bits, green from y's low 6 bits, blue from x+y's low 5 bits.
      put(front, x, y, static_cast<WORD>(((x & 31) << 11) | ((y & 63) << 5) | ((x + y) & 31)));
    }
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);  // presents
  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(display_test_last_presented(&shown, &w, &h));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      DWORD p = pel(front, x, y);
      // Each channel is widened to 8 bits; e.g. green 32 becomes 32*255/63 = 129, red 31 becomes
      // 255.
      uint32_t r = ((p >> 11) & 31) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63, b = (p & 31) * 255 / 31;
      uint32_t got = shown[static_cast<size_t>(y) * 64 + x];
      // Up to 8 steps of difference per channel are allowed.
      ASSERT_NEAR(static_cast<int>((got >> 16) & 255), static_cast<int>(r), 8) << x << "," << y;
      ASSERT_NEAR(static_cast<int>((got >> 8) & 255), static_cast<int>(g), 8) << x << "," << y;
      ASSERT_NEAR(static_cast<int>(got & 255), static_cast<int>(b), 8) << x << "," << y;
    }
  // Presents happen when the primary changed (the locks above count), and only then.
  int presents = display_test_present_count();
  PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(display_test_present_count(), presents + 1);
  presents = display_test_present_count();
  PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(display_test_present_count(), presents);
}

// A frame that copies the same picture onto the screen again costs no upload
// and no present, nor does a look through a read-only lock; a change, an
// exposure or an activation does. The window's thread presents a pending
// change before it sleeps, so a frame reaches the screen before the rest of
// its frame time.
TEST_F(DDrawTest, TheScreenIsPresentedOnlyWhenItChangesOrMustBeRepainted) {
  cooperate(false);
  IDirectDrawSurface7* front = primary();
  IDirectDrawSurface7* back = offscreen(64, 48);
  IDirectDrawSurface7* sprite = offscreen(8, 8);
  ASSERT_TRUE(front && back && sprite);
  fill(back, 0x1234);
  fill(sprite, 0x001F);
  DDCOLORKEY key{0x001F, 0x001F};
  ASSERT_EQ(sprite->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  RECT corner{0, 0, 8, 8};
  // Copies the whole back surface onto the whole primary.
  auto copy = [&] { ASSERT_EQ(front->Blt(nullptr, back, nullptr, DDBLT_WAIT, nullptr), DD_OK); };
  // The sprite holds only its key colour, so the keyed blit writes no pixel.
  auto keyed = [&] { ASSERT_EQ(front->Blt(&corner, sprite, nullptr, DDBLT_WAIT | DDBLT_KEYSRC, nullptr), DD_OK); };
  // After the copy the corner already holds 0x1234, so this fill changes nothing.
  auto same_fill = [&] { fill(front, 0x1234, &corner); };
  auto new_fill = [&] { fill(front, 0x4321, &corner); };
  auto look = [&] {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(front->Lock(nullptr, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr), DD_OK);
    ASSERT_EQ(front->Unlock(nullptr), DD_OK);
  };
  auto activate = [&] {
    // Deactivating then activating the app must repaint the screen.
    plat::set_app_active(win->hwnd, false);
    plat::set_app_active(win->hwnd, true);
  };
  auto expose = [&] { testwin::push(testwin::window_event(win->sdl_id(), SDL_WINDOWEVENT_EXPOSED)); };
  // Each step with the number of presents it must cause, counted after the messages are drained.
  const struct {
    const char* what;
    std::function<void()> step;
    int presents;
  } steps[] = {
      {"first picture", copy, 1},          {"the same picture", copy, 0},
      {"a fill that changes nothing", same_fill, 0},
      {"a keyed blit of only the key", keyed, 0},
      {"a fill that changes a pixel", new_fill, 1},
      {"a read-only lock", look, 0},
      {"activation", activate, 1},         {"exposure", expose, 1},
  };
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  for (const auto& s : steps) {
    const int before = display_test_present_count();
    s.step();
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_EQ(display_test_present_count() - before, s.presents) << s.what;
  }
  const int before = display_test_present_count();
  copy();
  // No messages are pumped here; only the sleep gives the change its present.
  Sleep(1);
  EXPECT_EQ(display_test_present_count() - before, 1) << "the sleep of the window's thread presents";
}

TEST_F(DDrawTest, ReleasingThePrimaryReleasesItsChain) {
  cooperate(true);
  ASSERT_EQ(dd->SetDisplayMode(16, 16, 16, 0, 0), DD_OK);
  IDirectDrawSurface7* front = primary(2);
  ASSERT_NE(front, nullptr);
  // The test releases the primary itself, so the list is emptied to keep TearDown out of it.
  surfaces.clear();
  // The primary starts with one reference, so AddRef gives 2.
  EXPECT_EQ(front->AddRef(), 2u);
  EXPECT_EQ(front->Release(), 1u);
  EXPECT_EQ(front->Release(), 0u);  // back buffers go with it (ASan checks the rest)
  // With the whole chain gone, a new primary does not meet DDERR_PRIMARYSURFACEALREADYEXISTS; it
  // is recorded, so TearDown releases it.
  ASSERT_NE(primary(), nullptr);    // and a new primary may be made
}

}  // namespace
