// End to end under a real X server: a window on Xvfb shows a known pattern
// drawn into the primary surface, read back through the renderer.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/ddraw.h"
#include "platform/test/test_window.h"
#include "platform/test/test_xvfb.h"

namespace {

TEST(DisplayE2E, PresentsAKnownPatternInARealX11Window) {
  // SDL's video starts once in a process and stays on the display it found:
  // the server lives as long as the process, for a run of the test again.
  static testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // The server may take a moment to accept its first client.
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  ASSERT_TRUE(video) << SDL_GetError() << " on " << server.display();
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  ASSERT_NE(w.hwnd, nullptr);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(w.hwnd, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);

  // Four quadrants: red, green, blue, white (5-6-5), with a black cross between.
  const struct {
    RECT r;
    DWORD pel;
    uint32_t argb;
  } quads[] = {{{0, 0, 32, 24}, 0xF800, 0xFFFF0000},
               {{32, 0, 64, 24}, 0x07E0, 0xFF00FF00},
               {{0, 24, 32, 48}, 0x001F, 0xFF0000FF},
               {{32, 24, 64, 48}, 0xFFFF, 0xFFFFFFFF}};
  POINT origin{0, 0};
  ClientToScreen(w.hwnd, &origin);
  for (const auto& q : quads) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = q.pel;
    RECT r{q.r.left + origin.x, q.r.top + origin.y, q.r.right + origin.x, q.r.bottom + origin.y};
    ASSERT_EQ(primary->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  }
  int before = display_test_present_count();
  w.pump();  // presents the changed primary
  // The X server may expose the window late; pump until a present happened.
  for (int i = 0; i < 100 && display_test_present_count() == before; ++i) {
    SDL_Delay(10);
    plat::display_mark_changed();
    w.pump();
  }
  ASSERT_GT(display_test_present_count(), before);

  std::vector<uint32_t> shown;
  int width = 0, height = 0;
  ASSERT_TRUE(display_test_last_presented(&shown, &width, &height));
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  // Renderers widen 5 and 6 bits to 8 bits in their own ways: allow that much.
  for (const auto& q : quads)
    for (LONG y = q.r.top; y < q.r.bottom; ++y)
      for (LONG x = q.r.left; x < q.r.right; ++x) {
        uint32_t got = shown[static_cast<size_t>(y) * 64 + x];
        for (int shift : {16, 8, 0})
          ASSERT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((q.argb >> shift) & 255), 8)
              << x << "," << y;
      }

  primary->Release();
  dd->Release();
}

}  // namespace
