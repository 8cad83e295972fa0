/*
 * Tests the DIB basics. It checks colour counts, palette sizes and row widths for given headers,
 * and the headers, pixel sizes and errors that bl_dib_create gives. It also covers bl_dib_blit
 * between top-down and bottom-up pictures with clipping on both sides, and the refusal of sources
 * past the picture-size limit by blit and conversion alike before anything is allocated. The last
 * tests cover overlapping row moves. Pictures filled by numbered carry their row and column in
 * every byte.
 */
#include "base/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/dib_convert.h"
#include "base/error.h"
#include "base/picture_limit.h"
#include "base/test_bmp.h"
#include "base/test_boxes.h"

namespace {

class DibTest : public ::testing::Test {
 protected:
  void TearDown() override { AllocHooks = bl_default_alloc_hooks(); }
  ScriptedBoxes boxes;
};

std::string B5(int a, int b, int c, int d, int e) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d),
                     static_cast<char>(e)};
}

// A bare 40-byte header with one plane, used by the size queries. Width and height are kept as
// given.
BITMAPINFOHEADER header(int32_t w, int32_t h, uint16_t bits, uint32_t comp = BI_RGB, uint32_t used = 0) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = comp;
  b.biClrUsed = used;
  return b;
}

TEST_F(DibTest, HeaderSizes) {
  struct {
    BITMAPINFOHEADER h;
    int32_t colours;
    uint32_t palette;
  } cases[] = {
      {header(1, 1, 8), 256, 1024},       {header(1, 1, 8, BI_RGB, 16), 16, 64},
      {header(1, 1, 4), 16, 64},          {header(1, 1, 1), 2, 8},
      {header(1, 1, 16), 0, 0},           {header(1, 1, 16, BI_BITFIELDS), 0, 12},
      {header(1, 1, 32, BI_BITFIELDS), 0, 12}, {header(1, 1, 24), 0, 0},
      {header(1, 1, 24, BI_RGB, 5), 5, 20}, {header(1, 1, 0), 0, 0},
  };
  // Palette bytes are 4 per colour, except under BI_BITFIELDS, where 12 bytes hold three masks and
  // no colours. An 8-bit header with biClrUsed 0 counts 256 colours.
  for (const auto& c : cases) {
    EXPECT_EQ(bl_dib_colors(&c.h), c.colours);
    EXPECT_EQ(bl_dib_palette_size(&c.h), c.palette);
    // The pixels start right after the header and whatever table follows it.
    EXPECT_EQ(bl_dib_bits(&c.h), reinterpret_cast<const uint8_t*>(&c.h) + 40 + c.palette);
  }
  // Rows round up to 4 bytes: 3 pixels of 24 bits take 9 bytes, so 12; 33 one-bit pixels take 5
  // bytes, so 8. A row whose bit count passes 32 bits gives 0.
  EXPECT_EQ(bl_dib_row_bytes(1, 8), 4u);
  EXPECT_EQ(bl_dib_row_bytes(3, 24), 12u);
  EXPECT_EQ(bl_dib_row_bytes(5, 1), 4u);
  EXPECT_EQ(bl_dib_row_bytes(33, 1), 8u);
  EXPECT_EQ(bl_dib_row_bytes(0, 8), 0u);
  EXPECT_EQ(bl_dib_row_bytes(INT32_MAX, 32), 0u);  // past 32 bits
}

