// What the alpha-run kernel table is instantiated from: one policy per
// (destination, colour-data format, storage, operation) with an `opaque` and
// a `translucent` member for single pixels and row forms for the opaque and
// mixed pieces of the row index (alpha_run.h), and the two walkers over that
// index, unscaled and point-sampled. Included only by the per-destination
// table units.
//
// Each policy comes twice: with the SSE2 row forms where they exist (the
// table drawing uses) and with portable code only (a second table the tests
// hold to the same model). Both give the same bits.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/draw/alpha_draw.h"
#include "engine/draw/alpha_ops.h"

// The row forms are small and called in one place each; they are forced
// inline so that the kernel keeps its constants and pointers in registers.
#if defined(__GNUC__)
#define VR_AK_INLINE inline __attribute__((always_inline))
#else
#define VR_AK_INLINE inline
#endif

namespace draw::akern {

using aop::Byte3;

#if defined(__SSE2__)
inline constexpr bool kSse2 = true;

// ---- SSE2 pieces of the row forms ----
// Every weighted sum below is (s * w + d * k) >> 8 with w + k <= 256, so a
// 16-bit lane holds it exactly and the shift is the same floor division.
// Pieces of N pixels load and store exactly their own bytes.
namespace vec {

VR_AK_INLINE __m128i set16(int32_t v) { return _mm_set1_epi16(int16_t(v)); }
VR_AK_INLINE __m128i set32(uint32_t v) { return _mm_set1_epi32(int32_t(v)); }
// mask ? a : b, bit by bit.
VR_AK_INLINE __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Bytes (1 to 16) into the low lanes of a register, the rest 0, and back:
// exactly those bytes are read and written.
// (Whole loads joined by shifts: a word put together in memory from smaller
// stores would stall the load that reads it back.)
template <int Bytes>
VR_AK_INLINE uint64_t loadWord(const uint8_t* p) {
  if constexpr (Bytes == 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else if constexpr (Bytes >= 4) {
    return uint64_t(ld32(p)) | (Bytes > 4 ? loadWord<Bytes - 4>(p + 4) << 32 : 0);
  } else if constexpr (Bytes >= 2) {
    return uint64_t(ld16(p)) | (Bytes > 2 ? uint64_t(p[2]) << 16 : 0);
  } else {
    return p[0];
  }
}
template <int Bytes>
VR_AK_INLINE __m128i loadN(const uint8_t* p) {
  if constexpr (Bytes == 16)
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  else if constexpr (Bytes == 8)
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  else if constexpr (Bytes > 8)
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_cvtsi64_si128(int64_t(loadWord<Bytes - 8>(p + 8))));
  else if constexpr (Bytes == 4)
    return _mm_cvtsi32_si128(int32_t(ld32(p)));
  else
    return _mm_cvtsi64_si128(int64_t(loadWord<Bytes>(p)));
}
template <int Bytes>
VR_AK_INLINE void storeN(uint8_t* p, __m128i v) {
  if constexpr (Bytes == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (Bytes >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    if constexpr (Bytes > 8) {
      const uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
      std::memcpy(p + 8, &hi, Bytes - 8);
    }
  } else if constexpr (Bytes == 4) {
    st32(p, uint32_t(_mm_cvtsi128_si32(v)));
  } else {
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(v));
    std::memcpy(p, &lo, Bytes);
  }
}

// N (1 to 4) colour entries as 32-bit words with red, green and blue in
// bits 16-23, 8-15 and 0-7 (16-bit colours widened by shifting); the top
// byte is the fourth stored byte of format 2 and 0 otherwise.
template <uint32_t SF, int N>
VR_AK_INLINE __m128i words(const uint8_t* c) {
  if constexpr (SF == pel_FMT_X8R8G8B8) {
    return loadN<4 * N>(c);
  } else if constexpr (SF == pel_FMT_R8G8B8) {
    const int32_t w0 = int32_t(aop::word8<SF>(c));
    auto at = [c](int i) { return i < N ? int32_t(aop::word8<SF>(c + 3 * i)) : 0; };
    if constexpr (N == 1)
      return _mm_cvtsi32_si128(w0);
    else
      return _mm_setr_epi32(w0, at(1), at(2), at(3));
  } else {
    const __m128i p = _mm_unpacklo_epi16(loadN<2 * N>(c), _mm_setzero_si128());
    constexpr bool k565 = SF == pel_FMT_R5G6B5;
    const __m128i r = _mm_slli_epi32(_mm_and_si128(p, set32(k565 ? 0xF800 : 0x7C00)), k565 ? 8 : 9);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(p, set32(k565 ? 0x07E0 : 0x03E0)), k565 ? 5 : 6);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(p, set32(0x1F)), 3);
    return _mm_or_si128(_mm_or_si128(r, g), b);
  }
}

