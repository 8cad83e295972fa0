// The per-pixel operators against the reference model, over every channel
// value of their format classes, and the worked numbers of their definition.
#include "engine/draw/pel_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/draw/test_draw_model.h"

namespace {

using OpFn = void (*)(uint8_t*, const uint8_t*);
using AlphaFn = void (*)(uint8_t*, const uint8_t*, int32_t);

// One combine operator under test: its printed name, the mode and the two format numbers handed to
// the reference model, and an adapter that calls the typed operator on raw byte buffers.
struct CombineOp {
  const char* name;
  uint32_t mode, dst, src;  // formats standing for their classes
  OpFn fn;
};
// Shared by the constant-alpha and the premultiplied lists; both kinds take the same (dst, src, a)
// arguments.
struct AlphaOp {
  const char* name;
  uint32_t dst, src;
  AlphaFn fn;
};

// Format numbers that stand for each operator class.
constexpr uint32_t F_R8G8B8 = 1, F_R5G6B5 = 4, F_X1R5G5B5 = 5, F_A1R5G5B5 = 6;
// Passed unchanged as the mode argument of model::opCombine and model::combine; the golden test
// also uses them to pick rows out of combineOps().
constexpr uint32_t M_Multiply = 4, M_Multiply2x = 5, M_Multiply4x = 6, M_Add = 7, M_AddSigned = 8,
                   M_AddSigned2x = 9, M_Subtract = 10, M_Screen = 11;

// The lambda captures nothing, so it converts to OpFn. It casts the byte buffers to each class's
// Pel pointer type, so one byte-level loop can drive operators of every pixel width.
#define OPC(OP, D, S)                                                                         \
  CombineOp{"pel" #OP "_" #D "_" #S, M_##OP, F_##D, F_##S, [](uint8_t* d, const uint8_t* s) { \
              pel##OP##_##D##_##S(reinterpret_cast<draw::Cls##D::Pel*>(d),                   \
                                  reinterpret_cast<const draw::Cls##S::Pel*>(s));             \
            }}
// Mirrors the header's per-pair macros, so that each row below names an operator the header
// generates.
#define OPS_BUT_MUL(D, S) \
  OPC(Multiply2x, D, S), OPC(Multiply4x, D, S), OPC(Add, D, S), OPC(AddSigned, D, S), OPC(AddSigned2x, D, S), OPC(Screen, D, S)
// Multiply and Subtract come last here, but order does not matter: each entry is checked on its
// own.
#define OPS_ALL(D, S) OPS_BUT_MUL(D, S), OPC(Multiply, D, S), OPC(Subtract, D, S)

// Built once on first call. Rows without Multiply onto R8G8B8, and without Subtract of R8G8B8 onto
// R8G8B8, match the operators the header instantiates. A new operator there is untested until it
// is listed here.
const std::vector<CombineOp>& combineOps() {
  static const std::vector<CombineOp> ops = {
      OPS_BUT_MUL(R8G8B8, R8G8B8),
      OPS_BUT_MUL(R8G8B8, R5G6B5),   OPC(Subtract, R8G8B8, R5G6B5),
      OPS_BUT_MUL(R8G8B8, X1R5G5B5), OPC(Subtract, R8G8B8, X1R5G5B5),
      OPS_BUT_MUL(R8G8B8, A1R5G5B5), OPC(Subtract, R8G8B8, A1R5G5B5),
      OPS_ALL(R5G6B5, R8G8B8),   OPS_ALL(R5G6B5, R5G6B5),   OPS_ALL(R5G6B5, X1R5G5B5),   OPS_ALL(R5G6B5, A1R5G5B5),
      OPS_ALL(X1R5G5B5, R8G8B8), OPS_ALL(X1R5G5B5, R5G6B5), OPS_ALL(X1R5G5B5, X1R5G5B5), OPS_ALL(X1R5G5B5, A1R5G5B5),
      OPS_ALL(A1R5G5B5, R8G8B8), OPS_ALL(A1R5G5B5, R5G6B5), OPS_ALL(A1R5G5B5, X1R5G5B5), OPS_ALL(A1R5G5B5, A1R5G5B5),
  };
  return ops;
}

// The operator's name is stringized as written, so a mismatched name fails to compile instead of
// testing the wrong function.
#define OPA(NAME, D, S)                                                                  \
  AlphaOp{#NAME, F_##D, F_##S, [](uint8_t* d, const uint8_t* s, int32_t a) {             \
            NAME(reinterpret_cast<draw::Cls##D::Pel*>(d), reinterpret_cast<const draw::Cls##S::Pel*>(s), a); \
          }}
