// The RLE8 walkers: the row walk with its per-pixel step (depth test, key
// test, combine functor), the image loop over the kernel rectangle's lines,
// forward or mirrored, and the 16.16 stretch walk. They take the pairs,
// source readers and functors of blit_kernels.h, so every pixel is combined
// exactly as a palette source's pixel is. Included only by the per-class
// kernel tables.
#pragma once

#include <cstring>
#include <type_traits>

#include "engine/draw/blit_kernels.h"
#include "engine/draw/rle8.h"
#include "engine/draw/rle8_row.h"

namespace draw::rle8 {

// Walks count pixels of a row from pixel skip on, writing from d and moving
// one pixel per pixel walked: rightwards, or leftwards when mirrored. The
// depth pointers move with it.
template <class P, class C, bool Key, bool Z, bool Mirror>
inline void row(const uint8_t* r, int32_t skip, int32_t count, uint8_t* d, const uint8_t* zs, uint8_t* zd,
                const uint8_t* table, uint32_t key, int32_t alpha) {
  constexpr int DS = P::dsize;
  constexpr ptrdiff_t step = Mirror ? -DS : DS;
  using S = typename P::Src;
  auto one = [&](const uint8_t* e) {
    bool draw = true;
    if constexpr (Z) {
      const int32_t s = ldi32(zs);
      if (s > ldi32(zd))
        std::memcpy(zd, &s, 4);
      else
        draw = false;
    }
    if constexpr (Key)
      if (draw && S::key(e, key)) draw = false;
    if (draw) C::apply(d, e, alpha);
    d += step;
    if constexpr (Z) {
      zs += 4;
      zd += 4;
    }
  };
  RleWalk(
      r, skip, count,
      [&](const uint8_t* p, int32_t n) {
        for (int32_t k = 0; k < n; ++k) one(S::fetch(p + k, table));
      },
      [&](uint8_t v, int32_t n) {
        const uint8_t* e = S::fetch(&v, table);
        if constexpr (C::pure && !Key && !Z) {
          // The same entry n times: one lookup, then plain stores.
          for (int32_t k = 0; k < n; ++k, d += step) C::apply(d, e, alpha);
        } else {
          for (int32_t k = 0; k < n; ++k) one(e);
        }
      },
      [&](int32_t n) {
        d += step * n;
        if constexpr (Z) {
          zs += ptrdiff_t(n) * 4;
          zd += ptrdiff_t(n) * 4;
        }
      });
}

// n pixels from d on (n > 0) set to the entry e: 2- and 4-byte pixels in
// 8-byte stores, the last one overlapping the one before when n is not a
// whole number of them.
template <int DS>
inline void fillRun(uint8_t* d, const uint8_t* e, int32_t n) {
  if constexpr (DS == 2 || DS == 4) {
    constexpr int32_t per = 8 / DS;
    uint64_t v;
    if constexpr (DS == 2)
      v = uint64_t(ld16(e)) * 0x0001000100010001ull;
    else
      v = uint64_t(ld32(e)) * 0x0000000100000001ull;
    if (n >= per) {
      int32_t k = 0;
      for (; k + per <= n; k += per) std::memcpy(d + ptrdiff_t(k) * DS, &v, 8);
      if (k < n) std::memcpy(d + ptrdiff_t(n - per) * DS, &v, 8);
      return;
    }
    // Fewer pixels than one store holds: 1 to 3 of 2 bytes, or 1 of 4.
    for (int32_t k = 0; k < n; ++k) std::memcpy(d + ptrdiff_t(k) * DS, &v, DS);
  } else {
    for (int32_t k = 0; k < n; ++k) std::memcpy(d + ptrdiff_t(k) * DS, e, DS);
  }
}

// The keyed and the mirrored copies (no depth test): the same walk written
// for them alone, one test per run for its kind and its end, a repeat run's
// entry tested against the key once. The unkeyed forward copy has a walk of
// its own below.
template <class P, bool Key, bool Mirror>
inline void rowCopy(const uint8_t* r, int32_t skip, int32_t count, uint8_t* d, const uint8_t* table, uint32_t key) {
  constexpr int DS = P::dsize;
  constexpr ptrdiff_t step = Mirror ? -DS : DS;
  using S = typename P::Src;
  uint32_t code = r[0];
  const uint8_t* p = r + 1;
  if (skip > 0) p = RleSkip(p, skip, &code);
  for (;;) {
    const int32_t len = RleRunLength(code);
    // The last run wanted may go on past the pixels wanted.
    const int32_t n = len < count ? len : count;
    if (code >= 0xC0) {
      const uint8_t* e = table + size_t(*p) * DS;
      if (!Key || !S::key(e, key)) fillRun<DS>(Mirror ? d - ptrdiff_t(n - 1) * DS : d, e, n);
      p += 1;
    } else if (code >= 0x80) {
#pragma GCC unroll 4
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t* e = table + size_t(p[k]) * DS;
        if (!Key || !S::key(e, key)) std::memcpy(d + ptrdiff_t(k) * step, e, DS);
      }
      p += len;
    }
    d += step * n;
    count -= n;
    if (count <= 0) return;
    code = *p++;
  }
}

