// Where the frame puts a window whose stored place may lie off the display.
#include "engine/frame/app.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(PlaceOnDisplay, AWindowMostlyOffTheDisplayComesOntoItsWorkArea) {
  // A 1280 x 1024 display whose work area leaves a panel of 30 at the
  // bottom; the window is 806 x 629 (800 x 600 inside its frame).
  const RECT display{0, 0, 1280, 1024}, work{0, 0, 1280, 994};
  constexpr LONG kW = 806, kH = 629, kMax = INT32_MAX, kMin = INT32_MIN;
  auto at = [](LONG x, LONG y) { return RECT{x, y, x + kW, y + kH}; };
  const struct Case {
    const char* what;
    RECT window;
    POINT want;
  } cases[] = {
      {"inside: kept", at(198, 144), {198, 144}},
      {"half of it over the right edge: kept", at(1280 - kW / 2, 100), {1280 - kW / 2, 100}},
      {"more than half over the right edge", at(1280 - kW / 2 + 1, 100), {1280 - kW, 100}},
      {"over the bottom edge, more than half", at(100, 1024 - kH / 3), {100, 994 - kH}},
      {"over the panel only: kept", at(100, 994 - kH + 20), {100, 994 - kH + 20}},
      {"far right and below", at(3000, 2000), {1280 - kW, 994 - kH}},
      {"far left and above", at(-3000, -3000), {0, 0}},
      {"left, its height on the screen", at(-700, 300), {0, 300}},
      // Mostly on the screen, but the title bar, by which it is dragged, is not.
      {"its top above the screen", at(200, -250), {200, 0}},
      {"its top just above the screen", at(200, -1), {200, 0}},
      {"at the far ends of the numbers", at(kMax - kW, kMin), {1280 - kW, 0}},
      {"its corner at the greatest place", {kMax, kMax, kMax, kMax}, {1280, 994}},
      {"ending at the greatest place", {kMax - kW, kMax - kH, kMax, kMax}, {1280 - kW, 994 - kH}},
      {"its corner at the least place", {kMin, kMin, kMin + kW, kMin + kH}, {0, 0}},
      {"over every number", {kMin, kMin, kMax, kMax}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT p = PlaceOnDisplay(c.window, display, work);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
  }
  // A window larger than the work area shows its corner, with the caption.
  const POINT big = PlaceOnDisplay(RECT{5000, 5000, 7000, 6500}, display, work);
  EXPECT_EQ(big.x, 0);
  EXPECT_EQ(big.y, 0);
  // Another display's work area, left of the primary.
  const POINT left = PlaceOnDisplay(RECT{-5000, 200, -5000 + kW, 200 + kH}, RECT{-1024, 0, 0, 768},
                                    RECT{-1024, 24, 0, 768});
  EXPECT_EQ(left.x, -1024);
  EXPECT_EQ(left.y, 768 - kH);
  // A panel at the top of the display: a title bar under it comes out below it.
  const POINT under_panel = PlaceOnDisplay(at(300, 10), display, RECT{0, 24, 1280, 1024});
  EXPECT_EQ(under_panel.x, 300);
  EXPECT_EQ(under_panel.y, 24);
}

}  // namespace
