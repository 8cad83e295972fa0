// Per-pixel operators of alpha-run drawing: one visible source pixel (a colour
// entry in the image's colour-data format, and for translucent pixels its
// alpha byte) combined into one destination pixel.
//
// Weights run from 0 to 255 and the destination keeps 255 - alpha; products
// are divided by 256, so a channel taken at full weight comes out one lower.
// In premultiplied storage the alpha byte w is the destination's weight
// (255 - alpha) and translucent colours hold channel * alpha >> 8.
//
// Onto 8-bit-channel destinations (R8G8B8, X8R8G8B8, A8R8G8B8) everything is
// computed on 8-bit channels, 16-bit colours widened by shifting (31 -> 248).
// Onto 16-bit destinations the Blend families work on raw fields at the
// destination's widths, the Add families (and the copies that divide a
// premultiplied colour back) on widened channels packed back by dropping
// low bits.
//
// Each named operator (pelBlend_R5G6B5_R5G6B5 and so on) is a wrapper over the
// templates below, and the drawing policies (AlphaPolicy) instantiate the same
// templates, so the named operators and the kernels share their arithmetic.
#pragma once

#include <cstdint>

#include "engine/draw/pel_ops.h"

namespace draw::aop {

// ---- Colour-data formats ----

template <uint32_t F>
struct Data;
template <>
struct Data<pel_FMT_R8G8B8> {
  static constexpr int size = 3;
  using Cls = ClsR8G8B8;
};
template <>
struct Data<pel_FMT_X8R8G8B8> {
  static constexpr int size = 4;
  using Cls = ClsR8G8B8;  // the fourth byte never reaches a destination
};
template <>
struct Data<pel_FMT_R5G6B5> {
  static constexpr int size = 2;
  using Cls = ClsR5G6B5;
};
template <>
struct Data<pel_FMT_X1R5G5B5> {
  static constexpr int size = 2;
  using Cls = ClsX1R5G5B5;
};

// ---- Destination formats ----

enum class Byte3 { None, X, A };

template <uint32_t F>
struct Dst;
template <>
struct Dst<pel_FMT_R8G8B8> {
  static constexpr int size = 3;
  static constexpr bool k16 = false;
  static constexpr Byte3 byte3 = Byte3::None;
};
template <>
struct Dst<pel_FMT_X8R8G8B8> {
  static constexpr int size = 4;
  static constexpr bool k16 = false;
  static constexpr Byte3 byte3 = Byte3::X;
};
template <>
struct Dst<pel_FMT_A8R8G8B8> {
  static constexpr int size = 4;
  static constexpr bool k16 = false;
  static constexpr Byte3 byte3 = Byte3::A;
};
template <>
struct Dst<pel_FMT_R5G6B5> {
  static constexpr int size = 2;
  static constexpr bool k16 = true;
  static constexpr bool alphaBit = false;
  using Cls = ClsR5G6B5;
};
template <>
struct Dst<pel_FMT_X1R5G5B5> {
  static constexpr int size = 2;
  static constexpr bool k16 = true;
  static constexpr bool alphaBit = false;
  using Cls = ClsX1R5G5B5;
};
template <>
struct Dst<pel_FMT_A1R5G5B5> {
  static constexpr int size = 2;
  static constexpr bool k16 = true;
  static constexpr bool alphaBit = true;
  using Cls = ClsX1R5G5B5;
};

// ---- Shared pieces ----

// The weight a constant alpha leaves the destination; 0 from 255 up, so that
// g = 256 (opacity 1.0) gives the source itself instead of a weight of -1.
inline int32_t keepOf(int32_t g) { return g >= 255 ? 0 : 255 - g; }

// A premultiplied channel divided back by alpha = 255 - w; low 8 bits. Alpha
// 0 (never encoded, possible in read data) gives 0 instead of a division.
inline int32_t divBack(int32_t c, int32_t w) {
  const int32_t alpha = 255 - w;
  return alpha == 0 ? 0 : ((c << 8) / alpha) & 0xFF;
}
inline Rgb divBack(Rgb c, int32_t w) { return {divBack(c.r, w), divBack(c.g, w), divBack(c.b, w)}; }

template <uint32_t F>
inline Rgb widen(const uint8_t* c) {
  return Data<F>::Cls::unpack(c);
}

// ---- 8-bit-channel destinations: bytes 0-2 ----

inline void put8(uint8_t* d, Rgb s) { ClsR8G8B8::pack(d, s); }

// (s * a + d * (255 - a)) >> 8
inline void blend8(uint8_t* d, Rgb s, int32_t a) {
  const int32_t k = 255 - a;
  d[0] = uint8_t((s.b * a + d[0] * k) >> 8);
  d[1] = uint8_t((s.g * a + d[1] * k) >> 8);
  d[2] = uint8_t((s.r * a + d[2] * k) >> 8);
}
// min(255, d + s)
inline void add8(uint8_t* d, Rgb s) {
  d[0] = uint8_t(clampHi(d[0] + s.b));
  d[1] = uint8_t(clampHi(d[1] + s.g));
  d[2] = uint8_t(clampHi(d[2] + s.r));
}
// (s * g + d * (255 - g)) >> 8; the source itself from g = 256 on.
inline void blendConst8(uint8_t* d, Rgb s, int32_t g) {
  const int32_t k = keepOf(g), gg = g > 256 ? 256 : g;
  d[0] = uint8_t((s.b * gg + d[0] * k) >> 8);
  d[1] = uint8_t((s.g * gg + d[1] * k) >> 8);
  d[2] = uint8_t((s.r * gg + d[2] * k) >> 8);
}
// ((d * w) >> 8) + s, low 8 bits.
inline void blendPm8(uint8_t* d, Rgb s, int32_t w) {
  d[0] = uint8_t(((d[0] * w) >> 8) + s.b);
  d[1] = uint8_t(((d[1] * w) >> 8) + s.g);
  d[2] = uint8_t(((d[2] * w) >> 8) + s.r);
}
// t = ((255 - w) * g) >> 8, u = 255 - t: d = (s * g + d * u) >> 8, low 8 bits. Returns t.
inline int32_t blendAlphaPm8(uint8_t* d, Rgb s, int32_t w, int32_t g) {
  const int32_t t = ((255 - w) * g) >> 8, u = 255 - t;
  d[0] = uint8_t((s.b * g + d[0] * u) >> 8);
  d[1] = uint8_t((s.g * g + d[1] * u) >> 8);
  d[2] = uint8_t((s.r * g + d[2] * u) >> 8);
  return t;
}

// Byte 3 of an A8R8G8B8 destination under a weight: ((Ad * (255 - a)) >> 8) + a.
inline void alphaOver(uint8_t* d, int32_t a) { d[3] = uint8_t(((d[3] * (255 - a)) >> 8) + a); }
inline void alphaAdd(uint8_t* d, int32_t a) { d[3] = uint8_t(clampHi(d[3] + a)); }

// ---- 16-bit destinations ----

// The colour as a value in the destination's field layout (bit 15 not
// meaningful): stored 16-bit colours move their green, 8-bit ones are packed.
template <uint32_t DF, uint32_t SF>
inline uint32_t toDst16(const uint8_t* c) {
  if constexpr (SF == pel_FMT_R5G6B5 || SF == pel_FMT_X1R5G5B5) {
    const uint32_t p = ld16(c);
    constexpr bool d565 = DF == pel_FMT_R5G6B5, s565 = SF == pel_FMT_R5G6B5;
    if constexpr (d565 == s565)
      return p;
    else if constexpr (d565)
      return ((p & 0x7FE0) << 1) | (p & 0x1F);
    else
      return ((p >> 1) & 0x7FE0) | (p & 0x1F);
  } else {
    if constexpr (DF == pel_FMT_R5G6B5)
      return (uint32_t(c[2] >> 3) << 11) | (uint32_t(c[1] >> 2) << 5) | uint32_t(c[0] >> 3);
    else
      return (uint32_t(c[2] >> 3) << 10) | (uint32_t(c[1] >> 3) << 5) | uint32_t(c[0] >> 3);
  }
}

// Field layout of a destination.
template <uint32_t DF>
struct Fields {
  static constexpr bool k565 = DF == pel_FMT_R5G6B5;
  static constexpr uint32_t rPos = k565 ? 11 : 10, gPos = 5;
  static constexpr uint32_t rm = 31, gm = k565 ? 63 : 31, bm = 31;
  static constexpr uint32_t colour = k565 ? 0xFFFF : 0x7FFF;
};

// Applies f(d, s) to the three fields of the destination value v and the
// source value sv (both in the destination's layout); each result keeps its
// field's bits. Bit 15 of a 5-5-5 destination comes back as 0.
template <uint32_t DF, class F>
inline uint32_t perField(uint32_t v, uint32_t sv, F f) {
  using L = Fields<DF>;
  const uint32_t r = uint32_t(f(int32_t(v >> L::rPos & L::rm), int32_t(sv >> L::rPos & L::rm))) & L::rm;
  const uint32_t g = uint32_t(f(int32_t(v >> L::gPos & L::gm), int32_t(sv >> L::gPos & L::gm))) & L::gm;
  const uint32_t b = uint32_t(f(int32_t(v & L::bm), int32_t(sv & L::bm))) & L::bm;
  return (r << L::rPos) | (g << L::gPos) | b;
}

// Stores the colour bits of a 16-bit result with bit 15 by the rule of the
// destination: R5G6B5 has none, X1R5G5B5 keeps it, A1R5G5B5 takes `bit`
// (or keeps it when bit < 0).
template <uint32_t DF>
inline void store16(uint8_t* d, uint32_t colour, int32_t bit) {
  if constexpr (DF == pel_FMT_R5G6B5) {
    st16(d, uint16_t(colour));
  } else {
    uint32_t top = ld16(d) & 0x8000;
    if (DF == pel_FMT_A1R5G5B5 && bit >= 0) top = bit ? 0x8000 : 0;
    st16(d, uint16_t(top | (colour & 0x7FFF)));
  }
}

// 8-bit channels packed into the destination's fields (5-5-5 bit 15 as 0).
template <uint32_t DF>
inline uint32_t pack16(Rgb c) {
  using L = Fields<DF>;
  constexpr int gShift = L::k565 ? 2 : 3;
  return (uint32_t(c.r >> 3 & 31) << L::rPos) | (uint32_t(c.g >> gShift & int32_t(L::gm)) << L::gPos) |
         uint32_t(c.b >> 3 & 31);
}

// The destination widened to 8-bit channels (5-5-5 green, too, by << 3).
template <uint32_t DF>
inline Rgb widenDst(const uint8_t* d) {
  return Dst<DF>::Cls::unpack(d);
}

// (a * s + (255 - a) * d) >> 8 per field.
template <uint32_t DF>
inline uint32_t blendFields(uint32_t v, uint32_t sv, int32_t a) {
  const int32_t k = 255 - a;
  return perField<DF>(v, sv, [a, k](int32_t d, int32_t s) { return (a * s + k * d) >> 8; });
}

// ---- Word-at-a-time forms for the kernels' run loops ----
// Weights there are known to lie in range (alpha bytes, and a constant alpha
// the kernel has clamped to 0..256), so that two or three channels can share
// one multiplication without a carry crossing into the next channel.

// A colour entry as 0x00RRGGBB, 16-bit colours widened by shifting.
template <uint32_t F>
inline uint32_t word8(const uint8_t* c) {
  if constexpr (F == pel_FMT_X8R8G8B8) {
    return ld32(c) & 0xFFFFFF;
  } else if constexpr (F == pel_FMT_R8G8B8) {
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
  } else if constexpr (F == pel_FMT_R5G6B5) {
    const uint32_t v = ld16(c);
    return (v & 0xF800) << 8 | (v & 0x07E0) << 5 | (v & 0x001F) << 3;
  } else {
    const uint32_t v = ld16(c);
    return (v & 0x7C00) << 9 | (v & 0x03E0) << 6 | (v & 0x001F) << 3;
  }
}

// (s * a + d * k) >> 8 on each channel of two 0x00RRGGBB words; exact for
// a + k <= 256, where no channel's sum reaches 2^16.
inline uint32_t mixWord(uint32_t d, uint32_t s, uint32_t a, uint32_t k) {
  const uint32_t rb = (((s & 0xFF00FF) * a + (d & 0xFF00FF) * k) >> 8) & 0xFF00FF;
  const uint32_t g = (((s & 0x00FF00) * a + (d & 0x00FF00) * k) >> 8) & 0x00FF00;
  return rb | g;
}

// The three fields of a value in a 16-bit layout, each in a lane of its own:
// three copies of the value 16 bits apart, blue kept from the first, green
// from the second, red from the third. Field products by weights up to 256
// stay inside their lanes (below bit 21, 43 and 64).
template <uint32_t DF>
inline uint64_t spreadFields(uint32_t v) {
  using L = Fields<DF>;
  constexpr uint64_t mask = uint64_t(L::bm) | uint64_t(L::gm << L::gPos) << 16 | uint64_t(L::rm << L::rPos) << 32;
  return (uint64_t(v & 0xFFFF) * 0x100010001ull) & mask;
}
// (s * a + d * k) >> 8 per field of two values in the destination's layout
// (bit 15 of the result 0); exact for a + k <= 256.
template <uint32_t DF>
inline uint32_t mixFields(uint32_t v, uint32_t sv, uint32_t a, uint32_t k) {
  using L = Fields<DF>;
  const uint64_t x = spreadFields<DF>(sv) * a + spreadFields<DF>(v) * k;
  return uint32_t(x >> 8 & L::bm) | uint32_t(x >> 24 & (L::gm << L::gPos)) | uint32_t(x >> 40 & (L::rm << L::rPos));
}

// ---- Families onto 16-bit destinations, by destination and colour format ----

template <uint32_t DF, uint32_t SF>
inline void blend16(uint8_t* d, const uint8_t* c, int32_t a) {
  store16<DF>(d, blendFields<DF>(ld16(d), toDst16<DF, SF>(c), a), a >= 128);
}
template <uint32_t DF, uint32_t SF>
inline void blendPm16(uint8_t* d, const uint8_t* c, int32_t w) {
  const uint32_t v = perField<DF>(ld16(d), toDst16<DF, SF>(c), [w](int32_t dd, int32_t s) { return ((dd * w) >> 8) + s; });
  store16<DF>(d, v, 255 - w >= 128);
}
// The source itself from g = 256 on; bit 15 kept.
template <uint32_t DF, uint32_t SF>
inline void blendConst16(uint8_t* d, const uint8_t* c, int32_t g) {
  const int32_t k = keepOf(g), gg = g > 256 ? 256 : g;
  const uint32_t v =
      perField<DF>(ld16(d), toDst16<DF, SF>(c), [k, gg](int32_t dd, int32_t s) { return (k * dd + gg * s) >> 8; });
  store16<DF>(d, v, -1);
}
template <uint32_t DF, uint32_t SF>
inline void blendAlpha16(uint8_t* d, const uint8_t* c, int32_t a, int32_t g) {
  const int32_t k = (a * g) >> 8;
  store16<DF>(d, blendFields<DF>(ld16(d), toDst16<DF, SF>(c), k), k >= 128);
}
template <uint32_t DF, uint32_t SF>
inline void blendAlphaPm16(uint8_t* d, const uint8_t* c, int32_t w, int32_t g) {
  const int32_t t = ((255 - w) * g) >> 8, u = 255 - t;
  const uint32_t v =
      perField<DF>(ld16(d), toDst16<DF, SF>(c), [u, g](int32_t dd, int32_t s) { return (u * dd + g * s) >> 8; });
  store16<DF>(d, v, t >= 128);
}
// Per channel min(255, D8 + C8); A1R5G5B5's bit becomes 1 when `raise`, else stays.
template <uint32_t DF>
inline void add16(uint8_t* d, Rgb s, bool raise) {
  const Rgb dc = widenDst<DF>(d);
  const uint32_t v = pack16<DF>({clampHi(dc.r + s.r), clampHi(dc.g + s.g), clampHi(dc.b + s.b)});
  store16<DF>(d, v, raise ? 1 : -1);
}
// The premultiplied colour divided back and packed.
template <uint32_t DF, uint32_t SF>
inline void copyPm16(uint8_t* d, const uint8_t* c, int32_t w) {
  store16<DF>(d, pack16<DF>(divBack(widen<SF>(c), w)), 255 - w >= 128);
}
// The colour converted; A1R5G5B5's bit by `bit` (-1 keeps it).
template <uint32_t DF, uint32_t SF>
inline void copy16(uint8_t* d, const uint8_t* c, int32_t bit) {
  store16<DF>(d, toDst16<DF, SF>(c), bit);
}

}  // namespace draw::aop

