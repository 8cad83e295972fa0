// Templates the kernel tables are instantiated from: source readers (direct
// pixels or palette table entries, with their key tests), per-pixel combine
// functors, and the two walks (unscaled, with optional mask and depth images;
// stretched in 16.16). Included only by the per-source translation units.
#pragma once

#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/draw/blit.h"
#include "engine/draw/pel_ops.h"

namespace draw::kern {

// Whether the vector paths are built; each has a portable twin that tests
// can instantiate on their own.
#if defined(__SSE2__)
constexpr bool kSse2 = true;
#else
constexpr bool kSse2 = false;
#endif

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
  static constexpr KeyCmp cmp = K;
  static const uint8_t* fetch(const uint8_t* p, const uint8_t*) { return p; }
  static bool key(const uint8_t* p, uint32_t k) { return keyEq<K>(p, k); }
};

// A palette source: the table entry of the index, in the destination's layout.
template <int EntrySize, KeyCmp K>
struct SrcPal {
  static constexpr int size = 1;
  static constexpr bool direct = false;
  static constexpr KeyCmp cmp = K;
  static const uint8_t* fetch(const uint8_t* p, const uint8_t* table) { return table + size_t(*p) * EntrySize; }
  static bool key(const uint8_t* p, uint32_t k) { return keyEq<K>(p, k); }
};

// ---- Combine functors: apply(destination, source, weight) ----

// Flags of a combine functor: raw (bytes moved unchanged), copy (the Copy
// and Stretch store), pure (the result does not depend on the destination).
struct Blend {
  static constexpr bool raw = false, copy = false, pure = false;
};

// Bytes moved unchanged (same-format copies, palette entries).
template <int N>
struct CopyRaw {
  static constexpr bool raw = true, copy = true, pure = true;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { std::memcpy(d, s, N); }
};

// Copy stores: the source's 8-bit channels written into the destination,
// with the copy's rule for the bits outside the colour.
struct StoreR8G8B8 { static constexpr bool pure = true; static void put(uint8_t* d, Rgb c) { ClsR8G8B8::pack(d, c); } };
struct StoreX8R8G8B8 {
  static constexpr bool pure = true;
  static void put(uint8_t* d, Rgb c) {
    ClsR8G8B8::pack(d, c);
    d[3] = 255;
  }
};
struct StoreR5G6B5 { static constexpr bool pure = true; static void put(uint8_t* d, Rgb c) { ClsR5G6B5::pack(d, c); } };
struct StoreX1R5G5B5 { static constexpr bool pure = false; static void put(uint8_t* d, Rgb c) { ClsX1R5G5B5::pack(d, c); } };
struct StoreA1R5G5B5 {
  static constexpr bool pure = true;
  static void put(uint8_t* d, Rgb c) {
    st16(d, uint16_t(0x8000 | ((uint32_t(c.r) >> 3) << 10) | ((uint32_t(c.g) >> 3) << 5) | (uint32_t(c.b) >> 3)));
  }
};

template <class Store, class SCls>
struct CopyConv {
  static constexpr bool raw = false, copy = true, pure = Store::pure;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { Store::put(d, SCls::unpack(s)); }
};

// R5G6B5 onto 5-5-5, written on the packed value: red and blue stay, green
// loses its lowest bit; bit 15 kept (X1) or set (A1).
template <bool SetBit15>
struct Copy565To555 {
  static constexpr bool raw = false, copy = true, pure = SetBit15;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    const uint32_t p = ld16(s);
    const uint32_t top = SetBit15 ? 0x8000u : (ld16(d) & 0x8000u);
    st16(d, uint16_t(top | ((p >> 1) & 0x7FE0) | (p & 0x1F)));
  }
};

// 5-5-5 onto R5G6B5: red moves up a bit, the 5-bit green becomes the upper
// five bits of the 6-bit field (its lowest bit 0), blue stays; bit 15 dropped.
struct Copy555To565 {
  static constexpr bool raw = false, copy = true, pure = true;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    const uint32_t p = ld16(s);
    st16(d, uint16_t(((p & 0x7FE0) << 1) | (p & 0x1F)));
  }
};

// 5-5-5 onto the other 5-5-5 format: the three fields copied; bit 15 set
// (onto A1R5G5B5) or kept (onto X1R5G5B5).
template <bool SetBit15>
struct Copy555To555 {
  static constexpr bool raw = false, copy = true, pure = SetBit15;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    const uint32_t top = SetBit15 ? 0x8000u : (ld16(d) & 0x8000u);
    st16(d, uint16_t(top | (ld16(s) & 0x7FFF)));
  }
};

