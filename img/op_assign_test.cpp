// Assign and draw between every pair of formats, keyed and not, against
// the reference model; then the cases the rules single out.
#include "img/op_assign.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/le.h"
#include "img/op_draw.h"
#include "img/test_images.h"
#include "img/test_reference.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::RowBlock;

struct Variant {
  uint32_t id;
  bool palette;
};

std::string name(Variant v) {
  static const char* names[] = {"none", "Rgb888", "Rgbx8888", "Rgba8888", "Rgb565", "Rgbx5551",
                                "Rgba5551", "Rgbx4444", "Rgba4444", "Index8", "Raw16", "Raw32"};
  return std::string(names[v.id]) + (v.palette ? "+palette" : "");
}

std::vector<Variant> all_variants() {
  std::vector<Variant> out;
  for (uint32_t id = 1; id <= 11; ++id) out.push_back({id, false});
  out.push_back({PelFmt::Index8, true});
  return out;
}

// A palette of 200 entries, so some index bytes lie past its end.
Palette random_palette(std::mt19937& rng) {
  std::vector<uint8_t> q;
  for (int i = 0; i < 200; ++i) le::append32(q, rng());
  Palette p;
  p.set_entries(q.data(), 200);
  return p;
}

uint32_t value_mask(uint32_t bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// A test image of the variant with random pixels, and its reference twin.
struct Subject {
  Subject(Variant v, int w, int h, bool flip, Palette* pal, std::mt19937& rng)
      : rb(w, h, PelFmt(v.id, v.palette ? pal : nullptr), flip), px{{v.id, v.palette}, w, h, {}, {}} {
    const uint32_t mask = value_mask(rb.bpp);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t value = rng() & mask;
        rb.set(x, y, value);
        px.v.push_back(value);
      }
    if (v.palette)
      for (uint32_t i = 0; i < pal->count; ++i) px.pal.push_back(pal->entry(i, PelFmt::Rgba8888));
  }
  void set(int x, int y, uint32_t value) {
    value &= value_mask(rb.bpp);
    rb.set(x, y, value);
    px.at(x, y) = value;
  }
  void set_key(uint32_t key) {
    rb.image.set_key(key);
    px.key_on = true;
    px.key = key;
  }
  RowBlock rb;
  ref::Pixels px;
};

void run_matrix(bool draw) {
  std::mt19937 rng(draw ? 11 : 5);
  Palette pal = random_palette(rng);
  int pair = 0;
  for (Variant dv : all_variants()) {
    for (Variant sv : all_variants()) {
      for (bool keyed : {false, true}) {
        ++pair;
        SCOPED_TRACE(name(sv) + " onto " + name(dv) + (keyed ? " keyed" : ""));
        Subject src(sv, 7, 5, pair % 2 == 0, &pal, rng);
        Subject dst(dv, 9, 6, pair % 3 == 0, &pal, rng);
        if (keyed) {
          const uint32_t key = src.px.at(2, 2);
          src.set_key(key);
          // Pixels that differ from the key in the top byte, in bit 15, in
          // bits 12 to 15, and pixels equal to it.
          src.set(3, 2, key ^ 0xFF000000);
          src.set(4, 2, key ^ 0x8000);
          src.set(5, 2, key ^ 0xF000);
          src.set(1, 3, key);
          src.set(4, 3, key);
        }
        ref::Pixels expected = dst.px;
        const ref::Outcome outcome = ref::blit(expected, src.px, 1, 1, 5, 3, 2, 1, draw);

        OpHandle<BOp> op(draw ? static_cast<BOp*>(image_context().create_draw())
                              : static_cast<BOp*>(image_context().create_assign()));
        const Rect src_rect{1, 1, 6, 4};
        if (outcome == ref::Outcome::throws) {
          try {
            dst.rb.image.blit(2, 1, &src.rb.image, &src_rect, op.get());
            ADD_FAILURE() << "no exception";
          } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
          }
        } else {
          dst.rb.image.blit(2, 1, &src.rb.image, &src_rect, op.get());
        }
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 9; ++x)
            ASSERT_EQ(dst.rb.get(x, y), expected.at(x, y)) << "at " << x << "," << y << std::hex
                                                           << " was " << dst.px.at(x, y);
        EXPECT_TRUE(dst.rb.guards_intact());
      }
    }
  }
}

