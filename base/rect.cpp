#include "base/rect.h"

#include <algorithm>

namespace {

// One axis: the overlap of [a0, a0 + as) and [b0, b0 + bs), in 64 bits so
// that ends near the i32 limits do not wrap.
bool overlap(int32_t a0, int32_t as, int32_t b0, int32_t bs, int32_t* start, int32_t* size) {
  const int64_t lo = std::max<int64_t>(a0, b0);
  const int64_t hi = std::min<int64_t>(int64_t{a0} + as, int64_t{b0} + bs);
  if (hi <= lo) return false;
  *start = static_cast<int32_t>(lo);
  *size = static_cast<int32_t>(std::min<int64_t>(hi - lo, INT32_MAX));
  return true;
}

}  // namespace

int32_t bl_rect_intersect(BlRect* out, const BlRect* a, const BlRect* b) {
  if (!out || !a || !b) return 0;
  if (!overlap(a->x, a->w, b->x, b->w, &out->x, &out->w)) return 0;
  if (!overlap(a->y, a->h, b->y, b->h, &out->y, &out->h)) return 0;
  return 1;
}