// A1R5G5B5 onto a 4-byte destination: the widened fields, and the alpha bit
// as a whole alpha byte (255 or 0).
struct CopyA1ToX8 {
  static constexpr bool raw = false, copy = true, pure = true;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    ClsR8G8B8::pack(d, ClsA1R5G5B5::unpack(s));
    d[3] = uint8_t(0u - (uint32_t(s[1]) >> 7));
  }
};

// A 4-byte pixel onto A1R5G5B5: the narrowed fields, bit 15 = byte 3 >> 7.
struct CopyA8ToA1 {
  static constexpr bool raw = false, copy = true, pure = true;
  static void apply(uint8_t* d, const uint8_t* s, int32_t) {
    uint16_t v;
    st16(d, *pelConv_A1R5G5B5_A8R8G8B8(&v, s));
  }
};

template <class D, class S, class F>
struct Comb : Blend {
  static void apply(uint8_t* d, const uint8_t* s, int32_t) { combine<D, S, F>(d, s); }
};
template <class D, class S, class R>
struct Alpha : Blend {
  static void apply(uint8_t* d, const uint8_t* s, int32_t a) { alpha<D, S, R>(d, s, a); }
};
template <class D, class S>
struct Premul : Blend {
  static void apply(uint8_t* d, const uint8_t* s, int32_t a) { premul<D, S>(d, s, a); }
};

// R5G6B5 onto R5G6B5 constant alpha, d + (((s - d) * a) >> 8) per raw field,
// eight pixels at a time: (s - d) * a stays within 16 bits for a in 0..256.
struct Alpha565Delta : Alpha<ClsR5G6B5, ClsR5G6B5, RoundDelta> {
  static void row(uint8_t* d, const uint8_t* s, int32_t n, int32_t a) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i av = _mm_set1_epi16(int16_t(a)), g6 = _mm_set1_epi16(0x3F), b5 = _mm_set1_epi16(0x1F);
    for (; i + 8 <= n; i += 8) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(i) * 2));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + ptrdiff_t(i) * 2));
      const __m128i sr = _mm_srli_epi16(sv, 11), dr = _mm_srli_epi16(dv, 11);
      const __m128i sg = _mm_and_si128(_mm_srli_epi16(sv, 5), g6), dg = _mm_and_si128(_mm_srli_epi16(dv, 5), g6);
      const __m128i sb = _mm_and_si128(sv, b5), db = _mm_and_si128(dv, b5);
      const __m128i r = _mm_add_epi16(dr, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sr, dr), av), 8));
      const __m128i g = _mm_add_epi16(dg, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sg, dg), av), 8));
      const __m128i b = _mm_add_epi16(db, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(sb, db), av), 8));
      const __m128i out = _mm_or_si128(_mm_slli_epi16(r, 11), _mm_or_si128(_mm_slli_epi16(g, 5), b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + ptrdiff_t(i) * 2), out);
    }
#endif
    for (; i < n; ++i) apply(d + ptrdiff_t(i) * 2, s + ptrdiff_t(i) * 2, a);
  }
};

// 5-5-5 onto R5G6B5 constant alpha, (d * (256 - a) >> 8) + (s * a >> 8) per
// raw field with the 5-bit green doubled, eight pixels at a time: each
// product stays below 2^14.
struct Alpha555To565 : Alpha<ClsR5G6B5, ClsX1R5G5B5, RoundSplit> {
  static void row(uint8_t* d, const uint8_t* s, int32_t n, int32_t a) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i av = _mm_set1_epi16(int16_t(a)), bv = _mm_set1_epi16(int16_t(256 - a));
    const __m128i f5 = _mm_set1_epi16(0x1F), g6 = _mm_set1_epi16(0x3F);
    auto mix = [&](__m128i df, __m128i sf) {
      return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(df, bv), 8), _mm_srli_epi16(_mm_mullo_epi16(sf, av), 8));
    };
    for (; i + 8 <= n; i += 8) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(i) * 2));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + ptrdiff_t(i) * 2));
      const __m128i r = mix(_mm_srli_epi16(dv, 11), _mm_and_si128(_mm_srli_epi16(sv, 10), f5));
      const __m128i g = mix(_mm_and_si128(_mm_srli_epi16(dv, 5), g6),
                            _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(sv, 5), f5), 1));
      const __m128i b = mix(_mm_and_si128(dv, f5), _mm_and_si128(sv, f5));
      const __m128i out = _mm_or_si128(_mm_slli_epi16(r, 11), _mm_or_si128(_mm_slli_epi16(g, 5), b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + ptrdiff_t(i) * 2), out);
    }