TEST(Assign, EveryPairOfFormatsAgainstReference) { run_matrix(false); }
TEST(Draw, EveryPairOfFormatsAgainstReference) { run_matrix(true); }

// One pixel of src (format sid) assigned onto one pixel dst (format did).
uint32_t assign_one(uint32_t did, uint32_t dst, uint32_t sid, uint32_t src, int64_t key = -1) {
  RowBlock d(1, 1, did), s(1, 1, sid);
  d.set(0, 0, dst);
  s.set(0, 0, src);
  if (key >= 0) s.image.set_key(uint32_t(key));
  d.image.assign(0, 0, &s.image, nullptr);
  return d.get(0, 0);
}

TEST(Assign, SpareBitsAndAlpha) {
  EXPECT_EQ(assign_one(PelFmt::Rgbx8888, 0xAB000000, PelFmt::Rgb888, 0x123456), 0xAB123456u);
  EXPECT_EQ(assign_one(PelFmt::Rgba8888, 0, PelFmt::Rgbx8888, 0x12345678), 0xFF345678u);
  EXPECT_EQ(assign_one(PelFmt::Rgbx8888, 0, PelFmt::Rgba8888, 0x12345678), 0x12345678u);
  EXPECT_EQ(assign_one(PelFmt::Rgbx5551, 0, PelFmt::Rgbx5551, 0x8001), 0x8001u);
  EXPECT_EQ(assign_one(PelFmt::Rgbx8888, 0, PelFmt::Rgbx8888, 0xAB000001), 0xAB000001u);
}

TEST(Assign, KeyTests) {
  // Rgbx8888: a pixel that differs from the key only in its top byte is skipped.
  EXPECT_EQ(assign_one(PelFmt::Rgbx8888, 7, PelFmt::Rgbx8888, 0xFF00FF00, 0x0000FF00), 7u);
  // Rgba8888: one that differs only in alpha is copied.
  EXPECT_EQ(assign_one(PelFmt::Rgba8888, 7, PelFmt::Rgba8888, 0xFF00FF00, 0x0000FF00), 0xFF00FF00u);
  EXPECT_EQ(assign_one(PelFmt::Rgb565, 7, PelFmt::Rgbx5551, 0x8000, 0), 7u);
  EXPECT_NE(assign_one(PelFmt::Rgb565, 7, PelFmt::Rgba5551, 0x8000, 0), 7u);
}

TEST(Assign, PaletteAndIndexSources) {
  std::vector<uint8_t> q;
  for (uint32_t i = 0; i < 256; ++i) le::append32(q, 0xFF000000 | (i << 16));  // reds
  Palette pal;
  pal.set_entries(q.data(), 256);

  RowBlock src(2, 1, PelFmt(PelFmt::Index8, &pal));
  src.set(0, 0, 0xFF);
  src.set(1, 0, 0x08);

  // Through the palette onto 565: the colours, whatever the key's high bits.
  src.image.set_key(0x1FF);
  RowBlock d565(2, 1, PelFmt::Rgb565);
  d565.image.assign(0, 0, &src.image, nullptr);
  EXPECT_EQ(d565.get(0, 0), 0xF800u);
  EXPECT_EQ(d565.get(1, 0), uint32_t(1 << 11));

  // Onto an index image the raw indexes, and the key's low byte skips 0xFF.
  RowBlock didx(2, 1, PelFmt::Index8);
  didx.set(0, 0, 0x33);
  didx.image.assign(0, 0, &src.image, nullptr);
  EXPECT_EQ(didx.get(0, 0), 0x33u);
  EXPECT_EQ(didx.get(1, 0), 0x08u);
  RowBlock dpal(2, 1, PelFmt(PelFmt::Index8, &pal));
  src.image.clear_key();
  dpal.image.assign(0, 0, &src.image, nullptr);
  EXPECT_EQ(dpal.get(0, 0), 0xFFu);

  // Other sources onto index images and anything onto raw ones: nothing.
  RowBlock rgb(2, 1, PelFmt::Rgb888);
  rgb.set(0, 0, 0x123456);
  didx.image.assign(0, 0, &rgb.image, nullptr);
  EXPECT_EQ(didx.get(0, 0), 0x33u);
  RowBlock raw(2, 1, PelFmt::Raw16);
  raw.image.assign(0, 0, &rgb.image, nullptr);
  EXPECT_EQ(raw.get(0, 0), 0u);
}

