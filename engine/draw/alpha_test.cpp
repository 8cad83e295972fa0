// Alpha-run drawing: storage, encoder and decoder, the per-pixel operators,
// every kernel of the table against the reference model, and the entry's
// selection and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/alpha_draw.h"
#include "engine/draw/alpha_ops.h"
#include "engine/draw/test_alpha_model.h"

using namespace draw;

namespace {

// The four colour formats the storage can hold. Loops over data formats use this order, and the
// clipping and scale-zero tests index it by a random number or by the op.
const uint32_t kDataFmts[4] = {pel_FMT_X8R8G8B8, pel_FMT_R8G8B8, pel_FMT_R5G6B5, pel_FMT_X1R5G5B5};

// Splits each value lowest byte first, so 0xAARRGGBB becomes the b, g, r, a bytes that AlphaEncode
// reads: 0x80405060 gives 0x60, 0x50, 0x40, 0x80.
std::vector<uint8_t> pixels32(std::initializer_list<uint32_t> argb) {
  std::vector<uint8_t> out;
  for (uint32_t v : argb)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// The view of encoded lists; with `index`, its row index built there.
AlphaRunView viewOf(const AlphaLists& l, int32_t w, int32_t h, uint32_t fmt, uint32_t pm, AlphaIndex* index = nullptr) {
  AlphaRunView v;
  v.width = w;
  v.height = h;
  v.runs = l.runs.data();
  v.runCount = uint32_t(l.runs.size());
  v.alphas = l.alphas.data();
  v.alphaCount = uint32_t(l.alphas.size());
  v.colors = l.colors.data();
  // The list holds bytes, so the entry count divides by the entry size. fmt must be one of the
  // four storage formats, since alphaColorBytes gives 0 for any other.
  v.colorCount = uint32_t(l.colors.size() / alphaColorBytes(fmt));
  v.colorFormat = fmt;
  v.premultiplied = pm;
  // The bound is taken from the runs before any index is attached, and it is what a draw without a
  // rectangle uses.
  v.bound = AlphaBound(v);
  if (index) {
    // attach keeps pointers into the index's vectors, so the index must outlive the returned view
    // and must not be built again while the view is in use.
    index->build(v);
    v.attach(*index);
  }
  return v;
}

// A hand-made view with its row index.
void attachIndex(AlphaRunView& v, AlphaIndex& index) {
  // Same order as viewOf: build reads the runs and alpha bytes already in v, then attach points v
  // at the index's vectors, which must outlive it.
  index.build(v);
  v.attach(index);
}

ImageView destView(alphamodel::Dest& d) {
  // The view points into d.px, so the Dest must stay alive and unresized while the view is drawn
  // on. Width, height and pitch are copied in the Dest's own units.
  ImageView v;
  v.fmt = d.fmt;
  v.pixels = d.px.data();
  v.width = d.width;
  v.height = d.height;
  v.pitch = d.pitch;
  return v;
}

}  // namespace

// ---- Storage ----

TEST(AlphaEncode, FourPixelVector) {
  // The pixels are transparent, translucent at alpha 128, then two opaque. So the runs are 1 << 2
  // | 0 = 4, 1 << 2 | 1 = 5 and 2 << 2 | 2 = 0xA, and the transparent pixel stores neither alpha
  // nor colour.
  const auto px = pixels32({0x00102030, 0x80405060, 0xFF708090, 0xFFA0B0C0});
  for (uint32_t pm : {0u, 1u}) {
    AlphaEncodeParams p;
    p.premultiplied = pm;
    AlphaLists l;
    ASSERT_TRUE(AlphaEncode(px.data(), 4, p, l));
    EXPECT_EQ(l.runs, (std::vector<uint16_t>{0x0004, 0x0005, 0x000A}));
    // Plain storage keeps alpha 128; premultiplied storage keeps the destination's weight, 255 -
    // 128 = 127.
    EXPECT_EQ(l.alphas, (std::vector<uint8_t>{uint8_t(pm ? 127 : 128)}));
    ASSERT_EQ(l.colors.size(), 9u);
    // Translucent colour plain, or each channel * 128 >> 8; opaque never premultiplied.
    const std::vector<uint8_t> want = pm ? std::vector<uint8_t>{0x30, 0x28, 0x20, 0x90, 0x80, 0x70, 0xC0, 0xB0, 0xA0}
                                         : std::vector<uint8_t>{0x60, 0x50, 0x40, 0x90, 0x80, 0x70, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(l.colors, want);
    // rectCTy is x, y, width, height: the three visible pixels start at column 1 of the single
    // row.
    EXPECT_EQ(AlphaBound(viewOf(l, 4, 1, pel_FMT_R8G8B8, pm)), (rectCTy{1, 0, 3, 1}));
  }
}

TEST(AlphaEncode, LongRunsSplitAndKeyMakesTransparent) {
  // 16384 pixels of all-0xFF bytes are opaque and one more than kAlphaRunMax, so the run is cut
  // into 16383 and 1 of the same kind.
  std::vector<uint8_t> px(16384 * 4, 0xFF);
  AlphaLists l;
  ASSERT_TRUE(AlphaEncode(px.data(), 16384, {}, l));
  EXPECT_EQ(l.runs, (std::vector<uint16_t>{uint16_t(16383 << 2 | 2), uint16_t(1 << 2 | 2)}));

  // The key compares b, g, r only.
  const auto kp = pixels32({0xFF112233, 0x80112233, 0xFF112234});
  // The first two pixels match the key in b, g, r and become transparent even though their alpha
  // is 255 and 128. The third differs in blue by one and stays opaque, which gives 2 clear, then 1
  // opaque.
  AlphaEncodeParams p;
  p.keyOn = 1;
  // The key's fourth byte is 0 while the pixels' alpha is not, so a match cannot rest on that
  // byte.
  p.keyColor = {0x33, 0x22, 0x11, 0};
  ASSERT_TRUE(AlphaEncode(kp.data(), 3, p, l));
  EXPECT_EQ(l.runs, (std::vector<uint16_t>{2 << 2 | 0, 1 << 2 | 2}));
}

TEST(AlphaEncode, ColourFormatsAndUnblend) {
  // Only the second pixel is visible, so each case expects exactly one colour entry, for r 0xFF, g
  // 0x80, b 0x40.
  const auto px = pixels32({0x00000000, 0xFFFF8040});
  struct Case {
    uint32_t fmt;
    std::vector<uint8_t> colour;
  } cases[] = {{pel_FMT_R8G8B8, {0x40, 0x80, 0xFF}},
               {pel_FMT_X8R8G8B8, {0x40, 0x80, 0xFF, 0xFF}},
               {pel_FMT_R5G6B5, {0x08, 0xFC}},   // 31 << 11 | 32 << 5 | 8
               {pel_FMT_X1R5G5B5, {0x08, 0x7E}}};  // 31 << 10 | 16 << 5 | 8
  for (const Case& c : cases) {
    AlphaEncodeParams p;
    p.colorFormat = c.fmt;
    AlphaLists l;
    ASSERT_TRUE(AlphaEncode(px.data(), 2, p, l));
    EXPECT_EQ(l.colors, c.colour) << c.fmt;
  }
  AlphaEncodeParams bad;
  // A8R8G8B8 is not a storage format: alphaColorBytes gives 0 for it, and AlphaEncode reports
  // false.
  bad.colorFormat = pel_FMT_A8R8G8B8;
  AlphaLists l;
  EXPECT_FALSE(AlphaEncode(px.data(), 2, bad, l));

  // Un-blending against the first transparent pixel's colour (white here):
  // 50% grey over white, blended, was black.
  const auto ub = pixels32({0x00FFFFFF, 0x80808080});
  AlphaEncodeParams u;
  // Un-blending takes the transparent first pixel's white as the background, so the grey pixel's
  // colour is worked back from the blended value rather than stored as it stands.
  u.unblend = 1;
  ASSERT_TRUE(AlphaEncode(ub.data(), 2, u, l));
  // (128 * 255 - 255 * 127) / 128 = 1.
  EXPECT_EQ(l.colors, (std::vector<uint8_t>{1, 1, 1}));
}

TEST(AlphaDecode, RoundTripAndBrokenPremultipliedByte) {
  std::mt19937 rng(7);
  // A 37 x 11 image with random b, g, r; each pixel's kind is picked at random from transparent,
  // translucent and opaque.
  std::vector<uint8_t> px(37 * 11 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int b = 0; b < 3; ++b) px[i + b] = uint8_t(rng());
    const uint32_t k = rng() % 3;
    // Translucent alphas stay within 1..254, because 0 and 255 would be read as the other two
    // kinds; so every pixel must decode to its own alpha.
    px[i + 3] = k == 0 ? 0 : k == 2 ? 255 : uint8_t(1 + rng() % 254);
  }
  // A transparent pixel decodes to the key's b, g, r, so its blue byte must equal key.b.
  const clrCTy key{1, 2, 3, 4};
  for (uint32_t fmt : kDataFmts) {
    AlphaEncodeParams p;
    p.colorFormat = fmt;
    AlphaLists l;
    ASSERT_TRUE(AlphaEncode(px.data(), 37 * 11, p, l));
    const AlphaRunView v = viewOf(l, 37, 11, fmt, 0);
    ASSERT_TRUE(AlphaValidate(v));
    std::vector<uint8_t> out(px.size());
    AlphaDecode(v, key, out.data());
    // The 16-bit formats keep only the top five bits of blue and red, hence the 0xF8 mask. Green
    // is not compared, since R5G6B5 keeps six of its bits and X1R5G5B5 five.
    const uint8_t keep = fmt == pel_FMT_R5G6B5 || fmt == pel_FMT_X1R5G5B5 ? 0xF8 : 0xFF;
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_EQ(out[i + 3], px[i + 3]);
      if (px[i + 3] == 0) {
        EXPECT_EQ(out[i], key.b);
        continue;
      }
      EXPECT_EQ(out[i] & keep, px[i] & keep);
      EXPECT_EQ(out[i + 2] & keep, px[i + 2] & keep);
    }
  }
  // A stored weight of 255 (alpha 0) in premultiplied data decodes as transparent.
  const uint16_t runs[] = {1 << 2 | 1};
  // A 1 x 1 premultiplied view with one translucent pixel whose stored weight is 255. The format
  // stays R8G8B8, so the colour entry is three bytes. It must decode to the key's 1, 2, 3 with
  // alpha 0, not to the stored 9, 9, 9.
  const uint8_t alphas[] = {255};
  const uint8_t colors[] = {9, 9, 9};
  AlphaRunView v;
  v.width = v.height = 1;
  v.runs = runs;
  v.runCount = 1;
  v.alphas = alphas;
  v.alphaCount = 1;
  v.colors = colors;
  v.colorCount = 1;
  v.premultiplied = 1;
  uint8_t out[4];
  AlphaDecode(v, key, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(AlphaStorage, ValidateBoundAndConvert) {
  // Runs: 3 clear, 6 opaque, 3 translucent in a 4 x 3 image.
  const uint16_t runs[] = {3 << 2 | 0, 6 << 2 | 2, 3 << 2 | 1};
  // 3 + 6 + 3 = 12 = 4 x 3 pixels, with 3 alpha bytes and 6 + 3 = 9 colour entries. The colours
  // are all zero; their values play no part in these checks.
  const uint8_t alphas[3] = {10, 20, 30};
  const uint8_t colors[9 * 3] = {};
  AlphaRunView v;
  v.width = 4;
  v.height = 3;
  v.runs = runs;
  v.runCount = 3;
  v.alphas = alphas;
  v.alphaCount = 3;
  v.colors = colors;
  v.colorCount = 9;
  EXPECT_TRUE(AlphaValidate(v));
  // The visible pixels run from pixel 3 (row 0, column 3) to pixel 11, which covers columns 0..3
  // of rows 0..2.
  EXPECT_EQ(AlphaBound(v), (rectCTy{0, 0, 4, 3}));

  // Each case spoils one field of a copy: 2 runs add up to only 9 pixels; 2 alpha bytes serve 3
  // translucent pixels; 10 colour entries serve 9 visible pixels; colour format 3; height 4 asks
  // for 16 pixels.
  struct Bad {
    const char* what;
    void (*spoil)(AlphaRunView&);
  } bad[] = {
      {"short runs", [](AlphaRunView& b) { b.runCount = 2; }},
      {"wrong alpha count", [](AlphaRunView& b) { b.alphaCount = 2; }},
      {"wrong colour count", [](AlphaRunView& b) { b.colorCount = 10; }},
      {"colour format 3", [](AlphaRunView& b) { b.colorFormat = 3; }},
      {"size", [](AlphaRunView& b) { b.height = 4; }},
  };
  for (const Bad& b : bad) {
    AlphaRunView s = v;
    b.spoil(s);
    EXPECT_FALSE(AlphaValidate(s)) << b.what;
  }
  // Kind 3 is refused even though its length fills the image and its alpha and colour counts are
  // zero.
  const uint16_t kind3[] = {12 << 2 | 3};
  AlphaRunView k = v;
  k.runs = kind3;
  k.runCount = 1;
  k.alphaCount = k.colorCount = 0;
  EXPECT_FALSE(AlphaValidate(k));
  // A run of length 0 is refused even though the lengths still add up to 12.
  const uint16_t zero[] = {0 << 2 | 0, 12 << 2 | 0};
  k.runs = zero;
  k.runCount = 2;
  EXPECT_FALSE(AlphaValidate(k));

  // Bounds: one pixel; a run over a row end; nothing visible; no pixels.
  const uint16_t one[] = {5 << 2 | 0, 1 << 2 | 2, 6 << 2 | 0};
  // These views keep alpha and colour counts of 0, so they are not valid, and their bound comes
  // from the runs alone. Five clear pixels put the one opaque pixel at row 1, column 1.
  k.runs = one;
  k.runCount = 3;
  EXPECT_EQ(AlphaBound(k), (rectCTy{1, 1, 1, 1}));
  // Pixels 3 and 4 are row 0 column 3 and row 1 column 0, so one run across a row end widens the
  // box to all four columns.
  const uint16_t wrap[] = {3 << 2 | 0, 2 << 2 | 2, 7 << 2 | 0};
  k.runs = wrap;
  EXPECT_EQ(AlphaBound(k), (rectCTy{0, 0, 4, 2}));
  const uint16_t none[] = {12 << 2 | 0};
  k.runs = none;
  k.runCount = 1;
  EXPECT_EQ(AlphaBound(k), (rectCTy{0, 0, 1, 1}));
  k.width = k.height = 0;
  k.runCount = 0;
  EXPECT_EQ(AlphaBound(k), (rectCTy{0, 0, 0, 0}));

  // 1 -> 4 -> 1 keeps the top 5, 6, 5 bits.
  const uint8_t rgb[3] = {0xFF, 0xFF, 0xFF};
  // White becomes R5G6B5 0xFFFF, and back it becomes 0xF8, 0xFC, 0xF8: the lost low bits return as
  // zeros, not as copies of the top bits.
  uint8_t c16[2], back[3];
  ASSERT_TRUE(AlphaConvertColors(rgb, 1, c16, 4, 1));
  ASSERT_TRUE(AlphaConvertColors(c16, 4, back, 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{0xF8, 0xFC, 0xF8}));
  // Converts in place between two 2-byte formats. Green's 63 becomes 31, and bit 15, which R5G6B5
  // lacks, is written as 0.
  ASSERT_TRUE(AlphaConvertColors(c16, 4, c16, 5, 1));  // green drops its low bit
  EXPECT_EQ(ld16(c16), 0x7FFF);
  // Format 3 is none of 1, 2, 4 or 5.
  EXPECT_FALSE(AlphaConvertColors(rgb, 1, back, 3, 1));
}

TEST(AlphaStorage, RowIndexCutsRunsAtRowEndsAndJoinsTouchingOnes) {
  struct Piece {
    uint32_t x, end, color, weight;
    bool operator==(const Piece&) const = default;
  };
  // Copies the pieces into comparable values, so a whole index can be checked with one comparison.
  auto pieces = [](const AlphaIndex& index) {
    std::vector<Piece> out;
    for (const AlphaSpan& s : index.spans) out.push_back({s.x, s.end, s.color, s.weight});
    return out;
  };
  const uint32_t E = kAlphaSpanEnd, O = kAlphaOpaque, W = kAlphaWithOpaque;
  // 24 x 2: 3 clear, 13 opaque (long: a piece of its own), 2 translucent,
  // 3 opaque (short: joins its neighbours), 8 translucent over the row end,
  // 19 clear. Marks at columns 0, 8 and 16 of each row.
  const uint16_t runs[] = {3 << 2 | 0, 13 << 2 | 2, 2 << 2 | 1, 3 << 2 | 2, 8 << 2 | 1, 19 << 2 | 0};
  // In pixel order: clear 0..2, opaque 3..15, translucent 16..17, opaque 18..20, translucent
  // 21..28 (row 1 columns 0..4 from pixel 24 on), clear 29..47. Colour entries count visible
  // pixels from 0: opaque 3..15 take 0..12, so the mixed piece at 16 starts at colour 13, and row
  // 1 starts at 13 + 2 + 3 + 3 = 21.
  const uint8_t alphas[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  AlphaRunView v;
  v.width = 24;
  v.height = 2;
  v.runs = runs;
  v.runCount = 6;
  v.alphas = alphas;
  v.alphaCount = 10;
  AlphaIndex index;
  index.build(v);
  // Row 0's mixed piece 16..24 holds 8 weights (10, 11, three 256, 12, 13, 14) and opaque pixels,
  // hence W | 0. Row 1's piece starts at weight 8 and holds only translucent pixels, so it has no
  // flag. Each row closes with {E, E}.
  EXPECT_EQ(pieces(index),
            (std::vector<Piece>{{3, 16, 0, O}, {16, 24, 13, W | 0}, {E, E, 0, 0}, {0, 5, 21, 8}, {E, E, 0, 0}}));
  // 8 + 5 weights, then the kAlphaWeightSlack zeros.
  EXPECT_EQ(index.weights,
            (std::vector<uint16_t>{10, 11, 256, 256, 256, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Three marks per row. In row 0, columns 0 and 8 fall in piece 0, which ends at 16, and column
  // 16 falls in piece 1. In row 1, column 0 finds piece 3, which ends at 5, and columns 8 and 16
  // find the closing piece 4.
  EXPECT_EQ(index.marks, (std::vector<uint32_t>{0, 0, 1, 3, 4, 4}));

  // Runs that end early leave the rest without pieces; kind 3 shows nothing.
  const uint16_t shortRuns[] = {2 << 2 | 3, 4 << 2 | 2};
  // A 4 x 3 image with runs for only 6 pixels: two of kind 3, then four opaque ones crossing the
  // row end at pixel 4.
  v.width = 4;
  v.height = 3;
  v.runs = shortRuns;
  v.runCount = 2;
  v.alphaCount = 0;
  index.build(v);
  // The opaque run is cut at the row end into two pieces of 2. Each is shorter than
  // kAlphaMixedMin, so both become mixed pieces flagged W with weights of 256. Kind 3 took no
  // colour, so the first opaque colour is 0 and row 1's is 2. Row 2 has only its closing piece.
  EXPECT_EQ(pieces(index), (std::vector<Piece>{{2, 4, 0, W | 0}, {E, E, 0, 0}, {0, 2, 2, W | 2}, {E, E, 0, 0}, {E, E, 0, 0}}));
  EXPECT_EQ(index.weights, (std::vector<uint16_t>{256, 256, 256, 256, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Width 4 gives one mark per row, and each points at its row's first piece: 0, 2 and 4.
  EXPECT_EQ(index.marks, (std::vector<uint32_t>{0, 2, 4}));
}

// ---- Operators: the worked numbers ----

TEST(AlphaOps, WorkedNumbers) {
  // Four destination bytes b, g, r, a. Where the destination is R8G8B8, the fourth byte lies past
  // the pixel, so its unchanged value shows that nothing was written beyond it.
  auto b4 = [](uint8_t b, uint8_t g, uint8_t r, uint8_t a) { return std::vector<uint8_t>{b, g, r, a}; };
  {
    std::vector<uint8_t> d = b4(10, 20, 30, 40);
    const uint8_t s[3] = {100, 50, 25};
    const int32_t g = 128;
    // A weight of 155 is alpha 100. The expected bytes fit s + (d * 155 >> 8) mixed in at g 128.
    // Blue: 100 + 6 = 106, then 10 + ((106 - 10) * 128 >> 8) = 58. Alpha uses 100 as its source:
    // 100 + 24 = 124, then 40 + 42 = 82.
    pelBlendAlphaPm_A8R8G8B8_R8G8B8(g, d.data(), s, 155);
    EXPECT_EQ(d, b4(58, 41, 36, 82));
  }
  {
    std::vector<uint8_t> d = b4(200, 200, 200, 200);
    const uint8_t s[3] = {100, 100, 100};
    // Every channel, the alpha byte included, stops at 255 instead of wrapping.
    pelAddA_A8R8G8B8_R8G8B8(d.data(), s, 100);
    EXPECT_EQ(d, b4(255, 255, 255, 255));
    std::vector<uint8_t> e = b4(0, 0, 0, 7);
    // At stored weight 127 (alpha 128), the stored 100 is added as 200 to the zero destination;
    // byte 3 lies past the R8G8B8 pixel.
    pelAddPm_R8G8B8_R8G8B8(e.data(), s, 127);
    EXPECT_EQ(e, b4(200, 200, 200, 7));
    pelAddPm_R8G8B8_R8G8B8(e.data(), s, 255);  // alpha 0: nothing added, no division
    EXPECT_EQ(e, b4(200, 200, 200, 7));
    // An R5G6B5 source of 12, 24, 12 is 96 in each 8-bit channel (12 << 3, 24 << 2), and it comes
    // out doubled at weight 127, as 100 did above.
    const uint16_t f = 12 << 11 | 24 << 5 | 12;
    std::vector<uint8_t> z = b4(0, 0, 0, 0);
    pelAddPm_R8G8B8_R5G6B5(z.data(), &f, 127);
    EXPECT_EQ(z, b4(192, 192, 192, 0));
  }
  {
    std::vector<uint8_t> d = b4(1, 255, 0, 9);
    const uint8_t s[3] = {0, 0, 0};
    const int32_t g0 = 0, g256 = 256;
    // Opacity 0 does not leave the destination as it was: 1 becomes 0 and 255 becomes 254. This
    // fits (s * g + d * (255 - g)) >> 8, since 255 * 255 >> 8 = 254.
    pelBlendConst_R8G8B8_R8G8B8(g0, d.data(), s);
    EXPECT_EQ(d, b4(0, 254, 0, 9));
    // Full opacity takes the source, instead of turning black into white.
    std::vector<uint8_t> e = b4(200, 100, 50, 9);
    pelBlendConst_R8G8B8_R8G8B8(g256, e.data(), s);
    EXPECT_EQ(e, b4(0, 0, 0, 9));
    uint16_t p = 0x1234;
    const uint16_t black = 0;
    pelBlendConst_R5G6B5_R5G6B5(g256, &p, &black);
    EXPECT_EQ(p, 0);
  }
  {
    const uint16_t white = 0xFFFF;
    std::vector<uint8_t> d = b4(16, 32, 48, 64);
    // The white source expands to 248, 252, 248. The colours fit (s * a + d * (255 - a)) >> 8, so
    // blue is 248 * 255 >> 8 = 247. Alpha fits a + (d * (255 - a) >> 8), which gives 255. At alpha
    // 0 each byte becomes d * 255 >> 8, one lower than before.
    pelBlend_A8R8G8B8_R5G6B5(d.data(), &white, 255);
    EXPECT_EQ(d, b4(247, 251, 247, 255));
    d = b4(16, 32, 48, 64);
    pelBlend_A8R8G8B8_R5G6B5(d.data(), &white, 0);
    EXPECT_EQ(d, b4(15, 31, 47, 63));
  }
  // 16-bit destinations: {operator result, expected}.
  const int32_t g0 = 0, g128 = 128, g129 = 129;
  // Opacities for the 16-bit cases. 128 and 129 put g * 255 >> 8 at 127 and 128, either side of
  // the alpha 128 at which the Blend cases below set bit 15.
  struct Case16 {
    const char* what;
    uint16_t got, want;
  };
  // Calls each lambda at once, so each case's result is computed where the table is built.
  auto run = [](auto f) { return f(); };
  const uint16_t w565 = 0xFFFF, w555 = 0x7FFF;
  // Each entry holds a name, the operator's result on one pixel, and the expected value. Fields
  // are worked in their own widths: white over black at 255 gives 31 * 255 >> 8 = 30 and 63 * 255
  // >> 8 = 62. In the BlendPm case the sum 20 + (31 * 128 >> 8) = 35 passes 31; the expected 3 is
  // 35 kept to five bits, with bit 15 and the other fields untouched.
  const Case16 cases[] = {
      {"Blend 565 white over black a255", run([&] { uint16_t d = 0; pelBlend_R5G6B5_R5G6B5(&d, &w565, 255); return d; }),
       uint16_t(30 << 11 | 62 << 5 | 30)},
      {"Blend 555 keeps bit 15", run([&] { uint16_t d = 0x8000; pelBlend_X1R5G5B5_X1R5G5B5(&d, &w555, 255); return d; }),
       uint16_t(0x8000 | 30 << 10 | 30 << 5 | 30)},
      {"BlendConst g0 lowers", run([&] { uint16_t d = 0xFFFF; pelBlendConst_X1R5G5B5_X1R5G5B5(g0, &d, &w555); return d; }),
       uint16_t(0x8000 | 30 << 10 | 30 << 5 | 30)},
      {"BlendPm keeps field bits", run([&] { uint16_t d = 0x8000 | 31 << 10; const uint16_t s = 20 << 10; pelBlendPm_X1R5G5B5_X1R5G5B5(&d, &s, 128); return d; }),
       uint16_t(0x8000 | 3 << 10)},
      {"Blend A1 a127 clears", run([&] { uint16_t d = 0x8000; const uint16_t s = 0; pelBlend_A1R5G5B5_X1R5G5B5(&d, &s, 127); return d; }),
       uint16_t(0)},
      {"Blend A1 a128 sets", run([&] { uint16_t d = 0; const uint16_t s = 0; pelBlend_A1R5G5B5_X1R5G5B5(&d, &s, 128); return d; }),
       uint16_t(0x8000)},
      {"BlendPm A1 w127 sets", run([&] { uint16_t d = 0; const uint16_t s = 0; pelBlendPm_A1R5G5B5_X1R5G5B5(&d, &s, 127); return d; }),
       uint16_t(0x8000)},
      {"BlendPm A1 w128 clears", run([&] { uint16_t d = 0x8000; const uint16_t s = 0; pelBlendPm_A1R5G5B5_X1R5G5B5(&d, &s, 128); return d; }),
       uint16_t(0)},
      {"BlendAlpha A1 g128", run([&] { uint16_t d = 0x8000; const uint16_t s = 0; pelBlendAlpha_A1R5G5B5_X1R5G5B5(g128, &d, &s, 255); return d; }),
       uint16_t(0)},
      {"BlendAlpha A1 g129", run([&] { uint16_t d = 0; const uint16_t s = 0; pelBlendAlpha_A1R5G5B5_X1R5G5B5(g129, &d, &s, 255); return d; }),
       uint16_t(0x8000)},
      {"BlendConst A1 keeps bit", run([&] { uint16_t d = 0x8000; const uint16_t s = 0; pelBlendConst_A1R5G5B5_X1R5G5B5(g128, &d, &s); return d; }),
       uint16_t(0x8000)},
      {"AddA A1 a0 black", run([&] { uint16_t d = 0x8000 | 20 << 5; const uint16_t s = 0; pelAddA_A1R5G5B5_X1R5G5B5(&d, &s, 0); return d; }),
       uint16_t(0x8000 | 20 << 5)},
      {"AddA A1 a128 sets", run([&] { uint16_t d = 0; const uint16_t s = 0; pelAddA_A1R5G5B5_X1R5G5B5(&d, &s, 128); return d; }),
       uint16_t(0x8000)},
      {"AddA A1 a127", run([&] { uint16_t d = 0; const uint16_t s = 0; pelAddA_A1R5G5B5_X1R5G5B5(&d, &s, 127); return d; }),
       uint16_t(0)},
      {"Blend A1 from X8 green", run([&] { uint16_t d = 0; const uint8_t s[4] = {0, 128, 0, 0}; pelBlend_A1R5G5B5_X8R8G8B8(&d, s, 128); return d; }),
       uint16_t(0x8000 | 8 << 5)},
      {"Blend A1 from R8 green", run([&] { uint16_t d = 0; const uint8_t s[3] = {0, 128, 0}; pelBlend_A1R5G5B5_R8G8B8(&d, s, 128); return d; }),
       uint16_t(0x8000 | 8 << 5)},
      {"AddPm 565", run([&] { uint16_t d = 0; const uint16_t s = 12 << 11 | 24 << 5 | 12; pelAddPm_R5G6B5_R5G6B5(&d, &s, 127); return d; }),
       uint16_t(24 << 11 | 48 << 5 | 24)},
      {"CopyPm 555 from 565", run([&] { uint16_t d = 0x8000; const uint16_t s = 12 << 11 | 24 << 5 | 12; pelCopyPm_X1R5G5B5_R5G6B5(&d, &s, 127); return d; }),
       uint16_t(0x8000 | 24 << 10 | 24 << 5 | 24)},
      {"CopyPm w255 no division", run([&] { uint16_t d = 0x8000 | 0x1234; const uint16_t s = 0x7FFF; pelCopyPm_X1R5G5B5_X1R5G5B5(&d, &s, 255); return d; }),
       uint16_t(0x8000)},
  };
  // On A1R5G5B5, Blend clears a set bit 15 at alpha 127 and sets a clear one at 128. BlendPm does
  // the same by weight: 127 sets, 128 clears. BlendConst keeps the bit. AddA sets it at 128 and
  // otherwise leaves it. CopyPm doubles at weight 127 as AddPm does; at 255 it clears the colour
  // but keeps bit 15.
  for (const Case16& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// ---- Kernels ----

namespace {

// One kernel of the table: destination format 1..6, storage colour format, premultiplied or not,
// stretched or not, and the op as AlphaOp's number.
struct Combo {
  uint32_t dst, data;
  bool pm, stretched;
  int op;
};

std::vector<Combo> allCombos() {
  // 6 x 2 x 2 x 4 x 4 = 384 combinations: every data format for every destination, storage kind,
  // stretch setting and op.
  std::vector<Combo> out;
  for (uint32_t dst = 1; dst <= 6; ++dst)
    for (bool pm : {false, true})
      for (bool st : {false, true})
        for (int op = 0; op < 4; ++op)
          for (uint32_t data : kDataFmts) out.push_back({dst, data, pm, st, op});
  return out;
}

std::string comboName(const Combo& c) {
  // The table entry's name, used to label failures.
  return AlphaKernelAt(AlphaKernelIndex(c.dst, c.pm, c.stretched, AlphaOp(c.op), c.data)).name;
}

// The random images and rectangles of checkKernel.
struct Shape {
  uint32_t maxW = 72, maxH = 9;  // image size limits
  uint32_t maxRun = 40;
  bool anyAlpha = false;  // alpha bytes 0..255, as unchecked read data may hold
  bool whole = false;     // the rectangle covers the whole (scaled) image
};

// Runs one kernel, and its portable twin, on a random image and rectangle and
// compares both with the model.
void checkKernel(const Combo& c, std::mt19937& rng, float scaleX, float scaleY, const Shape& s = {}) {
  // Width 3..maxW, height 1..maxH.
  const int32_t w = 3 + int32_t(rng() % (s.maxW - 2)), h = 1 + int32_t(rng() % s.maxH);
  alphamodel::Image img = alphamodel::randomImage(rng, w, h, c.data, c.pm, 1 + rng() % s.maxRun);
  // Any byte, 0 and 255 included; in premultiplied storage, 255 is the weight for alpha 0.
  if (s.anyAlpha)
    for (uint8_t& a : img.alphas) a = uint8_t(rng());
  const AlphaRunView v = img.view();
  // Steps are 16.16 source advances per destination pixel: scale 1.0 is 65536, 2.0 gives 32768,
  // 3.0 gives 21845.
  uint32_t sx = 65536, sy = 65536;
  ASSERT_TRUE(alphaStretchStep(scaleX, sx));
  ASSERT_TRUE(alphaStretchStep(scaleY, sy));
  // A rectangle inside the (scaled) image.
  const int32_t limW = c.stretched ? int32_t(((int64_t(w) << 16) + sx - 1) / sx) : w;
  const int32_t limH = c.stretched ? int32_t(((int64_t(h) << 16) + sy - 1) / sy) : h;
  rectCTy r;
  // r.x and r.y lie inside the scaled image, and the size reaches at most its edge, zero included,
  // so empty rectangles are drawn too.
  r.x = int32_t(rng() % uint32_t(limW));
  r.y = int32_t(rng() % uint32_t(limH));
  r.w = int32_t(rng() % uint32_t(limW - r.x + 1));
  r.h = int32_t(rng() % uint32_t(limH - r.y + 1));
  if (s.whole) r = {0, 0, limW, limH};
  // The destination is two pixels larger and drawn from (1, 1), so a one-pixel border catches any
  // write outside the rectangle.
  alphamodel::Dest got = alphamodel::randomDest(rng, c.dst, r.w + 2, r.h + 2);
  alphamodel::Dest want = got, portable = got;
  // 0..256, with full opacity 256 included.
  const int32_t g = int32_t(rng() % 257);

  AlphaFrame f;
  f.src = &v;
  f.rect = r;
  // The frame's dst is where the rectangle's top-left pixel goes, not the image origin; the model
  // is given the matching offset 1 - r.x, 1 - r.y.
  f.dst = got.at(1, 1);
  f.dstPitch = got.pitch;
  f.stepX = sx;
  f.stepY = sy;
  f.alpha = g;
  const AlphaKernelEntry& k = AlphaKernelAt(AlphaKernelIndex(c.dst, c.pm, c.stretched, AlphaOp(c.op), c.data));
  k.fn(f);
  f.dst = portable.at(1, 1);
  // The portable twin draws the same frame onto its own copy of the destination.
  k.portable(f);
  alphamodel::draw(img, want, 1 - r.x, 1 - r.y, r, c.pm, c.op, g, c.stretched, sx, sy);
  ASSERT_EQ(got.px, want.px) << comboName(c) << " image " << w << "x" << h << " rect {" << r.x << "," << r.y << ","
                             << r.w << "," << r.h << "} g " << g << " scale " << scaleX << "," << scaleY;
  ASSERT_EQ(portable.px, want.px) << "portable " << comboName(c) << " image " << w << "x" << h << " rect {" << r.x
                                  << "," << r.y << "," << r.w << "," << r.h << "} g " << g;
}

}  // namespace

TEST(AlphaKernels, TableNamesAndSharedCopies) {
  // Destination 1 and data 2 name R8G8B8 and X8R8G8B8, and destination 6 names A1R5G5B5; in the
  // name, the destination comes before the data.
  EXPECT_STREQ(AlphaKernelAt(AlphaKernelIndex(1, true, true, AlphaOp::Copy, 2)).name,
               "imgAlphaDrawStretchCopyPm_R8G8B8_X8R8G8B8");
  EXPECT_STREQ(AlphaKernelAt(AlphaKernelIndex(6, true, false, AlphaOp::BlendAlpha, 2)).name,
               "imgAlphaDrawBlendAlphaPm_A1R5G5B5_X8R8G8B8");
  // A plain copy of R5G6B5 onto R5G6B5 and of X1R5G5B5 onto X1R5G5B5 share one function and one
  // name, stretched or not.
  for (bool st : {false, true}) {
    const AlphaKernelEntry& a = AlphaKernelAt(AlphaKernelIndex(4, false, st, AlphaOp::Copy, 4));
    const AlphaKernelEntry& b = AlphaKernelAt(AlphaKernelIndex(5, false, st, AlphaOp::Copy, 5));
    EXPECT_EQ(a.fn, b.fn);
    EXPECT_STREQ(a.name, b.name);
  }
  std::vector<AlphaKernel> fns;
  for (int i = 0; i < kAlphaKernelCount; ++i) fns.push_back(AlphaKernelAt(i).fn);
  std::sort(fns.begin(), fns.end());
  // 382 distinct functions: two fewer than the 384 combinations, one for each stretch setting of
  // the shared pair above.
  EXPECT_EQ(std::unique(fns.begin(), fns.end()) - fns.begin(), 382);
  // A lookup by name returns the table entry itself; here that is destination 2 (X8R8G8B8) with
  // data 4 (R5G6B5) under Add.
  EXPECT_EQ(FindAlphaKernel("imgAlphaDrawAdd_X8R8G8B8_R5G6B5"),
            &AlphaKernelAt(AlphaKernelIndex(2, false, false, AlphaOp::Add, 4)));
  // Destination 7 and data format 3 lie outside the table, so the index is -1.
  EXPECT_EQ(AlphaKernelIndex(7, false, false, AlphaOp::Copy, 1), -1);
  EXPECT_EQ(AlphaKernelIndex(1, false, false, AlphaOp::Copy, 3), -1);
}

TEST(AlphaKernels, EveryEntryMatchesTheModel) {
  std::mt19937 rng(12345);
  // Unstretched kernels always take scale 1; stretched ones cycle through enlarging, shrinking and
  // mixed pairs.
  const float scales[][2] = {{1.0f, 1.0f}, {2.0f, 2.0f}, {0.5f, 3.0f}, {3.0f, 0.5f}, {1.5f, 0.75f}};
  for (const Combo& c : allCombos()) {
    for (int rep = 0; rep < 6; ++rep) {
      const float* s = c.stretched ? scales[rep % 5] : scales[0];
      checkKernel(c, rng, s[0], s[1]);
      // An ASSERT in checkKernel only leaves that function, so the loop stops here and reports the
      // first mismatch alone.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AlphaKernels, WideImagesLongRunsAndEveryAlphaByteMatchTheModel) {
  // Rows wide enough for several marks, so that the next row is reached from
  // a mark or by walking on; runs long and short; alpha bytes 0 and 255 too.
  std::mt19937 rng(777);
  const float scales[][2] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {0.5f, 0.75f}, {1.25f, 3.0f}};
  for (const Combo& c : allCombos()) {
    for (int rep = 0; rep < 8; ++rep) {
      Shape s;
      s.maxW = 300;
      s.maxH = 12;
      // Four reps use runs of up to 400, longer than the widest row, so runs cross row ends. Four
      // use runs of at most 6, which gives many short pieces.
      s.maxRun = rep < 4 ? 400 : 6;
      s.anyAlpha = true;
      // Reps 0 and 4 draw the whole scaled image.
      s.whole = rep % 4 == 0;
      const float* sc = c.stretched ? scales[rep % 4] : scales[0];
      checkKernel(c, rng, sc[0], sc[1], s);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AlphaKernels, EveryPieceLengthMatchesTheModel) {
  // One row holding, for every length from 1 to 19 (whole registers and
  // every rest), a transparent pixel, a translucent run of that length, three
  // opaque pixels and another such translucent run touching (one mixed
  // piece), another transparent pixel and an opaque run of that length.
  std::mt19937 rng(31);
  for (const Combo& c : allCombos()) {
    if (c.stretched) continue;
    alphamodel::Image img;
    img.colorFormat = c.data;
    img.premultiplied = c.pm;
    const uint32_t cb = alphaColorBytes(c.data);
    // Each length adds 1 + len + 3 + len + 1 + len = 5 + 3 * len pixels, so the row is 95 + 3 *
    // 190 = 665 wide.
    for (uint32_t len = 1; len <= 19; ++len)
      for (uint32_t part = 0; part < 6; ++part) {
        // Parts 0 and 4 are transparent, 2 and 5 opaque, 1 and 3 translucent. The 3 opaque pixels
        // are shorter than kAlphaMixedMin and join the translucent runs around them; the opaque
        // run of length len stands alone from length 4 on.
        const uint32_t kind = part == 0 || part == 4 ? 0 : part == 2 || part == 5 ? 2 : 1;
        const uint32_t n = kind == 0 ? 1 : part == 2 ? 3 : len;
        img.runs.push_back(uint16_t(n << 2 | kind));
        img.width += int32_t(n);
        for (uint32_t i = 0; i < n; ++i) {
          // Only translucent pixels take an alpha byte, and every visible pixel takes a colour
          // entry of cb bytes, so the counts match the runs.
          if (kind == 1) img.alphas.push_back(uint8_t(rng()));
          if (kind != 0)
            for (uint32_t b = 0; b < cb; ++b) img.colors.push_back(uint8_t(rng()));
        }
      }
    img.height = 1;
    const AlphaRunView v = img.view();
    // The whole row is drawn at offset 0 into a destination exactly as wide, with no border.
    const rectCTy r{0, 0, img.width, 1};
    alphamodel::Dest got = alphamodel::randomDest(rng, c.dst, img.width, 1), portable = got, want = got;
    const int32_t g = int32_t(rng() % 257);
    AlphaFrame f;
    f.src = &v;
    f.rect = r;
    f.dstPitch = got.pitch;
    f.alpha = g;
    const AlphaKernelEntry& k = AlphaKernelAt(AlphaKernelIndex(c.dst, c.pm, false, AlphaOp(c.op), c.data));
    f.dst = got.px.data();
    k.fn(f);
    f.dst = portable.px.data();
    k.portable(f);
    alphamodel::draw(img, want, 0, 0, r, c.pm, c.op, g, false, 65536, 65536);
    ASSERT_EQ(got.px, want.px) << comboName(c) << " g " << g;
    ASSERT_EQ(portable.px, want.px) << "portable " << comboName(c) << " g " << g;
  }
}

TEST(AlphaKernels, ScaleOneEqualsUnscaled) {
  std::mt19937 rng(99);
  for (const Combo& c : allCombos()) {
    if (c.stretched) continue;
    alphamodel::Image img = alphamodel::randomImage(rng, 17, 6, c.data, c.pm, 9);
    const AlphaRunView v = img.view();
    // A rectangle inside the 17 x 6 image, and a destination exactly its size.
    const rectCTy r{2, 1, 13, 4};
    alphamodel::Dest a = alphamodel::randomDest(rng, c.dst, 13, 4), b = a;
    AlphaFrame f;
    f.src = &v;
    f.rect = r;
    f.dstPitch = a.pitch;
    // The frame's steps are left as constructed, and the stretched kernel must then draw exactly
    // what the unscaled one does.
    f.alpha = 77;
    f.dst = a.px.data();
    AlphaKernelAt(AlphaKernelIndex(c.dst, c.pm, false, AlphaOp(c.op), c.data)).fn(f);
    f.dst = b.px.data();
    AlphaKernelAt(AlphaKernelIndex(c.dst, c.pm, true, AlphaOp(c.op), c.data)).fn(f);
    ASSERT_EQ(a.px, b.px) << comboName(c);
  }
}

TEST(AlphaKernels, WalksTheWorkedExamples) {
  // Width 4 x 3: 3 clear, 6 opaque, 3 translucent; rect {1, 1, 2, 2} takes
  // colours 2 and 3, then the translucent pixels with alpha bytes 0 and 1.
  const uint16_t runs[] = {3 << 2 | 0, 6 << 2 | 2, 3 << 2 | 1};
  // Pixels 5 and 6 (row 1, columns 1 and 2) are the run's opaque pixels 3 and 4, whose colour
  // entries 2 and 3 hold 3 and 4. Pixels 9 and 10 are translucent, with entries 6 and 7 holding 7
  // and 8. Copy writes these as stored; the alpha bytes 200 and 201 are not mixed in.
  const uint8_t alphas[3] = {200, 201, 202};
  uint16_t colors[9];
  for (int i = 0; i < 9; ++i) colors[i] = uint16_t(i + 1);
  AlphaRunView v;
  v.width = 4;
  v.height = 3;
  v.runs = runs;
  v.runCount = 3;
  v.alphas = alphas;
  v.alphaCount = 3;
  v.colors = reinterpret_cast<const uint8_t*>(colors);
  v.colorCount = 9;
  v.colorFormat = pel_FMT_R5G6B5;
  AlphaIndex index;
  attachIndex(v, index);
  uint16_t dst[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  AlphaFrame f;
  f.src = &v;
  f.rect = {1, 1, 2, 2};
  f.dst = reinterpret_cast<uint8_t*>(dst);
  // A pitch of 2 for a 2-pixel row of 16-bit pixels: the pitch counts pixels, not bytes.
  f.dstPitch = 2;
  AlphaKernelAt(AlphaKernelIndex(4, false, false, AlphaOp::Copy, 4)).fn(f);
  EXPECT_EQ(std::vector<uint16_t>(dst, dst + 4), (std::vector<uint16_t>{3, 4, 7, 8}));

  // One opaque run of 100 pixels, width 10, rect {2, 3, 5, 4}: pixels 32-36, 42-46, ...
  const uint16_t one[] = {100 << 2 | 2};
  uint16_t many[100];
  for (int i = 0; i < 100; ++i) many[i] = uint16_t(i);
  AlphaRunView o = v;
  // The single run crosses every row end, and the index cuts it, so row 3 + j starts at colour 32
  // + 10 * j.
  o.width = o.height = 10;
  o.runs = one;
  o.runCount = 1;
  o.alphaCount = 0;
  o.colors = reinterpret_cast<const uint8_t*>(many);
  o.colorCount = 100;
  AlphaIndex oneIndex;
  attachIndex(o, oneIndex);
  uint16_t block[20] = {};
  f.src = &o;
  f.rect = {2, 3, 5, 4};
  f.dst = reinterpret_cast<uint8_t*>(block);
  f.dstPitch = 5;
  AlphaKernelAt(AlphaKernelIndex(4, false, false, AlphaOp::Copy, 4)).fn(f);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block[j * 5 + i], 32 + 10 * j + i);

  // Scale 3.0: step 21845, so the first source column is four pixels wide.
  uint32_t step = 0;
  // 65536 / 3, truncated. Column x reads source column x * 21845 >> 16: 3 * 21845 = 65535 still
  // gives 0, 4 gives 1 and 7 gives 2.
  ASSERT_TRUE(alphaStretchStep(3.0f, step));
  EXPECT_EQ(step, 21845u);
  uint16_t wide[10] = {};
  f.rect = {0, 0, 10, 1};
  f.dst = reinterpret_cast<uint8_t*>(wide);
  f.stepX = step;
  // The frame still points at the 10 x 10 view, so row 0's colours 0, 1 and 2 are what appear.
  AlphaKernelAt(AlphaKernelIndex(4, false, true, AlphaOp::Copy, 4)).fn(f);
  EXPECT_EQ(std::vector<uint16_t>(wide, wide + 10), (std::vector<uint16_t>{0, 0, 0, 0, 1, 1, 1, 2, 2, 2}));
}

TEST(AlphaKernels, KindThreeIsTransparent) {
  // Two pixels of kind 3, then one opaque pixel. Kind 3 takes no colour entry, so the single entry
  // belongs to the opaque pixel.
  const uint16_t runs[] = {2 << 2 | 3, 1 << 2 | 2};
  const uint8_t colors[3] = {1, 2, 3};
  AlphaRunView v;
  v.width = 3;
  v.height = 1;
  v.runs = runs;
  v.runCount = 2;
  v.colors = colors;
  v.colorCount = 1;
  AlphaIndex index;
  attachIndex(v, index);
  for (bool st : {false, true})
    for (int op = 0; op < 4; ++op) {
      uint8_t dst[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
      AlphaFrame f;
      f.src = &v;
      f.rect = {0, 0, 3, 1};
      f.dst = dst;
      f.dstPitch = 3;
      f.alpha = 100;
      AlphaKernelAt(AlphaKernelIndex(1, false, st, AlphaOp(op), 1)).fn(f);
      // Only the first 6 bytes, the two kind-3 pixels of the R8G8B8 destination, must keep their
      // 7s, under every op, stretched or not.
      EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>(6, 7)) << op << st;
    }
}

// ---- Entry ----

TEST(AlphaEntry, SelectsByModeAndKeys) {
  DrawArgs a;
  // opStretch while unscaled selects the stretched Blend kernel, and scaled 1 moves Copy and Blend
  // to their stretched kernels. BlendAlpha keeps its own kernel at opacity 256. opAlpha, opMask,
  // opPremul and the raw modes 2 and 16 draw nothing.
  struct Case {
    uint32_t mode, scaled;
    int32_t alpha;
    bool draws, stretched;
    AlphaOp op;
  } cases[] = {
      {opCopy, 0, 256, true, false, AlphaOp::Copy},     {opAdd, 0, 256, true, false, AlphaOp::Add},
      {opBlend, 0, 256, true, false, AlphaOp::Blend},   {opBlendAlpha, 0, 100, true, false, AlphaOp::BlendAlpha},
      {opBlendAlpha, 0, 256, true, false, AlphaOp::BlendAlpha}, {opStretch, 0, 256, true, true, AlphaOp::Blend},
      {opCopy, 1, 256, true, true, AlphaOp::Copy},      {opBlend, 1, 256, true, true, AlphaOp::Blend},
      {opAlpha, 0, 256, false, false, AlphaOp::Copy},   {opMask, 0, 256, false, false, AlphaOp::Copy},
      {opPremul, 1, 256, false, false, AlphaOp::Copy},  {2, 0, 256, false, false, AlphaOp::Copy},
      {16, 0, 256, false, false, AlphaOp::Copy},
  };
  for (const Case& c : cases) {
    a.mode = c.mode;
    a.scaled = c.scaled;
    a.alpha = c.alpha;
    // Destination and data are both R5G6B5, number 4 in the kernel index; the second argument is 0
    // throughout.
    const AlphaChoice ch = ChooseAlpha(pel_FMT_R5G6B5, 0, pel_FMT_R5G6B5, a);
    // A negative index means nothing is drawn.
    EXPECT_EQ(ch.index >= 0, c.draws) << c.mode;
    if (c.draws) {
      EXPECT_EQ(ch.index, AlphaKernelIndex(4, false, c.stretched, c.op, 4)) << c.mode;
    }
  }
  a.mode = opCopy;
  a.scaled = 0;
  // A D32 or unknown destination is refused, and so is A8R8G8B8 storage.
  EXPECT_LT(ChooseAlpha(pel_FMT_D32, 0, 1, a).index, 0);
  EXPECT_LT(ChooseAlpha(pel_FMT_UNKNOWN, 0, 1, a).index, 0);
  EXPECT_LT(ChooseAlpha(pel_FMT_R5G6B5, 0, pel_FMT_A8R8G8B8, a).index, 0);
}

TEST(AlphaEntry, ClipsAgainstBothImagesLikeTheModel) {
  std::mt19937 rng(4242);
  for (int rep = 0; rep < 300; ++rep) {
    // Random destination format 1..6, data format, storage kind, stretch setting and op.
    const uint32_t dstFmt = 1 + rng() % 6, data = kDataFmts[rng() % 4];
    const bool pm = rng() % 2, st = rng() % 2;
    const int op = int(rng() % 4);
    alphamodel::Image img = alphamodel::randomImage(rng, 4 + int32_t(rng() % 12), 2 + int32_t(rng() % 8), data, pm);
    const AlphaRunView v = img.view();
    alphamodel::Dest got = alphamodel::randomDest(rng, dstFmt, 3 + int32_t(rng() % 15), 2 + int32_t(rng() % 10));
    alphamodel::Dest want = got;
    DrawArgs a;
    // In the order of the model's op numbers: 0 Copy, 1 Blend, 2 Add, 3 BlendAlpha.
    const uint32_t modes[4] = {opCopy, opBlend, opAdd, opBlendAlpha};
    a.mode = modes[op];
    a.scaled = st;
    a.alpha = int32_t(rng() % 257);
    // When stretched, scales run from 0.5 to 3.0 in steps of 0.5.
    a.scaleX = st ? 0.5f + float(rng() % 6) * 0.5f : 1.0f;
    a.scaleY = st ? 0.5f + float(rng() % 6) * 0.5f : 1.0f;
    // Positions run -10..10, and rectangles start from -4 with sizes -2..27. Many fall partly or
    // wholly outside one image or the other, or have no size, and each result must still match the
    // model's.
    const int32_t x = int32_t(rng() % 21) - 10, y = int32_t(rng() % 21) - 10;
    const rectCTy r{int32_t(rng() % 13) - 4, int32_t(rng() % 13) - 4, int32_t(rng() % 30) - 2,
                    int32_t(rng() % 30) - 2};
    DrawAlphaImage(v, destView(got), x, y, &r, a);
    uint32_t sx = 65536, sy = 65536;
    alphaStretchStep(a.scaleX, sx);
    alphaStretchStep(a.scaleY, sy);
    alphamodel::draw(img, want, x, y, r, pm, op, a.alpha, st, sx, sy);
    ASSERT_EQ(got.px, want.px) << "rep " << rep;
  }
}

TEST(AlphaEntry, NullRectangleIsTheBoundScaledWhenStretched) {
  // One opaque pixel at (3, 2) of an 8 x 5 image.
  std::vector<uint8_t> px(8 * 5 * 4, 0);
  // An 8 x 5 image of all-zero, transparent pixels, except one.
  uint8_t* p = &px[(2 * 8 + 3) * 4];
  p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;
  AlphaLists l;
  ASSERT_TRUE(AlphaEncode(px.data(), 40, {}, l));
  AlphaIndex index;
  const AlphaRunView v = viewOf(l, 8, 5, pel_FMT_R8G8B8, 0, &index);
  // The bound is that one pixel.
  EXPECT_EQ(v.bound, (rectCTy{3, 2, 1, 1}));
  ImageView d;
  std::vector<uint8_t> out(20 * 20 * 3, 0);
  d.fmt = pel_FMT_R8G8B8;
  d.pixels = out.data();
  d.width = d.height = d.pitch = 20;
  DrawArgs a;
  a.mode = opBlend;
  // Without a rectangle the bound is drawn, so the pixel lands at (1 + 3, 1 + 2); byte 2 is red in
  // the R8G8B8 destination.
  EXPECT_EQ(DrawAlphaImage(v, d, 1, 1, nullptr, a), DrawStatus::Drawn);
  EXPECT_EQ(out[(3 * 20 + 4) * 3 + 2], 30);
  // Twice the size: the pixel covers scaled (6..7, 4..5).
  std::fill(out.begin(), out.end(), 0);
  a.scaled = 1;
  a.scaleX = a.scaleY = 2.0f;
  // A step of 32768 doubles the size: the bound {3, 2, 1, 1} becomes {6, 4, 2, 2}.
  EXPECT_EQ(AlphaDefaultRect(v, true, 32768, 32768), (rectCTy{6, 4, 2, 2}));
  EXPECT_EQ(DrawAlphaImage(v, d, 0, 0, nullptr, a), DrawStatus::Drawn);
  int lit = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (out[(y * 20 + x) * 3 + 2] == 30) {
        ++lit;
        EXPECT_TRUE(x >= 6 && x <= 7 && y >= 4 && y <= 5) << x << "," << y;
      }
  // Exactly the four destination pixels of the scaled bound, drawn at (0, 0), take red 30.
  EXPECT_EQ(lit, 4);
}

// Stretched, the picture drawn rectangle by rectangle (as a redraw cuts it)
// shows exactly the pixels of the picture drawn whole (its own rectangle),
// at scales whose products have fractions.
TEST(AlphaEntry, StretchedPiecesDrawWhatTheWholeDraws) {
  struct Case {
    uint32_t dstFmt, data, mode;
    float sx, sy;
  } cases[] = {
      {pel_FMT_R5G6B5, pel_FMT_X8R8G8B8, opStretch, 1.5f, 1.5f},
      {pel_FMT_R8G8B8, pel_FMT_R5G6B5, opBlendAlpha, 0.75f, 2.25f},
      {pel_FMT_X1R5G5B5, pel_FMT_R8G8B8, opAdd, 1.25f, 0.6f},
      {pel_FMT_X8R8G8B8, pel_FMT_X1R5G5B5, opCopy, 2.5f, 1.333f},
      {pel_FMT_A1R5G5B5, pel_FMT_X8R8G8B8, opBlend, 0.3f, 3.0f},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE("onto " + std::to_string(c.dstFmt) + " mode " + std::to_string(c.mode) + " scale " +
                 std::to_string(c.sx) + " x " + std::to_string(c.sy));
    // Plain storage here.
    alphamodel::Image img = alphamodel::randomImage(rng, 9, 7, c.data, 0);
    const AlphaRunView v = img.view();
    const alphamodel::Dest base = alphamodel::randomDest(rng, c.dstFmt, 40, 36);
    DrawArgs a;
    a.mode = c.mode;
    a.scaled = 1;
    a.alpha = 150;
    a.scaleX = c.sx;
    a.scaleY = c.sy;
    alphamodel::Dest whole = base;
    // The whole drawing is the scaled bound, placed at (2, 1).
    ASSERT_EQ(DrawAlphaImage(v, destView(whole), 2, 1, nullptr, a), DrawStatus::Drawn);
    // If the draw had changed nothing, the comparisons below would prove nothing.
    ASSERT_NE(whole.px, base.px);
    for (int tile : {1, 2, 3, 5}) {
      alphamodel::Dest pieces = base;
      // Tiles start at -2, so rectangles begin before the image and run past its edge. Every tile
      // size must give each destination pixel the same source pixel that the whole draw gives it.
      for (int y = -2; y < 36; y += tile)
        for (int x = -2; x < 40; x += tile) {
          const rectCTy r{x, y, tile, tile};
          DrawAlphaImage(v, destView(pieces), 2, 1, &r, a);
        }
      EXPECT_EQ(pieces.px, whole.px) << "drawn in " << tile << " x " << tile << " pieces";
    }
  }
}

TEST(AlphaEntry, FullOpacityBlendAlphaKeepsTheDestinationsOtherBits) {
  // A black opaque pixel, then a white one of alpha 128. At opacity 1.0 (and
  // above, taken as 1.0) the opaque pixel gives its colour, black staying
  // black, and the translucent one blends as under opBlend; byte 3 and bit 15
  // are those of opBlendAlpha: kept under the opaque pixel, and under the
  // translucent one kept (X8R8G8B8, X1R5G5B5) or blended (A8R8G8B8,
  // A1R5G5B5) as opBlend does.
  const uint16_t runs[] = {1 << 2 | 2, 1 << 2 | 1};
  const uint8_t alphas[] = {128};
  // The opaque black's fourth byte is 255 and the translucent white's is 0.
  const uint8_t colors32[] = {0, 0, 0, 255, 255, 255, 255, 0};
  const uint16_t colors16[] = {0x8000, 0x7FFF};  // bit 15 of the stored black set
  struct Case {
    uint32_t dst, data;
    std::vector<uint8_t> before, after;
  } cases[] = {
      {pel_FMT_X8R8G8B8, pel_FMT_X8R8G8B8, {200, 100, 50, 0x55, 0, 0, 0, 0x55}, {0, 0, 0, 0x55, 127, 127, 127, 0x55}},
      {pel_FMT_A8R8G8B8, pel_FMT_X8R8G8B8, {200, 100, 50, 0x55, 0, 0, 0, 0x55}, {0, 0, 0, 0x55, 127, 127, 127, 170}},
      {pel_FMT_A1R5G5B5, pel_FMT_X1R5G5B5, {0xFF, 0x7F, 0x00, 0x00}, {0x00, 0x00, 0xEF, 0xBD}},
      {pel_FMT_X1R5G5B5, pel_FMT_X1R5G5B5, {0xFF, 0x7F, 0x00, 0x80}, {0x00, 0x00, 0xEF, 0xBD}},
  };
  // On X8R8G8B8, white at alpha 128 over black gives 255 * 128 >> 8 = 127. A8R8G8B8's byte 3 gives
  // 128 + (0x55 * 127 >> 8) = 170. The 16-bit results are 0x0000 and 0xBDEF: 31 * 128 >> 8 = 15
  // per channel, with bit 15 set by alpha 128 on A1R5G5B5 and kept on X1R5G5B5. The stored black's
  // bit 15 never arrives.
  for (const Case& c : cases) {
    AlphaRunView v;
    v.width = 2;
    v.height = 1;
    v.runs = runs;
    v.runCount = 2;
    v.alphas = alphas;
    v.alphaCount = 1;
    v.colors = c.data == pel_FMT_X8R8G8B8 ? colors32 : reinterpret_cast<const uint8_t*>(colors16);
    v.colorCount = 2;
    v.colorFormat = c.data;
    v.bound = AlphaBound(v);
    AlphaIndex index;
    attachIndex(v, index);
    // 300 is taken as 256, and the stretched and unstretched paths must give the same bytes.
    for (int32_t alpha : {256, 300})
      for (uint32_t scaled : {0u, 1u}) {
        std::vector<uint8_t> px = c.before;
        ImageView d;
        d.fmt = c.dst;
        d.pixels = px.data();
        d.width = d.pitch = 2;
        d.height = 1;
        DrawArgs a;
        a.mode = opBlendAlpha;
        a.alpha = alpha;
        a.scaled = scaled;
        EXPECT_EQ(DrawAlphaImage(v, d, 0, 0, nullptr, a), DrawStatus::Drawn);
        EXPECT_EQ(px, c.after) << "format " << c.dst << " alpha " << alpha << " scaled " << scaled;
      }
  }
}

// Scale 0 makes the step 0: every pixel of the given rectangle shows source
// pixel (0, 0), in plain and premultiplied storage alike; the scaled bound is
// empty, so a draw without a rectangle draws nothing. A negative scale is
// refused and leaves the destination alone.
TEST(AlphaEntry, ScaleZeroShowsTheFirstPixelEverywhere) {
  std::mt19937 rng(77);
  // The scales and the steps they must give: 0 and -0 give 0, 1.5 gives 43690 and 2.0 gives 32768.
  const struct {
    float scaleX, scaleY;
    uint32_t stepX, stepY;
  } scales[] = {{0.0f, 0.0f, 0, 0}, {-0.0f, 0.0f, 0, 0}, {0.0f, 1.5f, 0, 43690}, {2.0f, 0.0f, 32768, 0}};
  const uint32_t modes[4] = {opCopy, opBlend, opAdd, opBlendAlpha};
  // A small rectangle, and one larger than any image, so that the destination's edges clip it.
  const rectCTy rects[] = {{3, 2, 6, 4}, {0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()}};
  for (uint32_t pm : {0u, 1u})
    for (int op = 0; op < 4; ++op) {
      // Destination formats cycle over 1..6 and data formats over the four, one pair for each
      // storage kind and op.
      const uint32_t dstFmt = 1 + (pm * 3 + uint32_t(op)) % 6, data = kDataFmts[op];
      // Images are made again until pixel (0, 0) is visible: step 0 samples only that pixel, and a
      // transparent one would draw nothing to compare.
      alphamodel::Image img = alphamodel::randomImage(rng, 6, 4, data, pm);
      while (alphamodel::expand(img)[0].kind == 0) img = alphamodel::randomImage(rng, 6, 4, data, pm);
      const AlphaRunView v = img.view();
      const alphamodel::Dest base = alphamodel::randomDest(rng, dstFmt, 9, 8);
      DrawArgs a;
      a.mode = modes[op];
      a.scaled = 1;
      a.alpha = 200;
      for (const auto& s : scales)
        for (const rectCTy& r : rects) {
          a.scaleX = s.scaleX;
          a.scaleY = s.scaleY;
          alphamodel::Dest got = base, want = base;
          // The small rectangle is drawn at (-1, 1), the large one at (0, 0).
          const int32_t x = r.w > 100 ? 0 : -1, y = r.w > 100 ? 0 : 1;
          EXPECT_EQ(DrawAlphaImage(v, destView(got), x, y, &r, a), DrawStatus::Drawn);
          // The model gets the large rectangle cut to the destination, which at (0, 0) is what the
          // draw covers.
          const rectCTy inside = r.w > 100 ? rectCTy{0, 0, base.width, base.height} : r;
          alphamodel::draw(img, want, x, y, inside, pm != 0, op, a.alpha, true, s.stepX, s.stepY);
          ASSERT_EQ(got.px, want.px) << "pm " << pm << " op " << op << " scale " << s.scaleX << "," << s.scaleY
                                     << " rect w " << r.w;
          if (op == 0 && s.stepX == 0 && s.stepY == 0) {
            // A copy onto R8G8B8 or R5G6B5 keeps nothing of the destination: every pixel drawn is the same.
            const size_t n = pelBytes(dstFmt);
            // Every pixel of the rectangle must equal its first.
            for (int32_t j = 0; j < inside.h; ++j)
              for (int32_t i = 0; i < inside.w; ++i)
                ASSERT_EQ(std::memcmp(got.at(x + inside.x + i, y + inside.y + j), got.at(x + inside.x, y + inside.y), n),
                          0);
          }
        }
      // Nothing without a rectangle: the picture scaled by 0 has no pixels.
      a.scaleX = a.scaleY = 0.0f;
      alphamodel::Dest got = base;
      EXPECT_EQ(DrawAlphaImage(v, destView(got), 0, 0, nullptr, a), DrawStatus::Nothing);
      // Negative scales sample nothing.
      for (float bad : {-1.0f, -1e-30f, -std::numeric_limits<float>::infinity()}) {
        // Tiny and infinite negative scales are refused like -1, on either axis.
        a.scaleX = bad;
        a.scaleY = 1.0f;
        EXPECT_EQ(DrawAlphaImage(v, destView(got), 0, 0, &rects[0], a), DrawStatus::Nothing) << bad;
        a.scaleX = 1.0f;
        a.scaleY = bad;
        EXPECT_EQ(DrawAlphaImage(v, destView(got), 0, 0, &rects[0], a), DrawStatus::Nothing) << bad;
      }
      // The refused draws, and the draw without a rectangle at scale 0, leave got as base.
      EXPECT_EQ(got.px, base.px);
    }
}

TEST(AlphaEntry, RefusalsAndFullOpacity) {
  // Opaque blue, red at alpha 128, and a transparent pixel.
  std::vector<uint8_t> px = pixels32({0xFF0000FF, 0x80FF0000, 0x00000000});
  AlphaLists l;
  ASSERT_TRUE(AlphaEncode(px.data(), 3, {}, l));
  AlphaIndex index;
  const AlphaRunView v = viewOf(l, 3, 1, pel_FMT_R8G8B8, 0, &index);
  std::vector<uint8_t> buf(3 * 4, 0x55);
  ImageView d;
  d.fmt = pel_FMT_X8R8G8B8;
  d.pixels = buf.data();
  d.width = 3;
  d.height = 1;
  d.pitch = 3;
  DrawArgs a;
  a.mode = opBlend;
  PalTable pal;
  ImageView pd = d;
  pd.pal = &pal;
  // A destination with a palette is refused as not implemented.
  EXPECT_EQ(DrawAlphaImage(v, pd, 0, 0, nullptr, a), DrawStatus::NotImplemented);
  a.scaled = 1;
  // Scale 0 without a rectangle has an empty bound, and a NaN scale draws nothing as well; neither
  // changes buf.
  a.scaleX = 0.0f;
  EXPECT_EQ(DrawAlphaImage(v, d, 0, 0, nullptr, a), DrawStatus::Nothing);
  a.scaleX = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(DrawAlphaImage(v, d, 0, 0, nullptr, a), DrawStatus::Nothing);
  EXPECT_EQ(buf, std::vector<uint8_t>(12, 0x55));
  // A default view has no pixels and no index.
  AlphaRunView empty;
  a.scaled = 0;
  EXPECT_EQ(DrawAlphaImage(empty, d, 0, 0, nullptr, a), DrawStatus::Nothing);

  // Opacity 1.0 (and above): the colours of opBlend, black staying black;
  // byte 3 is opBlendAlpha's, kept under the opaque pixel too.
  DrawAlphaImage(v, d, 0, 0, nullptr, a);
  // buf, drawn just above under opBlend, is the reference for each opacity.
  for (int32_t alpha : {256, 300}) {
    std::vector<uint8_t> got(12, 0x55);
    ImageView g = d;
    g.pixels = got.data();
    DrawArgs b = a;
    b.mode = opBlendAlpha;
    b.alpha = alpha;
    DrawAlphaImage(v, g, 0, 0, nullptr, b);
    // The colour bytes must match opBlend's, and byte 3 keeps 0x55 under every pixel, the opaque
    // one included.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 4 == 3 ? 0x55 : buf[i]) << alpha << " byte " << i;
  }
}
