// Templates the kernel tables are instantiated from: source readers (direct
// pixels or palette table entries, with their key tests), per-pixel combine
// functors, and the two walks (unscaled, with optional mask and depth images;
// stretched in 16.16). Included only by the per-source translation units.
#pragma once

#include <cstring>

#include "engine/draw/blit.h"
#include "engine/draw/pel_ops.h"

namespace draw::kern {

// ---- Key tests, on the pixel as stored (or the palette table entry) ----

enum class KeyCmp { B24, B32, B16, B15 };

template <KeyCmp K>
inline bool keyEq(const uint8_t* p, uint32_t key) {
  if constexpr (K == KeyCmp::B24)
    return (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16)) == key;
  else if constexpr (K == KeyCmp::B32)
    return ld32(p) == key;
  else if constexpr (K == KeyCmp::B16)
    return ld16(p) == uint16_t(key);
  else  // 5-5-5: the colour fields only, bit 15 ignored
    return ((ld16(p) ^ key) & 0x7FFF) == 0;
}

// ---- Source readers ----

// A direct-colour source: the pixel itself.
template <int Size, KeyCmp K>
struct SrcDirect {
  static constexpr int size = Size;
  static constexpr bool direct = true;
  static const uint8_t* fetch(const uint8_t* p, const uint8_t*) { return p; }
  static bool key(const uint8_t* p, uint32_t k) { return keyEq<K>(p, k); }
};

// A palette source: the table entry of the index, in the destination's layout.
template <int EntrySize, KeyCmp K>
struct SrcPal {
  static constexpr int size = 1;
  static constexpr bool direct = false;
  static const uint8_t* fetch(const uint8_t* p, const uint8_t* table) { return table + size_t(*p) * EntrySize; }
  static bool key(const uint8_t* p, uint32_t k) { return keyEq<K>(p, k); }
};

// ---- Combine functors: apply(destination, source, weight) ----

// Bytes moved unchanged (same-format copies, palette entries).
template <int N>
struct CopyRaw {
  static constexpr bool raw = true;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { std::memcpy(d, s, N); }
};

// Copy stores: the source's 8-bit channels written into the destination,
// with the copy's rule for the bits outside the colour.
struct StoreR8G8B8 { static constexpr int size = 3; static void put(uint8_t* d, Rgb c) { ClsR8G8B8::pack(d, c); } };
struct StoreX8R8G8B8 {
  static constexpr int size = 4;
  static void put(uint8_t* d, Rgb c) {
    ClsR8G8B8::pack(d, c);
    d[3] = 255;
  }
};
struct StoreR5G6B5 { static constexpr int size = 2; static void put(uint8_t* d, Rgb c) { ClsR5G6B5::pack(d, c); } };
struct StoreX1R5G5B5 { static constexpr int size = 2; static void put(uint8_t* d, Rgb c) { ClsX1R5G5B5::pack(d, c); } };
struct StoreA1R5G5B5 {
  static constexpr int size = 2;
  static void put(uint8_t* d, Rgb c) {
    st16(d, uint16_t(0x8000 | ((uint32_t(c.r) >> 3) << 10) | ((uint32_t(c.g) >> 3) << 5) | (uint32_t(c.b) >> 3)));
  }
};

template <class Store, class SCls>
struct CopyConv {
  static constexpr bool raw = false;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { Store::put(d, SCls::unpack(s)); }
};

// R5G6B5 onto 5-5-5, written on the packed value: red and blue stay, green
// loses its lowest bit; bit 15 kept (X1) or set (A1).
template <bool SetBit15>
struct Copy565To555 {
  static constexpr bool raw = false;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    const uint32_t p = ld16(s);
    const uint32_t top = SetBit15 ? 0x8000u : (ld16(d) & 0x8000u);
    st16(d, uint16_t(top | ((p >> 1) & 0x7FE0) | (p & 0x1F)));
  }
};

template <class D, class S, class F>
struct Comb {
  static constexpr bool raw = false;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { combine<D, S, F>(d, s); }
};
template <class D, class S, class R>
struct Alpha {
  static constexpr bool raw = false;
  static void apply(uint8_t* d, const uint8_t* s, int32_t a) { alpha<D, S, R>(d, s, a); }
};
template <class D, class S>
struct Premul {
  static constexpr bool raw = false;
  static void apply(uint8_t* d, const uint8_t* s, int32_t a) { premul<D, S>(d, s, a); }
};

// ---- Walks ----

enum class Weight { None, Alpha, Mask };

