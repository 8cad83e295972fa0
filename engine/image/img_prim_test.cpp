// Fill and line primitives for every pixel size.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "engine/image/img_row.h"
#include "engine/image/test_img.h"

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;

// The points whose pixel is not zero.
Points written(imgRowCTy& img) {
  // makeRow images start out all zero, so any pixel that is not zero was written by the call under
  // test.
  Points out;
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x)
      if (img.PelAtXY(x, y) != 0) out.insert({x, y});
  return out;
}

// A value that fills every byte of each pixel size with a different byte.
constexpr uint32_t kPel = 0x44332211;
uint32_t stored(uint32_t fmt) {
  const uint32_t bpp = pelBytes(fmt);
  // The value keeps its low bytes for each pixel size: 3 bytes give 0x332211, 2 give 0x2211 and 1
  // gives 0x11; 4 bytes are handled apart because shifting by 32 is undefined.
  return bpp == 4 ? kPel : kPel & ((1u << (8 * bpp)) - 1);
}

// Eight formats, one for each format the primitives write, covering pixel sizes 3, 4, 2 and 1.
const uint32_t kFormats[] = {pel_FMT_R8G8B8, pel_FMT_X8R8G8B8, pel_FMT_A8R8G8B8, pel_FMT_R5G6B5,
                             pel_FMT_X1R5G5B5, pel_FMT_A1R5G5B5, pel_FMT_P8,     pel_FMT_D32};

TEST(Fill, WholeImageAndRectanglePerPixelSize) {
  for (uint32_t fmt : kFormats) {
    imgRowCTy img = makeRow(fmt, 5, 3);
    img.Fill(kPel, nullptr);
    EXPECT_EQ(written(img).size(), 15u) << fmt;
    EXPECT_EQ(img.PelAtXY(4, 2), stored(fmt)) << fmt;
    // The fill's lock is released when the call returns.
    EXPECT_EQ(img.pixels, nullptr);

    imgRowCTy part = makeRow(fmt, 5, 3);
    // The rectangle covers columns 1 to 3 of rows 0 and 1, six pixels in all.
    const rectCTy r{1, 0, 3, 2};
    part.Fill(kPel, &r);
    Points want;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 1; x < 4; ++x) want.insert({x, y});
    EXPECT_EQ(written(part), want) << fmt;
    EXPECT_EQ(part.PelAtXY(3, 1), stored(fmt)) << fmt;
  }
}

TEST(Fill, ThreeBytePixelsWriteNineBytesARow) {
  imgRowCTy img = makeRow(pel_FMT_R8G8B8, 5, 3);
  const rectCTy r{1, 0, 3, 2};
  img.Fill(0xCCBBAA, &r);
  std::vector<uint8_t> want(45, 0);
  // Each row is 15 bytes (5 x 3) and pixel x starts at byte x * 3, with the low byte first; pixel
  // (1, 0), for example, takes bytes 3 to 5 as AA, BB, CC.
  for (int y = 0; y < 2; ++y)
    for (int x = 1; x < 4; ++x) want[size_t(y * 15 + x * 3)] = 0xAA, want[size_t(y * 15 + x * 3 + 1)] = 0xBB,
                                want[size_t(y * 15 + x * 3 + 2)] = 0xCC;
  EXPECT_EQ(pixelBytes(img), want);
}

TEST(Fill, FillColorConvertsToTheFormat) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 2, 2);
  const clrCTy blue{0xFF, 0, 0, 0};
  img.FillColor(&blue, nullptr);
  // Blue converts to 0x001F, which is stored little-endian as 0x1F, 0.
  EXPECT_EQ(pixelBytes(img), (std::vector<uint8_t>{0x1F, 0, 0x1F, 0, 0x1F, 0, 0x1F, 0}));
}

TEST(Fill, RectanglesReachingOutsideFillTheirInsidePart) {
  imgRowCTy img = makeRow(pel_FMT_P8, 3, 3);
  // Columns -2 to 1 and rows 2 to 11 clip to columns 0 and 1 of row 2.
  const rectCTy r{-2, 2, 4, 10};
  img.Fill(7, &r);
  EXPECT_EQ(written(img), (Points{{0, 2}, {1, 2}}));
  // One rectangle lies wholly past the image and the other has a negative width; neither writes
  // anything.
  const rectCTy away{10, 10, 2, 2}, negative{0, 0, -1, 3};
  img.Fill(7, &away);
  img.Fill(7, &negative);
  EXPECT_EQ(written(img).size(), 2u);
}

TEST(Primitives, FormatsWithoutWriterAreReported) {
  struct Case {
    const char* text;
    void (*call)(imgRowCTy&);
  } cases[] = {
      {"imgCTy::Fill: This is not impelmetned yet", [](imgRowCTy& i) { i.Fill(0xFFFF, nullptr); }},
      {"imgCTy::DrawHLine: This is not impelmetned yet", [](imgRowCTy& i) { i.DrawHLine(0xFFFF, 0, 0, 2, ~0u); }},
      {"imgCTy::DrawVLine: This is not impelmetned yet", [](imgRowCTy& i) { i.DrawVLine(0xFFFF, 0, 0, 2, ~0u); }},
      {"imgCTy::DrawLine: This is not impelmetned yet", [](imgRowCTy& i) { i.DrawLine(0xFFFF, 0, 0, 1, 1, ~0u); }},
  };
  for (const Case& c : cases) {
    // Neither format has a writer, so each call logs one error at severity 4, writes none of the 8
    // bytes (2 x 2 x 2) and leaves the image unlocked.
    for (uint32_t fmt : {pel_FMT_A4R4G4B4, pel_FMT_X4R4G4B4}) {
      RaiseLog log;
      imgRowCTy img = makeRow(fmt, 2, 2);
      c.call(img);
      ASSERT_EQ(log.entries.size(), 1u) << c.text;
      EXPECT_EQ(log.entries[0].text, c.text);
      EXPECT_EQ(log.entries[0].severity, 4);
      EXPECT_EQ(pixelBytes(img), std::vector<uint8_t>(8, 0));
      EXPECT_EQ(img.pixels, nullptr);
    }
  }
}

