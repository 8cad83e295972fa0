/*
 * Computes expected pixels for assign and draw from a table of packed layouts, with each channel
 * extracted, rescaled with rounding and packed again. blit picks a path by format, in order: raw
 * destinations stay as they are, index destinations take only index sources, palette sources map
 * through their palette, other non-direct sources throw, and direct pairs are assigned or blended
 * pixel by pixel.
 */
#include "img/test_reference.h"

#include <cmath>

namespace ref {

namespace {
// Columns: bytes, then r, g, b and a as {shift, bits}, then filler and compare. Filler bits are
// left out of compare, so a colour key ignores them.
const Layout kLayouts[12] = {
    /* 0 */ {4, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0xFFFFFFFF},
    /* 1 Rgb888 */ {3, {16, 8}, {8, 8}, {0, 8}, {0, 0}, 0, 0xFFFFFF},
    /* 2 Rgbx8888 */ {4, {16, 8}, {8, 8}, {0, 8}, {0, 0}, 0xFF000000, 0xFFFFFF},
    /* 3 Rgba8888 */ {4, {16, 8}, {8, 8}, {0, 8}, {24, 8}, 0, 0xFFFFFFFF},
    /* 4 Rgb565 */ {2, {11, 5}, {5, 6}, {0, 5}, {0, 0}, 0, 0xFFFF},
    /* 5 Rgbx5551 */ {2, {10, 5}, {5, 5}, {0, 5}, {0, 0}, 0x8000, 0x7FFF},
    /* 6 Rgba5551 */ {2, {10, 5}, {5, 5}, {0, 5}, {15, 1}, 0, 0xFFFF},
    /* 7 Rgbx4444 */ {2, {8, 4}, {4, 4}, {0, 4}, {0, 0}, 0xF000, 0x0FFF},
    /* 8 Rgba4444 */ {2, {8, 4}, {4, 4}, {0, 4}, {12, 4}, 0, 0xFFFF},
    /* 9 Index8 */ {1, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0xFF},
    /* 10 Raw16 */ {2, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0xFFFF},
    /* 11 Raw32 */ {4, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0xFFFFFFFF},
};

uint32_t get(uint32_t v, Chan c) { return c.bits ? (v >> c.shift) & ((1u << c.bits) - 1) : 0; }
uint32_t put(uint32_t v, Chan c) { return c.bits ? v << c.shift : 0; }
uint32_t chan_mask(Chan c) { return c.bits ? ((1u << c.bits) - 1) << c.shift : 0; }
}  // namespace

// Ids above 11 read entry 0, which has no channels.
const Layout& layout(uint32_t id) { return kLayouts[id <= 11 ? id : 0]; }
bool is_direct(uint32_t id) { return id >= 1 && id <= 8; }

// Example: 5-bit 16 to 8 bits is 16 * 255 / 31 = 131.6, rounded to 132.
uint32_t rescale(uint32_t v, int n, int m) {
  if (n == m) return v;
  const double x = double(v) * double((1u << m) - 1) / double((1u << n) - 1);
  return static_cast<uint32_t>(std::floor(x + 0.5));
}

uint32_t convert(uint32_t dst_old, uint32_t dst_id, uint32_t src, uint32_t src_id) {
  const Layout& d = layout(dst_id);
  const Layout& s = layout(src_id);
  // Starts from the destination's filler bits, such as bit 15 of Rgbx5551.
  uint32_t out = dst_old & d.filler;
  out |= put(rescale(get(src, s.r), s.r.bits, d.r.bits), d.r);
  out |= put(rescale(get(src, s.g), s.g.bits, d.g.bits), d.g);
  out |= put(rescale(get(src, s.b), s.b.bits, d.b.bits), d.b);
  if (d.a.bits) {
    const uint32_t a = s.a.bits ? rescale(get(src, s.a), s.a.bits, d.a.bits) : (1u << d.a.bits) - 1;
    out |= put(a, d.a);
  }
  return out;
}

uint32_t convert_value(uint32_t src, uint32_t src_id, uint32_t to_id) {
  if (!is_direct(to_id) || !is_direct(src_id)) return 0;
  return convert(0, to_id, src, src_id);
}

namespace {

uint32_t palette_entry(const Pixels& p, uint32_t index, uint32_t to_id) {
  if (p.pal.empty()) return 0;
  // An index past the palette reads entry 0; entries are converted as Rgba8888 (id 3).
  const uint32_t e = index < p.pal.size() ? p.pal[index] : p.pal[0];
  return convert_value(e, 3, to_id);
}

// Alpha scaled to 0..255, so 4-bit 15 * 17 = 255; 256 marks a format without alpha.
uint32_t alpha255(uint32_t v, uint32_t id) {
  if (id == 3) return v >> 24;
  if (id == 6) return (v & 0x8000) ? 255 : 0;
  if (id == 8) return ((v >> 12) & 15) * 17;
  return 256;  // no alpha
}

// The assign rule for one direct-colour pixel pair.
uint32_t assign_pixel(uint32_t d, uint32_t did, uint32_t s, uint32_t sid) {
  // Rgba8888 into Rgbx8888 is copied whole, so the alpha byte lands in the filler bits unchanged.
  if (did == sid || (did == 2 && sid == 3)) return s;
  return convert(d, did, s, sid);
}

uint32_t blend(uint32_t d, uint32_t did, uint32_t s, uint32_t sid) {
  const uint32_t a = alpha255(s, sid);
  if (a == 256) return assign_pixel(d, did, s, sid);
  if (a == 0) return d;
  if (a == 255) return assign_pixel(d, did, s, sid);
  const uint32_t t = convert(0, did, s, sid);
  const Layout& L = layout(did);
  // Keeps the destination's alpha and filler bits; only r, g and b are mixed.
  uint32_t out = d & ~(chan_mask(L.r) | chan_mask(L.g) | chan_mask(L.b));
  for (Chan c : {L.r, L.g, L.b}) {
    // Each term is shifted down on its own: a = 128 over 0 with 255 gives 0 + 127 = 127.
    const uint32_t v = ((get(d, c) * (256 - a)) >> 8) + ((get(t, c) * a) >> 8);
    out |= put(v, c);
  }
  return out;
}

}  // namespace

Outcome blit(Pixels& dst, const Pixels& src, int sx, int sy, int w, int h, int dx, int dy, bool draw) {
  const uint32_t did = dst.fmt.id, sid = src.fmt.id;
  if (did == 10 || did == 11) return Outcome::drawn;
  const bool index_dst = dst.fmt.palette || did == 9;
  if (index_dst) {
    if (sid != 9) return Outcome::drawn;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Index values are taken and key-tested by their low byte only.
        const uint32_t s = src.at(sx + x, sy + y) & 0xFF;
        if (src.key_on && s == (src.key & 0xFF)) continue;
        dst.at(dx + x, dy + y) = s;
      }
    return Outcome::drawn;
  }
  if (src.fmt.palette) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t s = src.at(sx + x, sy + y);
        // The key is compared with the index, before the palette lookup.
        if (src.key_on && s == src.key) continue;
        dst.at(dx + x, dy + y) = palette_entry(src, s, did);
      }
    return Outcome::drawn;
  }
  if (!is_direct(sid)) return Outcome::throws;
  const uint32_t cmp = layout(sid).compare;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t s = src.at(sx + x, sy + y);
      // Only compare bits take part, so pixels differing in filler bits still match the key.
      if (src.key_on && ((s ^ src.key) & cmp) == 0) continue;
      uint32_t& d = dst.at(dx + x, dy + y);
      d = draw ? blend(d, did, s, sid) : assign_pixel(d, did, s, sid);
    }
  return Outcome::drawn;
}

}  // namespace ref
