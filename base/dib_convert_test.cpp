/*
 * Checks the depth conversions against a packing rule written apart from bl_pack_channel. It
 * covers channel packing and palette tables, 8 to 16, 8 to 24 and 24 to 16 pixel by pixel at
 * several widths and offsets, clipping and row order, indexes past the colour count, and the
 * errors raised for wrong depths, masks and buffer sizes. Pictures come from bl_dib_create and go
 * back through AllocHooks.free. ScriptedBoxes collects every error box shown, so a test can
 * require none or read its text.
 */
#include "base/dib_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/test_bmp.h"
#include "base/test_boxes.h"

namespace {

class DibConvertTest : public ::testing::Test {
 protected:
  // Puts the default allocation hooks back after each test, so a hook one test installs never
  // reaches the next.
  void TearDown() override { AllocHooks = bl_default_alloc_hooks(); }
  ScriptedBoxes boxes;
};

// The packing rule written out: the channel's top bits on the mask's top bits.
uint16_t reference_pack(uint8_t r, uint8_t g, uint8_t b, const uint32_t m[3]) {
  // For each channel, high is the mask's top bit at or below 15 and width is its bit count. The
  // search starts at bit 15, so it needs a mask with a bit set there or below.
  auto one = [](uint8_t c, uint32_t mask) {
    int high = 15;
    while (!(mask & (1u << high))) --high;
    int width = 0;
    for (uint32_t x = mask; x; x >>= 1) width += x & 1;
    const uint32_t top = c >> (8 - (width < 8 ? width : 8));  // the channel's top `width` bits
    return static_cast<uint16_t>((top << (high + 1 - width)) & mask);
  };
  return static_cast<uint16_t>(one(r, m[0]) | one(g, m[1]) | one(b, m[2]));
}

constexpr uint32_t k565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t k555[3] = {0x7C00, 0x03E0, 0x001F};

// Reads through memcpy rather than a uint16_t pointer, so the byte position need not be aligned
// for the type.
uint16_t pixel16(const BITMAPINFOHEADER* d, int32_t x, int32_t y) {
  uint16_t v;
  std::memcpy(&v, dib_row(d, y, 2, static_cast<size_t>(x) * 2).data(), 2);
  return v;
}

// An 8-bit DIB of w × h whose pixel (x, y) is (y * w + x) % `indexes`, with
// `colours` colours where colour i is (blue i * 7, green 255 - i, red i * 3).
BITMAPINFOHEADER* palette_picture(int32_t w, int32_t h, uint32_t colours, uint32_t indexes) {
  BITMAPINFOHEADER* d = bl_dib_create(w, h, 8, colours, true);
  // The colour table begins right after the 40-byte header. The RGBQUAD fields run blue, green,
  // red, reserved.
  auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(d) + 40);
  for (uint32_t i = 0; i < colours; ++i)
    table[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0};
  const int32_t rows = h < 0 ? -h : h;
  const size_t stride = bl_dib_row_bytes(w, 8);
  for (int32_t y = 0; y < rows; ++y) {
    // A bottom-up DIB stores the top row last, so row y from the top sits at index rows - 1 - y; a
    // top-down one sits at y.
    const int32_t at = h > 0 ? rows - 1 - y : y;
    for (int32_t x = 0; x < w; ++x)
      bl_dib_bits(d)[static_cast<size_t>(at) * stride + x] = static_cast<uint8_t>((y * w + x) % indexes);
  }
  return d;
}

TEST_F(DibConvertTest, ChannelPackingMatchesTheRule) {
  // For 0x84 into 0x07E0, the top 6 bits 0x21 move to bits 5 to 10, giving 0x0420. Into 0x03E0,
  // the top 5 bits 0x10 give 0x0200.
  EXPECT_EQ(bl_pack_channel(0x84, 0x07E0), 0x0420);
  EXPECT_EQ(bl_pack_channel(0x84, 0x03E0), 0x0200);
  EXPECT_EQ(bl_pack_channel(0xFF, 0xF800), 0xF800);
  EXPECT_EQ(bl_pack_channel(0xFF, 0), 0);           // no mask, no contribution
  EXPECT_EQ(bl_pack_channel(0xFF, 0xFF0000), 0);    // bits above 15 are dropped
  // Every channel value goes through both 5-6-5 and 5-5-5. The three channels are equal, so one
  // reference call covers all three masks.
  for (const uint32_t* m : {k565, k555}) {
    for (int c = 0; c < 256; ++c) {
      const auto v = static_cast<uint8_t>(c);
      EXPECT_EQ(bl_pack_channel(v, m[0]) | bl_pack_channel(v, m[1]) | bl_pack_channel(v, m[2]),
                reference_pack(v, v, v, m));
    }
  }
}

