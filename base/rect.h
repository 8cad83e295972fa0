// Rectangles of the base library: {x, y, w, h}, signed 32-bit.
#pragma once

#include <cstdint>

struct BlRect {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
};

// The common part of `a` and `b` into `out`: 1, or 0 when it is empty
// (touching rectangles share nothing). An empty result may leave out.x and
// out.w written. Ends are computed without overflow.
int32_t bl_rect_intersect(BlRect* out, const BlRect* a, const BlRect* b);