TEST_F(DibTest, CreateTable) {
  struct {
    int32_t w, h;
    uint16_t bits;
    uint32_t colours;
    uint32_t compression, used, image;
    std::vector<uint32_t> masks;
  } cases[] = {
      {4, 3, 8, 256, BI_RGB, 256, 12, {}},
      {4, -3, 8, 16, BI_RGB, 16, 12, {}},
      {4, 3, 8, 300, BI_RGB, 0, 12, {}},  // above 256 counts as 0
      {3, 2, 16, 3, BI_BITFIELDS, 0, 16, {0xF800, 0x07E0, 0x001F}},
      {3, 2, 32, 3, BI_BITFIELDS, 0, 24, {0xFF0000, 0xFF00, 0xFF}},
      {3, 2, 16, 0, BI_RGB, 0, 16, {}},
      {3, 2, 24, 0, BI_RGB, 0, 24, {}},
  };
  for (const auto& c : cases) {
    // biSizeImage is the padded row times the row count, whichever way the rows run: 4 × 3 at 8
    // bits, 8 × 2 at 16, and 12 × 2 at 24 and 32. With 3 colours, 16 bits gets 5-6-5 masks and 32
    // bits gets 8-8-8; a count of 0 leaves 16 bits as BI_RGB.
    BITMAPINFOHEADER* d = bl_dib_create(c.w, c.h, c.bits, c.colours, true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->biSize, 40u);
    EXPECT_EQ(d->biPlanes, 1);
    EXPECT_EQ(d->biWidth, c.w);
    EXPECT_EQ(d->biHeight, c.h);
    EXPECT_EQ(d->biCompression, c.compression);
    EXPECT_EQ(d->biClrUsed, c.used);
    EXPECT_EQ(d->biSizeImage, c.image);
    if (!c.masks.empty()) {
      EXPECT_EQ(dib_table(d, 3), c.masks);
    }
    // Every pixel byte is inside the block (the sanitizer checks the last one).
    bl_dib_bits(d)[c.image - 1] = 1;
    AllocHooks.free(d);
  }
  // An 8-bit DIB with colour count 0 still has room for the 256 entries bl_dib_bits skips.
  BITMAPINFOHEADER* d = bl_dib_create(2, 2, 8, 0, true);
  ASSERT_NE(d, nullptr);
  // Byte 7 is the last byte of two 4-byte rows.
  bl_dib_bits(d)[7] = 1;
  AllocHooks.free(d);

  // Width 0 and depth 7 are refused as bad arguments. Both 0x7FFFFFF squared at 32 bits and a
  // failing string_malloc hook raise the no-memory error.
  EXPECT_EQ(bl_try([] { bl_dib_create(0, 1, 8, 0, true); }), BL_E_BAD_ARGUMENT);
  bl_try_catch();
  EXPECT_EQ(bl_try([] { bl_dib_create(1, 1, 7, 0, true); }), BL_E_BAD_ARGUMENT);
  bl_try_catch();
  EXPECT_EQ(bl_try([] { bl_dib_create(0x7FFFFFF, 0x7FFFFFF, 32, 0, true); }), BL_E_NO_MEMORY);
  bl_try_catch();
  AllocHooks.string_malloc = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(bl_try([] { bl_dib_create(1, 1, 8, 0, true); }), BL_E_NO_MEMORY);
  bl_try_catch();
}

// A DIB of `bits` depth whose byte (x, y from the top) is y * 16 + x.
BITMAPINFOHEADER* numbered(int32_t w, int32_t h, uint16_t bits) {
  // Every byte of each stride is numbered, padding included, so a copy that strays past its
  // rectangle shows up.
  BITMAPINFOHEADER* d = bl_dib_create(w, h, bits, 0, true);
  const int32_t rows = h < 0 ? -h : h;
  const size_t stride = bl_dib_row_bytes(w, bits);
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t at = h > 0 ? rows - 1 - y : y;
    for (size_t x = 0; x < stride; ++x)
      bl_dib_bits(d)[static_cast<size_t>(at) * stride + x] = static_cast<uint8_t>(y * 16 + static_cast<int>(x));
  }
  return d;
}