// ---- Named operators ----
// 8-bit-channel destinations: the token R8G8B8 touches bytes 0-2 only and
// serves the 3- and 4-byte formats; A8R8G8B8 also updates byte 3. Source
// tokens R8G8B8 (3- and 4-byte entries alike), X8R8G8B8, R5G6B5, X1R5G5B5.

#define VR_AOP_S8(S) const uint8_t*
#define VR_AOP_S_R8G8B8 const uint8_t*
#define VR_AOP_S_X8R8G8B8 const uint8_t*
#define VR_AOP_S_R5G6B5 const uint16_t*
#define VR_AOP_S_X1R5G5B5 const uint16_t*
#define VR_AOP_F_R8G8B8 pel_FMT_R8G8B8
#define VR_AOP_F_X8R8G8B8 pel_FMT_X8R8G8B8
#define VR_AOP_F_R5G6B5 pel_FMT_R5G6B5
#define VR_AOP_F_X1R5G5B5 pel_FMT_X1R5G5B5
#define VR_AOP_F_A1R5G5B5 pel_FMT_A1R5G5B5

// Add (opaque pixels of opAdd, 4-byte colours).
inline void pelAdd_R8G8B8_X8R8G8B8(uint8_t* d, const uint8_t* s) { draw::aop::add8(d, draw::ClsR8G8B8::unpack(s)); }

