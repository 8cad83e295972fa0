/*
 * Tests for the line operations, run through ops made by image_context() and applied to RowBlock
 * images. Straight lines are checked for stipple bits, ends, clipping, ends near the 32-bit limits
 * and byte order. Free lines are checked against traced cases, random clip tests and unusable
 * coordinates, and Segment and SegmentF clipping and bounds are checked directly. drawn() is the
 * shared check: every pixel must hold either the narrowed colour or 0.
 */
#include "img/op_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "img/test_images.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::CountingImage;
using test::RowBlock;

// Each byte differs, so each pixel width shows which bytes were kept: 2 bytes store 0xC3D4 and 3
// bytes store 0xB2C3D4.
constexpr uint32_t kColour = 0xA1B2C3D4;
// The eight direct formats; the random tests pick one with round % 8, so every format is used
// equally often.
constexpr uint32_t kDirect[] = {PelFmt::Rgb888, PelFmt::Rgbx8888, PelFmt::Rgba8888, PelFmt::Rgb565,
                                PelFmt::Rgbx5551, PelFmt::Rgba5551, PelFmt::Rgbx4444, PelFmt::Rgba4444};

uint32_t stored(uint32_t bytes) { return bytes == 4 ? kColour : kColour & ((1u << (8 * bytes)) - 1); }

using Pixels = std::set<std::pair<int, int>>;

// The pixels of an image that hold the line colour (the image starts at 0).
Pixels drawn(RowBlock& rb) {
  // Scans the image's full width and height, so a write anywhere in the image is seen, not just
  // writes inside the rectangle.
  Pixels out;
  for (int y = 0; y < int(rb.image.height); ++y)
    for (int x = 0; x < int(rb.image.width); ++x) {
      const uint32_t v = rb.get(x, y);
      // Any value other than the colour or 0 fails, which catches partly written pixels and stray
      // bytes.
      if (v == stored(rb.bpp))
        out.insert({x, y});
      else
        EXPECT_EQ(v, 0u) << x << "," << y;
    }
  return out;
}

void straight(Image& image, bool vertical, int32_t x, int32_t y, int32_t length, uint32_t pattern,
              const Rect* rect) {
  // Both ops are handled as Op*, so one path sets dst and rect and applies them; OpHandle owns the
  // op for the call.
  Op* op = vertical ? static_cast<Op*>(image_context().create_vline(kColour, Point{x, y}, length, pattern))
                    : static_cast<Op*>(image_context().create_hline(kColour, Point{x, y}, length, pattern));
  OpHandle<Op> hold(op);
  op->dst = &image;
  op->rect = rect;
  image.apply(*op);
  EXPECT_EQ(op->rect, rect);  // the caller's rectangle is given back
}

// The pattern defaults to all ones; draw_line leaves its pattern argument unnamed, so it has no
// effect on which pixels are set.
void free_line(Image& image, float x1, float y1, float x2, float y2, const Rect* rect, uint32_t pattern = ~0u) {
  const float coords[4] = {x1, y1, x2, y2};
  OpHandle<UOpLineStd> op(image_context().create_line(kColour, coords, pattern));
  op->dst = &image;
  op->rect = rect;
  image.apply(*op);
}

TEST(StraightLine, PatternsAndEnds) {
  const struct {
    int32_t x, length;
    uint32_t pattern;
    std::vector<int> columns;
  } cases[] = {
      {3, 0, 1, {3}},
      {3, 0, 2, {}},
      {0, 9, 0xFFFFFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, 9, 0, {}},
      {0, 9, 0x55555555, {0, 2, 4, 6, 8}},
      // Backwards from 5: column 5 uses bit 0, 4 bit 31, 2 bit 29.
      {5, -3, (1u << 0) | (1u << 29), {2, 5}},
      {5, -3, 1u << 31, {4}},
      // Clipped at column 0: the pattern is not shifted.
      {-5, 20, 1u << 5, {0}},
      {-5, 40, 1u << 5, {0, 32}},
  };
  // In {-5, 40, 1 << 5}, column 0 is offset 5 and column 32 is offset 37, which is 5 mod 32, so
  // both use bit 5.
  for (const auto& c : cases) {
    for (bool vertical : {false, true}) {
      // The image is 40 pixels along the line and 3 across, and the line lies in row or column 1,
      // so every case fits along its axis.
      RowBlock rb(vertical ? 3 : 40, vertical ? 40 : 3, PelFmt::Rgb565);
      straight(rb.image, vertical, vertical ? 1 : c.x, vertical ? c.x : 1, c.length, c.pattern, nullptr);
      Pixels expected;
      for (int p : c.columns) expected.insert(vertical ? std::pair{1, p} : std::pair{p, 1});
      EXPECT_EQ(drawn(rb), expected) << c.x << " " << c.length << " " << vertical;
      EXPECT_TRUE(rb.guards_intact());
    }
  }
}