TEST_F(DibTest, BlitKeepsPicturesUprightAcrossRowOrders) {
  BITMAPINFOHEADER* top_down = numbered(8, -6, 8);
  BITMAPINFOHEADER* bottom_up = bl_dib_create(8, 6, 8, 0, true);
  // The 3 × 2 block at (2, 1) of the top-down source goes to (1, 2) of the bottom-up one. Rows 2
  // and 3 from the top get source rows 1 and 2, columns 2 to 4 (0x12 to 0x14 and 0x22 to 0x24).
  // Row 4 and columns 0 and 4 stay 0.
  ASSERT_EQ(bl_dib_blit(bottom_up, nullptr, 1, 2, top_down, nullptr, 2, 1, 3, 2), bottom_up);
  EXPECT_EQ(dib_row(bottom_up, 2, 5), B5(0, 0x12, 0x13, 0x14, 0));
  EXPECT_EQ(dib_row(bottom_up, 3, 5), B5(0, 0x22, 0x23, 0x24, 0));
  EXPECT_EQ(dib_row(bottom_up, 4, 5), B5(0, 0, 0, 0, 0));

  // The destination clips too, and the source shrinks with it.
  ASSERT_EQ(bl_dib_blit(bottom_up, nullptr, -1, 5, top_down, nullptr, 0, 0, 4, 4), bottom_up);
  EXPECT_EQ(dib_row(bottom_up, 5, 4), B5(0x01, 0x02, 0x03, 0, 0).substr(0, 4));
  // Nothing left: the destination back unchanged; no destination: null.
  EXPECT_EQ(bl_dib_blit(bottom_up, nullptr, 8, 0, top_down, nullptr, 0, 0, 4, 4), bottom_up);
  EXPECT_EQ(bl_dib_blit(nullptr, nullptr, 0, 0, top_down, nullptr, 8, 0, 4, 4), nullptr);
  EXPECT_EQ(bl_dib_blit(nullptr, nullptr, 0, 0, top_down, nullptr, 0, 0, 0, 4), nullptr);

  // Unserved depth pairs raise -64.
  BITMAPINFOHEADER* deep = bl_dib_create(2, 2, 32, 0, true);
  // A 32-bit destination for an 8-bit source. Outside bl_try, the error shows as a box and the
  // call returns null.
  EXPECT_EQ(bl_dib_blit(deep, nullptr, 0, 0, top_down, nullptr, 0, 0, 2, 2), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Function is not implemented"), std::string::npos);

  // A header whose biSizeImage cannot hold its rows is refused before any copy.
  BITMAPINFOHEADER* lying = numbered(8, 6, 8);
  // 6 rows of 8 bytes reach 48 bytes, far past the 8 stated.
  lying->biSizeImage = 8;
  EXPECT_EQ(bl_try([&] { bl_dib_blit(nullptr, nullptr, 0, 0, lying, nullptr, 0, 0, 8, 6); }), BL_E_DATA);
  bl_try_catch();
  for (BITMAPINFOHEADER* d : {top_down, bottom_up, deep, lying}) AllocHooks.free(d);
}

TEST_F(DibTest, SourcesPastThePictureSizeLimitAreRefused) {
  // Top-down 8-bit sources whose buffer holds only the first row (biSizeImage
  // 0: not known), each copied 2 x 1 from its top-left corner by a blit and
  // by a conversion. Within the limit both copy; past it both raise -5 with
  // the limit's text, before any DIB is made for them.
  struct Case {
    int32_t width, rows;
    bool allowed;
  } cases[] = {
      {16384, 1, true},     {16385, 1, false}, {1, 16384, true},
      {1, 16385, false},    {4096, 16384, true}, {4097, 16384, false},
      {0x7FFFFFFF, 1, false},
  };
  // A static, which the capture-less lambda can add to without capturing. It totals every byte
  // requested from string_malloc during a call.
  static size_t allocated;
  AllocHooks.string_malloc = [](size_t n) {
    allocated += n;
    return bl_default_alloc_hooks().string_malloc(n);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.rows));
    const BITMAPINFOHEADER h = header(c.width, -c.rows, 8, BI_RGB, 256);
    // 16388 is the padded row of 16385 pixels, the widest case except one. The 0x7FFFFFFF case
    // must be refused before its row is read.
    std::vector<uint8_t> block(40 + 1024 + 16388, 7);  // header, colour table, first row
    std::memcpy(block.data(), &h, sizeof h);
    const auto* src = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
    const uint8_t* bits = block.data() + 40 + 1024;
    for (int how = 0; how < 2; ++how) {
      SCOPED_TRACE(how ? "converted" : "blitted");
      boxes.shown.clear();
      allocated = 0;
      BITMAPINFOHEADER* d = how ? bl_dib_8_to_16(nullptr, nullptr, 0, 0, src, bits, 0, 0, 2, 1)
                                : bl_dib_blit(nullptr, nullptr, 0, 0, src, bits, 0, 0, 2, 1);
      if (c.allowed) {
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(boxes.shown.empty());
        AllocHooks.free(d);
        continue;
      }
      EXPECT_EQ(d, nullptr);
      // Nothing at all was allocated, so the limit is checked before any destination is made.
      EXPECT_EQ(allocated, 0u);
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_NE(boxes.shown[0].text.find("Data error: " BL_PICTURE_LIMIT_TEXT), std::string::npos);
      // The same call under bl_try shows the code raised.
      EXPECT_EQ(bl_try([&] { how ? bl_dib_8_to_16(nullptr, nullptr, 0, 0, src, bits, 0, 0, 2, 1)
                                 : bl_dib_blit(nullptr, nullptr, 0, 0, src, bits, 0, 0, 2, 1); }),
                BL_E_DATA);
      bl_try_catch();
    }
  }
}