#define VR_AOP_8(S)                                                                                           \
  inline void pelAddA_R8G8B8_##S(uint8_t* d, VR_AOP_S_##S s, uint8_t) {                                        \
    draw::aop::add8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)));                                        \
  }                                                                                                            \
  inline void pelAddA_A8R8G8B8_##S(uint8_t* d, VR_AOP_S_##S s, uint8_t a) {                                    \
    draw::aop::add8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)));                                        \
    draw::aop::alphaAdd(d, a);                                                                                 \
  }                                                                                                            \
  inline void pelBlendConst_R8G8B8_##S(const int32_t& g, uint8_t* d, VR_AOP_S_##S s) {                        \
    draw::aop::blendConst8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), g);                              \
  }                                                                                                            \
  inline void pelBlend_A8R8G8B8_##S(uint8_t* d, VR_AOP_S_##S s, uint8_t a) {                                   \
    draw::aop::blend8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), a);                                   \
    draw::aop::alphaOver(d, a);                                                                                \
  }                                                                                                            \
  inline void pelBlendAlpha_R8G8B8_##S(const int32_t& g, uint8_t* d, VR_AOP_S_##S s, uint8_t a) {             \
    draw::aop::blend8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), (a * g) >> 8);                        \
  }                                                                                                            \
  inline void pelBlendAlpha_A8R8G8B8_##S(const int32_t& g, uint8_t* d, VR_AOP_S_##S s, uint8_t a) {           \
    const int32_t w = (a * g) >> 8;                                                                            \
    draw::aop::blend8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w);                                   \
    draw::aop::alphaOver(d, w);                                                                                \
  }                                                                                                            \
  inline void pelBlendAlphaPm_R8G8B8_##S(const int32_t& g, uint8_t* d, VR_AOP_S_##S s, uint8_t w) {           \
    draw::aop::blendAlphaPm8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w, g);                         \
  }                                                                                                            \
  inline void pelBlendAlphaPm_A8R8G8B8_##S(const int32_t& g, uint8_t* d, VR_AOP_S_##S s, uint8_t w) {         \
    const int32_t u = 255 - (((255 - w) * g) >> 8);                                                            \
    const int32_t t = draw::aop::blendAlphaPm8(d, draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w, g);       \
    d[3] = uint8_t(((d[3] * u) >> 8) + t);                                                                     \
  }                                                                                                            \
  inline void pelAddPm_R8G8B8_##S(uint8_t* d, VR_AOP_S_##S s, uint8_t w) {                                     \
    draw::aop::add8(d, draw::aop::divBack(draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w));                 \
  }                                                                                                            \
  inline void pelAddPm_A8R8G8B8_##S(uint8_t* d, VR_AOP_S_##S s, uint8_t w) {                                   \
    draw::aop::add8(d, draw::aop::divBack(draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w));                 \
    draw::aop::alphaAdd(d, 255 - w);                                                                           \
  }