TEST(Lines, HorizontalAndVerticalPatterns) {
  for (uint32_t fmt : kFormats) {
    imgRowCTy img = makeRow(fmt, 40, 3);
    img.DrawHLine(kPel, 0, 1, 0, ~0u);
    EXPECT_TRUE(written(img).empty()) << fmt;
    // The bit for a pixel is its offset & 31, so pattern 1 repeats every 32 pixels and sets pixels
    // 0 and 32.
    img.DrawHLine(kPel, 0, 1, 40, 1);
    EXPECT_EQ(written(img), (Points{{0, 1}, {32, 1}})) << fmt;
    EXPECT_EQ(img.PelAtXY(32, 1), stored(fmt)) << fmt;

    imgRowCTy alt = makeRow(fmt, 8, 1);
    // 0x55555555 sets the even bits, so offsets 0, 2 and 4 from x = 1 land at columns 1, 3 and 5.
    alt.DrawHLine(kPel, 1, 0, 6, 0x55555555);
    EXPECT_EQ(written(alt), (Points{{1, 0}, {3, 0}, {5, 0}})) << fmt;

    imgRowCTy v = makeRow(fmt, 2, 5);
    v.DrawVLine(kPel, 1, 1, 3, ~0u);
    EXPECT_EQ(written(v), (Points{{1, 1}, {1, 2}, {1, 3}})) << fmt;
    EXPECT_EQ(v.PelAtXY(1, 3), stored(fmt)) << fmt;
    EXPECT_EQ(v.pixels, nullptr);
  }
}

TEST(Lines, RunsReachingOutsideKeepTheirPattern) {
  imgRowCTy img = makeRow(pel_FMT_P8, 4, 4);
  img.DrawHLine(1, -3, 0, 10, 0x55555555);  // run pixels 0, 2, 4, 6 lie at x -3, -1, 1, 3
  EXPECT_EQ(written(img), (Points{{1, 0}, {3, 0}}));
  // The run is clipped to rows 0 to 3 of column 3; (3, 0) was already written, so the total
  // becomes 5.
  img.DrawVLine(1, 3, -1, 100, ~0u);
  EXPECT_EQ(written(img).size(), 5u);
  // Row 9 lies outside the image and a negative length draws nothing, so the count stays at 5.
  img.DrawHLine(1, 0, 9, 4, ~0u);
  img.DrawVLine(1, 0, 0, -5, ~0u);
  EXPECT_EQ(written(img).size(), 5u);
}

// For (0, 0) to (4, 2) there are 5 columns and 3 rows, so the row steps by 2 / 4 = 0.5 and rounds
// to 0, 1, 1, 2, 2; going the other way round draws the same pixels.
TEST(Lines, FreeLinesIncludeBothEnds) {
  struct Case {
    int32_t x0, y0, x1, y1;
    Points want;
  } cases[] = {
      {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
      {2, 2, 0, 0, {{0, 0}, {1, 1}, {2, 2}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {0, 2, 4, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
      {1, 1, 1, 1, {{1, 1}}},
      {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
      {2, 0, 0, 4, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},
      {0, 3, 4, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
  };
  for (uint32_t fmt : kFormats) {
    for (const Case& c : cases) {
      imgRowCTy img = makeRow(fmt, 5, 5);
      img.DrawLine(kPel, c.x0, c.y0, c.x1, c.y1, 0);  // the pattern does not gate free lines
      EXPECT_EQ(written(img), c.want) << fmt << ": " << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
      EXPECT_EQ(img.pixels, nullptr);
    }
  }
}

TEST(Lines, FreeLinesReachingOutsideDrawTheirInsidePart) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 3, 3);
  // Only the points from (0, 0) to (2, 2) of the diagonal lie inside.
  img.DrawLine(1, -2, -2, 4, 4, ~0u);
  EXPECT_EQ(written(img), (Points{{0, 0}, {1, 1}, {2, 2}}));
  imgRowCTy far = makeRow(pel_FMT_R5G6B5, 3, 3);
  // Ends near INT32_MIN are worked out in 64 bits, and this line lies wholly outside the image.
  far.DrawLine(1, INT32_MIN, 0, INT32_MIN + 5, 2, ~0u);
  far.DrawLine(1, 100, 100, 200, 300, ~0u);
  EXPECT_TRUE(written(far).empty());
}

TEST(Lines, ColourFormsConvertFirst) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 3, 3);
  const clrCTy red{0, 0, 0xFF, 0};
  // Red converts to 0xF800; three pixels of row 0 and two of column 0 give five written pixels.
  img.DrawHLineColor(&red, 0, 0, 3, ~0u);
  img.DrawVLineColor(&red, 0, 1, 2, ~0u);
  EXPECT_EQ(img.PelAtXY(2, 0), 0xF800u);
  EXPECT_EQ(img.PelAtXY(0, 2), 0xF800u);
  EXPECT_EQ(written(img).size(), 5u);
}

}  // namespace