#endif
    for (; i < n; ++i) apply(d + ptrdiff_t(i) * 2, s + ptrdiff_t(i) * 2, a);
  }
};

// 4-byte onto 4-byte constant alpha, (s * a + d * (256 - a)) >> 8 on bytes
// 0-2; byte 3 kept. That sum is d * 256 + (s - d) * a, so each byte becomes
// d + floor((s - d) * a / 256), of which only the low 8 bits are stored: the
// low 16 bits of (s - d) * a, all that a 16-bit lane keeps of the product,
// give them exactly (for s - d in -255..255 and a in 0..256). With SSE2 the
// even bytes (blue, red) and the odd ones (green, and byte 3 at weight 0)
// are weighed in place in their 16-bit lanes, with no unpacking, eight
// pixels a step; the portable path and the last pixels weigh blue and red
// in one 32-bit product and green in another.
struct AlphaOnce32 : Alpha<ClsR8G8B8, ClsR8G8B8, RoundOnce> {
  template <bool Vec = kSse2>
  static void row(uint8_t* d, const uint8_t* s, int32_t n, int32_t a) {
    int32_t i = 0;
#if defined(__SSE2__)
    if constexpr (Vec) {
      const __m128i low = _mm_set1_epi16(0x00FF), high = _mm_set1_epi16(int16_t(0xFF00));
      // The odd lanes of a pixel: green at weight a, byte 3 at 0.
      const __m128i av = _mm_set1_epi16(int16_t(a)), gv = _mm_set1_epi32(a);
      auto four = [&](int32_t k) {
        __m128i* q = reinterpret_cast<__m128i*>(d + ptrdiff_t(k) * 4);
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(k) * 4));
        const __m128i dv = _mm_loadu_si128(q);
        const __m128i even = _mm_mullo_epi16(_mm_sub_epi16(_mm_and_si128(sv, low), _mm_and_si128(dv, low)), av);
        const __m128i odd = _mm_mullo_epi16(_mm_sub_epi16(_mm_srli_epi16(sv, 8), _mm_srli_epi16(dv, 8)), gv);
        _mm_storeu_si128(q, _mm_add_epi8(dv, _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, high))));
      };
      for (; i + 8 <= n; i += 8) {
        four(i);
        four(i + 4);
      }
      if (i + 4 <= n) {
        four(i);
        i += 4;
      }
    }
#endif
    // s * a + d * (256 - a) stays below 2^16 per channel, so no field's sum
    // reaches the next.
    const uint32_t k = uint32_t(256 - a);
    for (; i < n; ++i) {
      const uint32_t sp = ld32(s + ptrdiff_t(i) * 4), dp = ld32(d + ptrdiff_t(i) * 4);
      const uint32_t rb = (((sp & 0xFF00FF) * uint32_t(a) + (dp & 0xFF00FF) * k) >> 8) & 0xFF00FF;
      const uint32_t g = (((sp & 0xFF00) * uint32_t(a) + (dp & 0xFF00) * k) >> 8) & 0xFF00;
      st32(d + ptrdiff_t(i) * 4, (dp & 0xFF000000u) | rb | g);
    }
  }
};

// 4-byte onto 4-byte add, min(255, d + s) on bytes 0-2, four pixels at a
// time; byte 3 of the destination kept (the source's is masked to 0).
struct AddBytes32 : Comb<ClsR8G8B8, ClsR8G8B8, FAdd> {
  static void row(uint8_t* d, const uint8_t* s, int32_t n, int32_t) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= n; i += 4) {
      const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(i) * 4));
      const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + ptrdiff_t(i) * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + ptrdiff_t(i) * 4), _mm_adds_epu8(dv, _mm_and_si128(sv, colour)));
    }
#endif
    for (; i < n; ++i) apply(d + ptrdiff_t(i) * 4, s + ptrdiff_t(i) * 4, 0);
  }
};