VR_AOP_8(X8R8G8B8)
VR_AOP_8(R8G8B8)
VR_AOP_8(R5G6B5)
VR_AOP_8(X1R5G5B5)
#undef VR_AOP_8

// 16-bit destinations.
#define VR_AOP_16(D, S)                                                                                            \
  inline void pelBlend_##D##_##S(uint16_t* d, VR_AOP_S_##S s, uint8_t a) {                                         \
    draw::aop::blend16<VR_AOP_F_##D, VR_AOP_F_##S>(draw::bytes(d), draw::bytes(s), a);                              \
  }                                                                                                                 \
  inline void pelBlendPm_##D##_##S(uint16_t* d, VR_AOP_S_##S s, uint8_t w) {                                       \
    draw::aop::blendPm16<VR_AOP_F_##D, VR_AOP_F_##S>(draw::bytes(d), draw::bytes(s), w);                            \
  }                                                                                                                 \
  inline void pelBlendConst_##D##_##S(const int32_t& g, uint16_t* d, VR_AOP_S_##S s) {                              \
    draw::aop::blendConst16<VR_AOP_F_##D, VR_AOP_F_##S>(draw::bytes(d), draw::bytes(s), g);                         \
  }                                                                                                                 \
  inline void pelBlendAlpha_##D##_##S(const int32_t& g, uint16_t* d, VR_AOP_S_##S s, uint8_t a) {                  \
    draw::aop::blendAlpha16<VR_AOP_F_##D, VR_AOP_F_##S>(draw::bytes(d), draw::bytes(s), a, g);                      \
  }                                                                                                                 \
  inline void pelBlendAlphaPm_##D##_##S(const int32_t& g, uint16_t* d, VR_AOP_S_##S s, uint8_t w) {                \
    draw::aop::blendAlphaPm16<VR_AOP_F_##D, VR_AOP_F_##S>(draw::bytes(d), draw::bytes(s), w, g);                    \
  }                                                                                                                 \
  inline void pelAddA_##D##_##S(uint16_t* d, VR_AOP_S_##S s, uint8_t a) {                                          \
    draw::aop::add16<VR_AOP_F_##D>(draw::bytes(d), draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), a >= 128);      \
  }                                                                                                                 \
  inline void pelAddPm_##D##_##S(uint16_t* d, VR_AOP_S_##S s, uint8_t w) {                                         \
    draw::aop::add16<VR_AOP_F_##D>(draw::bytes(d), draw::aop::divBack(draw::aop::widen<VR_AOP_F_##S>(draw::bytes(s)), w), \
                                   255 - w >= 128);                                                                 \
  }