// Every pixel of the unclipped line whose pattern bit is set and that lies
// inside both rectangles, whatever the format, orientation, direction and
// clipping.
TEST(StraightLine, ClippedLinesMatchTheUnclippedPatternInsideTheRectangle) {
  std::mt19937 rng(5);
  // Format cycles every round, orientation every 8 and flip every 16. Every third round turns on
  // the image clip, and every fifth passes a null rectangle (the whole image).
  for (int round = 0; round < 400; ++round) {
    const uint32_t id = kDirect[round % 8];
    const bool vertical = (round / 8) % 2;
    const bool flip = (round / 16) % 2;
    RowBlock rb(23, 17, id, flip);
    const int32_t x = int32_t(rng() % 40) - 10, y = int32_t(rng() % 34) - 8;
    const int32_t length = int32_t(rng() % 60) - 30;
    const uint32_t pattern = rng();
    const Rect rect{int32_t(rng() % 12), int32_t(rng() % 9), int32_t(8 + rng() % 18), int32_t(6 + rng() % 14)};
    const Rect clip{int32_t(rng() % 6), int32_t(rng() % 6), 23 - int32_t(rng() % 6), 17 - int32_t(rng() % 6)};
    rb.image.clip_on = round % 3 == 0;
    rb.image.clip = clip;
    const bool whole = round % 5 == 0;
    straight(rb.image, vertical, x, y, length, pattern, whole ? nullptr : &rect);

    // The area the kernel may write: the rectangle or the whole image, cut to the image, then to
    // the image clip when it is on.
    Rect area = whole ? rb.image.bounds() : rect;
    area.intersect(rb.image.bounds());
    if (rb.image.clip_on) area.intersect(clip);
    const int32_t start = vertical ? y : x, end = start + length;
    Pixels expected;
    // Both ends are included. A negative p - start masked with & 31 gives the same bit as the
    // kernel's cast to uint64_t.
    for (int32_t p = std::min(start, end); p <= std::max(start, end); ++p) {
      const std::pair<int, int> at = vertical ? std::pair{x, p} : std::pair{p, y};
      if (!contains(area, Point{at.first, at.second})) continue;
      if ((pattern >> ((p - start) & 31)) & 1) expected.insert(at);
    }
    EXPECT_EQ(drawn(rb), expected) << "round " << round;
    EXPECT_TRUE(rb.guards_intact()) << "round " << round;
  }
}

// The vertical line at x 7 (the rectangle's last column, as x1 is 8) runs from row 0 to row 20,
// and only rows 3 to 8 fall inside.
TEST(StraightLine, EdgesOfTheRectangle) {
  RowBlock rb(10, 10, PelFmt::Rgbx8888);
  const Rect rect{2, 3, 8, 9};
  // In the last column, from above the rectangle, downwards: from the top row.
  straight(rb.image, true, 7, 0, 20, 0xFFFFFFFF, &rect);
  Pixels expected;
  for (int y = 3; y < 9; ++y) expected.insert({7, y});
  EXPECT_EQ(drawn(rb), expected);
  // Beside the rectangle, or beyond every column: nothing, and no lock.
  CountingImage counting;
  counting.create(10, 10, PelFmt::Rgb565);
  // Row 1 is above the rectangle, columns 8 to 13 lie beyond its last column 7, and columns 0 to 1
  // lie left of column 2. Segment::clip fails before Image::Lock is taken, so the lock count stays
  // 0.
  for (auto [x, y, len] : {std::tuple{0, 1, 9}, std::tuple{8, 4, 5}, std::tuple{0, 4, 1}}) {
    straight(counting, false, x, y, len, 0xFFFFFFFF, &rect);
  }
  EXPECT_EQ(counting.locks, 0);
  // Ends at or beyond the 32-bit range still give the clipped part.
  RowBlock wide(6, 3, PelFmt::Rgb888);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  // -5 + kMax fits in int64 and covers all 6 columns of row 0. The next line runs from kMax back
  // to -1 and covers all of row 1. The third is squeezed to INT32_MAX and covers columns 3 to 5.
  straight(wide.image, false, -5, 0, kMax, 0xFFFFFFFF, nullptr);
  straight(wide.image, false, kMax, 1, kMin, 0xFFFFFFFF, nullptr);  // ends at -1
  straight(wide.image, false, 3, 2, kMax, 0xFFFFFFFF, nullptr);     // ends past 2^31
  straight(wide.image, true, 0, kMax, kMin, 0xFFFFFFFF, nullptr);
  EXPECT_EQ(drawn(wide).size(), 6u + 6u + 3u + 1u);  // the column adds (0, 2)
  EXPECT_TRUE(wide.guards_intact());
}