// The unkeyed forward copy, the kernel of a sprite drawn whole: per run the
// tests of its kind and of the row's end, and no loop over the pixels of a
// short run. A run of n pixels is stored as two pieces that overlap
// where n is not a whole number of them (the overlap is written twice with
// the same values); nothing outside the run is read or written.

// n pixels from d on set to the entry e.
template <int DS, bool Vec>
inline void copyRepeat(uint8_t* d, const uint8_t* e, uint32_t n) {
  if constexpr (DS == 2 || DS == 4) {
    using T = std::conditional_t<DS == 2, uint16_t, uint32_t>;
    constexpr uint32_t per8 = 8 / DS;
    const T v = DS == 2 ? T(ld16(e)) : T(ld32(e));
    if (n >= per8) {
#if defined(__SSE2__)
      if constexpr (Vec) {
        constexpr uint32_t per16 = 16 / DS;
        const __m128i x = DS == 2 ? _mm_set1_epi16(int16_t(v)) : _mm_set1_epi32(int32_t(v));
        if (n <= 2 * per8) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d), x);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (n - per8) * DS), x);
          return;
        }
        uint32_t k = 0;
        for (; k + per16 <= n; k += per16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k * DS), x);
        if (k < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (n - per16) * DS), x);
        return;
      }
#endif
      const uint64_t w = DS == 2 ? uint64_t(v) * 0x0001000100010001ull : uint64_t(v) * 0x0000000100000001ull;
      if (n <= 2 * per8) {
        std::memcpy(d, &w, 8);
        std::memcpy(d + (n - per8) * DS, &w, 8);
        return;
      }
      uint32_t k = 0;
      for (; k + per8 <= n; k += per8) std::memcpy(d + k * DS, &w, 8);
      if (k < n) std::memcpy(d + (n - per8) * DS, &w, 8);
    } else if constexpr (DS == 2) {
      // 1 to 3 pixels.
      if (n >= 2) {
        const uint32_t w = uint32_t(v) * 0x10001u;
        std::memcpy(d, &w, 4);
        std::memcpy(d + (n - 2) * 2, &w, 4);
      } else if (n == 1) {
        std::memcpy(d, &v, 2);
      }
    } else if (n == 1) {
      std::memcpy(d, &v, 4);
    }
  } else {
    for (uint32_t k = 0; k < n; ++k) std::memcpy(d + k * DS, e, DS);
  }
}

// Four 2-byte entries (or two 4-byte ones) of the indices at s, in one word.
template <int DS>
inline uint64_t packEntries(const uint8_t* table, const uint8_t* s) {
  if constexpr (DS == 2)
    return uint64_t(ld16(table + size_t(s[0]) * 2)) | uint64_t(ld16(table + size_t(s[1]) * 2)) << 16 |
           uint64_t(ld16(table + size_t(s[2]) * 2)) << 32 | uint64_t(ld16(table + size_t(s[3]) * 2)) << 48;
  else
    return uint64_t(ld32(table + size_t(s[0]) * 4)) | uint64_t(ld32(table + size_t(s[1]) * 4)) << 32;
}

