/*
 * Checks the constant-alpha blend against a model written from its rules. kRules says, for each
 * pair of destination and source formats, how k = 255 is served. expected_blend and expected_skip
 * then compute every pixel's result, and the first test runs every pair, several opacities, and
 * keyed and unkeyed sources against them. Fixed cases then pin single results, key comparisons,
 * the formats that throw, and the bounds the blend keeps to.
 */
#include "img/op_alpha_k.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "img/test_images.h"
#include "img/test_reference.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::RowBlock;

// ---- the blend rules, written out as a table ---------------------------------

// How each pair serves k = 255; P8 and L565 serve every k with their own rule.
enum Rule : char { C = 'c', C32 = '3', C24 = '2', C16 = '1', OPQ = 'o', P8 = 'p', L565 = 'l' };
// slot maps an id to its place here, which is both its row and its column in kRules. Rule letters:
// at 255, C converts through the reference model, C32 stores the source whole, C24 and C16 store
// its low 24 or 16 bits, and OPQ forces the top byte to 0xFF; P8 uses the formula at every k, L565
// the floor rule.
constexpr uint32_t kOrder[8] = {PelFmt::Rgbx8888, PelFmt::Rgba8888, PelFmt::Rgb888,   PelFmt::Rgb565,
                                PelFmt::Rgba5551, PelFmt::Rgbx5551, PelFmt::Rgba4444, PelFmt::Rgbx4444};
// Rows: destinations in kOrder; columns: sources in kOrder, then palette.
constexpr Rule kRules[8][9] = {
    {P8, C32, C, C, C, C, C, C, P8},
    {OPQ, C32, C, C, C, C, C, C, C32},
    {C24, C24, C24, C, C, C, C, C, C24},
    {C, C, C, L565, C, C, C, C, L565},
    {C, C, C, C, C16, C, C, C, C16},
    {C, C, C, C, C, C16, C, C, C16},
    {C, C, C, C, C, C, C16, C, C16},
    {C, C, C, C, C, C, C, C16, C16},
};

// Gives -1 for an id outside kOrder; the tests pass only ids from kOrder.
int slot(uint32_t id) {
  for (int i = 0; i < 8; ++i)
    if (kOrder[i] == id) return i;
  return -1;
}

// A channel with no bits reads as 0 and has an empty mask.
uint32_t chan(uint32_t v, ref::Chan c) { return c.bits ? (v >> c.shift) & ((1u << c.bits) - 1) : 0; }
uint32_t chan_mask(ref::Chan c) { return c.bits ? ((1u << c.bits) - 1) << c.shift : 0; }

// The destination pixel d (format did) after blending s (format sid; for a
// palette source sid is 0 and s is the entry already in did's format).
uint32_t expected_blend(uint32_t d, uint32_t did, uint32_t s, uint32_t sid, uint32_t k) {
  // A palette source (sid 0) takes the ninth column.
  const Rule rule = kRules[slot(did)][sid ? slot(sid) : 8];
  const ref::Layout& L = ref::layout(did);
  const ref::Chan chans[3] = {L.r, L.g, L.b};
  const uint32_t colour_bits = chan_mask(L.r) | chan_mask(L.g) | chan_mask(L.b);
  // Each channel moves by a floored step. For example, red 0 toward 31 at k = 255 gives
  // floor(31*255/256) = 30, while 31 toward 0 gives floor(-30.88) = -31, that is 0.
  if (rule == L565) {
    uint32_t out = 0;
    for (const ref::Chan& c : chans) {
      const double dc = chan(d, c), sc = chan(s, c);
      out |= uint32_t(dc + std::floor((sc - dc) * k / 256.0)) << c.shift;
    }
    return out;
  }
  // P8 skips both shortcuts. For example, Rgbx8888 channel 0xFF at k = 255 gives 0 + 255*255/256 =
  // 254, one less than the source.
  if (rule != P8) {
    if (k == 0) return d;
    // The source cut or coloured per the rule; C converts with d passed in, so d's filler bits are
    // kept.
    if (k == 255) {
      switch (rule) {
        case C32: return s;
        case C24: return s & 0xFFFFFF;
        case C16: return s & 0xFFFF;
        case OPQ: return s | 0xFF000000u;
        default: return ref::convert(d, did, s, sid);
      }
    }
  }
  const uint32_t t = sid ? ref::convert_value(s, sid, did) : s;
  // Alpha and filler bits come from d. Integer division matches the kernel's >> 8; for example,
  // Rgb888 100 and 200 at 128 give 50 + 100 = 150.
  uint32_t out = d & ~colour_bits;
  for (const ref::Chan& c : chans) out |= ((chan(d, c) * (256 - k) / 256) + (chan(t, c) * k / 256)) << c.shift;
  return out;
}