// Per-pixel 16-bit weights (lanes 0 to N - 1, N up to 4) spread over the
// four byte lanes of their pixels: lo for pixels 0 and 1, hi for pixels 2
// and 3 (not formed for N below 3).
template <int N>
VR_AK_INLINE void spread(__m128i w, __m128i& lo, __m128i& hi) {
  if constexpr (N == 1) {
    lo = _mm_shufflelo_epi16(w, 0);
  } else {
    const __m128i p = _mm_unpacklo_epi16(w, w);
    lo = _mm_unpacklo_epi32(p, p);
    if constexpr (N > 2) hi = _mm_unpackhi_epi32(p, p);
  }
}

// (s * w + d * k) >> 8 on the bytes of N (1 to 4) 4-byte pixels, w and k
// spread as by spread<N>. With A8 byte 3 becomes ((d3 * k) >> 8) + w
// instead.
template <int N, bool A8>
VR_AK_INLINE __m128i mix(__m128i s, __m128i d, __m128i wlo, __m128i whi, __m128i klo, __m128i khi) {
  const __m128i z = _mm_setzero_si128();
  auto half = [&](__m128i sh, __m128i dh, __m128i w, __m128i k) {
    const __m128i dk = _mm_mullo_epi16(dh, k);
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(sh, w), dk), 8);
    if constexpr (A8)
      return select(_mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1), _mm_add_epi16(_mm_srli_epi16(dk, 8), w), v);
    else
      return v;
  };
  const __m128i lo = half(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), wlo, klo);
  if constexpr (N > 2)
    return _mm_packus_epi16(lo, half(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), whi, khi));
  else
    return _mm_packus_epi16(lo, lo);
}

// 32-bit lanes holding values below 2^16, narrowed to 16-bit lanes.
VR_AK_INLINE __m128i narrow(__m128i lo, __m128i hi) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

// N (1 to 8) colour entries in the field layout of a 16-bit destination, as
// aop::toDst16 gives them (bit 15 not meaningful).
template <uint32_t DF, uint32_t SF, int N>
VR_AK_INLINE __m128i dst16(const uint8_t* c) {
  constexpr bool d565 = DF == pel_FMT_R5G6B5;
  if constexpr (SF == pel_FMT_R5G6B5 || SF == pel_FMT_X1R5G5B5) {
    const __m128i p = loadN<2 * N>(c);
    constexpr bool s565 = SF == pel_FMT_R5G6B5;
    if constexpr (d565 == s565)
      return p;
    else if constexpr (d565)
      return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p, set16(0x7FE0)), 1), _mm_and_si128(p, set16(0x1F)));
    else
      return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 1), set16(0x7FE0)), _mm_and_si128(p, set16(0x1F)));
  } else {
    constexpr int CS = aop::Data<SF>::size;
    auto pack = [](__m128i w) {
      const __m128i r = _mm_and_si128(_mm_srli_epi32(w, d565 ? 8 : 9), set32(d565 ? 0xF800 : 0x7C00));
      const __m128i g = _mm_and_si128(_mm_srli_epi32(w, d565 ? 5 : 6), set32(d565 ? 0x07E0 : 0x03E0));
      const __m128i b = _mm_and_si128(_mm_srli_epi32(w, 3), set32(0x1F));
      return _mm_or_si128(_mm_or_si128(r, g), b);
    };
    if constexpr (N > 4)
      return narrow(pack(words<SF, 4>(c)), pack(words<SF, N - 4>(c + 4 * CS)));
    else
      return narrow(pack(words<SF, N>(c)), _mm_setzero_si128());
  }
}

