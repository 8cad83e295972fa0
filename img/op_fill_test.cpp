#include "img/op_fill.h"

#include <gtest/gtest.h>

#include <random>

#include "img/test_images.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::RowBlock;

TEST(Fill, EveryDirectFormatStoresTheWholeValue) {
  std::mt19937 rng(3);
  for (uint32_t id = PelFmt::Rgb888; id <= PelFmt::Rgba4444; ++id) {
    for (bool flip : {false, true}) {
      RowBlock rb(7, 5, id, flip);  // odd width
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) rb.set(x, y, rng());
      RowBlock before(7, 5, id);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) before.set(x, y, rb.get(x, y));
      const uint32_t colour = 0xC3A59687;
      const Rect r{1, 2, 6, 4};
      rb.image.fill(colour, &r);
      const uint32_t stored = rb.bpp == 4 ? colour : colour & ((1u << (8 * rb.bpp)) - 1);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
          const bool inside = x >= 1 && x < 6 && y >= 2 && y < 4;
          EXPECT_EQ(rb.get(x, y), inside ? stored : before.get(x, y)) << id << " at " << x << "," << y;
        }
      EXPECT_TRUE(rb.guards_intact()) << id;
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