// pelAlpha_A1R5G5B5_X8R8G8B8 is tagged with the R8G8B8 source class. makePixel then writes byte 3
// of its source, which the operator must ignore.
const std::vector<AlphaOp>& alphaOps() {
  static const std::vector<AlphaOp> ops = {
      OPA(pelAlpha_R8G8B8_R5G6B5, R8G8B8, R5G6B5),       OPA(pelAlpha_R8G8B8_X1R5G5B5, R8G8B8, X1R5G5B5),
      OPA(pelAlpha_R8G8B8_A1R5G5B5, R8G8B8, A1R5G5B5),   OPA(pelAlpha_R5G6B5_R8G8B8, R5G6B5, R8G8B8),
      OPA(pelAlpha_R5G6B5_X1R5G5B5, R5G6B5, X1R5G5B5),   OPA(pelAlpha_X1R5G5B5_R8G8B8, X1R5G5B5, R8G8B8),
      OPA(pelAlpha_X1R5G5B5_R5G6B5, X1R5G5B5, R5G6B5),   OPA(pelAlpha_X1R5G5B5_X1R5G5B5, X1R5G5B5, X1R5G5B5),
      OPA(pelAlpha_X1R5G5B5_A1R5G5B5, X1R5G5B5, A1R5G5B5), OPA(pelAlpha_A1R5G5B5_R8G8B8, A1R5G5B5, R8G8B8),
      OPA(pelAlpha_A1R5G5B5_X8R8G8B8, A1R5G5B5, R8G8B8), OPA(pelAlpha_A1R5G5B5_R5G6B5, A1R5G5B5, R5G6B5),
      OPA(pelAlpha_A1R5G5B5_X1R5G5B5, A1R5G5B5, X1R5G5B5),
  };
  return ops;
}
// Builds the pelPremul_D_S name from the class pair and reuses the alpha adapter.
#define OPP(D, S) OPA(pelPremul_##D##_##S, D, S)
// The full 4 by 4 grid of destination and source classes: 16 operators.
const std::vector<AlphaOp>& premulOps() {
  static const std::vector<AlphaOp> ops = {
      OPP(R8G8B8, R8G8B8),   OPP(R8G8B8, R5G6B5),   OPP(R8G8B8, X1R5G5B5),   OPP(R8G8B8, A1R5G5B5),
      OPP(R5G6B5, R8G8B8),   OPP(R5G6B5, R5G6B5),   OPP(R5G6B5, X1R5G5B5),   OPP(R5G6B5, A1R5G5B5),
      OPP(X1R5G5B5, R8G8B8), OPP(X1R5G5B5, R5G6B5), OPP(X1R5G5B5, X1R5G5B5), OPP(X1R5G5B5, A1R5G5B5),
      OPP(A1R5G5B5, R8G8B8), OPP(A1R5G5B5, R5G6B5), OPP(A1R5G5B5, X1R5G5B5), OPP(A1R5G5B5, A1R5G5B5),
  };
  return ops;
}

// Number of values that index a format's channel domain: 256 for bytes, 64
// for R5G6B5 (its 6-bit green; the 5-bit fields see each value twice), 32 for
// the 5-5-5 formats.
int domain(uint32_t fmt) { return fmt <= 3 ? 256 : (fmt == 4 ? 64 : 32); }

// A pixel whose three channels take bijective images of v, so that over all
// pairs (dv, sv) every channel meets every pair of its values. `extra` fills
// byte 3 or bit 15, which must survive.
void makePixel(uint32_t fmt, int v, int extra, uint8_t* p) {
  // Multiplying by an odd number and adding a constant is a bijection modulo 256, 64 and 32. So
  // each channel, once truncated to its field, runs through all of its values as v runs through
  // domain(fmt).
  const int r = (v * 5 + 3), g = (v * 3 + 1), b = (v * 7 + 5);
  // Formats up to 3 are byte formats: bytes 0, 1 and 2 hold B, G and R, and byte 3 holds extra.
  if (fmt <= 3) {
    p[0] = uint8_t(b);
    p[1] = uint8_t(g);
    p[2] = uint8_t(r);
    p[3] = uint8_t(extra);
  } else if (fmt == 4) {
    // The red and blue fields keep 5 bits of a 64-value domain, so each of their values appears
    // twice.
    uint16_t x = uint16_t(((r & 31) << 11) | ((g & 63) << 5) | (b & 31));
    std::memcpy(p, &x, 2);
  } else {
    // Only bit 0 of extra reaches bit 15, which the operators must leave as it was.
    uint16_t x = uint16_t(((extra & 1) << 15) | ((r & 31) << 10) | ((g & 31) << 5) | (b & 31));
    std::memcpy(p, &x, 2);
  }
}