// A row of bytes between two areas that do not overlap. Short rows and row
// ends are copied inline: a library call per row would cost a small draw as
// much as its pixels. Long ones go to the C library, which moves them in the
// widest steps the processor has.
inline void copyRow(uint8_t* d, const uint8_t* s, size_t n) {
#if defined(__SSE2__)
  if (n >= 256) {
    std::memcpy(d, s, n);
    return;
  }
  if (n >= 16) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    // The last 16 bytes again, overlapping what is copied already: the same
    // source bytes land on the same places.
    if (i < n)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return;
  }
#endif
  if (n >= 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    // Under 16 bytes: two overlapping moves of the largest size that fits.
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    // 1 to 3 bytes: first, middle and last (some the same byte).
    const uint8_t a = s[0], b = s[n / 2], c = s[n - 1];
    d[0] = a;
    d[n / 2] = b;
    d[n - 1] = c;
  }
}

#if defined(__SSE2__)
// A keyed copy of pixels stored alike on both sides (n of them): each
// vector of source pixels is compared with the key, and the destination is
// kept where they are equal. The rows must not overlap, and n is at least
// one vector (16 / DS pixels).
template <int DS, KeyCmp K>
inline void keyedRawRow(uint8_t* d, const uint8_t* s, int32_t n, uint32_t key) {
  static_assert((DS == 2 && (K == KeyCmp::B16 || K == KeyCmp::B15)) || (DS == 4 && K == KeyCmp::B32));
  constexpr int32_t per = 16 / DS;
  const __m128i kv = DS == 2 ? _mm_set1_epi16(int16_t(K == KeyCmp::B15 ? key & 0x7FFF : key))
                             : _mm_set1_epi32(int32_t(key));
  // The bits the key test looks at: the colour fields of 5-5-5, else all.
  const __m128i cm = K == KeyCmp::B15 ? _mm_set1_epi16(0x7FFF) : _mm_set1_epi32(-1);
  auto step = [&](int32_t i) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ptrdiff_t(i) * DS));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + ptrdiff_t(i) * DS));
    const __m128i t = _mm_and_si128(sv, cm);
    const __m128i keyed = DS == 2 ? _mm_cmpeq_epi16(t, kv) : _mm_cmpeq_epi32(t, kv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + ptrdiff_t(i) * DS),
                     _mm_or_si128(_mm_and_si128(keyed, dv), _mm_andnot_si128(keyed, sv)));
  };
  int32_t i = 0;
  for (; i + per <= n; i += per) step(i);
  // The last vector again, overlapping: a pixel written already holds the
  // source pixel (drawn) or the old destination pixel (keyed), and comes out
  // the same.
  if (i < n) step(n - per);
}
#endif

// ---- Walks ----

enum class Weight { None, Alpha, Mask };

// Keyed copies: convert a run of pixels and note which are keyed, then
// merge the run in a loop without branches, which the compiler vectorises;
// the cost does not depend on the pattern of keyed pixels.
template <int DS, class S, class C>
void keyedCopyRuns(const BlitFrame& f) {
  const int32_t w = f.rect.w, h = f.rect.h;
  const ptrdiff_t sStride = ptrdiff_t(f.src.pitch) * S::size;
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  const uint8_t* sRow = f.src.pixels;
  uint8_t* dRow = f.dst.pixels;
  using T = std::conditional_t<DS == 2, uint16_t, uint32_t>;
  constexpr int32_t kRun = 64;
  T conv[kRun], keep[kRun];
  const uint8_t* table = f.palTable;
  const uint32_t key = f.key;
  for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride)
    for (int32_t i0 = 0; i0 < w; i0 += kRun) {
      const int32_t n = w - i0 < kRun ? w - i0 : kRun;
      uint8_t* dp = dRow + ptrdiff_t(i0) * DS;
      const uint8_t* sp = sRow + ptrdiff_t(i0) * S::size;
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t* s = S::fetch(sp + ptrdiff_t(k) * S::size, table);
        uint8_t t[DS];
        std::memcpy(t, dp + ptrdiff_t(k) * DS, DS);
        C::apply(t, s, 0);
        std::memcpy(&conv[k], t, DS);
        keep[k] = T(T(0) - T(S::key(s, key)));
      }
      for (int32_t k = 0; k < n; ++k) {
        T o;
        std::memcpy(&o, dp + ptrdiff_t(k) * DS, DS);
        o = T((o & keep[k]) | (conv[k] & T(~keep[k])));
        std::memcpy(dp + ptrdiff_t(k) * DS, &o, DS);
      }
    }
}

