// Test support: a reader of the LZ packer's format, written from the
// format's description, to check what the packer writes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vr_test {

struct LzToken {
  uint32_t length;    // 1 for a literal
  uint32_t distance;  // 0 for a literal
  bool operator==(const LzToken&) const = default;
};

// A reader of the packed format, written from the format's description:
// fetches the next flag word right after taking the 16th bit of the current
// one. Answers nullopt for a stream that is truncated, refers before its
// start or has bytes after its end token.
struct LzUnpacked {
  std::vector<uint8_t> data;
  std::vector<LzToken> tokens;
};

inline std::optional<LzUnpacked> lz_unpack(const std::vector<uint8_t>& in) {
  LzUnpacked out;
  size_t pos = 0;
  uint32_t flags = 0, left = 0;
  auto byte = [&](uint8_t& b) {
    if (pos >= in.size()) return false;
    b = in[pos++];
    return true;
  };
  auto word = [&] {
    uint8_t lo, hi;
    if (!byte(lo) || !byte(hi)) return false;
    flags = lo | (hi << 8);
    left = 16;
    return true;
  };
  auto bit = [&](uint32_t& b) {
    b = flags & 1;
    flags >>= 1;
    if (--left == 0 && !word()) return false;
    return true;
  };
  if (!word()) return std::nullopt;
  for (;;) {
    uint32_t b0, b1;
    if (!bit(b0)) return std::nullopt;
    if (b0) {
      uint8_t c;
      if (!byte(c)) return std::nullopt;
      out.data.push_back(c);
      out.tokens.push_back({1, 0});
      continue;
    }
    if (!bit(b1)) return std::nullopt;
    uint32_t length, distance;
    if (!b1) {
      uint32_t h, l;
      uint8_t x;
      if (!bit(h) || !bit(l) || !byte(x)) return std::nullopt;
      length = 2 + 2 * h + l;
      distance = 256 - x;
    } else {
      uint8_t a, b, c = 0;
      if (!byte(a) || !byte(b)) return std::nullopt;
      distance = 8192 - (a + 256u * (b >> 3));
      if (b & 7) {
        length = (b & 7) + 2;
      } else {
        if (!byte(c)) return std::nullopt;
        if (c == 0) break;  // end of stream
        length = c + 1u;
      }
    }
    if (distance == 0 || distance > out.data.size()) return std::nullopt;
    for (uint32_t i = 0; i < length; ++i) out.data.push_back(out.data[out.data.size() - distance]);
    out.tokens.push_back({length, distance});
  }
  // Only the rest of the last group's bytes may follow: none.
  if (pos != in.size()) return std::nullopt;
  return out;
}

}  // namespace vr_test