// Rgb888 stores the low byte first. Length 3 covers columns 0 to 3, so byte 11 is the third byte
// of column 3.
TEST(StraightLine, StoresTheColourNarrowedToThePixel) {
  RowBlock rb(4, 1, PelFmt::Rgb888);
  straight(rb.image, false, 0, 0, 3, 0xFFFFFFFF, nullptr);
  EXPECT_EQ(rb.image.bits[0], 0xD4);
  EXPECT_EQ(rb.image.bits[1], 0xC3);
  EXPECT_EQ(rb.image.bits[2], 0xB2);
  EXPECT_EQ(rb.image.bits[11], 0xB2);
  EXPECT_TRUE(rb.guards_intact());
}

TEST(Lines, PaletteIndexAndRawImagesThrow) {
  Palette pal;
  // Rgb565 with a palette also throws. Each kind throws before any pixel is written, so the image
  // stays all 0.
  for (const PelFmt& fmt : {PelFmt(PelFmt::Index8, &pal), PelFmt(PelFmt::Index8), PelFmt(PelFmt::Raw16),
                            PelFmt(PelFmt::Raw32), PelFmt(PelFmt::Rgb565, &pal)}) {
    RowBlock rb(4, 4, fmt);
    for (int kind = 0; kind < 3; ++kind) {
      try {
        if (kind == 2)
          free_line(rb.image, 0, 0, 3, 3, nullptr);
        else
          straight(rb.image, kind == 1, 0, 1, 3, 0xFFFFFFFF, nullptr);
        ADD_FAILURE() << "no exception for " << fmt.id << " kind " << kind;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
      }
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(rb.get(x, y), 0u);
  }
}

TEST(FreeLine, KnownLines) {
  const struct {
    float x1, y1, x2, y2;
    Rect rect;
    std::vector<std::pair<int, int>> pixels;
  } cases[] = {
      {0.5f, 0.5f, 10.5f, 3.5f, {0, 0, 12, 4},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}, {11, 3}}},
      // The same line given from its other end.
      {10.5f, 3.5f, 0.5f, 0.5f, {0, 0, 12, 4},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}, {11, 3}}},
      {-5, 2, 5, 2, {0, 0, 10, 10}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      // Integer ends: the first pixel is set twice, to the same effect.
      {1, 1, 1, 4, {0, 0, 10, 10}, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {2, 2, 5, 5, {0, 0, 10, 10}, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      // Mainly along y.
      {1.5f, 0.5f, 2.5f, 4.5f, {0, 0, 10, 10}, {{1, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}}},
      // Ends with one x less than a pixel apart: only the first pixel.
      {3.2f, 4.1f, 3.2f, 4.6f, {0, 0, 10, 10}, {{3, 4}}},
      {1.2f, 1.0f, 1.3f, 1.9f, {0, 0, 10, 10}, {{1, 1}}},
      // Wholly outside.
      {-5, -5, -1, 8, {0, 0, 10, 10}, {}},
  };
  // First case: k is 0.3 and v starts at 0.5 + 0.5 * 0.3 = 0.65. Columns 1 to 11 take the rows
  // floor(v), so (11, 3) lies one step past the clipped end at 10.5. In {1.2, 1.0, 1.3, 1.9}, k is
  // about 9 and the one step lands on row 8, outside the lock, so it is dropped.
  for (const auto& c : cases) {
    RowBlock rb(16, 12, PelFmt::Rgba4444);
    free_line(rb.image, c.x1, c.y1, c.x2, c.y2, &c.rect);
    EXPECT_EQ(drawn(rb), Pixels(c.pixels.begin(), c.pixels.end())) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_TRUE(rb.guards_intact());
  }
}

TEST(FreeLine, NeverWritesOutsideTheClip) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> coord(-8.0f, 28.0f);
  // Coordinates run from -8 to 28, past the 20 by 15 image. Only containment is checked, not which
  // pixels are set.
  for (int round = 0; round < 600; ++round) {
    const uint32_t id = kDirect[round % 8];
    RowBlock rb(20, 15, id, round % 2 == 1);
    const Rect rect{int32_t(rng() % 8), int32_t(rng() % 6), int32_t(6 + rng() % 20), int32_t(5 + rng() % 15)};
    float x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
    // Every fourth round keeps x2 within 0.5 of x1, and the next keeps the slope just under 1,
    // where the choice of axis flips.
    if (round % 4 == 0) x2 = x1 + float(rng() % 3) * 0.25f;  // near-vertical and degenerate
    if (round % 4 == 1) y2 = y1 + (x2 - x1) * 0.999f;         // slope close to 1
    free_line(rb.image, x1, y1, x2, y2, &rect);
    Rect area = rect;
    area.intersect(rb.image.bounds());
    for (const auto& [x, y] : drawn(rb)) EXPECT_TRUE(contains(area, Point{x, y})) << round << ": " << x << "," << y;
    EXPECT_TRUE(rb.guards_intact()) << round;
  }
}