#if defined(__SSE2__)
// The table entries of 16 / DS indices (2- or 4-byte entries) in one vector.
template <int DS>
inline __m128i gatherEntries(const uint8_t* table, const uint8_t* ix) {
  if constexpr (DS == 2) {
    __m128i v = _mm_cvtsi32_si128(ld16(table + size_t(ix[0]) * 2));
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[1]) * 2), 1);
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[2]) * 2), 2);
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[3]) * 2), 3);
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[4]) * 2), 4);
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[5]) * 2), 5);
    v = _mm_insert_epi16(v, ld16(table + size_t(ix[6]) * 2), 6);
    return _mm_insert_epi16(v, ld16(table + size_t(ix[7]) * 2), 7);
  } else {
    const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(ld32(table + size_t(ix[0]) * 4))),
                                         _mm_cvtsi32_si128(int32_t(ld32(table + size_t(ix[1]) * 4))));
    const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(ld32(table + size_t(ix[2]) * 4))),
                                         _mm_cvtsi32_si128(int32_t(ld32(table + size_t(ix[3]) * 4))));
    return _mm_unpacklo_epi64(a, b);
  }
}
#endif

// Palette entries copied onto a row of 2- or 4-byte pixels. Keyed, an entry
// equal to the key leaves the pixel as it was, selected rather than branched
// on (which pixels are keyed is data). With SSE2 the entries of eight (or
// four) pixels are gathered into one vector, compared with the key together
// and stored at once; the portable path packs four 2-byte or two 4-byte
// entries into an 8-byte word in registers.
template <int DS, class S, bool Key, bool Vec = kSse2>
inline void paletteRow(uint8_t* d, const uint8_t* s, int32_t n, const uint8_t* table, uint32_t key) {
  int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (Vec) {
    constexpr int32_t per = 16 / DS;
    const __m128i kv = DS == 2 ? _mm_set1_epi16(int16_t(S::cmp == KeyCmp::B15 ? key & 0x7FFF : key))
                               : _mm_set1_epi32(int32_t(key));
    // The bits the key test looks at: the colour fields of 5-5-5, else all.
    const __m128i cm = S::cmp == KeyCmp::B15 ? _mm_set1_epi16(0x7FFF) : _mm_set1_epi32(-1);
    for (; i + per <= n; i += per) {
      __m128i v = gatherEntries<DS>(table, s + i);
      __m128i* q = reinterpret_cast<__m128i*>(d + ptrdiff_t(i) * DS);
      if constexpr (Key) {
        const __m128i t = _mm_and_si128(v, cm);
        const __m128i keyed = DS == 2 ? _mm_cmpeq_epi16(t, kv) : _mm_cmpeq_epi32(t, kv);
        v = _mm_or_si128(_mm_and_si128(keyed, _mm_loadu_si128(q)), _mm_andnot_si128(keyed, v));
      }
      _mm_storeu_si128(q, v);
    }
  }
#endif
  if constexpr (!Vec && !Key) {
    constexpr int32_t lanes = 8 / DS;
    for (; i + lanes <= n; i += lanes) {
      uint64_t out = 0;
      for (int32_t j = 0; j < lanes; ++j) {
        const uint8_t* e = table + size_t(s[i + j]) * DS;
        out |= (DS == 2 ? uint64_t(ld16(e)) : uint64_t(ld32(e))) << (j * DS * 8);
      }
      std::memcpy(d + ptrdiff_t(i) * DS, &out, 8);
    }
  }
  using T = std::conditional_t<DS == 2, uint16_t, uint32_t>;
  for (; i < n; ++i) {
    const uint8_t* e = table + size_t(s[i]) * DS;
    uint8_t* q = d + ptrdiff_t(i) * DS;
    T v, o;
    std::memcpy(&v, e, DS);
    if constexpr (Key) {
      std::memcpy(&o, q, DS);
      const T keep = T(T(0) - T(S::key(e, key)));  // all ones where the pixel stays
      v = T((o & keep) | (v & T(~keep)));
    }
    std::memcpy(q, &v, DS);
  }
}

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
    // memcpy where the two areas are apart (the usual case), memmove when an
    // image is drawn onto itself.
    const uint8_t* sEnd = sRow + (h - 1) * sStride + ptrdiff_t(w) * DS;
    const uint8_t* dEnd = dRow + (h - 1) * dStride + ptrdiff_t(w) * DS;
    const bool apart = sStride >= 0 && dStride >= 0 && (sEnd <= dRow || dEnd <= sRow);
    // Rows that follow one another in both images (a draw across the whole
    // width of two images of that width) are one block.
    if (apart && sStride == dStride && sStride == ptrdiff_t(w) * DS) {
      copyRow(dRow, sRow, size_t(h) * size_t(sStride));
      return;
    }
    for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride) {
      if (apart)
        copyRow(dRow, sRow, size_t(w) * DS);
      else
        std::memmove(dRow, sRow, size_t(w) * DS);
    }
    return;
  } else if constexpr (Key && C::raw && S::direct && S::size == DS && !Z && (DS == 2 || DS == 4) && kSse2) {
#if defined(__SSE2__)
    // Keyed copies between images of one format: the key is tested on whole
    // vectors of pixels. Images drawn onto themselves take the walk below.
    const uint8_t* sEnd = sRow + (h - 1) * sStride + ptrdiff_t(w) * DS;
    const uint8_t* dEnd = dRow + (h - 1) * dStride + ptrdiff_t(w) * DS;
    if (w >= 16 / DS && sStride >= 0 && dStride >= 0 && (sEnd <= dRow || dEnd <= sRow)) {
      for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride)
        keyedRawRow<DS, S::cmp>(dRow, sRow, w, f.key);
      return;
    }
