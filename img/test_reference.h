// A slow reference model of the pixel layouts, conversions, assign and draw,
// written from the layout table and rules independently of the library's
// templates. Values are packed pixels (little-endian, as stored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ref {

struct Chan {
  int shift;
  int bits;  // 0: none
};
struct Layout {
  uint32_t bytes;
  Chan r, g, b, a;
  uint32_t filler;   // bits without meaning
  uint32_t compare;  // bits a colour-key test compares
};

// ids 0 to 11
const Layout& layout(uint32_t id);
bool is_direct(uint32_t id);

// Nearest integer to v * (2^m - 1) / (2^n - 1), in floating point.
uint32_t rescale(uint32_t v, int n, int m);

// src (format src_id) written into a destination pixel whose old value is
// dst_old: channels rescaled, alpha opaque when the source has none, the
// destination's filler bits kept.
uint32_t convert(uint32_t dst_old, uint32_t dst_id, uint32_t src, uint32_t src_id);
// The same into a zero pixel; to_id outside 1 to 8 gives 0.
uint32_t convert_value(uint32_t src, uint32_t src_id, uint32_t to_id);

// A format as a test image sees it: an id and, for id 9, maybe a palette.
struct Fmt {
  uint32_t id;
  bool palette;
};

struct Pixels {
  Fmt fmt;
  int w, h;
  std::vector<uint32_t> v;  // packed values, row by row
  std::vector<uint32_t> pal;  // Rgba8888 entries when fmt.palette
  bool key_on = false;
  uint32_t key = 0;
  uint32_t& at(int x, int y) { return v[size_t(y) * w + x]; }
  uint32_t at(int x, int y) const { return v[size_t(y) * w + x]; }
};

enum class Outcome { drawn, throws };

// The expected destination after assigning (or drawing, when draw is set)
// the source rectangle (sx, sy, w, h) at (dx, dy); all inside both images.
Outcome blit(Pixels& dst, const Pixels& src, int sx, int sy, int w, int h, int dx, int dy, bool draw);

}  // namespace ref