TEST(FreeLine, UnusableCoordinatesDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  RowBlock rb(8, 8, PelFmt::Rgb565);
  free_line(rb.image, nan, 1, 5, 5, nullptr);
  free_line(rb.image, 1, 1, inf, 5, nullptr);
  free_line(rb.image, -inf, -inf, inf, inf, nullptr);
  free_line(rb.image, 1e30f, 2, -1e30f, 3, nullptr);
  const Pixels huge = drawn(rb);
  for (const auto& [x, y] : huge) EXPECT_TRUE(y == 2 || y == 3);  // the last line is nearly horizontal
  EXPECT_TRUE(rb.guards_intact());
}

TEST(Segments, ClipAndBounds) {
  Segment out;
  // Clipped ends lie on the last whole column, r.x1 - 1, so x1 becomes 9.
  EXPECT_TRUE((Segment{-3, 4, 12, 4}.clip(Rect{0, 0, 10, 10}, out)));
  EXPECT_EQ(out.x0, 0);
  EXPECT_EQ(out.x1, 9);
  // The x values are equal, so the ends keep their order. y0 > y1 makes the bottom edge (row 9)
  // the entry edge and the top edge (row 0) the exit edge.
  EXPECT_TRUE((Segment{5, 12, 5, -2}.clip(Rect{0, 0, 10, 10}, out)));
  EXPECT_EQ(std::pair(out.y0, out.y1), std::pair(9, 0));
  // Row 10 is r.y1, outside rows 0 to 9. The next rectangle has zero width, so it is empty.
  EXPECT_FALSE((Segment{0, 10, 9, 10}.clip(Rect{0, 0, 10, 10}, out)));
  EXPECT_FALSE((Segment{0, 0, 5, 0}.clip(Rect{0, 0, 0, 10}, out)));
  // Here x1 is 3 + 4 + 1 = 8 and y1 is 2 + 7 + 1 = 10, both one past the last pixel. For SegmentF
  // the same sums give 3 + 4.5 + 1 = 8.5 and 2 + 7.25 + 1 = 10.25.
  const Rect b = Segment{7, 2, 3, 9}.bound_rect();
  EXPECT_EQ(b, (Rect{3, 2, 8, 10}));
  const RectF bf = SegmentF{7.5f, 2, 3, 9.25f}.bound_rect();
  EXPECT_FLOAT_EQ(bf.x0, 3);
  EXPECT_FLOAT_EQ(bf.x1, 8.5f);
  EXPECT_FLOAT_EQ(bf.y1, 10.25f);
  SegmentF f;
  EXPECT_TRUE((SegmentF{-5, 2, 5, 2}.clip(RectF{0, 0, 10, 10}, f)));
  EXPECT_FLOAT_EQ(f.x0, 0);
  EXPECT_FLOAT_EQ(f.y0, 2);
  EXPECT_FLOAT_EQ(f.x1, 5);
}

}  // namespace
}  // namespace vorel::g