#endif
    keyedCopyRuns<DS, S, C>(f);
    return;
  } else if constexpr (!S::direct && C::raw && !Z && (DS == 2 || DS == 4)) {
    // Palette copies, keyed or not.
    for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride)
      paletteRow<DS, S, Key>(dRow, sRow, w, f.palTable, f.key);
    return;
  } else if constexpr (Key && C::copy && !Z && (DS == 2 || DS == 4)) {
    keyedCopyRuns<DS, S, C>(f);
    return;
  } else if constexpr (!S::direct && !C::copy && !Key && !Z && A != Weight::Mask) {
    // Palette blends and combines: look a run of entries up first, so the
    // combining loop runs over plain pixels as for a direct source.
    constexpr int32_t kRun = 64;
    uint8_t entries[kRun * DS];
    const uint8_t* table = f.palTable;
    const int32_t alpha = A == Weight::Alpha ? f.alpha : 0;
    for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride)
      for (int32_t i0 = 0; i0 < w; i0 += kRun) {
        const int32_t n = w - i0 < kRun ? w - i0 : kRun;
        for (int32_t k = 0; k < n; ++k) std::memcpy(entries + k * DS, S::fetch(sRow + i0 + k, table), DS);
        uint8_t* dp = dRow + ptrdiff_t(i0) * DS;
        for (int32_t k = 0; k < n; ++k) C::apply(dp + ptrdiff_t(k) * DS, entries + k * DS, alpha);
      }
    return;
  } else if constexpr (requires(uint8_t* d, const uint8_t* s) { C::row(d, s, 0, 0); } && S::direct && !Key && !Z &&
                       A != Weight::Mask) {
    // A whole-row routine for an unkeyed constant-alpha blend or combine.
    const int32_t alpha = A == Weight::Alpha ? f.alpha : 0;
    for (int32_t j = 0; j < h; ++j, sRow += sStride, dRow += dStride) C::row(dRow, sRow, w, alpha);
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
        if constexpr (Key && C::copy) {
          // Keyed copies select instead of branching: key hits are data, not pattern.
          uint8_t* dp = dRow + ptrdiff_t(i) * DS;
          uint8_t t[DS];
          std::memcpy(t, dp, DS);
          C::apply(t, s, 0);
          // All ones where the destination stays.
          const uint32_t keep = 0u - uint32_t(S::key(s, key));
          if constexpr (DS == 2) {
            st16(dp, uint16_t((ld16(dp) & keep) | (ld16(t) & ~keep)));
          } else if constexpr (DS == 4) {
            st32(dp, (ld32(dp) & keep) | (ld32(t) & ~keep));
          } else {
            for (int b = 0; b < DS; ++b) dp[b] = uint8_t((dp[b] & keep) | (t[b] & ~keep));
          }
          continue;
        }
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
  [[maybe_unused]] uint32_t lastRow = 0;
  for (int32_t j = 0; j < h; ++j, fy += uint32_t(stepY), dRow += dStride) {
    if constexpr (C::pure && !Key) {
      // A destination row that samples the same source row as the one above
      // holds the same pixels: copy it.
      if (j > 0 && (fy >> 16) == lastRow) {
        std::memmove(dRow, dRow - dStride, size_t(w) * DS);
        continue;
      }
      lastRow = fy >> 16;
    }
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