// Two uppercase hex digits and a space per byte, in memory order, for the failure messages.
std::string hex(const uint8_t* p, int n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
    s += ' ';
  }
  return s;
}

// A byte-format destination gives 256 × 256 channel pairs per operator. After three mismatches the
// loops for that operator stop, to keep the output short.
TEST(PelOps, CombineOperatorsMatchTheModelOverEveryChannelPair) {
  for (const CombineOp& op : combineOps()) {
    int failures = 0;
    const int nd = domain(op.dst), ns = domain(op.src);
    for (int dv = 0; dv < nd && failures < 3; ++dv)
      for (int sv = 0; sv < ns && failures < 3; ++sv) {
        uint8_t d[4], s[4], want[4];
        // Varying extra with dv ^ sv sets the destination's byte 3 or bit 15 both ways across the
        // sweep.
        makePixel(op.dst, dv, dv ^ sv, d);
        makePixel(op.src, sv, ~sv, s);
        std::memcpy(want, d, 4);
        // The model updates a copy of the destination, so want and d start from the same bytes.
        model::opCombine(op.mode, op.dst, want, op.src, s);
        uint8_t before[4];
        std::memcpy(before, d, 4);
        op.fn(d, s);
        // All four bytes are compared, so a write to byte 3 of a 4-byte destination is caught.
        if (std::memcmp(d, want, 4) != 0) {
          ++failures;
          ADD_FAILURE() << op.name << " dst " << hex(before, 4) << "src " << hex(s, 4) << "got " << hex(d, 4)
                        << "want " << hex(want, 4);
        }
      }
  }
}

// Alpha values: the ends, the middle, and a spread between.
std::vector<int> alphaSweep() {
  // Covers 0 and 256 (pure destination and pure source), 255 (the top of the mask range) and both
  // sides of 128.
  std::vector<int> as = {0, 1, 2, 7, 8, 127, 128, 129, 200, 254, 255, 256};
  // Adds 3, 20, …, 241: fifteen more values, 27 in all.
  for (int a = 3; a < 256; a += 17) as.push_back(a);
  return as;
}

TEST(PelOps, AlphaOperatorsMatchTheModel) {
  const std::vector<int> as = alphaSweep();
  for (const AlphaOp& op : alphaOps()) {
    int failures = 0;
    for (int a : as)
      for (int dv = 0; dv < domain(op.dst) && failures < 3; ++dv)
        for (int sv = 0; sv < domain(op.src) && failures < 3; ++sv) {
          uint8_t d[4], s[4], want[4];
          makePixel(op.dst, dv, dv + sv, d);
          makePixel(op.src, sv, sv, s);
          std::memcpy(want, d, 4);
          // Round::Split corresponds to RoundSplit, the default rounding of draw::alpha that every
          // named alpha operator uses.
          model::opAlpha(op.dst, want, op.src, s, a, model::Round::Split);
          op.fn(d, s, a);
          if (std::memcmp(d, want, 4) != 0) {
            ++failures;
            ADD_FAILURE() << op.name << " a " << a << " src " << hex(s, 4) << "got " << hex(d, 4) << "want "
                          << hex(want, 4);
          }
        }
  }
}

TEST(PelOps, PremultipliedOperatorsMatchTheModel) {
  const std::vector<int> as = alphaSweep();
  for (const AlphaOp& op : premulOps()) {
    int failures = 0;
    for (int a : as)
      for (int dv = 0; dv < domain(op.dst) && failures < 3; ++dv)
        for (int sv = 0; sv < domain(op.src) && failures < 3; ++sv) {
          uint8_t d[4], s[4], want[4];
          makePixel(op.dst, dv, dv + sv, d);
          makePixel(op.src, sv, sv, s);
          std::memcpy(want, d, 4);
          // Unlike the alpha test, the model is called without a rounding argument; premul has a
          // single formula.
          model::opPremul(op.dst, want, op.src, s, a);
          op.fn(d, s, a);
          if (std::memcmp(d, want, 4) != 0) {
            ++failures;
            ADD_FAILURE() << op.name << " a " << a << " src " << hex(s, 4) << "got " << hex(d, 4) << "want "
                          << hex(want, 4);
          }
        }
  }
}