// A palette index must equal the whole key, while direct formats compare only the bits in their
// layout's compare mask.
bool expected_skip(uint32_t s, uint32_t sid, bool keyed, uint32_t key) {
  if (!keyed) return false;
  if (sid == 0) return s == key;  // the index against the whole key
  return ((s ^ key) & ref::layout(sid).compare) == 0;
}

// A null src_rect blends the whole source.
void blend(Image& dst, int32_t x, int32_t y, Image& src, const Rect* src_rect, uint32_t k) {
  OpHandle<BOpAlphaK> op(image_context().create_alpha_k(k));
  dst.blit(x, y, &src, src_rect, op.get());
}

Palette make_palette(std::mt19937& rng, uint32_t n) {
  std::vector<uint8_t> quads(size_t{n} * 4);
  for (auto& q : quads) q = uint8_t(rng());
  Palette p;
  p.set_entries(quads.data(), n);
  return p;
}

// bpp is bytes per pixel; 4 is returned unmasked because shifting a 32-bit 1 by 32 is undefined.
uint32_t random_pixel(std::mt19937& rng, uint32_t bpp) {
  const uint32_t v = rng();
  return bpp == 4 ? v : v & ((1u << (8 * bpp)) - 1);
}

TEST(AlphaK, EveryPairAndOpacityFollowsTheRuleTable) {
  std::mt19937 rng(21);
  // 200 entries, so the rng() % 200 indexes below always lie inside the palette.
  Palette pal = make_palette(rng, 200);
  const uint32_t ks[] = {0, 1, 77, 128, 200, 254, 255};
  int round = 0;
  for (uint32_t did : kOrder) {
    for (int s_slot = 0; s_slot < 9; ++s_slot) {
      const uint32_t sid = s_slot < 8 ? kOrder[s_slot] : 0;
      for (uint32_t k : ks) {
        for (bool keyed : {false, true}) {
          ++round;
          // The fourth RowBlock argument alternates on different periods for destination and
          // source, so their combinations are covered.
          RowBlock d(5, 3, did, round % 2 == 0);
          RowBlock s(4, 3, sid ? PelFmt(sid) : PelFmt(PelFmt::Index8, &pal), round % 3 == 0);
          for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) d.set(x, y, random_pixel(rng, d.bpp));
            for (int x = 0; x < 4; ++x) s.set(x, y, sid ? random_pixel(rng, s.bpp) : rng() % 200);
          }
          // Keys that hit: the value of one pixel, and for layouts with
          // bits outside the compare mask a pixel differing only there.
          uint32_t key = 0;
          if (keyed) {
            key = s.get(1, 1);
            // The ull keeps the shift defined for 4-byte pixels. Where the compare mask covers
            // every bit, the xor is zero and this pixel equals the key.
            if (sid) s.set(2, 2, key ^ (~ref::layout(sid).compare & ((1ull << (8 * s.bpp)) - 1)));
            s.image.set_key(key);
          }
          std::vector<uint32_t> before(15);
          for (int i = 0; i < 15; ++i) before[i] = d.get(i % 5, i / 5);

          // Destination x reads source x - 1, and columns 0 and 1 must keep their old values.
          const Rect src_rect{1, 0, 4, 3};  // 3 x 3 placed at (2, 0)
          blend(d.image, 2, 0, s.image, &src_rect, k);

          for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
              uint32_t want = before[y * 5 + x];
              if (x >= 2) {
                const uint32_t sv = s.get(x - 1, y);
                // An index stands for its entry converted to the destination's format, so
                // expected_blend gets a same-format value.
                const uint32_t entry = sid ? sv : ref::convert_value(pal.entry(sv, PelFmt::Rgba8888), 3, did);
                if (!expected_skip(sv, sid, keyed, key)) want = expected_blend(want, did, entry, sid, k);
              }
              ASSERT_EQ(d.get(x, y), want) << "dst " << did << " src " << sid << " k " << k << " keyed " << keyed
                                          << " at " << x << "," << y;
            }
          }
          // Guard check after each blend.
          EXPECT_TRUE(d.guards_intact());
        }
      }
    }
  }
}