#if defined(__SSE2__)
// The 2-byte entries of four indices in the low half of a vector.
inline __m128i gatherFour(const uint8_t* table, const uint8_t* s) {
  __m128i v = _mm_cvtsi32_si128(ld16(table + size_t(s[0]) * 2));
  v = _mm_insert_epi16(v, ld16(table + size_t(s[1]) * 2), 1);
  v = _mm_insert_epi16(v, ld16(table + size_t(s[2]) * 2), 2);
  return _mm_insert_epi16(v, ld16(table + size_t(s[3]) * 2), 3);
}
#endif

// The n pixels of a literal run, indices at s.
template <int DS, bool Vec>
inline void copyLiteral(uint8_t* d, const uint8_t* s, uint32_t n, const uint8_t* table) {
  if constexpr (DS == 2) {
    if (n >= 8) {
#if defined(__SSE2__)
      if constexpr (Vec) {
        const uint8_t* const last = s + n - 8;
        const uint8_t* q = s;
        uint8_t* o = d;
        do {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), kern::gatherEntries<2>(table, q));
          q += 8;
          o += 16;
        } while (q <= last);
        if (q != last + 8)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (n - 8) * 2), kern::gatherEntries<2>(table, last));
        return;
      }
#endif
      uint32_t k = 0;
      do {
        const uint64_t w = packEntries<2>(table, s + k);
        std::memcpy(d + k * 2, &w, 8);
        k += 4;
      } while (k + 4 <= n);
      if (k < n) {
        const uint64_t w = packEntries<2>(table, s + n - 4);
        std::memcpy(d + (n - 4) * 2, &w, 8);
      }
    } else if (n >= 4) {
      // 4 to 7 pixels: the first four and the last four.
#if defined(__SSE2__)
      if constexpr (Vec) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), gatherFour(table, s));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (n - 4) * 2), gatherFour(table, s + n - 4));
        return;
      }
#endif
      for (uint32_t k = 0; k < 4; ++k) std::memcpy(d + k * 2, table + size_t(s[k]) * 2, 2);
      for (uint32_t k = n - 4; k < n; ++k) std::memcpy(d + k * 2, table + size_t(s[k]) * 2, 2);
    } else {
      for (uint32_t k = 0; k < n; ++k) std::memcpy(d + k * 2, table + size_t(s[k]) * 2, 2);
    }
  } else {
#pragma GCC unroll 4
    for (uint32_t k = 0; k < n; ++k) std::memcpy(d + k * DS, table + size_t(s[k]) * DS, DS);
  }
}

// The row walk of the unkeyed forward copy: count pixels from pixel skip on.
template <int DS, bool Vec = kern::kSse2>
inline void rowCopyForward(const uint8_t* p, int32_t skip, int32_t count, uint8_t* d, const uint8_t* table) {
  uint32_t code = *p++;
  if (skip > 0) p = RleSkip(p, skip, &code);
  for (;;) {
    if (code < 0x80) {
      count -= int32_t(code);
      if (count <= 0) return;
      d += ptrdiff_t(code) * DS;
    } else {
      const uint32_t n = code & 0x3F;
      if (int32_t(n) >= count) {
        // The last run wanted, cut to what is left.
        if (code >= 0xC0)
          copyRepeat<DS, Vec>(d, table + size_t(*p) * DS, uint32_t(count));
        else
          copyLiteral<DS, Vec>(d, p, uint32_t(count), table);
        return;
      }
      if (code >= 0xC0) {
        copyRepeat<DS, Vec>(d, table + size_t(*p) * DS, n);
        p += 1;
      } else {
        copyLiteral<DS, Vec>(d, p, n, table);
        p += n;
      }
      d += ptrdiff_t(n) * DS;
      count -= int32_t(n);
    }
    code = *p++;
  }
}

template <int DS, bool Vec = kern::kSse2>
void drawCopyForward(const BlitFrame& f) {
  const rectCTy r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  uint8_t* d = f.dst.pixels;
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  const uint8_t* table = f.palTable;
  const uint8_t* const* rows = f.rows + r.y;
  const uint8_t* const* const end = rows + r.h;
  for (; rows != end; ++rows, d += dStride)
    if (const uint8_t* rw = *rows) rowCopyForward<DS, Vec>(rw, r.x, r.w, d, table);
}