// (s * w + d * k) >> 8 on each field of up to eight 16-bit pixels in the
// layout of DF; bit 15 of a 5-5-5 result is 0.
template <uint32_t DF>
VR_AK_INLINE __m128i mixFields(__m128i d, __m128i s, __m128i w, __m128i k) {
  constexpr bool k565 = DF == pel_FMT_R5G6B5;
  constexpr int rPos = k565 ? 11 : 10;
  const __m128i m5 = set16(31), mg = set16(k565 ? 63 : 31);
  auto mix = [&](__m128i df, __m128i sf) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(sf, w), _mm_mullo_epi16(df, k)), 8);
  };
  const __m128i r = mix(_mm_and_si128(_mm_srli_epi16(d, rPos), m5), _mm_and_si128(_mm_srli_epi16(s, rPos), m5));
  const __m128i g = mix(_mm_and_si128(_mm_srli_epi16(d, 5), mg), _mm_and_si128(_mm_srli_epi16(s, 5), mg));
  const __m128i b = mix(_mm_and_si128(d, m5), _mm_and_si128(s, m5));
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, rPos), _mm_slli_epi16(g, 5)), b);
}

}  // namespace vec
#else
inline constexpr bool kSse2 = false;
#endif

// ---- Policies ----

// The kinds of piece a row form draws: opaque, mixed with opaque pixels,
// mixed of translucent pixels only.
enum class Piece { Opaque, Mixed, Translucent };

template <uint32_t DF, uint32_t SF, bool Pm, AlphaOp Op, bool Simd>
struct Policy {
  using D = aop::Dst<DF>;
  using S = aop::Data<SF>;
  static constexpr int dstSize = D::size;
  static constexpr int colorSize = S::size;
  // The stored 16-bit value is the destination pixel: opaque runs are copied.
  static constexpr bool kWhole = D::k16 && (DF == SF || (DF == pel_FMT_X1R5G5B5 && SF == pel_FMT_X1R5G5B5));
  static constexpr bool rawOpaque = kWhole && (Op == AlphaOp::Copy || Op == AlphaOp::Blend);
  static constexpr bool kWeighted = Op == AlphaOp::Blend || Op == AlphaOp::BlendAlpha;
  // Which row forms have SSE2 code: opaque pieces of the copies and blends
  // onto 4-byte and 16-bit destinations, mixed pieces of the plain blends
  // there.
  static constexpr bool kVecDst = Simd && kSse2 && (dstSize == 4 || D::k16);
  static constexpr bool kVecOpaque = kVecDst && (Op == AlphaOp::Copy || kWeighted);
  static constexpr bool kVecMixed = kVecDst && !Pm && kWeighted;
  static constexpr bool kVectorised = kVecOpaque || kVecMixed;

  int32_t g = 0;  // the constant alpha of BlendAlpha, 0..256

  VR_AK_INLINE void opaque(uint8_t* d, const uint8_t* c) const {
    if constexpr (!D::k16) {
      const Rgb s = aop::widen<SF>(c);
      if constexpr (Op == AlphaOp::Copy || Op == AlphaOp::Blend) {
        aop::put8(d, s);
        if constexpr (D::byte3 != Byte3::None) d[3] = 255;
      } else if constexpr (Op == AlphaOp::Add) {
        aop::add8(d, s);
      } else {
        aop::blendConst8(d, s, g);
      }
    } else {
      if constexpr (Op == AlphaOp::Copy || Op == AlphaOp::Blend) {
        if constexpr (kWhole)
          std::memcpy(d, c, 2);
        else
          aop::copy16<DF, SF>(d, c, 1);
      } else if constexpr (Op == AlphaOp::Add) {
        aop::add16<DF>(d, aop::widen<SF>(c), false);
      } else {
        aop::blendConst16<DF, SF>(d, c, g);
      }
    }
  }

#if defined(__SSE2__)
  // The row forms below work on registers of M pixels (16 bytes of the
  // destination); the rest of a piece goes in one register, loading and
  // storing exactly its own bytes (so that no store overlaps the next
  // piece's loads).
  static constexpr int M = dstSize == 4 ? 4 : 8;

