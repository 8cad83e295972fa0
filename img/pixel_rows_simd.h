// The row kernels of pixel_rows.h written once over a vector type: V is
// 128-bit SSE2 or 256-bit AVX2 (pixel_rows_avx2.cpp, built for that
// processor and called only when it has it). Included by those two sources
// only; everything here is internal to each of them, so that no function
// built for AVX2 can stand in for one built for SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorel::g::rows {
namespace {

// Rgb565 onto a 32-bit pixel, V::kBytes / 2 pixels a step; Keep: the
// destination's top byte stays, else it becomes 0xFF. The tail goes to
// `rest`. Each channel is widened by arithmetic that equals its table:
// round(v 255 / 31) = (v 527 + 23) >> 6 and round(v 255 / 63) =
// (v 259 + 33) >> 6 for every v of 5 and 6 bits (pixel_rows.cpp checks
// both against the tables).
template <class V, bool Keep>
void rgb565_to_8888_rows(uint8_t* dst, const uint8_t* src, int32_t n, void (*rest)(uint8_t*, const uint8_t*, int32_t)) {
  using R = typename V::reg;
  constexpr int32_t kStep = V::kBytes / 2;
  const R m5 = V::set16(0x1F), m6 = V::set16(0x3F);
  const R k5 = V::set16(527), a5 = V::set16(23), k6 = V::set16(259), a6 = V::set16(33);
  const R top = V::set32(static_cast<int32_t>(0xFF000000u));
  auto widen = [](R v, R mul, R add) { return V::template srli16<6>(V::add16(V::mullo16(v, mul), add)); };
  int32_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    // Pixels in the order that the 16-bit interleave below puts back.
    const R p = V::pair_halves(V::load(src + ptrdiff_t{i} * 2));
    const R r = widen(V::template srli16<11>(p), k5, a5);
    const R g = widen(V::and_(V::template srli16<5>(p), m6), k6, a6);
    const R b = widen(V::and_(p, m5), k5, a5);
    const R gb = V::or_(V::template slli16<8>(g), b);
    R lo = V::unpacklo16(gb, r), hi = V::unpackhi16(gb, r);
    uint8_t* d = dst + ptrdiff_t{i} * 4;
    if constexpr (Keep) {
      lo = V::or_(lo, V::and_(V::load(d), top));
      hi = V::or_(hi, V::and_(V::load(d + V::kBytes), top));
    } else {
      lo = V::or_(lo, top);
      hi = V::or_(hi, top);
    }
    V::store(d, lo);
    V::store(d + V::kBytes, hi);
  }
  rest(dst + ptrdiff_t{i} * 4, src + ptrdiff_t{i} * 2, n - i);
}

// Rgba8888 blended over a 32-bit pixel, V::kBytes / 2 pixels a step, in
// 16-bit lanes: a pixel's even bytes (blue, red) and its odd bytes (green,
// top) apart. Each byte c enters as c << 8, so that the high half of its
// product with a factor of at most 256 is (c f) >> 8, the formula's
// truncation. The source's factor is f, the destination's 256 - f: f is
// the alpha on the colour bytes and 0 on the top byte, which then comes
// back unchanged; alpha 255 takes 256 on every byte, which gives the
// source pixel whole. Steps that are all transparent or all opaque skip the
// arithmetic.
template <class V>
void blend_8888_rows(uint8_t* dst, const uint8_t* src, int32_t n, void (*rest)(uint8_t*, const uint8_t*, int32_t)) {
  using R = typename V::reg;
  constexpr int32_t kStep = V::kBytes / 2;
  const R one = V::set16(1), full = V::set16(255), c256 = V::set16(256), odd_bytes = V::set16(-256);
  const R zero = V::set16(0);
  auto mix = [&](R s, R d, R f_even, R f_odd) {
    const R even = V::add16(V::mulhi_u16(V::template slli16<8>(d), V::sub16(c256, f_even)),
                            V::mulhi_u16(V::template slli16<8>(s), f_even));
    const R odd = V::add16(V::mulhi_u16(V::and_(d, odd_bytes), V::sub16(c256, f_odd)),
                           V::mulhi_u16(V::and_(s, odd_bytes), f_odd));
    return V::or_(even, V::template slli16<8>(odd));
  };
  int32_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    const uint8_t* sp = src + ptrdiff_t{i} * 4;
    uint8_t* dp = dst + ptrdiff_t{i} * 4;
    const R s0 = V::load(sp), s1 = V::load(sp + V::kBytes);
    // The alphas of the step as 16-bit lanes, in the order that the
    // interleaves below hand them to s0's pixels and then s1's.
    const R a = V::packs32(V::template srli32<24>(s0), V::template srli32<24>(s1));
    if (V::all(V::cmpeq16(a, zero))) continue;
    if (V::all(V::cmpeq16(a, full))) {
      V::store(dp, s0);
      V::store(dp + V::kBytes, s1);
      continue;
    }
    const R e = V::template srli16<8>(V::add16(a, one));  // 1 for alpha 255
    const R f = V::add16(a, e), t = V::template slli16<8>(e);
    const R d0 = V::load(dp), d1 = V::load(dp + V::kBytes);
    V::store(dp, mix(s0, d0, V::unpacklo16(f, f), V::unpacklo16(f, t)));
    V::store(dp + V::kBytes, mix(s1, d1, V::unpackhi16(f, f), V::unpackhi16(f, t)));
  }
  rest(dst + ptrdiff_t{i} * 4, src + ptrdiff_t{i} * 4, n - i);
}