// Conversions over all 16-bit values and every byte in each channel position.
TEST(PelOps, ConversionsOverTheirWholeDomains) {
  // Every 16-bit value. The alpha byte and bit 15 paths are each checked against explicit formulas
  // rather than the model.
  for (uint32_t v = 0; v < 0x10000; ++v) {
    const uint16_t p = uint16_t(v);
    // 0x8000 and 0 show that bit 15 is kept both ways. 0x7FFF shows that the old colour bits are
    // fully replaced.
    for (uint16_t old : {uint16_t(0), uint16_t(0x8000), uint16_t(0x7FFF)}) {
      uint16_t d = old;
      pelConv_X1R5G5B5_R5G6B5(&d, &p);
      // The new green is the top five of the six green bits, (v >> 6) & 31. Red moves down from
      // bit 11 to bit 10.
      ASSERT_EQ(d, (old & 0x8000) | ((v >> 11) << 10) | (((v >> 6) & 31) << 5) | (v & 31)) << v;
    }
    uint16_t d16 = 0;
    pelConv_R5G6B5_X1R5G5B5(&d16, &p);
    // The 5-bit green moves to bits 6 to 10, leaving bit 5 clear. The mask on red drops bit 15.
    ASSERT_EQ(d16, (((v >> 10) & 31) << 11) | (((v >> 5) & 31) << 6) | (v & 31)) << v;
    uint8_t c[4] = {1, 2, 3, 4};
    pelConv_R8G8B8_R5G6B5(c, &p);
    ASSERT_EQ(c[0], (v & 31) << 3);
    ASSERT_EQ(c[1], ((v >> 5) & 63) << 2);
    ASSERT_EQ(c[2], (v >> 11) << 3);
    ASSERT_EQ(c[3], 4);
    pelConv_A8R8G8B8_X1R5G5B5(c, &p);
    ASSERT_EQ(c[0], (v & 31) << 3);
    ASSERT_EQ(c[1], ((v >> 5) & 31) << 3);
    ASSERT_EQ(c[2], ((v >> 10) & 31) << 3);
    ASSERT_EQ(c[3], 255);
  }
  for (int x = 0; x < 256; ++x) {
    // Byte 3 runs through every alpha for the A1R5G5B5_A8R8G8B8 check. x * 7 wraps in the byte,
    // spreading red.
    const uint8_t c[4] = {uint8_t(x), uint8_t(255 - x), uint8_t(x * 7), uint8_t(x)};
    const uint32_t b = c[0], g = c[1], r = c[2];
    uint16_t d = 0x8000;
    ASSERT_EQ(*pelConv_R5G6B5_R8G8B8(&d, c), ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    d = 0x8000;
    ASSERT_EQ(*pelConv_X1R5G5B5_R8G8B8(&d, c), 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    d = 0;
    ASSERT_EQ(*pelConvOpaque_A1R5G5B5_R8G8B8(&d, c), 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    ASSERT_EQ(*pelConvOpaque_A1R5G5B5_X8R8G8B8(&d, c), 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    ASSERT_EQ(*pelConv_A1R5G5B5_A8R8G8B8(&d, c), ((x >= 128) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    // Byte 3 of the destination is 0x77 and must survive the 3-byte copy.
    uint8_t out[4] = {9, 9, 9, 0x77};
    pelConv_R8G8B8_R8G8B8(out, c);
    ASSERT_EQ(std::memcmp(out, c, 3), 0);
    ASSERT_EQ(out[3], 0x77);
  }
}

uint16_t px16(uint16_t v) { return v; }

// The worked numbers given with the operators' definitions.
TEST(PelOps, GoldenNumbers) {
  const uint8_t c563412[3] = {0x56, 0x34, 0x12};  // B, G, R
  uint16_t d = 0;
  // R 0x12 >> 3 = 2 → 0x1000; G 0x34 >> 2 = 13 → 0x1A0; B 0x56 >> 3 = 10 → 0xA; total 0x11AA.
  EXPECT_EQ(*pelConv_R5G6B5_R8G8B8(&d, c563412), 0x11AA);
  d = 0;
  // Green 0x34 >> 3 = 6 → 0xC0, and red 2 << 10 = 0x800, giving 0x08CA. With bit 15 already set,
  // the result is 0x88CA.
  EXPECT_EQ(*pelConv_X1R5G5B5_R8G8B8(&d, c563412), 0x08CA);
  d = 0x8000;
  EXPECT_EQ(*pelConv_X1R5G5B5_R8G8B8(&d, c563412), 0x88CA);
  d = 0;
  EXPECT_EQ(*pelConvOpaque_A1R5G5B5_R8G8B8(&d, c563412), 0x88CA);
  struct {
    uint16_t src, old, want;
  } x1From565[] = {{0xFFFF, 0, 0x7FFF}, {0x07E0, 0, 0x03E0}, {0x0020, 0x8000, 0x8000}, {0x0020, 0, 0}};
  for (auto& t : x1From565) {
    d = t.old;
    EXPECT_EQ(*pelConv_X1R5G5B5_R5G6B5(&d, &t.src), t.want);
  }
  const uint8_t white127[4] = {255, 255, 255, 127}, white128[4] = {255, 255, 255, 128};
  // 127 >> 7 = 0 clears bit 15; 128 >> 7 = 1 sets it.
  EXPECT_EQ(*pelConv_A1R5G5B5_A8R8G8B8(&d, white127), 0x7FFF);
  EXPECT_EQ(*pelConv_A1R5G5B5_A8R8G8B8(&d, white128), 0xFFFF);
  const clrCTy key{0x56, 0x34, 0x12, 0};
  EXPECT_EQ(*pelKeyConv_A1R5G5B5(&d, &key), 0x88CA);

  // Combine formulas on one channel.
  struct {
    // Worked rows: Multiply gives 65025 >> 8 = 254. Multiply2x gives 40000 >> 7 = 312, clamped to
    // 255, and 10000 >> 7 = 78. AddSigned2x of 96 and 96 gives 192 × 2 - 256 = 128. Screen of 128
    // and 128 gives 128 + (128 × 128 >> 8) = 192.
    uint32_t mode;
    int d, s, want;
  } formulas[] = {{M_Add, 200, 100, 255},      {M_Multiply, 255, 255, 254},   {M_Multiply2x, 200, 200, 255},
                  {M_Multiply2x, 100, 100, 78}, {M_Multiply4x, 64, 64, 64},   {M_AddSigned2x, 64, 64, 0},
                  {M_AddSigned2x, 128, 128, 255}, {M_AddSigned2x, 96, 96, 128}, {M_Subtract, 100, 200, 0},
                  {M_Subtract, 200, 100, 100}, {M_Screen, 128, 128, 192},     {M_Screen, 77, 0, 77},
                  {M_Screen, 0, 77, 77}};
  for (auto& f : formulas) {
    uint8_t dp[3] = {uint8_t(f.d), uint8_t(f.d), uint8_t(f.d)}, sp[3] = {uint8_t(f.s), uint8_t(f.s), uint8_t(f.s)};
    for (const CombineOp& op : combineOps())
      if (op.mode == f.mode && op.dst == F_R8G8B8 && op.src == F_R8G8B8) {
        op.fn(dp, sp);
        EXPECT_EQ(dp[0], f.want) << op.name << " " << f.d << " " << f.s;
      }
    EXPECT_EQ(model::combine(f.mode, f.d, f.s), f.want);
  }
  // AddSigned per channel: B, G, R = 10, 100, 200 on both sides.
  uint8_t as[3] = {10, 100, 200};
  uint8_t ad[3] = {10, 100, 200};
  // Each channel is d + s - 128: 20 - 128 clamps to 0, 200 - 128 = 72, and 400 - 128 clamps to
  // 255.
  pelAddSigned_R8G8B8_R8G8B8(ad, as);
  EXPECT_EQ(ad[0], 0);
  EXPECT_EQ(ad[1], 72);
  EXPECT_EQ(ad[2], 255);
  // R5G6B5 white times white.
  uint16_t w1 = 0xFFFF;
  const uint16_t w2 = 0xFFFF;
  // 248 × 248 >> 8 = 240 → 30 and 252 × 252 >> 8 = 248 → 62, which pack to 0xF7DE.
  pelMultiply_R5G6B5_R5G6B5(&w1, &w2);
  EXPECT_EQ(w1, 0xF7DE);
  // Adding black leaves an A1R5G5B5 pixel alone; bit 15 and fields add as 8-bit channels.
  uint16_t a1 = 0x83E0;
  const uint16_t black = 0;
  pelAdd_A1R5G5B5_A1R5G5B5(&a1, &black);
  EXPECT_EQ(a1, 0x83E0);
  // Fields 10, 20 and 5 widen to 80, 160 and 40. Adding 8 gives 88, 168 and 48, which narrow to
  // 11, 21 and 6. With bit 15 kept, that packs to 0xAEA6.
  uint16_t x1 = 0xAA85;
  const uint8_t grey8[3] = {8, 8, 8};
  pelAdd_X1R5G5B5_R8G8B8(&x1, grey8);
  EXPECT_EQ(x1, 0xAEA6);
  d = 0;
  pelAdd_R5G6B5_R8G8B8(&d, c563412);
  EXPECT_EQ(d, 0x11AA);

  // Alpha.
  uint8_t b3[3] = {200, 200, 200};
  const uint16_t zero = 0;
  pelAlpha_R8G8B8_R5G6B5(b3, &zero, 0);
  EXPECT_EQ(b3[0], 200);
  uint16_t x1r = 0x7C00;  // red 31
  // The raw red field is blended: 31 × 128 >> 8 = 15, stored at bit 10 as 0x3C00.
  pelAlpha_X1R5G5B5_X1R5G5B5(&x1r, &zero, 128);
  EXPECT_EQ(x1r, 0x3C00);
  d = 0;
  pelAlpha_R5G6B5_R8G8B8(&d, c563412, 256);
  EXPECT_EQ(d, 0x11AA);
  const uint8_t dark[3] = {7, 7, 7};
  d = 0;
  pelAlpha_R5G6B5_R8G8B8(&d, dark, 256);
  // At a = 256 the result is the source narrowed: 7 >> 3 = 0 for red and blue, but 7 >> 2 = 1 for
  // green.
  EXPECT_EQ(d & 0xF81F, 0);  // the 5-bit fields; 7 >> 2 still reaches the 6-bit green
  const uint16_t green555 = 0x03E0, green565 = 0x07E0;
  d = 0;
  pelAlpha_R5G6B5_X1R5G5B5(&d, &green555, 256);
  // 5-bit green 31 widens to 248; 248 >> 2 = 62 in the 6-bit field.
  EXPECT_EQ((d >> 5) & 63, 62);
  d = 0;
  pelAlpha_X1R5G5B5_R5G6B5(&d, &green565, 256);
  // 6-bit green 63 widens to 252; 252 >> 3 = 31.
  EXPECT_EQ((d >> 5) & 31, 31);
  uint8_t m0[3] = {0, 0, 0};
  const uint16_t white565 = 0xFFFF;
  const uint8_t white8[3] = {255, 255, 255};
  pelAlpha_R8G8B8_R5G6B5(m0, &white565, 255);
  EXPECT_EQ(m0[0], 247);  // 248 * 255 >> 8
  uint16_t a1keep = 0x8000;
  pelAlpha_A1R5G5B5_R8G8B8(&a1keep, white8, 255);
  // A1R5G5B5 keeps bit 15 through the raw-field blend, even at full-strength white.
  EXPECT_EQ(a1keep & 0x8000, 0x8000);

  // Premultiplied.
  uint8_t p8[3] = {200, 200, 200};
  const uint8_t s100[3] = {100, 100, 100};
  // 200 × 128 >> 8 = 100, plus the premultiplied 100, gives 200.
  pelPremul_R8G8B8_R8G8B8(p8, s100, 128);
  EXPECT_EQ(p8[0], 200);
  uint8_t p255[3] = {255, 255, 255};
  // 255 × 256 >> 8 = 255, plus 255, clamps to 255.
  pelPremul_R8G8B8_R8G8B8(p255, white8, 0);
  EXPECT_EQ(p255[1], 255);
  uint8_t p4[4] = {1, 2, 3, 0x5A};
  // At a = 256 the destination term is 0, so each channel becomes the source's 100. Byte 3 is not
  // touched.
  pelPremul_R8G8B8_R8G8B8(p4, s100, 256);
  EXPECT_EQ(p4[0], 100);
  EXPECT_EQ(p4[3], 0x5A);
  (void)px16;
}

// Each alias stores its alpha and key as given, for the 24-, 16- and 32-bit key layouts.
TEST(PelOps, AlphaKeyPackCopiesBoth) {
  AlphaKeyPack24 p24(128, Key24{1, 2, 3});
  EXPECT_EQ(p24.alpha, 128);
  EXPECT_EQ(p24.key.r, 3);
  AlphaKeyPack16 p16(256, 0xF81F);
  EXPECT_EQ(p16.key, 0xF81F);
  AlphaKeyPack32 p32(0, 0xFF00FF00u);
  EXPECT_EQ(p32.key, 0xFF00FF00u);
}

}  // namespace