// The image loop: line j of the rectangle from row rect.y + j, skipping
// rect.x pixels of it; a null row leaves its line alone.
template <class P, class C, bool Key, bool Z, bool Mirror>
void draw(const BlitFrame& f) {
  constexpr int DS = P::dsize;
  const rectCTy r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  uint8_t* d = f.dst.pixels + (Mirror ? ptrdiff_t(r.w - 1) * DS : 0);
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  const uint8_t* zs = nullptr;
  uint8_t* zd = nullptr;
  ptrdiff_t zsStride = 0, zdStride = 0;
  if constexpr (Z) {
    zs = f.srcDepth.pixels;
    zd = f.dstDepth.pixels;
    zsStride = ptrdiff_t(f.srcDepth.pitch) * 4;
    zdStride = ptrdiff_t(f.dstDepth.pitch) * 4;
  }
  const uint8_t* const* rows = f.rows + r.y;
  for (int32_t j = 0; j < r.h; ++j) {
    if (const uint8_t* rw = rows[j]) {
      if constexpr (C::raw && !Z)
        rowCopy<P, Key, Mirror>(rw, r.x, r.w, d, f.palTable, f.key);
      else
        row<P, C, Key, Z, Mirror>(rw, r.x, r.w, d, zs, zd, f.palTable, f.key, f.alpha);
    }
    d += dStride;
    if constexpr (Z) {
      zs += zsStride;
      zd += zdStride;
    }
  }
}

// Point sampling in 16.16: destination pixel (i, j) shows pixel
// ((rect.x + i) * stepX >> 16, (rect.y + j) * stepY >> 16) of the bound
// rectangle, or keeps its value where that pixel is transparent. Each line
// walks its row forward once; repeated samples cost no walking.
template <class P, bool Mirror>
void stretch(const BlitFrame& f) {
  constexpr int DS = P::dsize;
  constexpr ptrdiff_t step = Mirror ? -DS : DS;
  const rectCTy r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  int32_t stepX, stepY;
  if (!stretchStep(f.scaleX, stepX) || !stretchStep(f.scaleY, stepY)) return;
  const ptrdiff_t dStride = ptrdiff_t(f.dst.pitch) * DS;
  uint8_t* line = f.dst.pixels + (Mirror ? ptrdiff_t(r.w - 1) * DS : 0);
  const uint8_t* table = f.palTable;
  const uint32_t fx0 = uint32_t(r.x) * uint32_t(stepX);
  uint32_t fy = uint32_t(r.y) * uint32_t(stepY);
  for (int32_t j = 0; j < r.h; ++j, fy += uint32_t(stepY), line += dStride) {
    const uint8_t* rw = f.rows[fy >> 16];
    if (!rw) continue;
    uint32_t code = rw[0];
    const uint8_t* p = RleSettle(rw + 1, &code);
    uint32_t prev = 0, fx = fx0;
    uint8_t* d = line;
    for (int32_t i = 0; i < r.w; ++i, fx += uint32_t(stepX), d += step) {
      const uint32_t sx = fx >> 16;
      if (sx != prev) {
        p = RleSettle(RleSkip(p, int32_t(sx - prev), &code), &code);
        prev = sx;
      }
      if (code >= 0x80) std::memcpy(d, table + size_t(*p) * DS, DS);
    }
  }
}

template <class P, class C, bool Key, bool Z, bool Mirror>
void D(const BlitFrame& f) {
  if constexpr (C::raw && !Key && !Z && !Mirror)
    drawCopyForward<P::dsize>(f);
  else
    draw<P, C, Key, Z, Mirror>(f);
}
template <class P, bool Mirror>
void St(const BlitFrame& f) {
  stretch<P, Mirror>(f);
}

}  // namespace draw::rle8