  // N opaque pixels over the destination values dv; the same as N calls of
  // opaque().
  template <int N>
  VR_AK_INLINE __m128i opaqueVals(const uint8_t* c, __m128i dv) const {
    if constexpr (dstSize == 4) {
      const __m128i top = vec::set32(0xFF000000u);
      if constexpr (Op == AlphaOp::BlendAlpha) {
        const __m128i w = vec::set16(g > 256 ? 256 : g), k = vec::set16(aop::keepOf(g));
        return vec::select(top, dv, vec::mix<N, false>(vec::words<SF, N>(c), dv, w, w, k, k));
      } else {
        return _mm_or_si128(vec::words<SF, N>(c), top);
      }
    } else {
      const __m128i bit = vec::set16(0x8000);
      const __m128i s = vec::dst16<DF, SF, N>(c);
      if constexpr (Op == AlphaOp::BlendAlpha) {
        const __m128i w = vec::set16(g > 256 ? 256 : g), k = vec::set16(aop::keepOf(g));
        const __m128i out = vec::mixFields<DF>(dv, s, w, k);
        return DF == pel_FMT_R5G6B5 ? out : _mm_or_si128(out, _mm_and_si128(dv, bit));
      } else if constexpr (DF == pel_FMT_R5G6B5 || kWhole) {
        return s;
      } else if constexpr (DF == pel_FMT_A1R5G5B5) {
        return _mm_or_si128(bit, s);
      } else {
        return vec::select(bit, dv, s);
      }
    }
  }

