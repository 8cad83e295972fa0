#include "img/op_fill.h"

#include <gtest/gtest.h>

#include <random>

#include "img/test_images.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::RowBlock;

// Narrow rectangles, and wide ones whose rows are filled a vector at a
// time: rows with gaps between them, and rows that follow one another
// without a gap (taken as one run), either way up.
TEST(Fill, EveryDirectFormatStoresTheWholeValue) {
  struct Case {
    uint32_t w, h, pad;
    Rect rect;
  } cases[] = {
      {7, 5, 3, {1, 2, 6, 4}},      // odd width
      {45, 6, 0, {0, 0, 45, 6}},    // the whole of packed rows
      {45, 6, 0, {3, 1, 44, 5}},    // part of packed rows
      {45, 6, 5, {-2, 0, 50, 6}},   // whole rows with gaps
      {200, 3, 1, {1, 1, 199, 2}},  // one long row
  };
  std::mt19937 rng(3);
  for (const Case& c : cases)
    for (uint32_t id = PelFmt::Rgb888; id <= PelFmt::Rgba4444; ++id) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pad " << c.pad << " format " << id << " flip " << flip);
        const int w = int(c.w), h = int(c.h);
        RowBlock rb(c.w, c.h, id, flip, c.pad);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) rb.set(x, y, rng());
        RowBlock before(c.w, c.h, id);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) before.set(x, y, rb.get(x, y));
        const uint32_t colour = 0xC3A59687;
        rb.image.fill(colour, &c.rect);
        const uint32_t stored = rb.bpp == 4 ? colour : colour & ((1u << (8 * rb.bpp)) - 1);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool inside = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1;
            ASSERT_EQ(rb.get(x, y), inside ? stored : before.get(x, y)) << x << "," << y;
          }
        EXPECT_TRUE(rb.guards_intact());
      }
    }
}

TEST(Fill, Rgb888ByteOrderAndEmptyRectangles) {
  RowBlock rb(3, 1, PelFmt::Rgb888);
  rb.image.fill(0xFF112233, nullptr);
  EXPECT_EQ(rb.image.bits[0], 0x33);
  EXPECT_EQ(rb.image.bits[1], 0x22);
  EXPECT_EQ(rb.image.bits[2], 0x11);
  EXPECT_EQ(rb.image.bits[8], 0x11);
  for (Rect r : {Rect{2, 0, 1, 1}, Rect{0, 1, 3, 0}, Rect{1, 0, 1, 1}}) {
    rb.image.fill(0, &r);
    EXPECT_EQ(rb.get(1, 0), 0x112233u);
  }
}

TEST(Fill, PaletteIndexAndRawImagesThrow) {
  Palette pal;
  for (const PelFmt& fmt :
       {PelFmt(PelFmt::Index8, &pal), PelFmt(PelFmt::Index8), PelFmt(PelFmt::Raw16), PelFmt(PelFmt::Raw32),
        PelFmt(PelFmt::Rgb565, &pal)}) {
    RowBlock rb(2, 2, fmt);
    rb.set(1, 1, 0x42);
    try {
      rb.image.fill(0xFFFFFFFF, nullptr);
      ADD_FAILURE() << "no exception for " << fmt.id;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
    }
    EXPECT_EQ(rb.get(1, 1), 0x42u);
    EXPECT_EQ(rb.get(0, 0), 0u);
  }
}

}  // namespace
}  // namespace vorel::g