// Every image is walked with its own pitch; row starts are recomputed from
// the row strides, which equals moving (pitch - w) pixels past each row's end.
template <int DS, class S, class C, Weight A, bool Key, bool Z>
void unscaled(const BlitFrame& f) {
  const int32_t w = f.rect.w, h = f.rect.h;
  if (w <= 0 || h <= 0) return;
  const ptrdiff_t sStride = ptrdiff_t(f.src.pitch) * S::size;
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  const uint8_t* sRow = f.src.pixels;
  uint8_t* dRow = f.dst.pixels;
  if constexpr (C::raw && S::direct && S::size == DS && !Key && !Z) {
    for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride) std::memmove(dRow, sRow, size_t(w) * DS);
    return;
  } else {
    const uint8_t* table = f.palTable;
    const uint32_t key = f.key;
    const int32_t alpha = f.alpha;
    const uint8_t* mRow = nullptr;
    ptrdiff_t mStride = 0;
    if constexpr (A == Weight::Mask) {
      mRow = f.mask.pixels;
      mStride = f.mask.pitch;
    }
    const uint8_t* zsRow = nullptr;
    uint8_t* zdRow = nullptr;
    ptrdiff_t zsStride = 0, zdStride = 0;
    if constexpr (Z) {
      zsRow = f.srcDepth.pixels;
      zdRow = f.dstDepth.pixels;
      zsStride = ptrdiff_t(f.srcDepth.pitch) * 4;
      zdStride = ptrdiff_t(f.dstDepth.pitch) * 4;
    }
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) {
        if constexpr (Z) {
          // The depth is written before the key test: a keyed pixel still sets it.
          const int32_t zs = ldi32(zsRow + ptrdiff_t(i) * 4);
          if (zs <= ldi32(zdRow + ptrdiff_t(i) * 4)) continue;
          std::memcpy(zdRow + ptrdiff_t(i) * 4, &zs, 4);
        }
        const uint8_t* s = S::fetch(sRow + ptrdiff_t(i) * S::size, table);
        if constexpr (Key)
          if (S::key(s, key)) continue;
        int32_t a = 0;
        if constexpr (A == Weight::Alpha) a = alpha;
        if constexpr (A == Weight::Mask) a = mRow[i];
        C::apply(dRow + ptrdiff_t(i) * DS, s, a);
      }
      sRow += sStride;
      dRow += dStride;
      if constexpr (A == Weight::Mask) mRow += mStride;
      if constexpr (Z) {
        zsRow += zsStride;
        zdRow += zdStride;
      }
    }
  }
}

// Destination pixel (i, j) shows source pixel ((rect.x + i) * stepX >> 16,
// (rect.y + j) * stepY >> 16) of the whole source; products modulo 2^32.
template <int DS, class S, class C, Weight A, bool Key>
void stretched(const BlitFrame& f) {
  const int32_t w = f.rect.w, h = f.rect.h;
  if (w <= 0 || h <= 0) return;
  int32_t stepX, stepY;
  if (!stretchStep(f.scaleX, stepX) || !stretchStep(f.scaleY, stepY)) return;
  const ptrdiff_t sStride = ptrdiff_t(f.src.pitch) * S::size;
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  const uint8_t* table = f.palTable;
  const uint32_t key = f.key;
  const int32_t alpha = f.alpha;
  const uint32_t sx = uint32_t(stepX), fx0 = uint32_t(f.rect.x) * sx;
  uint32_t fy = uint32_t(f.rect.y) * uint32_t(stepY);
  uint8_t* dRow = f.dst.pixels;
  for (int32_t j = 0; j < h; ++j, fy += uint32_t(stepY), dRow += dStride) {
    const uint8_t* sRow = f.src.pixels + ptrdiff_t(fy >> 16) * sStride;
    uint32_t fx = fx0;
    for (int32_t i = 0; i < w; ++i, fx += sx) {
      const uint8_t* s = S::fetch(sRow + ptrdiff_t(fx >> 16) * S::size, table);
      if constexpr (Key)
        if (S::key(s, key)) continue;
      C::apply(dRow + ptrdiff_t(i) * DS, s, A == Weight::Alpha ? alpha : 0);
    }
  }
}

// ---- One source/destination pair: what each variant does ----

// DS: destination pixel size; S: source reader; DC/SC: operator classes of the
// destination and of what the source reader yields; CopyT: the Copy and
// Stretch store; AlphaR: the rounding of Alpha, StretchAlpha and Mask.
template <int DS, class S, class DC, class SC, class CopyT, class AlphaR>
struct Pair {
  static constexpr int dsize = DS;
  using Src = S;
  using Copy = CopyT;
  using Blend = Alpha<DC, SC, AlphaR>;
  using Pm = Premul<DC, SC>;
  template <class F>
  using Op = Comb<DC, SC, F>;
};

template <class P, class C, Weight A, bool Key, bool Z>
void U(const BlitFrame& f) {
  unscaled<P::dsize, typename P::Src, C, A, Key, Z>(f);
}
template <class P, class C, Weight A, bool Key>
void St(const BlitFrame& f) {
  stretched<P::dsize, typename P::Src, C, A, Key>(f);
}

}  // namespace draw::kern

