// Where the frame puts a window whose stored place may lie off the display.
#include "engine/frame/app.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(PlaceOnDisplay, AWindowMostlyOffTheDisplayComesOntoItsWorkArea) {
  // A 1280 x 1024 display whose work area leaves a panel of 30 at the
  // bottom; the window is 806 x 629 (800 x 600 inside its frame).
  const RECT display{0, 0, 1280, 1024}, work{0, 0, 1280, 994};
  constexpr LONG kW = 806, kH = 629;
  const struct Case {
    const char* what;
    POINT at, want;
  } cases[] = {
      {"inside: kept", {198, 144}, {198, 144}},
      {"half of it over the right edge: kept", {1280 - kW / 2, 100}, {1280 - kW / 2, 100}},
      {"more than half over the right edge", {1280 - kW / 2 + 1, 100}, {1280 - kW, 100}},
      {"over the bottom edge, more than half", {100, 1024 - kH / 3}, {100, 994 - kH}},
      {"over the panel only: kept", {100, 994 - kH + 20}, {100, 994 - kH + 20}},
      {"far right and below", {3000, 2000}, {1280 - kW, 994 - kH}},
      {"far left and above", {-3000, -3000}, {0, 0}},
      {"left, its height on the screen", {-700, 300}, {0, 300}},
      {"at the far ends of the numbers", {INT32_MAX - kW, INT32_MIN}, {1280 - kW, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT p = PlaceOnDisplay(RECT{c.at.x, c.at.y, c.at.x + kW, c.at.y + kH}, display, work);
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
}

}  // namespace