TEST_F(DibConvertTest, EightToSixteenIntoANewDib) {
  // Colour 1 is pure red; the new DIB is 5-6-5.
  BITMAPINFOHEADER* src = bl_dib_create(2, 2, 8, 2, true);
  auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(src) + 40);
  // Fields run blue, green, red, so this entry has red 255 alone. The memset then sets every pixel
  // to index 1.
  table[1] = {0, 0, 255, 0};
  std::memset(bl_dib_bits(src), 1, src->biSizeImage);
  // With no destination and null bits, a new DIB is made and the source pixels are read from after
  // the source's own colour table.
  BITMAPINFOHEADER* d = bl_dib_8_to_16(nullptr, nullptr, 0, 0, src, nullptr, 0, 0, 2, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->biBitCount, 16);
  EXPECT_EQ(d->biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib_table(d, 3), (std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(pixel16(d, x, y), 0xF800);
  AllocHooks.free(d);

  // Into a caller's 5-5-5 DIB (BI_RGB): 0x7C00.
  BITMAPINFOHEADER* plain = bl_dib_create(2, 2, 16, 0, true);
  ASSERT_EQ(bl_dib_8_to_16(plain, nullptr, 0, 0, src, nullptr, 0, 0, 2, 2), plain);
  EXPECT_EQ(pixel16(plain, 1, 1), 0x7C00);
  // 24-bit red into the same destination as well.
  BITMAPINFOHEADER* rgb = bl_dib_create(2, 2, 24, 0, true);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x) bl_dib_bits(rgb)[y * 8 + x * 3 + 2] = 0xFF;  // stride 8
  // Cleared first, so the 0x7C00 read below can only come from the 24-to-16 path.
  std::memset(bl_dib_bits(plain), 0, plain->biSizeImage);
  ASSERT_EQ(bl_dib_24_to_16(plain, nullptr, 0, 0, rgb, nullptr, 0, 0, 2, 2), plain);
  EXPECT_EQ(pixel16(plain, 0, 0), 0x7C00);
  EXPECT_EQ(pixel16(plain, 1, 1), 0x7C00);
  for (BITMAPINFOHEADER* p : {src, plain, rgb}) AllocHooks.free(p);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DibConvertTest, EveryPixelAgainstTheReference) {
  // Odd widths and offsets reach both the single-pixel and the paired stores.
  for (int32_t w : {1, 2, 5, 8}) {
    for (int32_t dst_x : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "width " << w << " at " << dst_x);
      // Every index is below the 40 colours, so no pixel converts to black. Both destinations are
      // one pixel wider, leaving room for the rectangle at x 1. A colour count of 3 makes d16 a
      // 5-6-5 BI_BITFIELDS DIB.
      BITMAPINFOHEADER* src = palette_picture(w, -3, 40, 40);
      BITMAPINFOHEADER* d16 = bl_dib_create(w + 1, 3, 16, 3, true);
      BITMAPINFOHEADER* d24 = bl_dib_create(w + 1, 3, 24, 0, true);
      ASSERT_EQ(bl_dib_8_to_16(d16, nullptr, dst_x, 0, src, nullptr, 0, 0, w, 3), d16);
      ASSERT_EQ(bl_dib_8_to_24(d24, nullptr, dst_x, 0, src, nullptr, 0, 0, w, 3), d24);
      // Turning the 24-bit result back into a new 5-6-5 DIB must equal the direct 8-to-16 result,
      // which ties both paths to one rule.
      BITMAPINFOHEADER* back = bl_dib_24_to_16(nullptr, nullptr, 0, 0, d24, nullptr, dst_x, 0, w, 3);
      ASSERT_NE(back, nullptr);
      for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t i = static_cast<uint32_t>(y * w + x) % 40;
          const auto b = static_cast<uint8_t>(i * 7), g = static_cast<uint8_t>(255 - i),
                     r = static_cast<uint8_t>(i * 3);
          EXPECT_EQ(pixel16(d16, dst_x + x, y), reference_pack(r, g, b, k565));
          EXPECT_EQ(dib_row(d24, y, 3, static_cast<size_t>(dst_x + x) * 3),
                    std::string({static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)}));
          EXPECT_EQ(pixel16(back, x, y), reference_pack(r, g, b, k565));
        }
        if (dst_x == 1) {
          EXPECT_EQ(pixel16(d16, 0, y), 0);  // the pixel beside the rectangle is untouched
        }
      }
      for (BITMAPINFOHEADER* p : {src, d16, d24, back}) AllocHooks.free(p);
    }
  }
}