// The 48 members of one group in their order, named after the scheme
// imgDraw<Variant>[Key][Z]_<Dst>_<Src>.
#define VR_KN(V, D, S) "imgDraw" #V "_" #D "_" #S
#define VR_KCOMB(OP, D, S, P)                                                                                 \
  draw::KernelEntry{VR_KN(OP##Key, D, S), &draw::kern::U<P, P::Op<draw::F##OP>, draw::kern::Weight::None, true, false>}, \
  draw::KernelEntry{VR_KN(OP, D, S), &draw::kern::U<P, P::Op<draw::F##OP>, draw::kern::Weight::None, false, false>},     \
  draw::KernelEntry{VR_KN(OP##KeyZ, D, S), &draw::kern::U<P, P::Op<draw::F##OP>, draw::kern::Weight::None, true, true>},  \
  draw::KernelEntry{VR_KN(OP##Z, D, S), &draw::kern::U<P, P::Op<draw::F##OP>, draw::kern::Weight::None, false, true>}
#define VR_KERNEL_GROUP(D, S, P)                                                                                         \
  draw::KernelGroup {                                                                                                   \
    {                                                                                                                   \
      draw::KernelEntry{VR_KN(StretchKey, D, S), &draw::kern::St<P, P::Copy, draw::kern::Weight::None, true>},         \
      draw::KernelEntry{VR_KN(Stretch, D, S), &draw::kern::St<P, P::Copy, draw::kern::Weight::None, false>},           \
      draw::KernelEntry{VR_KN(StretchAlphaKey, D, S), &draw::kern::St<P, P::Blend, draw::kern::Weight::Alpha, true>},  \
      draw::KernelEntry{VR_KN(StretchAlpha, D, S), &draw::kern::St<P, P::Blend, draw::kern::Weight::Alpha, false>},    \
      draw::KernelEntry{VR_KN(StretchAddKey, D, S), &draw::kern::St<P, P::Op<draw::FAdd>, draw::kern::Weight::None, true>}, \
      draw::KernelEntry{VR_KN(StretchAdd, D, S), &draw::kern::St<P, P::Op<draw::FAdd>, draw::kern::Weight::None, false>},   \
      draw::KernelEntry{VR_KN(CopyKey, D, S), &draw::kern::U<P, P::Copy, draw::kern::Weight::None, true, false>},       \
      draw::KernelEntry{VR_KN(Copy, D, S), &draw::kern::U<P, P::Copy, draw::kern::Weight::None, false, false>},         \
      draw::KernelEntry{VR_KN(CopyKeyZ, D, S), &draw::kern::U<P, P::Copy, draw::kern::Weight::None, true, true>},       \
      draw::KernelEntry{VR_KN(CopyZ, D, S), &draw::kern::U<P, P::Copy, draw::kern::Weight::None, false, true>},         \
      draw::KernelEntry{VR_KN(AlphaKey, D, S), &draw::kern::U<P, P::Blend, draw::kern::Weight::Alpha, true, false>},    \
      draw::KernelEntry{VR_KN(Alpha, D, S), &draw::kern::U<P, P::Blend, draw::kern::Weight::Alpha, false, false>},      \
      draw::KernelEntry{VR_KN(PremulKey, D, S), &draw::kern::U<P, P::Pm, draw::kern::Weight::Alpha, true, false>},      \
      draw::KernelEntry{VR_KN(Premul, D, S), &draw::kern::U<P, P::Pm, draw::kern::Weight::Alpha, false, false>},        \
      draw::KernelEntry{VR_KN(MaskKey, D, S), &draw::kern::U<P, P::Blend, draw::kern::Weight::Mask, true, false>},      \
      draw::KernelEntry{VR_KN(Mask, D, S), &draw::kern::U<P, P::Blend, draw::kern::Weight::Mask, false, false>},        \
      VR_KCOMB(Multiply, D, S, P), VR_KCOMB(Multiply2x, D, S, P), VR_KCOMB(Multiply4x, D, S, P),                     \
      VR_KCOMB(Add, D, S, P), VR_KCOMB(AddSigned, D, S, P), VR_KCOMB(AddSigned2x, D, S, P),                          \
      VR_KCOMB(Subtract, D, S, P), VR_KCOMB(Screen, D, S, P),                                                        \
    }                                                                                                                   \
  }

namespace draw::kern {
// A group with some members replaced by kernels of another group that do the
// same pixel work (shared 16-bit copies).
constexpr KernelGroup withShared(KernelGroup g, const KernelGroup& from, std::initializer_list<int> members) {
  for (int m : members) g[size_t(m)] = from[size_t(m)];
  return g;
}
}  // namespace draw::kern