#define VR_AOP_16_ROW(D)   \
  VR_AOP_16(D, X8R8G8B8)   \
  VR_AOP_16(D, R8G8B8)     \
  VR_AOP_16(D, R5G6B5)     \
  VR_AOP_16(D, X1R5G5B5)   \
  inline void pelAdd_##D##_X8R8G8B8(uint16_t* d, const uint8_t* s) {                              \
    draw::aop::add16<VR_AOP_F_##D>(draw::bytes(d), draw::ClsR8G8B8::unpack(s), false);           \
  }
VR_AOP_16_ROW(R5G6B5)
VR_AOP_16_ROW(X1R5G5B5)
VR_AOP_16_ROW(A1R5G5B5)
#undef VR_AOP_16_ROW
#undef VR_AOP_16

// Translucent pixels of a premultiplied opCopy onto X1R5G5B5: divided back,
// packed into the three fields; bit 15 kept.
inline void pelCopyPm_X1R5G5B5_R5G6B5(uint16_t* d, const uint16_t* s, uint8_t w) {
  draw::aop::copyPm16<pel_FMT_X1R5G5B5, pel_FMT_R5G6B5>(draw::bytes(d), draw::bytes(s), w);
}
inline void pelCopyPm_X1R5G5B5_X1R5G5B5(uint16_t* d, const uint16_t* s, uint8_t w) {
  draw::aop::copyPm16<pel_FMT_X1R5G5B5, pel_FMT_X1R5G5B5>(draw::bytes(d), draw::bytes(s), w);
}

#undef VR_AOP_S8
#undef VR_AOP_S_R8G8B8
#undef VR_AOP_S_X8R8G8B8
#undef VR_AOP_S_R5G6B5
#undef VR_AOP_S_X1R5G5B5
#undef VR_AOP_F_R8G8B8
#undef VR_AOP_F_X8R8G8B8
#undef VR_AOP_F_R5G6B5
#undef VR_AOP_F_X1R5G5B5
#undef VR_AOP_F_A1R5G5B5
