// Per-pixel operators shared by every drawing family (direct colour,
// alpha-run, RLE8): conversions, the eight combine modes, constant alpha and
// premultiplied blends.
//
// The operators work on classes of formats named by token: R8G8B8 (the 3- and
// 4-byte formats; only bytes 0-2 are read or written), R5G6B5, X1R5G5B5 and
// A1R5G5B5 (bit 15 of a 5-5-5 destination always keeps its value). 16-bit
// pixels widen to 8-bit channels by shifting alone (31 -> 248, no bits
// replicated) and narrow by dropping low bits.
//
// Every named operator is a thin wrapper over one template below; the kernels
// instantiate the same templates, so a named operator and a kernel's inline
// blend are the same arithmetic by construction. Pixels are accessed with
// memcpy, so pixel addresses need no alignment.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/image/pel.h"

namespace draw {

inline uint16_t ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void st16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void st32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline int32_t ldi32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 8-bit channel values (or raw field values, where a routine says so).
struct Rgb {
  int32_t r, g, b;
};

// ---- Format classes: widen to 8-bit channels, narrow back, field layout ----

struct ClsR8G8B8 {
  using Pel = uint8_t;
  static constexpr bool k16 = false;
  static Rgb unpack(const uint8_t* p) { return {p[2], p[1], p[0]}; }
  // Byte 3 of a 4-byte pixel is never written.
  static void pack(uint8_t* p, Rgb c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
  }
};

struct ClsR5G6B5 {
  using Pel = uint16_t;
  static constexpr bool k16 = true;
  static constexpr int rBits = 5, gBits = 6, bBits = 5;
  static constexpr int rPos = 11, gPos = 5, bPos = 0;
  static constexpr uint16_t keep = 0;  // bits outside the colour fields
  static Rgb unpack(const uint8_t* p) {
    const uint32_t v = ld16(p);
    return {int32_t((v >> 11) << 3), int32_t(((v >> 5) & 0x3F) << 2), int32_t((v & 0x1F) << 3)};
  }
  static void pack(uint8_t* p, Rgb c) {
    st16(p, uint16_t(((uint32_t(c.r) >> 3 & 0x1F) << 11) | ((uint32_t(c.g) >> 2 & 0x3F) << 5) |
                     (uint32_t(c.b) >> 3 & 0x1F)));
  }
};

struct ClsX1R5G5B5 {
  using Pel = uint16_t;
  static constexpr bool k16 = true;
  static constexpr int rBits = 5, gBits = 5, bBits = 5;
  static constexpr int rPos = 10, gPos = 5, bPos = 0;
  static constexpr uint16_t keep = 0x8000;
  static Rgb unpack(const uint8_t* p) {
    const uint32_t v = ld16(p);
    return {int32_t(((v >> 10) & 0x1F) << 3), int32_t(((v >> 5) & 0x1F) << 3), int32_t((v & 0x1F) << 3)};
  }
  // Bit 15 keeps the destination's value.
  static void pack(uint8_t* p, Rgb c) {
    st16(p, uint16_t((ld16(p) & 0x8000) | ((uint32_t(c.r) >> 3 & 0x1F) << 10) |
                     ((uint32_t(c.g) >> 3 & 0x1F) << 5) | (uint32_t(c.b) >> 3 & 0x1F)));
  }
};

// Stored through pelConv_A1R5G5B5_A8R8G8B8 with an alpha of 255 when bit 15
// was set and 0 when clear, which keeps bit 15: the same bits as X1R5G5B5.
struct ClsA1R5G5B5 : ClsX1R5G5B5 {};

// ---- The eight combine formulas, on 8-bit channel values ----

inline int32_t clampHi(int32_t v) { return v > 255 ? 255 : v; }
inline int32_t clamp8(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct FMultiply { static int32_t f(int32_t d, int32_t s) { return d * s >> 8; } };
struct FMultiply2x { static int32_t f(int32_t d, int32_t s) { return clampHi(d * s >> 7); } };
struct FMultiply4x { static int32_t f(int32_t d, int32_t s) { return clampHi(d * s >> 6); } };
struct FAdd { static int32_t f(int32_t d, int32_t s) { return clampHi(d + s); } };
struct FAddSigned { static int32_t f(int32_t d, int32_t s) { return clamp8(d + s - 128); } };
struct FAddSigned2x { static int32_t f(int32_t d, int32_t s) { return clamp8((d + s) * 2 - 256); } };
struct FSubtract { static int32_t f(int32_t d, int32_t s) { return d - s > 0 ? d - s : 0; } };
struct FScreen { static int32_t f(int32_t d, int32_t s) { return clampHi(d + ((256 - d) * s >> 8)); } };

// Unpack both, apply F per channel, pack by the destination's class.
template <class D, class S, class F>
inline void combine(uint8_t* d, const uint8_t* s) {
  const Rgb dc = D::unpack(d);
  const Rgb sc = S::unpack(s);
  D::pack(d, {F::f(dc.r, sc.r), F::f(dc.g, sc.g), F::f(dc.b, sc.b)});
}

// ---- The three alpha roundings ----

// (d * (256 - a) >> 8) + (s * a >> 8): each product shifted on its own.
struct RoundSplit {
  static int32_t f(int32_t d, int32_t s, int32_t a) { return (d * (256 - a) >> 8) + (s * a >> 8); }
};
// (s * a + d * (256 - a)) >> 8: the sum shifted once.
struct RoundOnce {
  static int32_t f(int32_t d, int32_t s, int32_t a) { return (s * a + d * (256 - a)) >> 8; }
};
// d + (((s - d) * a) >> 8), arithmetic shift: each result lies between d and s.
struct RoundDelta {
  static int32_t f(int32_t d, int32_t s, int32_t a) { return d + (((s - d) * a) >> 8); }
};

// Alpha onto a 3- or 4-byte destination: bytes 0-2 against the source's
// 8-bit channels; byte 3 untouched.
template <class S, class R>
inline void alpha8(uint8_t* d, const uint8_t* s, int32_t a) {
  const Rgb sc = S::unpack(s);
  d[0] = uint8_t(R::f(d[0], sc.b, a));
  d[1] = uint8_t(R::f(d[1], sc.g, a));
  d[2] = uint8_t(R::f(d[2], sc.r, a));
}

// Alpha onto a 16-bit destination, in the destination's raw field values: the
// source channel is narrowed to the field's width (an 8-bit channel >> 3 or
// >> 2; equal layouts give the field itself; 6-bit green onto 5 bits >> 1,
// 5-bit green onto 6 bits << 1). Bits outside the fields keep their value.
template <class D, class S, class R>
inline void alpha16(uint8_t* d, const uint8_t* s, int32_t a) {
  const uint32_t v = ld16(d);
  const Rgb sc = S::unpack(s);
  constexpr uint32_t rm = (1u << D::rBits) - 1, gm = (1u << D::gBits) - 1, bm = (1u << D::bBits) - 1;
  const int32_t dr = int32_t(v >> D::rPos & rm), dg = int32_t(v >> D::gPos & gm), db = int32_t(v >> D::bPos & bm);
  const int32_t sr = sc.r >> (8 - D::rBits), sg = sc.g >> (8 - D::gBits), sb = sc.b >> (8 - D::bBits);
  const uint32_t out = (v & D::keep) | ((uint32_t(R::f(dr, sr, a)) & rm) << D::rPos) |
                       ((uint32_t(R::f(dg, sg, a)) & gm) << D::gPos) | ((uint32_t(R::f(db, sb, a)) & bm) << D::bPos);
  st16(d, uint16_t(out));
}

template <class D, class S, class R = RoundSplit>
inline void alpha(uint8_t* d, const uint8_t* s, int32_t a) {
  if constexpr (D::k16)
    alpha16<D, S, R>(d, s, a);
  else
    alpha8<S, R>(d, s, a);
}

// Premultiplied: per 8-bit channel min(255, (d * (256 - a) >> 8) + s).
template <class D, class S>
inline void premul(uint8_t* d, const uint8_t* s, int32_t a) {
  const Rgb dc = D::unpack(d);
  const Rgb sc = S::unpack(s);
  D::pack(d, {clampHi((dc.r * (256 - a) >> 8) + sc.r), clampHi((dc.g * (256 - a) >> 8) + sc.g),
              clampHi((dc.b * (256 - a) >> 8) + sc.b)});
}

template <class P>
inline uint8_t* bytes(P* p) {
  return reinterpret_cast<uint8_t*>(p);
}
template <class P>
inline const uint8_t* bytes(const P* p) {
  return reinterpret_cast<const uint8_t*>(p);
}

}  // namespace draw

// ---- Conversions and key packs ----
// Each takes the destination pixel and the source pixel by address, writes the
// destination in place and returns its address.

// Bytes 0-2 copied; byte 3 of a larger destination untouched.
inline uint8_t* pelConv_R8G8B8_R8G8B8(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  return d;
}
// (R >> 3) << 11 | (G >> 2) << 5 | B >> 3; all 16 bits replaced.
inline uint16_t* pelConv_R5G6B5_R8G8B8(uint16_t* d, const uint8_t* s) {
  draw::ClsR5G6B5::pack(draw::bytes(d), draw::ClsR8G8B8::unpack(s));
  return d;
}
// (R >> 3) << 10 | (G >> 3) << 5 | B >> 3; bit 15 keeps its value.
inline uint16_t* pelConv_X1R5G5B5_R8G8B8(uint16_t* d, const uint8_t* s) {
  draw::ClsX1R5G5B5::pack(draw::bytes(d), draw::ClsR8G8B8::unpack(s));
  return d;
}
// Red and blue copied, green = the 6-bit green >> 1; bit 15 keeps its value.
inline uint16_t* pelConv_X1R5G5B5_R5G6B5(uint16_t* d, const uint16_t* s) {
  const uint32_t p = draw::ld16(draw::bytes(s));
  draw::st16(draw::bytes(d), uint16_t((draw::ld16(draw::bytes(d)) & 0x8000) | ((p >> 1) & 0x7FE0) | (p & 0x1F)));
  return d;
}
// As pelConv_X1R5G5B5_R8G8B8 with bit 15 set.
inline uint16_t* pelConvOpaque_A1R5G5B5_R8G8B8(uint16_t* d, const uint8_t* s) {
  draw::st16(draw::bytes(d), uint16_t(0x8000 | ((s[2] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[0] >> 3)));
  return d;
}
// Bit 15 = A >> 7 (set when the alpha byte is 128 or more).
inline uint16_t* pelConv_A1R5G5B5_A8R8G8B8(uint16_t* d, const uint8_t* s) {
  draw::st16(draw::bytes(d), uint16_t(((s[3] >> 7) << 15) | ((s[2] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[0] >> 3)));
  return d;
}
// From bytes 0-2 of a 4-byte colour; byte 3 not read; bit 15 set.
inline uint16_t* pelConvOpaque_A1R5G5B5_X8R8G8B8(uint16_t* d, const uint8_t* s) {
  return pelConvOpaque_A1R5G5B5_R8G8B8(d, s);
}
// The key of an A1R5G5B5 source: bit 15 always 1.
inline uint16_t* pelKeyConv_A1R5G5B5(uint16_t* d, const clrCTy* c) {
  const uint8_t bgr[3] = {c->b, c->g, c->r};
  return pelConvOpaque_A1R5G5B5_X8R8G8B8(d, bgr);
}

// The conversions shared with the image model and the alpha-run image.
inline uint8_t* pelConv_R8G8B8_R5G6B5(uint8_t* d, const uint16_t* s) {
  draw::ClsR8G8B8::pack(d, draw::ClsR5G6B5::unpack(draw::bytes(s)));
  return d;
}
inline uint8_t* pelConv_A8R8G8B8_R5G6B5(uint8_t* d, const uint16_t* s) {
  pelConv_R8G8B8_R5G6B5(d, s);
  d[3] = 255;
  return d;
}
inline uint8_t* pelConv_R8G8B8_X1R5G5B5(uint8_t* d, const uint16_t* s) {
  draw::ClsR8G8B8::pack(d, draw::ClsX1R5G5B5::unpack(draw::bytes(s)));
  return d;
}
inline uint8_t* pelConv_A8R8G8B8_X1R5G5B5(uint8_t* d, const uint16_t* s) {
  pelConv_R8G8B8_X1R5G5B5(d, s);
  d[3] = 255;
  return d;
}
// Red and blue as they are, green * 2 (its new low bit 0); bit 15 dropped.
inline uint16_t* pelConv_R5G6B5_X1R5G5B5(uint16_t* d, const uint16_t* s) {
  const uint32_t p = draw::ld16(draw::bytes(s));
  draw::st16(draw::bytes(d), uint16_t(((p & 0x7FE0) << 1) | (p & 0x1F)));
  return d;
}
inline uint16_t* pelPack_R5G6B5(uint16_t* d, uint32_t red, uint32_t green, uint32_t blue) {
  draw::st16(draw::bytes(d), uint16_t(((red & 0x1F) << 11) | ((green & 0x3F) << 5) | (blue & 0x1F)));
  return d;
}
inline uint16_t* pelPack_X1R5G5B5(uint16_t* d, uint32_t red, uint32_t green, uint32_t blue) {
  draw::st16(draw::bytes(d), uint16_t((draw::ld16(draw::bytes(d)) & 0x8000) | ((red & 0x1F) << 10) |
                                      ((green & 0x1F) << 5) | (blue & 0x1F)));
  return d;
}

// The alpha/key pack of the keyed constant-alpha members: the alpha followed
// by the key value in its format's layout (3 bytes, 32 bits or 16 bits).
struct Key24 {
  uint8_t b, g, r;
};
template <class K>
struct AlphaKeyPack {
  int32_t alpha;
  K key;
  AlphaKeyPack(int32_t a, const K& k) : alpha(a), key(k) {}
};
using AlphaKeyPack24 = AlphaKeyPack<Key24>;
using AlphaKeyPack32 = AlphaKeyPack<uint32_t>;
using AlphaKeyPack16 = AlphaKeyPack<uint16_t>;

// ---- Named operators ----

#define VR_PEL_COMBINE(OP, D, S)                                                           \
  inline void pel##OP##_##D##_##S(draw::Cls##D::Pel* d, const draw::Cls##S::Pel* s) {     \
    draw::combine<draw::Cls##D, draw::Cls##S, draw::F##OP>(draw::bytes(d), draw::bytes(s)); \
  }
#define VR_PEL_COMBINE_ALL_BUT_MUL(D, S) \
  VR_PEL_COMBINE(Multiply2x, D, S)       \
  VR_PEL_COMBINE(Multiply4x, D, S)       \
  VR_PEL_COMBINE(Add, D, S)              \
  VR_PEL_COMBINE(AddSigned, D, S)        \
  VR_PEL_COMBINE(AddSigned2x, D, S)      \
  VR_PEL_COMBINE(Screen, D, S)
#define VR_PEL_COMBINE_ALL(D, S)   \
  VR_PEL_COMBINE_ALL_BUT_MUL(D, S) \
  VR_PEL_COMBINE(Multiply, D, S)   \
  VR_PEL_COMBINE(Subtract, D, S)

// Onto an R8G8B8-class destination there is no Multiply (the kernels write it
// themselves), nor Subtract of R8G8B8 onto R8G8B8.
VR_PEL_COMBINE_ALL_BUT_MUL(R8G8B8, R8G8B8)
VR_PEL_COMBINE_ALL_BUT_MUL(R8G8B8, R5G6B5)
VR_PEL_COMBINE(Subtract, R8G8B8, R5G6B5)
VR_PEL_COMBINE_ALL_BUT_MUL(R8G8B8, X1R5G5B5)
VR_PEL_COMBINE(Subtract, R8G8B8, X1R5G5B5)
VR_PEL_COMBINE_ALL_BUT_MUL(R8G8B8, A1R5G5B5)
VR_PEL_COMBINE(Subtract, R8G8B8, A1R5G5B5)
VR_PEL_COMBINE_ALL(R5G6B5, R8G8B8)
VR_PEL_COMBINE_ALL(R5G6B5, R5G6B5)
VR_PEL_COMBINE_ALL(R5G6B5, X1R5G5B5)
VR_PEL_COMBINE_ALL(R5G6B5, A1R5G5B5)
VR_PEL_COMBINE_ALL(X1R5G5B5, R8G8B8)
VR_PEL_COMBINE_ALL(X1R5G5B5, R5G6B5)
VR_PEL_COMBINE_ALL(X1R5G5B5, X1R5G5B5)
VR_PEL_COMBINE_ALL(X1R5G5B5, A1R5G5B5)
VR_PEL_COMBINE_ALL(A1R5G5B5, R8G8B8)
VR_PEL_COMBINE_ALL(A1R5G5B5, R5G6B5)
VR_PEL_COMBINE_ALL(A1R5G5B5, X1R5G5B5)
VR_PEL_COMBINE_ALL(A1R5G5B5, A1R5G5B5)

#undef VR_PEL_COMBINE_ALL
#undef VR_PEL_COMBINE_ALL_BUT_MUL
#undef VR_PEL_COMBINE

// Constant alpha (a = 0..256) or mask (a = 0..255): per channel
// (d * (256 - a) >> 8) + (s * a >> 8); 16-bit destinations blend raw fields.
// The operators neither check nor clamp a.
#define VR_PEL_ALPHA(NAME, D, S)                                                                      \
  inline void NAME(draw::Cls##D::Pel* d, const draw::Cls##S::Pel* s, int32_t a) {                     \
    draw::alpha<draw::Cls##D, draw::Cls##S>(draw::bytes(d), draw::bytes(s), a);                      \
  }
VR_PEL_ALPHA(pelAlpha_R8G8B8_R5G6B5, R8G8B8, R5G6B5)
VR_PEL_ALPHA(pelAlpha_R8G8B8_X1R5G5B5, R8G8B8, X1R5G5B5)
VR_PEL_ALPHA(pelAlpha_R8G8B8_A1R5G5B5, R8G8B8, A1R5G5B5)
VR_PEL_ALPHA(pelAlpha_R5G6B5_R8G8B8, R5G6B5, R8G8B8)
VR_PEL_ALPHA(pelAlpha_R5G6B5_X1R5G5B5, R5G6B5, X1R5G5B5)  // also A1R5G5B5 sources
VR_PEL_ALPHA(pelAlpha_X1R5G5B5_R8G8B8, X1R5G5B5, R8G8B8)
VR_PEL_ALPHA(pelAlpha_X1R5G5B5_R5G6B5, X1R5G5B5, R5G6B5)
VR_PEL_ALPHA(pelAlpha_X1R5G5B5_X1R5G5B5, X1R5G5B5, X1R5G5B5)  // also A1R5G5B5 onto A1R5G5B5
VR_PEL_ALPHA(pelAlpha_X1R5G5B5_A1R5G5B5, X1R5G5B5, A1R5G5B5)
VR_PEL_ALPHA(pelAlpha_A1R5G5B5_R8G8B8, A1R5G5B5, R8G8B8)     // 3-byte source
VR_PEL_ALPHA(pelAlpha_A1R5G5B5_X8R8G8B8, A1R5G5B5, R8G8B8)   // 4-byte source, byte 3 unread
VR_PEL_ALPHA(pelAlpha_A1R5G5B5_R5G6B5, A1R5G5B5, R5G6B5)
VR_PEL_ALPHA(pelAlpha_A1R5G5B5_X1R5G5B5, A1R5G5B5, X1R5G5B5)
#undef VR_PEL_ALPHA

// Premultiplied source: per 8-bit channel min(255, (d * (256 - a) >> 8) + s).
#define VR_PEL_PREMUL(D, S)                                                                  \
  inline void pelPremul_##D##_##S(draw::Cls##D::Pel* d, const draw::Cls##S::Pel* s, int32_t a) { \
    draw::premul<draw::Cls##D, draw::Cls##S>(draw::bytes(d), draw::bytes(s), a);            \
  }
#define VR_PEL_PREMUL_ROW(D) \
  VR_PEL_PREMUL(D, R8G8B8)   \
  VR_PEL_PREMUL(D, R5G6B5)   \
  VR_PEL_PREMUL(D, X1R5G5B5) \
  VR_PEL_PREMUL(D, A1R5G5B5)
VR_PEL_PREMUL_ROW(R8G8B8)
VR_PEL_PREMUL_ROW(R5G6B5)
VR_PEL_PREMUL_ROW(X1R5G5B5)
VR_PEL_PREMUL_ROW(A1R5G5B5)
#undef VR_PEL_PREMUL_ROW
#undef VR_PEL_PREMUL