// For example, Rgba4444 0x5000 under white Rgba8888 with alpha 0 at k = 100 gives each channel 0 +
// 15*100/256 = 5, with alpha 5 kept: 0x5555.
TEST(AlphaK, DocumentedResults) {
  const struct {
    uint32_t did, sid, d, s, k, result;
    const char* what;
  } cases[] = {
      {PelFmt::Rgb888, PelFmt::Rgb888, 0x646464, 0xC8C8C8, 128, 0x969696, "100 and 200 at 128 give 150"},
      {PelFmt::Rgbx8888, PelFmt::Rgbx8888, 0xAB000000, 0x00FF0180, 255, 0xABFE007F, "plain 8-bit at 255: one less"},
      {PelFmt::Rgbx8888, PelFmt::Rgbx8888, 0x12345678, 0x00FFFFFF, 0, 0x12345678, "plain 8-bit at 0"},
      {PelFmt::Rgb565, PelFmt::Rgb565, 0x0000, 0xF800, 255, 30u << 11, "565 red 0 toward 31"},
      {PelFmt::Rgb565, PelFmt::Rgb565, 0xF800, 0x0000, 255, 0x0000, "565 red 31 toward 0 floors"},
      {PelFmt::Rgba8888, PelFmt::Rgbx8888, 0x11223344, 0x00102030, 255, 0xFF102030, "opaque alpha"},
      {PelFmt::Rgbx8888, PelFmt::Rgba8888, 0x11223344, 0x7F102030, 255, 0x7F102030, "alpha in the top byte"},
      {PelFmt::Rgba8888, PelFmt::Rgba8888, 0x40000000, 0xFFFFFFFF, 128, 0x407F7F7F, "alpha kept below 255"},
      {PelFmt::Rgba5551, PelFmt::Rgb565, 0x0000, 0xFFFF, 255, 0xFFFF, "conversion writes opaque alpha"},
      {PelFmt::Rgba4444, PelFmt::Rgba8888, 0x5000, 0x00FFFFFF, 100, 0x5555, "source alpha is no weight"},
  };
  for (const auto& c : cases) {
    RowBlock d(1, 1, c.did), s(1, 1, c.sid);
    d.set(0, 0, c.d);
    s.set(0, 0, c.s);
    blend(d.image, 0, 0, s.image, nullptr, c.k);
    EXPECT_EQ(d.get(0, 0), c.result) << c.what;
  }
}

TEST(AlphaK, KeysCompareOnlyTheBitsWithMeaning) {
  const struct {
    uint32_t sid, key, pixel;
    bool skipped;
  } cases[] = {
      {PelFmt::Rgbx8888, 0x00102030, 0xFF102030, true},
      {PelFmt::Rgba8888, 0x00102030, 0xFF102030, false},
      {PelFmt::Rgbx5551, 0x1234, 0x9234, true},
      {PelFmt::Rgba5551, 0x1234, 0x9234, false},
      {PelFmt::Rgbx4444, 0x0234, 0xF234, true},
      {PelFmt::Rgba4444, 0x0234, 0xF234, false},
      {PelFmt::Rgb565, 0x1234, 0x1234, true},
  };
  // Rgb888 0x010203 at k = 255: a skipped pixel leaves it unchanged, while a blended one replaces
  // it.
  for (const auto& c : cases) {
    RowBlock d(1, 1, PelFmt::Rgb888), s(1, 1, c.sid);
    d.set(0, 0, 0x010203);
    s.set(0, 0, c.pixel);
    s.image.set_key(c.key);
    blend(d.image, 0, 0, s.image, nullptr, 255);
    EXPECT_EQ(d.get(0, 0) == 0x010203, c.skipped) << c.sid;
  }
  // A palette key above 255 matches no index.
  std::mt19937 rng(1);
  Palette pal = make_palette(rng, 256);
  RowBlock d(2, 1, PelFmt::Rgba8888), s(2, 1, PelFmt(PelFmt::Index8, &pal));
  s.set(0, 0, 0x10);
  s.set(1, 0, 0xFF);
  // 0x110 shares its low byte with index 0x10 yet matches no index. At 255 a palette source onto
  // Rgba8888 stores the entry itself.
  s.image.set_key(0x110);
  blend(d.image, 0, 0, s.image, nullptr, 255);
  EXPECT_EQ(d.get(0, 0), pal.entry(0x10, PelFmt::Rgba8888));
  EXPECT_EQ(d.get(1, 0), pal.entry(0xFF, PelFmt::Rgba8888));
}