TEST_F(DibConvertTest, ClippingAndRowOrder) {
  // A source rectangle 3 pixels past the right edge is cut by 3, the destination with it.
  BITMAPINFOHEADER* src = palette_picture(6, 4, 64, 64);
  BITMAPINFOHEADER* dst = bl_dib_create(10, -4, 24, 0, true);  // top-down destination
  std::memset(bl_dib_bits(dst), 0xAA, dst->biSizeImage);
  // The source is 6 wide, so a rectangle from column 3 keeps only 3 columns. Destination columns 1
  // to 3 of rows 1 and 2 are written, and every other byte keeps 0xAA.
  ASSERT_EQ(bl_dib_8_to_24(dst, nullptr, 1, 1, src, nullptr, 3, 0, 6, 2), dst);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const std::string px = dib_row(dst, y, 3, static_cast<size_t>(x) * 3);
      const bool inside = y >= 1 && y <= 2 && x >= 1 && x <= 3;
      if (!inside) {
        EXPECT_EQ(px, "\xAA\xAA\xAA") << x << "," << y;
        continue;
      }
      const uint32_t i = static_cast<uint32_t>((y - 1) * 6 + (x - 1 + 3));  // upright: row y-1, column x+2
      EXPECT_EQ(px, std::string({static_cast<char>(i * 7), static_cast<char>(255 - i), static_cast<char>(i * 3)}))
          << x << "," << y;
    }
  }

  // The same clip, called directly, cuts both widths from 6 to 3. The destination's 10 pixels of 3
  // bytes take 30 bytes, padded to 32 and negated because it is top-down. The source's 6 bytes pad
  // to 8.
  BlRect d{0, 0, 6, 2}, s{3, 0, 6, 2};
  int32_t ds = 0, ss = 0;
  EXPECT_EQ(bl_dib_clip_pair(dst, &d, src, &s, &ds, &ss), 1);
  EXPECT_EQ(d.w, 3);
  EXPECT_EQ(s.w, 3);
  EXPECT_EQ(ds, -32);  // top-down: negative
  EXPECT_EQ(ss, 8);
  BlRect flat{0, 0, 0, 2};
  EXPECT_EQ(bl_dib_clip_pair(dst, &flat, src, &s), 0);

  // Wholly outside: a given destination back unchanged, a new one freed and null.
  EXPECT_EQ(bl_dib_8_to_24(dst, nullptr, 20, 0, src, nullptr, 0, 0, 2, 2), dst);
  // Column 6 equals the source width, so nothing is left. These empty cases return without
  // raising, which is why no box appears below.
  EXPECT_EQ(bl_dib_8_to_24(nullptr, nullptr, 0, 0, src, nullptr, 6, 0, 2, 2), nullptr);
  EXPECT_EQ(bl_dib_8_to_24(nullptr, nullptr, 0, 0, src, nullptr, 0, 0, 0, 2), nullptr);
  EXPECT_TRUE(boxes.shown.empty());
  AllocHooks.free(src);
  AllocHooks.free(dst);
}