// Halving two rows of 32-bit pixels, V::kBytes / 4 destination pixels a
// step: each byte summed down the two rows in 16-bit lanes, then across
// the pair of pixels, shifted right by 2. Keep: the top byte is averaged
// too, else it is 0.
template <class V, bool Keep>
void halve_8888_rows(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int32_t n,
                     void (*rest)(uint8_t*, const uint8_t*, const uint8_t*, int32_t)) {
  using R = typename V::reg;
  constexpr int32_t kStep = V::kBytes / 4;
  const R colour = V::set32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    const ptrdiff_t at = ptrdiff_t{i} * 8;
    R sums[2];
    for (int h = 0; h < 2; ++h) {
      const R t = V::load(top + at + h * V::kBytes), b = V::load(bottom + at + h * V::kBytes);
      const R lo = V::add16(V::unpacklo8_zero(t), V::unpacklo8_zero(b));  // pixels 0, 1 of each half
      const R hi = V::add16(V::unpackhi8_zero(t), V::unpackhi8_zero(b));  // pixels 2, 3
      sums[h] = V::template srli16<2>(V::add16(V::unpacklo64(lo, hi), V::unpackhi64(lo, hi)));
    }
    R out = V::pair_halves(V::packus16(sums[0], sums[1]));
    if constexpr (!Keep) out = V::and_(out, colour);
    V::store(dst + ptrdiff_t{i} * 4, out);
  }
  rest(dst + ptrdiff_t{i} * 4, top + ptrdiff_t{i} * 8, bottom + ptrdiff_t{i} * 8, n - i);
}

// `bytes` bytes from dst set to the four bytes of pattern (low byte first)
// over and over, a whole vector a store: the first store and the last are
// unaligned, those between aligned, each holding the pattern turned to its
// address. Shorter runs go to `rest`.
template <class V>
void fill_bytes(uint8_t* dst, uint32_t pattern, size_t bytes, void (*rest)(uint8_t*, uint32_t, size_t)) {
  using R = typename V::reg;
  constexpr size_t kStep = V::kBytes;
  if (bytes < kStep) {
    rest(dst, pattern, bytes);
    return;
  }
  // The register whose first byte stands `offset` bytes from dst.
  auto turned = [pattern](size_t offset) {
    const uint32_t s = 8 * static_cast<uint32_t>(offset & 3);
    return V::set32(static_cast<int32_t>(s ? pattern >> s | pattern << (32 - s) : pattern));
  };
  uint8_t* const end = dst + bytes;
  V::store(dst, turned(0));
  uint8_t* p = dst + (kStep - (reinterpret_cast<uintptr_t>(dst) & (kStep - 1)));
  const R v = turned(static_cast<size_t>(p - dst));
  for (; end - p >= ptrdiff_t{4 * kStep}; p += 4 * kStep) {
    V::store(p, v);
    V::store(p + kStep, v);
    V::store(p + 2 * kStep, v);
    V::store(p + 3 * kStep, v);
  }
  for (; end - p >= ptrdiff_t{kStep}; p += kStep) V::store(p, v);
  if (p != end) V::store(end - kStep, turned(bytes - kStep));
}

}  // namespace
}  // namespace vorel::g::rows
