// Test support: TGA files written field by field, as stored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vorel::g::test {

struct TgaFile {
  using Bytes = std::vector<uint8_t>;

  uint8_t type = 2;
  uint8_t depth = 24;
  uint16_t width = 0, height = 0;
  uint8_t descriptor = 0;  // 0x20 top-down, 0x10 right to left
  std::string id;
  uint8_t cmap_type = 0;
  uint16_t cmap_first = 0;
  uint8_t cmap_bits = 0;
  Bytes cmap;  // entries as stored
  Bytes data;  // pixel data as stored (raw rows or packets)
  uint16_t cmap_length = 0;

  Bytes bytes() const {
    Bytes out = {uint8_t(id.size()), cmap_type, type, uint8_t(cmap_first), uint8_t(cmap_first >> 8),
                 uint8_t(cmap_length), uint8_t(cmap_length >> 8), cmap_bits, 0, 0, 0, 0,
                 uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), depth, descriptor};
    // Sized once and filled in place (growing by inserts trips a false
    // array-bounds warning in GCC 12's optimiser).
    out.resize(out.size() + id.size() + cmap.size() + data.size());
    auto at = std::copy(id.begin(), id.end(), out.begin() + 18);
    at = std::copy(cmap.begin(), cmap.end(), at);
    std::copy(data.begin(), data.end(), at);
    return out;
  }
};

}  // namespace vorel::g::test