TEST(AlphaK, UnsupportedImagesThrowAndDrawNothing) {
  Palette pal;
  const uint8_t quad[4] = {1, 2, 3, 4};
  pal.set_entries(quad, 1);
  RowBlock good_src(2, 2, PelFmt::Rgb565), good_dst(2, 2, PelFmt::Rgb565);
  good_src.set(0, 0, 0xFFFF);
  for (const PelFmt& fmt : {PelFmt(PelFmt::Index8, &pal), PelFmt(PelFmt::Index8), PelFmt(PelFmt::Raw16),
                            PelFmt(PelFmt::Raw32)}) {
    // Each unsupported format is tried as destination and, unless it has a palette, as source;
    // every blend must throw "NOT IMPLEMENTED".
    RowBlock bad(2, 2, fmt);
    bad.set(1, 1, 0x42);
    for (bool as_destination : {true, false}) {
      if (!as_destination && fmt.palette) continue;  // a palette source is served
      Image& dst = as_destination ? bad.image : good_dst.image;
      Image& src = as_destination ? good_src.image : bad.image;
      try {
        blend(dst, 0, 0, src, nullptr, 200);
        ADD_FAILURE() << "no exception for " << fmt.id << " as destination " << as_destination;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
      }
    }
    // Nothing was written before the throw: bad keeps its pixels, and (0,0) stays 0 although
    // good_src's (0,0) is 0xFFFF.
    EXPECT_EQ(bad.get(1, 1), 0x42u);
    EXPECT_EQ(bad.get(0, 0), 0u);
  }
  EXPECT_EQ(good_dst.get(0, 0), 0u);
}

TEST(AlphaK, StaysInsideTheDestinationRectangleAndBothImages) {
  std::mt19937 rng(4);
  // White Rgb565 at k = 255 converts to a nonzero Rgbx8888 value, and the destination is never
  // set, so every nonzero pixel was written. The rectangles are random, some with negative or
  // reversed corners, and the two clips switch on in different rounds.
  for (int round = 0; round < 200; ++round) {
    RowBlock d(9, 7, PelFmt::Rgbx8888), s(6, 5, PelFmt::Rgb565, round % 2 == 1);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) s.set(x, y, 0xFFFF);
    const Rect dst_rect{int32_t(rng() % 12) - 3, int32_t(rng() % 10) - 3, int32_t(rng() % 12), int32_t(rng() % 10)};
    const Rect src_rect{int32_t(rng() % 8) - 2, int32_t(rng() % 7) - 2, int32_t(rng() % 9), int32_t(rng() % 8)};
    d.image.clip_on = round % 3 == 0;
    d.image.clip = Rect{1, 1, 8, 6};
    s.image.clip_on = round % 4 == 0;
    s.image.clip = Rect{2, 1, 6, 4};
    OpHandle<BOpAlphaK> op(image_context().create_alpha_k(255));
    d.image.blit_rect(&dst_rect, &s.image, &src_rect, op.get());
    // The source clip only shrinks what is drawn, so the destination rectangle cut by the
    // destination clip bounds every write.
    Rect allowed = dst_rect;
    if (d.image.clip_on) allowed.intersect(d.image.clip);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        if (d.get(x, y) != 0) {
          EXPECT_TRUE(x >= allowed.x0 && x < allowed.x1 && y >= allowed.y0 && y < allowed.y1)
              << round << ": " << x << "," << y;
        }
    EXPECT_TRUE(d.guards_intact());
    EXPECT_TRUE(s.guards_intact());
  }
  // An empty source rectangle touches nothing.
  RowBlock d(3, 3, PelFmt::Rgb888), s(3, 3, PelFmt::Rgb888);
  s.set(0, 0, 0xFFFFFF);
  // Zero width, since x0 equals x1.
  const Rect empty{1, 1, 1, 3};
  blend(d.image, 0, 0, s.image, &empty, 255);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(d.get(x, y), 0u);
}

}  // namespace
}  // namespace vorel::g
