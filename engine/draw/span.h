// One axis of a drawing's clipping: a half-open span of coordinates cut by
// each image the kernel reads, and the end of what a stretch may sample.
#pragma once

#include <algorithm>
#include <cstdint>

namespace draw {

struct Span {
  int64_t lo, hi;  // [lo, hi)
  void clip(int64_t a, int64_t b) {
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  }
  bool empty() const { return hi <= lo; }
};

// The span of `len` coordinates from `pos` (none for a negative length).
inline Span spanOf(int32_t pos, int32_t len) { return {pos, int64_t(pos) + (len > 0 ? len : 0)}; }

// One past the last scaled coordinate whose sample lies inside n source
// pixels and whose product with the 16.16 step stays below 2^32 (so a
// kernel's 32-bit sums equal the exact ones).
inline int64_t stretchLimit(int32_t n, int64_t step) {
  if (n <= 0) return 0;
  if (step == 0) return INT64_MAX;  // every sample is pixel 0
  const int64_t inside = ((int64_t(n) << 16) + step - 1) / step;
  const int64_t noWrap = ((int64_t(1) << 32) + step - 1) / step;
  return std::min(inside, noWrap);
}

}  // namespace draw