// One class's group in member order. P: the class's pair; SC/SP: token and
// pair of the members shared between the 16-bit classes (the class's own for
// the others).
#define VR_RN(V, C) "imgRle8Draw" #V "_" #C
#define VR_RCOMB(OP, C, P)                                                                                   \
  draw::KernelEntry{VR_RN(OP##Key, C), &draw::rle8::D<P, P::Op<draw::F##OP>, true, false, false>},        \
      draw::KernelEntry{VR_RN(OP, C), &draw::rle8::D<P, P::Op<draw::F##OP>, false, false, false>},        \
      draw::KernelEntry{VR_RN(OP##KeyZ, C), &draw::rle8::D<P, P::Op<draw::F##OP>, true, true, false>},    \
      draw::KernelEntry{VR_RN(OP##Z, C), &draw::rle8::D<P, P::Op<draw::F##OP>, false, true, false>}
#define VR_RMCOMB(OP, C, P)                                                                                    \
  draw::KernelEntry{VR_RN(Mirror##OP##Key, C), &draw::rle8::D<P, P::Op<draw::F##OP>, true, false, true>}, \
      draw::KernelEntry{VR_RN(Mirror##OP, C), &draw::rle8::D<P, P::Op<draw::F##OP>, false, false, true>}
#define VR_RLE8_GROUP(C, P, SC, SP)                                                                            \
  draw::Rle8Group {                                                                                            \
    {                                                                                                          \
      draw::KernelEntry{VR_RN(CopyKey, C), &draw::rle8::D<P, P::Copy, true, false, false>},                   \
      draw::KernelEntry{VR_RN(Copy, SC), &draw::rle8::D<SP, SP::Copy, false, false, false>},                  \
      draw::KernelEntry{VR_RN(CopyKeyZ, C), &draw::rle8::D<P, P::Copy, true, true, false>},                   \
      draw::KernelEntry{VR_RN(CopyZ, SC), &draw::rle8::D<SP, SP::Copy, false, true, false>},                  \
      draw::KernelEntry{VR_RN(AlphaKey, C), &draw::rle8::D<P, P::Blend, true, false, false>},                 \
      draw::KernelEntry{VR_RN(Alpha, C), &draw::rle8::D<P, P::Blend, false, false, false>},                   \
      VR_RCOMB(Multiply, C, P), VR_RCOMB(Multiply2x, C, P), VR_RCOMB(Multiply4x, C, P),                      \
      VR_RCOMB(Add, C, P), VR_RCOMB(AddSigned, C, P), VR_RCOMB(AddSigned2x, C, P),                           \
      VR_RCOMB(Subtract, C, P), VR_RCOMB(Screen, C, P),                                                      \
      draw::KernelEntry{VR_RN(Stretch, SC), &draw::rle8::St<SP, false>},                                      \
      draw::KernelEntry{VR_RN(MirrorCopyKey, C), &draw::rle8::D<P, P::Copy, true, false, true>},              \
      draw::KernelEntry{VR_RN(MirrorCopy, SC), &draw::rle8::D<SP, SP::Copy, false, false, true>},             \
      draw::KernelEntry{VR_RN(MirrorAlphaKey, C), &draw::rle8::D<P, P::Blend, true, false, true>},            \
      draw::KernelEntry{VR_RN(MirrorAlpha, C), &draw::rle8::D<P, P::Blend, false, false, true>},              \
      VR_RMCOMB(Multiply, C, P), VR_RMCOMB(Multiply2x, C, P), VR_RMCOMB(Multiply4x, C, P),                   \
      VR_RMCOMB(Add, C, P), VR_RMCOMB(AddSigned, C, P), VR_RMCOMB(AddSigned2x, C, P),                        \
      VR_RMCOMB(Subtract, C, P), VR_RMCOMB(Screen, C, P),                                                    \
      draw::KernelEntry{VR_RN(MirrorStretch, SC), &draw::rle8::St<SP, true>},                                 \
    }                                                                                                          \
  }

namespace draw::rle8 {
// The pairs of the four classes: palette entries in the destination's layout,
// with the constant-alpha rounding of each class (as for palette sources).
using PR8G8B8 = kern::Pair<3, kern::SrcPal<3, kern::KeyCmp::B24>, ClsR8G8B8, ClsR8G8B8, kern::CopyRaw<3>, RoundSplit>;
using PX8R8G8B8 = kern::Pair<4, kern::SrcPal<4, kern::KeyCmp::B32>, ClsR8G8B8, ClsR8G8B8, kern::CopyRaw<4>, RoundOnce>;
using PR5G6B5 = kern::Pair<2, kern::SrcPal<2, kern::KeyCmp::B16>, ClsR5G6B5, ClsR5G6B5, kern::CopyRaw<2>, RoundDelta>;
using PX1R5G5B5 =
    kern::Pair<2, kern::SrcPal<2, kern::KeyCmp::B15>, ClsX1R5G5B5, ClsX1R5G5B5, kern::CopyRaw<2>, RoundSplit>;
}  // namespace draw::rle8