TEST(Assign, ZeroSizedSourceRectWritesNothing) {
  RowBlock d(3, 3, PelFmt::Rgb565), s(3, 3, PelFmt::Rgb565);
  s.set(0, 0, 0xFFFF);
  for (Rect r : {Rect{0, 0, 0, 3}, Rect{0, 0, 3, 0}, Rect{2, 2, 1, 1}}) {
    d.image.assign(0, 0, &s.image, &r);
    EXPECT_EQ(d.get(0, 0), 0u);
  }
}

// One pixel of an alpha source drawn onto one destination pixel.
uint32_t draw_one(uint32_t did, uint32_t dst, uint32_t sid, uint32_t src, int64_t key = -1) {
  RowBlock d(1, 1, did), s(1, 1, sid);
  d.set(0, 0, dst);
  s.set(0, 0, src);
  if (key >= 0) s.image.set_key(uint32_t(key));
  OpHandle<OpDrawStd> op(image_context().create_draw());
  d.image.blit(0, 0, &s.image, nullptr, op.get());
  return d.get(0, 0);
}

TEST(Draw, BlendFormulaAtTellingAlphas) {
  const uint32_t rgba = PelFmt::Rgba8888;
  struct Case {
    uint32_t did, dst, src, expected;
  } cases[] = {
      {rgba, 0x12345678, 0x00FFFFFF, 0x12345678},  // a = 0: unchanged
      {rgba, 0x12345678, 0xFF010203, 0xFF010203},  // a = 255: whole value
      {rgba, 0x12000000, 0x80FFFFFF, 0x127F7F7F},  // a = 128: 255 over 0 gives 127, alpha kept
      {rgba, 0x00FFFFFF, 0x01FFFFFF, 0x00FEFEFE},  // a = 1: 255 over 255 gives 254
      {rgba, 0x00FFFFFF, 0xFE000000, 0x00010101},  // a = 254: 0 over 255 gives 1
      {PelFmt::Rgbx8888, 0xAB000000, 0xFF102030, 0xFF102030},
      {PelFmt::Rgb888, 0x000000, 0x80FFFFFF, 0x7F7F7F},
      {PelFmt::Rgb565, 0x0000, 0x80FF0000, 15u << 11},  // blends the 5-bit field
      {PelFmt::Rgbx5551, 0x8000, 0x80FF0000, 0x8000 | 15u << 10},  // bit 15 kept
      {PelFmt::Rgbx4444, 0xA000, 0x80FF0000, 0xA000 | 7u << 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(draw_one(c.did, c.dst, rgba, c.src), c.expected) << std::hex << c.did << " " << c.src;
}

TEST(Draw, NarrowAlphaSources) {
  // Rgba5551: bit 15 set copies, clear leaves the destination.
  EXPECT_EQ(draw_one(PelFmt::Rgb565, 0x1234, PelFmt::Rgba5551, 0xFC00), 0xF800u);
  EXPECT_EQ(draw_one(PelFmt::Rgb565, 0x1234, PelFmt::Rgba5551, 0x7C00), 0x1234u);
  // Rgba4444: alpha 15 converts, alpha 8 blends with a = 136.
  EXPECT_EQ(draw_one(PelFmt::Rgba8888, 0, PelFmt::Rgba4444, 0xFF00), 0xFFFF0000u);
  EXPECT_EQ(draw_one(PelFmt::Rgba4444, 0x0000, PelFmt::Rgba4444, 0x8F00), uint32_t((15 * 136 >> 8) << 8));
  // Keyed: equal in all 32 bits is skipped, differing only in alpha blends.
  EXPECT_EQ(draw_one(PelFmt::Rgba8888, 0x00000000, PelFmt::Rgba8888, 0x80FFFFFF, 0x80FFFFFF), 0u);
  EXPECT_EQ(draw_one(PelFmt::Rgba8888, 0x00000000, PelFmt::Rgba8888, 0x80FFFFFF, 0x00FFFFFF), 0x007F7F7Fu);
}

}  // namespace
}  // namespace vorel::g