TEST_F(DibConvertTest, IndexesPastTheColourCountAreBlack) {
  // Indexes 4 to 7 are past the 4 colours and must come out black at both depths. Colours 0 to 3
  // have green 255 - i, so their 16-bit values are never 0.
  BITMAPINFOHEADER* src = palette_picture(8, 1, 4, 8);  // indexes 0..7, colours 0..3
  BITMAPINFOHEADER* d16 = bl_dib_8_to_16(nullptr, nullptr, 0, 0, src, nullptr, 0, 0, 8, 1);
  BITMAPINFOHEADER* d24 = bl_dib_8_to_24(nullptr, nullptr, 0, 0, src, nullptr, 0, 0, 8, 1);
  ASSERT_NE(d16, nullptr);
  ASSERT_NE(d24, nullptr);
  for (int32_t x = 0; x < 8; ++x) {
    if (x < 4) {
      EXPECT_NE(pixel16(d16, x, 0), 0);
    } else {
      EXPECT_EQ(pixel16(d16, x, 0), 0) << x;
      EXPECT_EQ(dib_row(d24, 0, 3, static_cast<size_t>(x) * 3), std::string(3, '\0')) << x;
    }
  }
  uint16_t table[256];
  // Filled with 0xFF, so the zeros past entry 0 show that the call wrote the whole table. Null
  // masks mean 5-5-5, so white gives 0x7FFF.
  std::memset(table, 0xFF, sizeof table);
  const RGBQUAD one[1] = {{255, 255, 255, 0}};
  bl_palette_to_16(table, one, 1, nullptr);
  EXPECT_EQ(table[0], 0x7FFF);
  EXPECT_EQ(table[1], 0);
  EXPECT_EQ(table[255], 0);
  for (BITMAPINFOHEADER* p : {src, d16, d24}) AllocHooks.free(p);
}

TEST_F(DibConvertTest, BadArgumentsAndBadData) {
  BITMAPINFOHEADER* src8 = palette_picture(2, 2, 4, 4);
  // A colour count of 3 gives BI_BITFIELDS, with the masks stored after the header; the loop below
  // overwrites one of them.
  BITMAPINFOHEADER* d16 = bl_dib_create(2, 2, 16, 3, true);
  // Depths other than the ones named: -63.
  EXPECT_EQ(bl_try([&] { bl_dib_24_to_16(d16, nullptr, 0, 0, src8, nullptr, 0, 0, 2, 2); }), BL_E_BAD_ARGUMENT);
  bl_try_catch();
  // 32 bits is no served target, so this raises -64 rather than -63.
  EXPECT_EQ(bl_try([&] { bl_dib_convert(nullptr, nullptr, 0, 0, 32, src8, nullptr, 0, 0, 8, 2, 2); }),
            BL_E_NOT_IMPLEMENTED);
  bl_try_catch();
  // Masks of 0 or past 16 bits: -5, nothing written.
  for (uint32_t bad : {0u, 0x10000u}) {
    // masks[1] is the green mask. Each bad value must stop the call before any pixel is written,
    // so the 0x5A fill survives.
    auto* masks = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(d16) + 40);
    masks[1] = bad;
    std::memset(bl_dib_bits(d16), 0x5A, d16->biSizeImage);
    EXPECT_EQ(bl_try([&] { bl_dib_8_to_16(d16, nullptr, 0, 0, src8, nullptr, 0, 0, 2, 2); }), BL_E_DATA);
    bl_try_catch();
    EXPECT_EQ(pixel16(d16, 0, 0), 0x5A5A);
  }
  // A source whose buffer is smaller than its rows: -5, and the DIB made for
  // the call is freed (the leak checker sees it otherwise).
  src8->biSizeImage = 4;
  EXPECT_EQ(bl_try([&] { bl_dib_8_to_16(nullptr, nullptr, 0, 0, src8, nullptr, 0, 0, 2, 2); }), BL_E_DATA);
  bl_try_catch();
  // Outside bl_try, the error shows as a box and the call returns null. The calls under bl_try
  // showed none, so exactly one box is counted.
  EXPECT_EQ(bl_dib_8_to_24(nullptr, nullptr, 0, 0, src8, nullptr, 0, 0, 2, 2), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Data error"), std::string::npos);
  AllocHooks.free(src8);
  AllocHooks.free(d16);
}

}  // namespace