  // N pixels of a mixed piece of a plain blend over dv, with their weights
  // (alpha byte, or kAlphaOpaqueWeight), as opaqueVals. An opaque pixel
  // takes the source at weight 256 and the destination at 0, which is its
  // copy; what differs is byte 3 and bit 15.
  template <int N, bool WithOpaque>
  VR_AK_INLINE __m128i mixedVals(const uint8_t* c, const uint8_t* wts, __m128i dv) const {
    // A whole register of weights: the index keeps spare ones after its last.
    const __m128i w16 = vec::loadN<2 * M>(wts);
    // Without opaque pixels the mask is known to be clear.
    const __m128i opq = WithOpaque ? _mm_cmpeq_epi16(w16, vec::set16(kAlphaOpaqueWeight)) : _mm_setzero_si128();
    const __m128i c255 = vec::set16(255);
    __m128i w, k;
    if constexpr (Op == AlphaOp::Blend) {
      w = w16;
      k = _mm_sub_epi16(c255, WithOpaque ? _mm_min_epi16(w16, c255) : w16);
    } else if constexpr (!WithOpaque) {
      w = _mm_srli_epi16(_mm_mullo_epi16(w16, vec::set16(g)), 8);
      k = _mm_sub_epi16(c255, w);
    } else {
      const __m128i wt = _mm_srli_epi16(_mm_mullo_epi16(w16, vec::set16(g)), 8);
      w = vec::select(opq, vec::set16(g > 256 ? 256 : g), wt);
      k = vec::select(opq, vec::set16(aop::keepOf(g)), _mm_sub_epi16(c255, wt));
    }
    if constexpr (dstSize == 4) {
      __m128i wlo = _mm_setzero_si128(), whi = wlo, klo = wlo, khi = wlo;
      vec::spread<N>(w, wlo, whi);
      if constexpr (WithOpaque) {
        vec::spread<N>(k, klo, khi);
      } else {
        // k = 255 - w throughout: cheaper from the spread weights.
        klo = _mm_sub_epi16(c255, wlo);
        if constexpr (N > 2) khi = _mm_sub_epi16(c255, whi);
      }
      const __m128i top = vec::set32(0xFF000000u);
      [[maybe_unused]] const __m128i opq32 = _mm_unpacklo_epi16(opq, opq);
      __m128i s = vec::words<SF, N>(c);
      if constexpr (WithOpaque && Op == AlphaOp::Blend && D::byte3 == Byte3::X) s = _mm_or_si128(s, top);
      const __m128i out = vec::mix<N, D::byte3 == Byte3::A>(s, dv, wlo, whi, klo, khi);
      // Byte 3 kept: under translucent pixels of opBlend onto X8R8G8B8 (an
      // opaque one writes 255), under every pixel of opBlendAlpha onto
      // X8R8G8B8 and under opaque ones onto A8R8G8B8 (a translucent one
      // blends it, and opBlend's 256 for an opaque one comes out as 255).
      if constexpr (D::byte3 == Byte3::X && Op == AlphaOp::Blend && WithOpaque)
        return vec::select(_mm_andnot_si128(opq32, top), dv, out);
      else if constexpr (D::byte3 == Byte3::X)
        return vec::select(top, dv, out);
      else if constexpr (Op == AlphaOp::BlendAlpha && WithOpaque)
        return vec::select(_mm_and_si128(opq32, top), dv, out);
      else
        return out;
    } else {
      const __m128i bit = vec::set16(0x8000);
      const __m128i s = vec::dst16<DF, SF, N>(c);
      const __m128i out = vec::mixFields<DF>(dv, s, w, k);
      if constexpr (DF == pel_FMT_R5G6B5) {
        return out;
      } else if constexpr (DF == pel_FMT_X1R5G5B5) {
        // Kept, except that an opaque stored 5-5-5 colour is copied whole.
        const __m128i from = WithOpaque && kWhole && Op == AlphaOp::Blend ? vec::select(opq, s, dv) : dv;
        return _mm_or_si128(out, _mm_and_si128(from, bit));
      } else {
        // Set by a weight of 128 or more; kept under opaque pixels of opBlendAlpha.
        __m128i b = _mm_cmpgt_epi16(w, vec::set16(127));
        if constexpr (Op == AlphaOp::BlendAlpha && WithOpaque) b = vec::select(opq, dv, b);
        return _mm_or_si128(out, _mm_and_si128(b, bit));
      }
    }
  }

  template <Piece K, int N>
  VR_AK_INLINE __m128i vals(const uint8_t* c, const uint8_t* w, __m128i dv) const {
    if constexpr (K == Piece::Opaque)
      return opaqueVals<N>(c, dv);
    else
      return mixedVals<N, K == Piece::Mixed>(c, w, dv);
  }

  // n pixels of an opaque or a mixed piece (with its weights, 2 bytes each):
  // whole registers, then the rest.
  template <Piece K>
  VR_AK_INLINE void vecRun(uint8_t* d, const uint8_t* c, const uint8_t* a, uint32_t n) const {
    constexpr bool Opaque = K == Piece::Opaque;
    auto piece = [&]<int N>() {
      constexpr int B = N * dstSize;
      vec::storeN<B>(d, vals<K, N>(c, a, vec::loadN<B>(d)));
    };
    if (n >= uint32_t(M)) {
      // One counter steps through all three arrays.
      const size_t full = n & ~uint32_t(M - 1);
      auto whole = [&](size_t i) {
        const uint8_t* w = Opaque ? a : a + 2 * i;
        vec::storeN<16>(d + i * dstSize, vals<K, M>(c + i * colorSize, w, vec::loadN<16>(d + i * dstSize)));
      };
      size_t i = 0;
      if constexpr (Opaque) {
        // Copies are short of work: two registers a step.
        for (; i + 2 * M <= full; i += 2 * M) {
          whole(i);
          whole(i + M);
        }
      }
      for (; i < full; i += M) whole(i);
      n -= uint32_t(full);
      if (n == 0) return;
      d += full * dstSize;
      c += full * colorSize;
      if constexpr (!Opaque) a += 2 * full;
    }
    // The rest, fewer than M pixels, in one register.
    switch (n) {
      case 1: piece.template operator()<1>(); break;
      case 2: piece.template operator()<2>(); break;
      case 3: piece.template operator()<3>(); break;
      default:
        if constexpr (M == 8) {
          switch (n) {
            case 4: piece.template operator()<4>(); break;
            case 5: piece.template operator()<5>(); break;
            case 6: piece.template operator()<6>(); break;
            default: piece.template operator()<7>(); break;
          }
        }
        break;
    }
  }
#endif