TEST_F(DibTest, BlitWithinOneBufferMovesRowsSafely) {
  // Moves rows 0 to 4 of a bottom-up 4 × 8 picture one row down over themselves. Row 0 stays as it
  // was and rows 1 to 5 hold the old rows 0 to 4. Each row must be read before it is overwritten,
  // or row 0 would repeat down the rectangle.
  BITMAPINFOHEADER* d = numbered(4, 8, 8);
  // Rows 0 to 4 one row down, within the same pixels.
  ASSERT_EQ(bl_dib_blit(d, nullptr, 0, 1, d, nullptr, 0, 0, 4, 5), d);
  EXPECT_EQ(dib_row(d, 0, 4), B5(0x00, 0x01, 0x02, 0x03, 0).substr(0, 4));
  for (int y = 1; y <= 5; ++y) {
    const char c = static_cast<char>((y - 1) * 16);
    EXPECT_EQ(dib_row(d, y, 4), std::string({c, static_cast<char>(c + 1), static_cast<char>(c + 2),
                                             static_cast<char>(c + 3)}))
        << y;
  }
  AllocHooks.free(d);
}

TEST_F(DibTest, MoveRowsOverlappingBothWays) {
  // Strides of ±8 and directions of ±1 put the destination one row ahead of or behind the source
  // in both memory directions. Starting at 16 or 56 keeps all five rows of both inside the 80
  // bytes: for stride -8 from 56, the destination spans 48 to 16 or 64 to 32.
  for (int32_t stride : {8, -8}) {
    SCOPED_TRACE(stride);
    for (int direction : {1, -1}) {
      std::vector<uint8_t> buf(80);
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
      const std::vector<uint8_t> before = buf;
      uint8_t* src = buf.data() + (stride > 0 ? 16 : 56);
      uint8_t* dst = src + direction * stride;  // one row further or back along the stride
      bl_move_rows(dst, src, stride, 6, 5);
      for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 6; ++b)
          EXPECT_EQ(dst[r * stride + b], before[static_cast<size_t>(src - buf.data()) + r * stride + b]);
    }
  }
  uint8_t one = 7;
  // Zero row bytes and zero rows each leave the byte untouched.
  bl_move_rows(&one, &one, 4, 0, 5);  // nothing
  bl_move_rows(&one, &one, 4, 1, 0);
  EXPECT_EQ(one, 7);
}

}  // namespace
