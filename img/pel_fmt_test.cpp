/*
 * Tests pixel-format descriptors and palettes. They cover pixel sizes per id, the ownership rules
 * of PelFmt copies, conversion and packing, palette reads past the entries, the per-format cache
 * of converted tables, and the bound of the nearest-colour search. Palettes are built from
 * 0xAARRGGBB colours through quads and make_palette, so each test states colours as they read in
 * Rgba8888.
 */
#include "img/pel_fmt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/le.h"

namespace vorel::g {
namespace {

// Quads b, g, r, a for the given 0xAARRGGBB colours.
std::vector<uint8_t> quads(std::initializer_list<uint32_t> colours) {
  std::vector<uint8_t> q;
  // append32 writes little-endian, so 0xAARRGGBB lands as the bytes b, g, r, a that set_entries
  // expects.
  for (uint32_t c : colours) le::append32(q, c);
  return q;
}

Palette make_palette(std::initializer_list<uint32_t> colours) {
  Palette p;
  const auto q = quads(colours);
  p.set_entries(q.data(), uint32_t(colours.size()));
  return p;
}

TEST(PelFmt, BytesPerPixel) {
  const uint32_t expected[] = {4, 3, 4, 4, 2, 2, 2, 2, 2, 1, 2, 4};
  // Ids 0 to 11 cover the table; id 12 checks the fallback for ids past kMaxId.
  for (uint32_t id = 0; id < 12; ++id) EXPECT_EQ(bytes_per_pixel(id), expected[id]) << id;
  EXPECT_EQ(bytes_per_pixel(12), 4u);
}

TEST(PelFmt, CopiesOwnTheirPalettes) {
  Palette borrowed = make_palette({0xFF0000FF, 0xFF00FF00});
  {
    PelFmt a(PelFmt::Index8, &borrowed);
    EXPECT_EQ(a.owned, 0u);
    PelFmt b;
    // Assigning from a borrowing descriptor gives b its own owned copy, not the borrowed pointer.
    b = a;
    EXPECT_EQ(b.id, PelFmt::Index8);
    ASSERT_NE(b.palette, nullptr);
    EXPECT_NE(b.palette, &borrowed);
    EXPECT_EQ(b.owned, 1u);
    EXPECT_EQ(b.palette->count, 2u);

    PelFmt c(b);  // a copy of an owner owns a third palette
    EXPECT_NE(c.palette, b.palette);
    EXPECT_EQ(c.owned, 1u);
    // Changing b's palette must not reach c, which keeps both entries. Entry 1, 0xFF00FF00,
    // converts to Rgbx8888 without its alpha byte, giving 0x00FF00.
    b.palette->set_entries(quads({0xFFFFFFFF}).data(), 1);
    EXPECT_EQ(c.palette->count, 2u);
    EXPECT_EQ(c.convert(1, PelFmt::Rgbx8888), 0x00FF00u);

    // Assigning over a borrowing descriptor leaves the borrowed palette alone.
    a = PelFmt(PelFmt::Rgb565);
    EXPECT_EQ(a.palette, nullptr);
    a = a;
    EXPECT_EQ(a.id, PelFmt::Rgb565);
  }
  // After the descriptors are destroyed, the borrowed palette still holds its entries, since only
  // owned palettes are released.
  EXPECT_EQ(borrowed.count, 2u);
  EXPECT_EQ(borrowed.entry(0, PelFmt::Rgba8888), 0xFF0000FFu);
}

TEST(PelFmt, ConvertAndPack) {
  // A source without alpha gains an opaque 0xFF alpha. Rgb565 0xFFFF rescales each channel to its
  // maximum, 0xFF.
  EXPECT_EQ(PelFmt(PelFmt::Rgb888).convert(0x332211, PelFmt::Rgba8888), 0xFF332211u);
  EXPECT_EQ(PelFmt(PelFmt::Rgb565).convert(0xFFFF, PelFmt::Rgb888), 0xFFFFFFu);
  // Id 0, the index id and the raw ids have no colour channels, so conversion gives 0; so does
  // converting to Index8.
  for (uint32_t id : {0u, 9u, 10u, 11u}) EXPECT_EQ(PelFmt(id).convert(0x1234, PelFmt::Rgb565), 0u) << id;
  EXPECT_EQ(PelFmt(PelFmt::Rgb565).convert(0x1234, PelFmt::Index8), 0u);
  // Pure red fills the 5-bit red field: 31 << 11 = 0xF800.
  EXPECT_EQ(PelFmt(PelFmt::Rgb565).pack_rgba(Rgba8888{0xFFFF0000}), 0xF800u);

  Palette pal = make_palette({0xFF000000, 0xFFFF0000, 0xFF00FF00});
  PelFmt indexed(PelFmt::Index8, &pal);
  // Index 1 is pure red, so converting it to Rgb565 gives 0xF800.
  EXPECT_EQ(indexed.convert(1, PelFmt::Rgb565), 0xF800u);
  // Red 0xF0, green 8 and blue 8 lie at 15*15 + 8*8 + 8*8 = 353 from entry 1, inside the bound.
  // Black and green are much farther away.
  EXPECT_EQ(indexed.pack_rgba(Rgba8888{0x00F00808}), 1u);  // alpha ignored
}

TEST(Palette, IndexPastTheEntriesReadsEntryZero) {
  Palette pal = make_palette({0xFF102030, 0xFF405060});
  EXPECT_EQ(pal.entry(1, PelFmt::Rgbx8888), 0x405060u);
  EXPECT_EQ(pal.entry(2, PelFmt::Rgbx8888), 0x102030u);
  EXPECT_EQ(pal.entry(0xFFFFFFFF, PelFmt::Rgbx8888), 0x102030u);
  EXPECT_EQ(Palette().entry(0, PelFmt::Rgbx8888), 0u);

  // Tables always cover every index byte.
  const uint8_t* t = pal.converted(PelFmt::Rgbx8888);
  // The table holds 256 entries of 4 bytes though the palette has 2. Slot 1 is entry 1, and slot
  // 255 repeats entry 0.
  ASSERT_EQ(pal.cache.size(), 256u * 4);
  EXPECT_EQ(le::u32(t + 4), 0x405060u);
  EXPECT_EQ(le::u32(t + 255 * 4), 0x102030u);
  Palette empty;
  empty.converted(PelFmt::Rgb565);
  // An empty palette still yields 256 entries of 2 bytes for Rgb565, each 0.
  EXPECT_EQ(empty.cache.size(), 512u);
}

TEST(Palette, ConvertedTablesAreCachedPerFormat) {
  std::vector<uint8_t> q;
  // A grey ramp: entry i has i in red, green and blue, with opaque alpha.
  for (uint32_t i = 0; i < 256; ++i) le::append32(q, 0xFF000000 | i << 16 | i << 8 | i);
  Palette pal;
  pal.set_entries(q.data(), 256);
  EXPECT_EQ(pal.fmt, uint32_t(PelFmt::Rgba8888));

  const uint8_t* a = pal.converted(PelFmt::Rgb565);
  EXPECT_EQ(pal.cache.size(), 512u);
  // The second request for the same format returns the cached table.
  EXPECT_EQ(pal.converted(PelFmt::Rgb565), a);
  // Entry 255 is white, which sets all 16 bits of Rgb565.
  EXPECT_EQ(le::u16(a + 2 * 255), 0xFFFF);
  pal.converted(PelFmt::Rgbx8888);
  EXPECT_EQ(pal.cache.size(), 1024u);
  EXPECT_EQ(pal.cache_fmt, uint32_t(PelFmt::Rgbx8888));
  const uint8_t* rgb = pal.converted(PelFmt::Rgb888);
  // Rgb888 stores b, g, r, so byte 3*7+2 is the red byte of entry 7, which is 7.
  EXPECT_EQ(rgb[3 * 7 + 2], 7);

  // A change of entries makes the cache stale.
  pal.set_entries(quads({0xFF0000FF}).data(), 1);
  EXPECT_EQ(pal.cache_fmt, 0u);
  // The next request rebuilds the table from the single new entry, blue 0xFF.
  EXPECT_EQ(le::u32(pal.converted(PelFmt::Rgbx8888)), 0x0000FFu);

  Palette copy;
  copy.assign(pal);
  EXPECT_EQ(copy.count, 1u);
  // assign copies the entries but not the cache.
  EXPECT_EQ(copy.cache_fmt, 0u);
  EXPECT_EQ(copy.entry(0, PelFmt::Rgbx8888), 0xFFu);
  Palette none;
  // Assigning from an empty palette leaves no entries at all.
  copy.assign(none);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_TRUE(copy.entries.empty());
}

TEST(Palette, NearestWithItsBound) {
  const uint8_t black[3] = {0, 0, 0};
  // An empty palette has nothing to compare and returns 0.
  EXPECT_EQ(Palette().nearest(black), 0u);

  struct Case {
    std::initializer_list<uint32_t> entries;
    uint8_t bgr[3];
    uint32_t expected;
  } cases[] = {
      // All entries farther than 10000: 0, even when entry 0 is the farthest.
      {{0xFFFFFFFF, 0xFF808080}, {0, 0, 0}, 0},
      // 57^2 * 3 = 9747 is inside the bound.
      {{0xFFFFFFFF, 0xFF393939}, {0, 0, 0}, 1},
      // 58^2 * 3 = 10092 is not.
      {{0xFFFFFFFF, 0xFF3A3A3A}, {0, 0, 0}, 0},
      // Equal distances: the lower index.
      {{0xFF000000, 0xFF0A0000, 0xFF000A00}, {0, 0, 0}, 0},
      {{0xFFFFFFFF, 0xFF0A0000, 0xFF000A00}, {0, 0, 0}, 1},
      // An exact match returns at once, before a later exact one.
      {{0xFF102030, 0xFF112233, 0xFF112233}, {0x33, 0x22, 0x11}, 1},
      // Channels compare by blue, green and red bytes.
      {{0xFF0000FF, 0xFF00FF00, 0xFFFF0000}, {0, 0, 0xF0}, 2},
  };
  // In the fifth case, entries 1 and 2 are both at distance 100 and entry 1 wins. In the last case
  // the colour is red 0xF0, 15*15 = 225 from entry 2.
  for (const auto& c : cases) {
    Palette pal = make_palette(c.entries);
    EXPECT_EQ(pal.nearest(c.bgr), c.expected);
  }
}

}  // namespace
}  // namespace vorel::g