  // n opaque pixels in a row; the same as n calls of opaque().
  VR_AK_INLINE void opaqueRun(uint8_t* d, const uint8_t* c, uint32_t n) const {
#if defined(__SSE2__)
    if constexpr (kVecOpaque) {
      vecRun<Piece::Opaque>(d, c, nullptr, n);
      return;
    }
#endif
    if constexpr (!D::k16 && dstSize == 4 && (Op == AlphaOp::Copy || Op == AlphaOp::Blend)) {
      for (size_t i = 0; i < n; ++i) st32(d + 4 * i, aop::word8<SF>(c + colorSize * i) | 0xFF000000u);
    } else if constexpr (!D::k16 && Op == AlphaOp::BlendAlpha) {
      const uint32_t k = uint32_t(aop::keepOf(g)), gg = uint32_t(g > 256 ? 256 : g);
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) storeRgb(d, aop::mixWord(loadRgb(d), aop::word8<SF>(c), gg, k));
    } else if constexpr (rawOpaque) {
      std::memcpy(d, c, size_t(n) * 2);
    } else {
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) opaque(d, c);
    }
  }

  // n pixels of a mixed piece with their weights: the same as a call of
  // opaque() for each weight of kAlphaOpaqueWeight and of translucent() with
  // the alpha byte for each other.
  // WithOpaque: the piece may hold opaque pixels (else every weight is an
  // alpha byte).
  template <bool WithOpaque>
  VR_AK_INLINE void mixedRun(uint8_t* d, const uint8_t* c, const uint16_t* w, uint32_t n) const {
#if defined(__SSE2__)
    if constexpr (kVecMixed) {
      vecRun<WithOpaque ? Piece::Mixed : Piece::Translucent>(d, c, reinterpret_cast<const uint8_t*>(w), n);
      return;
    }
#endif
    for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) {
      if (w[i] == kAlphaOpaqueWeight)
        opaque(d, c);
      else
        translucent(d, c, w[i]);
    }
  }

  // Bytes 0-2 of an 8-bit-channel destination pixel as 0x00RRGGBB, and back
  // (byte 3 untouched).
  static uint32_t loadRgb(const uint8_t* d) {
    if constexpr (dstSize == 4)
      return ld32(d) & 0xFFFFFF;
    else
      return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
  }
  static void storeRgb(uint8_t* d, uint32_t v) {
    if constexpr (dstSize == 4) {
      st32(d, (ld32(d) & 0xFF000000u) | v);
    } else {
      d[0] = uint8_t(v);
      d[1] = uint8_t(v >> 8);
      d[2] = uint8_t(v >> 16);
    }
  }

  VR_AK_INLINE void translucent(uint8_t* d, const uint8_t* c, int32_t a) const {
    if constexpr (!D::k16) {
      const Rgb s = aop::widen<SF>(c);
      if constexpr (!Pm) {
        if constexpr (Op == AlphaOp::Copy) {
          aop::put8(d, s);
          if constexpr (D::byte3 == Byte3::X) d[3] = 255;
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blend8(d, s, a);
          if constexpr (D::byte3 == Byte3::A) aop::alphaOver(d, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add8(d, s);
          if constexpr (D::byte3 == Byte3::A) aop::alphaAdd(d, a);
        } else {
          const int32_t w = (a * g) >> 8;
          aop::blend8(d, s, w);
          if constexpr (D::byte3 == Byte3::A) aop::alphaOver(d, w);
        }
      } else {
        // a is the weight the destination keeps; the pixel's alpha is 255 - a.
        if constexpr (Op == AlphaOp::Copy) {
          aop::put8(d, aop::divBack(s, a));
          if constexpr (D::byte3 == Byte3::X) d[3] = 255;
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(255 - a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blendPm8(d, s, a);
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(((d[3] * a) >> 8) + (255 - a));
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add8(d, aop::divBack(s, a));
          if constexpr (D::byte3 == Byte3::A) aop::alphaAdd(d, 255 - a);
        } else {
          const int32_t t = aop::blendAlphaPm8(d, s, a, g);
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(((d[3] * (255 - t)) >> 8) + t);
        }
      }
    } else {
      if constexpr (!Pm) {
        if constexpr (Op == AlphaOp::Copy) {
          if constexpr (kWhole)
            std::memcpy(d, c, 2);
          else
            aop::copy16<DF, SF>(d, c, a >= 128);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blend16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add16<DF>(d, aop::widen<SF>(c), a >= 128);
        } else {
          aop::blendAlpha16<DF, SF>(d, c, a, g);
        }
      } else {
        if constexpr (Op == AlphaOp::Copy) {
          aop::copyPm16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blendPm16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add16<DF>(d, aop::divBack(aop::widen<SF>(c), a), 255 - a >= 128);
        } else {
          aop::blendAlphaPm16<DF, SF>(d, c, a, g);
        }
      }
    }
  }
};

// ---- Walkers ----

// Row by row over rect, a piece of the row index at a time: the row's first
// piece comes from the mark left of rect.x, each piece is cut to the
// rectangle and drawn by one call of a row form; transparent pixels cost
// nothing.
template <class P>
void walkUnscaled(const AlphaFrame& f, const P& op) {
  const AlphaRunView& v = *f.src;
  const rectCTy& r = f.rect;
  if (r.w <= 0 || r.h <= 0 || !v.spans) return;
  constexpr int DS = P::dstSize, CS = P::colorSize;
  // Locals, so that the stores into the destination do not make the
  // compiler read the view again.
  const AlphaSpan* const spans = v.spans;
  const uint8_t* const colors = v.colors;
  const uint16_t* const weights = v.weights;
  const ptrdiff_t pitch = ptrdiff_t(f.dstPitch) * DS;
  const uint32_t x0 = uint32_t(r.x), x1 = x0 + uint32_t(r.w);
  const uint32_t perRow = alphaMarksPerRow(v.width);
  const uint32_t* mark = v.marks + size_t(r.y) * perRow + (x0 >> kAlphaMarkShift);
  uint8_t* row = f.dst;
  for (int32_t j = r.h; j > 0; --j, mark += perRow, row += pitch) {
    const AlphaSpan* s = spans + *mark;
    while (s->end <= x0) ++s;
    for (; s->x < x1; ++s) {
      const uint32_t a = s->x > x0 ? s->x : x0;
      const uint32_t b = s->end < x1 ? s->end : x1;
      const uint32_t off = a - s->x;
      uint8_t* d = row + size_t(a - x0) * DS;
      const uint8_t* c = colors + size_t(s->color + off) * CS;
      const uint32_t wi = s->weight;
      if (wi == kAlphaOpaque)
        op.opaqueRun(d, c, b - a);
      else if (wi & kAlphaWithOpaque)
        op.template mixedRun<true>(d, c, weights + (wi & ~kAlphaWithOpaque) + off, b - a);
      else
        op.template mixedRun<false>(d, c, weights + wi + off, b - a);
    }
  }
}

// Point-sampled: destination pixel (i, j) shows source pixel
// (((rect.x + i) * stepX) >> 16, ((rect.y + j) * stepY) >> 16). Each row
// starts from the mark of its source row and first column; inside a row the
// sampled column never decreases, so the piece only moves forward.
template <class P>
void walkStretched(const AlphaFrame& f, const P& op) {
  const AlphaRunView& v = *f.src;
  const rectCTy& r = f.rect;
  if (r.w <= 0 || r.h <= 0 || !v.spans) return;
  constexpr int DS = P::dstSize, CS = P::colorSize;
  const ptrdiff_t pitch = ptrdiff_t(f.dstPitch) * DS;
  const uint32_t perRow = alphaMarksPerRow(v.width);
  const uint32_t xstart = uint32_t(r.x) * f.stepX;
  const uint32_t firstMark = (xstart >> 16) >> kAlphaMarkShift;
  uint32_t yfix = uint32_t(r.y) * f.stepY;
  uint8_t* row = f.dst;
  for (int32_t j = 0; j < r.h; ++j, yfix += f.stepY, row += pitch) {
    const AlphaSpan* s = v.spans + v.marks[size_t(yfix >> 16) * perRow + firstMark];
    uint32_t xfix = xstart;
    uint8_t* d = row;
    for (int32_t i = 0; i < r.w; ++i, xfix += f.stepX, d += DS) {
      const uint32_t sx = xfix >> 16;
      while (s->end <= sx) ++s;
      if (sx < s->x) continue;
      const uint32_t off = sx - s->x;
      const uint8_t* c = v.colors + size_t(s->color + off) * CS;
      const uint32_t w =
          s->weight == kAlphaOpaque ? kAlphaOpaqueWeight : v.weights[(s->weight & ~kAlphaWithOpaque) + off];
      if (w == kAlphaOpaqueWeight)
        op.opaque(d, c);
      else
        op.translucent(d, c, int32_t(w));
    }
  }
}

template <uint32_t DF, uint32_t SF, bool Pm, AlphaOp Op, bool Stretched, bool Simd>
void kernel(const AlphaFrame& f) {
  Policy<DF, SF, Pm, Op, Simd> op;
  op.g = f.alpha < 0 ? 0 : f.alpha > 256 ? 256 : f.alpha;
  if constexpr (Stretched)
    walkStretched(f, op);
  else
    walkUnscaled(f, op);
}

// ---- Table groups: the 64 entries of one destination format ----

inline constexpr uint32_t kDataOrder[4] = {pel_FMT_X8R8G8B8, pel_FMT_R8G8B8, pel_FMT_R5G6B5, pel_FMT_X1R5G5B5};

// The kernel of one combination; the portable table takes the same function
// wherever it has no SSE2 code (the stretched kernels draw pixel by pixel).
template <uint32_t DF, uint32_t SF, bool Pm, AlphaOp Op, bool St, bool Simd>
constexpr AlphaKernel entryOf() {
  if constexpr (!Simd && (St || !Policy<DF, SF, Pm, Op, true>::kVectorised))
    return &kernel<DF, SF, Pm, Op, St, true>;
  else
    return &kernel<DF, SF, Pm, Op, St, Simd>;
}

template <uint32_t DF, bool Simd, bool Pm, bool St, AlphaOp Op, size_t... I>
constexpr void fillOps(AlphaKernel* out, std::index_sequence<I...>) {
  ((out[I] = entryOf<DF, kDataOrder[I], Pm, Op, St, Simd>()), ...);
}

// Entry functions in table order: premultiplied, stretched, operation, data.
template <uint32_t DF, bool Simd>
constexpr std::array<AlphaKernel, 64> group() {
  std::array<AlphaKernel, 64> t{};
  auto fill = [&t]<bool Pm, bool St>(int base) {
    fillOps<DF, Simd, Pm, St, AlphaOp::Copy>(&t[base + 0], std::make_index_sequence<4>{});
    fillOps<DF, Simd, Pm, St, AlphaOp::Blend>(&t[base + 4], std::make_index_sequence<4>{});
    fillOps<DF, Simd, Pm, St, AlphaOp::Add>(&t[base + 8], std::make_index_sequence<4>{});
    fillOps<DF, Simd, Pm, St, AlphaOp::BlendAlpha>(&t[base + 12], std::make_index_sequence<4>{});
  };
  fill.template operator()<false, false>(0);
  fill.template operator()<false, true>(16);
  fill.template operator()<true, false>(32);
  fill.template operator()<true, true>(48);
  return t;
}

}  // namespace draw::akern

#undef VR_AK_INLINE
