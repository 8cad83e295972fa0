// Test support: an RLE8 image record turned into the older layout.
#pragma once

#include <cstdint>
#include <vector>

#include "base/le.h"

namespace vr_test {

// The older layout of an RLE8 record: layout word 0, the row table at the
// start of the data holding buffer positions. The table is where its first
// entry names its own position; the bound's height stands before it.
// `table` gets that position (0 when there is none, the record unchanged).
inline std::vector<uint8_t> rle8_older_layout(std::vector<uint8_t> b, size_t* table) {
  size_t at = 20;
  while (at + 4 <= b.size() && le::u32(&b[at]) != at) ++at;
  *table = 0;
  if (at + 4 >= b.size()) return b;
  const uint32_t h = le::u32(&b[at - 4]);
  for (uint32_t r = 0; r <= h; ++r) le::put32(&b[at + 4 * r], le::u32(&b[at + 4 * r]) + 4 * (h + 1));
  le::put32(&b[0], 0);
  *table = at;
  return b;
}

}  // namespace vr_test
