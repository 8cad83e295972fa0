/*
 * Draws text into a 16-bit buffer that starts filled with a marker value, so any pixel TextOutA
 * writes shows as a change from that value. The tests check clipping, packing into both the 5-6-5
 * and 5-5-5 layouts, the background modes and the viewport offset. The last test opens a context
 * through a DirectDraw surface's GetDC and checks that the surface refuses a Lock until ReleaseDC.
 */
#include "platform/window/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/ddraw.h"

namespace {

// A 16-bit pixel buffer with a device context over it.
struct Canvas {
  Canvas(int w, int h, bool use555 = false) : width(w), height(h), pixels(static_cast<size_t>(w) * h, kBackground) {
    plat::DcTarget t;
    t.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    t.width = w;
    t.height = h;
    // Two bytes per pixel with no row padding.
    t.pitch = w * 2;
    t.bytes = 2;
    t.red_mask = use555 ? 0x7C00 : 0xF800;
    t.green_mask = use555 ? 0x03E0 : 0x07E0;
    t.blue_mask = 0x001F;
    dc = plat::gdi_create_dc(t);
  }
  // The destructor body runs before the pixel vector is destroyed, so the context never outlives
  // its buffer.
  ~Canvas() { plat::gdi_delete_dc(dc); }
  WORD at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  static constexpr WORD kBackground = 0x1234;
  int width, height;
  std::vector<WORD> pixels;
  HDC dc;
};

TEST(Gdi, FrameRateLineFitsItsBoxAndDrawsNothingOutside) {
  Canvas c(640, 480);
  SetTextColor(c.dc, RGB(255, 255, 255));
  SetBkColor(c.dc, RGB(0, 0, 0));
  SetBkMode(c.dc, OPAQUE);
  std::string text = " 123 12345.6  V_M = 123456789 mou(639, 479)  ";  // 45 characters
  ASSERT_EQ(text.size(), 45u);
  ASSERT_TRUE(TextOutA(c.dc, 10, 10, text.c_str(), static_cast<int>(text.size())));
  int inked = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      // 45 cells of 6 pixels from x = 10 end at x = 280, and 10 rows from y = 10 end at y = 20.
      // Both fit inside this 400 x 20 box.
      bool in_box = x >= 10 && x < 410 && y >= 10 && y < 30;
      if (!in_box) {
        ASSERT_EQ(c.at(x, y), Canvas::kBackground) << x << "," << y;
      }
      // White packs to 0xFFFF in 5-6-5, so this counts the ink pixels.
      if (c.at(x, y) == 0xFFFF) ++inked;
    }
  EXPECT_GT(inked, 200);
  SIZE s;
  GetTextExtentPoint32A(c.dc, text.c_str(), 45, &s);
  // The extent is 45 x 6 = 270 by 10.
  EXPECT_LE(s.cx, 400);
  EXPECT_LE(s.cy, 20);
}

TEST(Gdi, ColoursFollowTheSurfaceLayoutAndTheBackgroundMode) {
  for (bool use555 : {false, true}) {
    Canvas c(20, 12, use555);
    SetTextColor(c.dc, RGB(255, 0, 0));
    SetBkColor(c.dc, RGB(0, 0, 255));
    ASSERT_TRUE(TextOutA(c.dc, 0, 0, "I", 1));
    WORD red = use555 ? 0x7C00 : 0xF800;
    // 'I' has its top bar in the first glyph row (cell row 1); column 5 is spacing.
    EXPECT_EQ(c.at(2, 1), red);
    // Blue uses the same mask in both layouts, so the spacing column gets background 0x001F either
    // way.
    EXPECT_EQ(c.at(5, 1), 0x001F);
    EXPECT_EQ(c.at(0, 0), 0x001F);
    // x = 6 lies in the next cell, which this TextOutA never touched.
    EXPECT_EQ(c.at(6, 0), Canvas::kBackground);  // the cell is 6 wide

    // OPAQUE is the context's default, so it comes back as the previous mode.
    EXPECT_EQ(SetBkMode(c.dc, TRANSPARENT), OPAQUE);
    ASSERT_TRUE(TextOutA(c.dc, 6, 0, "I", 1));
    EXPECT_EQ(c.at(8, 1), red);
    // In transparent mode, unlit pixels of the cell at x = 6 keep the marker.
    EXPECT_EQ(c.at(6, 0), Canvas::kBackground);
  }
}

TEST(Gdi, TextIsClippedToTheTargetAndMovedByTheViewport) {
  Canvas c(16, 8);
  SetTextColor(c.dc, RGB(255, 255, 255));
  // Hanging over every edge: ASan would see a write outside the buffer.
  EXPECT_TRUE(TextOutA(c.dc, -4, -5, "MMMMMM", 6));
  // The second 'W' starts at x = 18, past the 16-pixel width, so the loop stops there.
  EXPECT_TRUE(TextOutA(c.dc, 12, 4, "WW", 2));
  EXPECT_TRUE(TextOutA(c.dc, 0, 0, "", 0));
  // Null text with a positive length fails.
  EXPECT_FALSE(TextOutA(c.dc, 0, 0, nullptr, 3));

  Canvas d(30, 20);
  POINT old{1, 1};
  SetBkMode(d.dc, TRANSPARENT);
  SetTextColor(d.dc, RGB(255, 255, 255));
  // old starts at {1, 1}, so the check below shows that the previous origin was written back.
  ASSERT_TRUE(SetViewportOrgEx(d.dc, 10, 5, &old));
  EXPECT_EQ(old.x, 0);
  EXPECT_EQ(old.y, 0);
  TextOutA(d.dc, 0, 0, "|", 1);  // a full-height bar in column 2
  // (0, 0) plus viewport (10, 5), column 2 and cell row 1 give (12, 6).
  EXPECT_EQ(d.at(12, 6), 0xFFFF);
  // The spot the bar would hit without the viewport stays untouched.
  EXPECT_EQ(d.at(2, 1), Canvas::kBackground);
}

TEST(Gdi, SurfaceDeviceContextDrawsIntoTheSurface) {
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = 40;
  d.dwHeight = 12;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  IDirectDrawSurface7* s = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
  HDC dc = nullptr;
  ASSERT_EQ(s->GetDC(&dc), DD_OK);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  ASSERT_TRUE(TextOutA(dc, 0, 0, "T", 1));
  DDSURFACEDESC2 lock{};
  lock.dwSize = sizeof(lock);
  // While the device context is out, the surface refuses to lock.
  EXPECT_EQ(s->Lock(nullptr, &lock, 0, nullptr), DDERR_SURFACEBUSY);  // the context holds it
  ASSERT_EQ(s->ReleaseDC(dc), DD_OK);
  ASSERT_EQ(s->Lock(nullptr, &lock, 0, nullptr), DD_OK);
  auto px = [&](int x, int y) {
    WORD v;
    // Rows are addressed by lPitch, which need not equal width x 2.
    std::memcpy(&v, static_cast<uint8_t*>(lock.lpSurface) + y * lock.lPitch + x * 2, 2);
    return v;
  };
  EXPECT_EQ(px(0, 1), 0xFFFF);  // the bar of the T
  // Below the T's top bar, column 0 is unlit and gets the opaque black background.
  EXPECT_EQ(px(0, 2), 0x0000);
  s->Unlock(nullptr);
  s->Release();
  dd->Release();
}

}  // namespace
