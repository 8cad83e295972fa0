// Test support: a small multi-frame picture file, written field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "base/le.h"
#include "engine/frame/multiframe.h"

namespace vr_test {

// Two frames of run-length rows, 4 x 2 and 3 x 1, with a palette of 256
// entries.
inline std::vector<uint8_t> two_frame_file() {
  using Bytes = std::vector<uint8_t>;
  const std::vector<std::vector<Bytes>> frames = {{{0x01, 0xC2, 10, 0x81, 7}, {0x82, 1, 2, 0x02}},
                                                  {{0x83, 3, 4, 5}}};
  const int32_t widths[] = {4, 3};
  Bytes f(FRAME_FILE_TABLE + 4 * frames.size(), 0);
  for (int i = 0; i < 1024; ++i) f[16 + size_t(i)] = uint8_t(i * 7);
  for (size_t k = 0; k < frames.size(); ++k) {
    le::put32(&f[FRAME_FILE_TABLE + 4 * k], uint32_t(f.size()));
    Bytes h(FRAME_HEADER_SIZE + 4 * frames[k].size(), 0);
    le::put32(&h[8], 3);
    le::put32(&h[12], uint32_t(-2));
    le::put32(&h[16], uint32_t(widths[k]));
    le::put32(&h[20], uint32_t(frames[k].size()));
    Bytes data;
    for (size_t r = 0; r < frames[k].size(); ++r) {
      le::put32(&h[FRAME_HEADER_SIZE + 4 * r], uint32_t(data.size()));
      data.insert(data.end(), frames[k][r].begin(), frames[k][r].end());
    }
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), data.begin(), data.end());
  }
  return f;
}

}  // namespace vr_test
