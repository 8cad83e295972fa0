#include "img/resample.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "img/pixel_rows.h"
#include "vorel/error.h"

namespace vorel::g {

template <uint32_t Bytes>
void scale_nearest(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                   int32_t src_pitch, int32_t sw, int32_t sh) {
  const int32_t step_x = static_cast<int32_t>((int64_t{sw} << 16) / dw);
  const int32_t step_y = static_cast<int32_t>((int64_t{sh} << 16) / dh);
  if (dh < 1) return;
  // Running sums in 64 bits: the step after the last pixel may pass 2^31.
  int64_t py = step_y / 2;
  for (int32_t j = 0; j < dh; ++j, py += step_y, dst += dst_pitch) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(py >> 16) * src_pitch;
    int64_t px = step_x / 2;
    uint8_t* d = dst;
    for (int32_t i = 0; i < dw; ++i, px += step_x, d += Bytes)
      std::memcpy(d, row + static_cast<ptrdiff_t>(px >> 16) * Bytes, Bytes);
  }
}

template void scale_nearest<1>(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
template void scale_nearest<2>(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
template void scale_nearest<3>(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
template void scale_nearest<4>(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);

namespace {

// Footprint edge i of n laid over a side of `side` pixels, in 16.16: the
// product in 64 bits, divided unsigned, low 32 bits kept.
inline int32_t edge(int32_t i, int32_t side, int32_t n) {
  const uint64_t num = static_cast<uint64_t>(i) * static_cast<uint64_t>(side) << 16;
  return static_cast<int32_t>(static_cast<uint32_t>(num / static_cast<uint64_t>(n)));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Plain sources: the same sums as the collector, computed a destination row
// at a time.
//
// Every sample of a plain kernel counts once, so a pixel's count is fixed by
// its footprint alone: (1 + inner columns) x (1 + inner rows). The sums are
// linear in the pixels, so they split into a vertical pass over the source
// rows a destination row uses and a horizontal pass per pixel. Per channel
// and source column c:
//
//   V[c] = ch(c, yi) (65536 - fy) + ch(c, yn) fy      (a top-edge pair)
//   I[c] = sum of ch(c, r) over the inner rows r       (whole pixels)
//
// and per destination pixel:
//
//   origin    = (V[xi] (65536 - fx) + V[xn] fx) >> 16
//   left edge = I[xi] (65536 - fx) + I[xn] fx
//   inner     = sum over the inner columns of V[c] + (I[c] << 16)
//
// The origin's numerator is the block's numerator regrouped (both are the
// exact sum of the four products ch wx wy), so the truncation falls on the
// same value; the other terms are exact integer sums either way. With
// E[c] = V[c] + (I[c] << 16), origin + left edge is
// (E[xi] (65536 - fx) + E[xn] fx) >> 16, since the left edge is whole, and
// the inner sum is the sum of E over the inner columns.
//
// Means use a reciprocal or a shift instead of a division where that is
// exact (below), and the sums stay in 32 bits where they fit.

// The working rows keep a column's channels side by side in four lanes:
// blue, green, red, alpha. In the byte formats lane K is byte K of the
// pixel (the x byte of Rgbx8888 is summed too, and never stored); in the
// others a lane the format lacks stays 0.
constexpr int kLanes = 4;

template <class P>
struct Lanes {
  static constexpr Field f[kLanes] = {Channels<P>::b, Channels<P>::g, Channels<P>::r, Channels<P>::a};
  static constexpr bool kByteLanes = P::bytes >= 3;

  template <int K>
  static uint32_t at(const uint8_t* px) {
    if constexpr (kByteLanes && K < P::bytes)
      return px[K];
    else if constexpr (f[K].bits == 0)
      return 0;
    else
      return (packed(load<P>(px)) >> f[K].shift) & field_max(f[K].bits);
  }

  // Runs body(integral_constant<int, K>) for every lane.
  template <class F>
  static void each(F&& body) {
    [&]<int... K>(std::integer_sequence<int, K...>) {
      (body(std::integral_constant<int, K>{}), ...);
    }(std::make_integer_sequence<int, kLanes>{});
  }
};

static_assert(Lanes<Rgb888>::f[0].shift == 0 && Lanes<Rgb888>::f[2].shift == 16);
static_assert(Lanes<Rgba8888>::f[3].shift == 24 && Lanes<Rgba8888>::f[3].bits == 8);

// Means n / d, where n is at most 255 d. Up to kFastCount the quotient is
// (n ceil(2^31 / d)) >> 31, exact while 255 d^2 < 2^31: the error
// n (ceil(2^31 / d) - 2^31 / d) / 2^31 then stays below 1 / d. Both factors
// fit 32 bits. Larger counts come only from strong reductions, which divide.
constexpr uint32_t kFastCount = 2048;
static_assert(uint64_t{255} * kFastCount * kFastCount < (uint64_t{1} << 31));

inline uint32_t reciprocal(uint32_t d) { return static_cast<uint32_t>(((uint64_t{1} << 31) + d - 1) / d); }

template <bool Fast>
inline uint32_t mean(uint64_t n, uint32_t d, uint32_t recip) {
  if constexpr (Fast)
    return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(n)} * recip) >> 31);
  else
    return static_cast<uint32_t>(n / d);
}

template <class P, bool Fast>
inline void store_means(uint8_t* d, const uint64_t (&n)[kLanes], uint32_t count, uint32_t recip) {
  uint32_t v = 0;
  Lanes<P>::each([&](auto K) {
    if constexpr (Lanes<P>::f[K].bits != 0) v |= mean<Fast>(n[K], count, recip) << Lanes<P>::f[K].shift;
  });
  store(d, from_packed<P>(v));
}

// I[c * kLanes + K] = sum of lane K of column c over rows r0 to r1.
template <class P>
void column_sums(uint32_t* I, const uint8_t* src, int32_t pitch, int32_t sw, int32_t r0, int32_t r1) {
  std::fill(I, I + ptrdiff_t{kLanes} * sw, 0u);
  for (int32_t r = r0; r <= r1; ++r) {
    const uint8_t* row = src + ptrdiff_t{r} * pitch;
    for (int32_t c = 0; c < sw; ++c) {
      const uint8_t* px = row + ptrdiff_t{c} * P::bytes;
      uint32_t* out = I + ptrdiff_t{c} * kLanes;
      Lanes<P>::each([&](auto K) { out[K] += Lanes<P>::template at<K>(px); });
    }
  }
}

// Whole ratio: every destination pixel is the mean of its own k x m block,
// summed source row by source row.
template <class P, bool Fast>
void area_whole_plain(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                      int32_t src_pitch, int32_t sw, int32_t sh) {
  using T = std::conditional_t<Fast, uint32_t, uint64_t>;  // sums of at most 255 x count
  const int32_t k = sw / dw, m = sh / dh;
  const uint32_t count = static_cast<uint32_t>(k) * static_cast<uint32_t>(m);
  const uint32_t recip = Fast ? reciprocal(count) : 0;
  std::vector<T> acc(size_t{kLanes} * static_cast<size_t>(dw));
  for (int32_t y = 0; y < dh; ++y, dst += dst_pitch) {
    std::fill(acc.begin(), acc.end(), T{0});
    for (int32_t r = y * m; r < y * m + m; ++r) {
      const uint8_t* row = src + ptrdiff_t{r} * src_pitch;
      // Halving, the common case, with the block width known.
      auto fold = [&](auto width) {
        const int32_t kw = decltype(width)::value ? decltype(width)::value : k;
        const uint8_t* px = row;
        T* a = acc.data();
        for (int32_t x = 0; x < dw; ++x, a += kLanes)
          for (int32_t c = 0; c < kw; ++c, px += P::bytes)
            Lanes<P>::each([&](auto K) { a[K] += Lanes<P>::template at<K>(px); });
      };
      if (k == 2)
        fold(std::integral_constant<int32_t, 2>{});
      else
        fold(std::integral_constant<int32_t, 0>{});
    }
    uint8_t* d = dst;
    const T* a = acc.data();
    if (Fast && std::has_single_bit(count)) {
      // A block of a power of two pixels (halving: 4): the mean is a shift.
      const int shift = std::countr_zero(count);
      for (int32_t x = 0; x < dw; ++x, d += P::bytes, a += kLanes) {
        uint32_t v = 0;
        Lanes<P>::each([&](auto K) {
          if constexpr (Lanes<P>::f[K].bits != 0) v |= static_cast<uint32_t>(a[K] >> shift) << Lanes<P>::f[K].shift;
        });
        store(d, from_packed<P>(v));
      }
      continue;
    }
    for (int32_t x = 0; x < dw; ++x, d += P::bytes, a += kLanes) {
      const uint64_t n[kLanes] = {a[0], a[1], a[2], a[3]};
      store_means<P, Fast>(d, n, count, recip);
    }
  }
}

// A destination column of the general path, offsets in lanes.
struct AreaColumn {
  ptrdiff_t at, next;    // origin column xi and its right neighbour xn
  ptrdiff_t begin, end;  // inner columns cA to cB (begin == end: none)
  uint32_t fx, gx;       // the neighbour's weight and the origin's (65536 - fx)
  uint32_t fx_inner;     // fx, plus 65536 when the pixel has an inner column
  uint32_t count;        // samples across: 1 + inner columns
};

// Sums of the general path: E below fits 32 bits while a channel of at most
// 255, times 65536, times the samples down (at most kNarrowDown) does.
constexpr uint32_t kNarrowDown = 256;
static_assert(uint64_t{255} * 65536 * kNarrowDown < (uint64_t{1} << 32));

// One destination row of the general path from the row's column sums E.
// OneInner: no pixel has more than one inner column. Shift
// (with OneInner and fast means only): the samples down are a power of two,
// so every count (1 or 2 across) is one too and the means are shifts.
template <class P, bool Fast, bool OneInner, bool Shift, class T>
void area_row(uint8_t* d, int32_t dw, const AreaColumn* cols, const T* E, uint32_t down, const uint32_t* recips) {
  static_assert(!Shift || (Fast && OneInner));
  const int down_shift = std::countr_zero(down);
  for (int32_t x = 0; x < dw; ++x, d += P::bytes) {
    const AreaColumn& k = cols[x];
    if constexpr (Shift) {
      // The inner column, when there is one, is xn: its whole sum joins
      // the neighbour's weight, and ((a >> 16) + b) >> 16 is
      // (a + (b << 16)) >> 32; the mean shifts further by log2 count.
      const int shift = 32 + static_cast<int>(k.count - 1) + down_shift;
      uint32_t v = 0;
      Lanes<P>::each([&](auto K) {
        if constexpr (Lanes<P>::f[K].bits != 0) {
          const uint64_t sum = uint64_t{E[k.at + K]} * k.gx + uint64_t{E[k.next + K]} * k.fx_inner;
          v |= static_cast<uint32_t>(sum >> shift) << Lanes<P>::f[K].shift;
        }
      });
      store(d, from_packed<P>(v));
      continue;
    }
    const uint32_t count = k.count * down;
    const uint32_t recip = Fast ? recips[count] : 0;
    uint64_t n[kLanes];
    for (int K = 0; K < kLanes; ++K) {
      if constexpr (OneInner) {
        n[K] = (uint64_t{E[k.at + K]} * k.gx + uint64_t{E[k.next + K]} * k.fx_inner) >> 32;  // as above
      } else {
        uint64_t s = (uint64_t{E[k.at + K]} * k.gx + uint64_t{E[k.next + K]} * k.fx) >> 16;
        for (ptrdiff_t c = k.begin; c < k.end; c += kLanes) s += E[c + K];
        n[K] = s >> 16;
      }
    }
    store_means<P, Fast>(d, n, count, recip);
  }
}

template <class P, bool WrapX, bool WrapY, bool Fast, bool OneInner>
void area_general_rows(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                       int32_t src_pitch, int32_t sw, int32_t sh, int32_t H, const AreaColumn* cols,
                       const uint32_t* recips) {
  // Per source column and lane: I, the inner rows' sums (when more than
  // one); E = V + (I << 16).
  using T = std::conditional_t<Fast, uint32_t, uint64_t>;
  const ptrdiff_t lanes = ptrdiff_t{kLanes} * sw;
  std::vector<uint32_t> inner;
  std::vector<T> sums(static_cast<size_t>(lanes));
  T* const E = sums.data();

  for (int32_t y = 0, y0 = 0; y < dh; ++y, dst += dst_pitch) {
    const int32_t y1 = edge(y + 1, H, dh);
    int32_t yi = y0 >> 16;
    if (WrapY && yi >= sh) yi -= sh;
    int32_t yn;
    if constexpr (WrapY)
      yn = yi == sh - 1 ? 0 : yi + 1;
    else
      yn = yi + 1 < sh ? yi + 1 : yi;
    const uint32_t fy = static_cast<uint32_t>(y0) & 0xFFFF, gy = 0x10000 - fy;
    const int32_t rA = (y0 >> 16) + 1, rB = (y1 - 1) >> 16;
    const int32_t inner_rows = std::max(0, rB - rA + 1);
    y0 = y1;

    const uint8_t* top = src + ptrdiff_t{yi} * src_pitch;
    const uint8_t* bottom = src + ptrdiff_t{yn} * src_pitch;
    // extra(c, K): the inner rows' sum of column c, lane K.
    auto pairs = [&](auto extra) {
      for (int32_t c = 0; c < sw; ++c) {
        const uint8_t* a = top + ptrdiff_t{c} * P::bytes;
        const uint8_t* b = bottom + ptrdiff_t{c} * P::bytes;
        T* e = E + ptrdiff_t{c} * kLanes;
        Lanes<P>::each([&](auto K) {
          e[K] = static_cast<T>((T{extra(c, K)} << 16) +
                                (Lanes<P>::template at<K>(a) * gy + Lanes<P>::template at<K>(b) * fy));
        });
      }
    };
    if (inner_rows == 0) {
      pairs([](int32_t, auto) { return uint32_t{0}; });
    } else if (inner_rows == 1) {
      const uint8_t* row = src + ptrdiff_t{rA} * src_pitch;
      pairs([row](int32_t c, auto K) { return Lanes<P>::template at<K>(row + ptrdiff_t{c} * P::bytes); });
    } else {
      inner.resize(static_cast<size_t>(lanes));
      column_sums<P>(inner.data(), src, src_pitch, sw, rA, rB);
      const uint32_t* I = inner.data();
      pairs([I](int32_t c, auto K) { return I[ptrdiff_t{c} * kLanes + K]; });
    }
    const uint32_t down = static_cast<uint32_t>(inner_rows + 1);
    if (Fast && OneInner && std::has_single_bit(down))
      area_row<P, Fast, OneInner, Fast && OneInner>(dst, dw, cols, E, down, recips);
    else
      area_row<P, Fast, OneInner, false>(dst, dw, cols, E, down, recips);
  }
}

template <class P, bool WrapX, bool WrapY>
void area_general_plain(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                        int32_t src_pitch, int32_t sw, int32_t sh, int32_t W, int32_t H) {
  std::vector<AreaColumn> cols(static_cast<size_t>(dw));
  uint32_t max_across = 1;
  for (int32_t x = 0, x0 = 0; x < dw; ++x) {
    const int32_t x1 = edge(x + 1, W, dw);
    int32_t xi = x0 >> 16;
    if (WrapX && xi >= sw) xi -= sw;
    int32_t xn;
    if constexpr (WrapX)
      xn = xi == sw - 1 ? 0 : xi + 1;
    else
      xn = xi + 1 < sw ? xi + 1 : xi;
    const int32_t cA = (x0 >> 16) + 1, cB = (x1 - 1) >> 16;
    const int32_t cE = std::max(cA, cB + 1);  // one past the inner columns
    AreaColumn& k = cols[static_cast<size_t>(x)];
    k.at = ptrdiff_t{xi} * kLanes;
    k.next = ptrdiff_t{xn} * kLanes;
    k.begin = ptrdiff_t{cA} * kLanes;
    k.end = ptrdiff_t{cE} * kLanes;
    k.fx = static_cast<uint32_t>(x0) & 0xFFFF;
    k.gx = 0x10000 - k.fx;
    k.count = 1 + static_cast<uint32_t>(cE - cA);
    // An inner column, when alone, is always xn (cA = xi + 1 < sw).
    k.fx_inner = k.fx + (cE > cA ? 0x10000u : 0u);
    max_across = std::max(max_across, k.count);
    x0 = x1;
  }
  uint32_t max_down = 1;
  for (int32_t y = 0, y0 = 0; y < dh; ++y) {
    const int32_t y1 = edge(y + 1, H, dh);
    max_down = std::max(max_down, 1 + static_cast<uint32_t>(std::max(0, ((y1 - 1) >> 16) - (y0 >> 16))));
    y0 = y1;
  }
  const uint64_t max_count = uint64_t{max_across} * max_down;
  const bool one_inner = max_across <= 2;
  auto run = [&](auto fast, auto one, const uint32_t* recips) {
    area_general_rows<P, WrapX, WrapY, decltype(fast)::value, decltype(one)::value>(
        dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, H, cols.data(), recips);
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (max_count <= kFastCount && max_down <= kNarrowDown) {
    std::vector<uint32_t> recips(static_cast<size_t>(max_count) + 1);
    for (uint32_t d = 1; d <= max_count; ++d) recips[d] = reciprocal(d);
    if (one_inner)
      run(Yes{}, Yes{}, recips.data());
    else
      run(Yes{}, No{}, recips.data());
  } else {
    run(No{}, No{}, nullptr);
  }
}

}  // namespace

template <class P, bool Keyed, uint32_t Filter>
void resample_area(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                   int32_t src_pitch, int32_t sw, int32_t sh, uint32_t key) {
  static_assert(Filter >= 1 && Filter <= 4);
  constexpr bool kWrapX = Filter == area_wrap_x || Filter == area_wrap_xy;
  constexpr bool kWrapY = Filter == area_wrap_y || Filter == area_wrap_xy;
  constexpr ptrdiff_t kBytes = P::bytes;
  using Coll = CollectorFor<P, Keyed>;

  const int32_t rx = static_cast<int32_t>((int64_t{sw} << 16) / dw);
  const int32_t ry = static_cast<int32_t>((int64_t{sh} << 16) / dh);
  const ptrdiff_t row_skip = ptrdiff_t{dst_pitch} - kBytes * dw;
  const bool whole = (rx & 0xFFFF) == 0 && (ry & 0xFFFF) == 0 && sw >= 2 && sh >= 2;
  // Enlarging without wrap lays the footprints over the side less one, so
  // that no footprint starts in the last column (row).
  const int32_t W = (!kWrapX && rx <= 0x10000) ? sw - 1 : sw;
  const int32_t H = (!kWrapY && ry <= 0x10000) ? sh - 1 : sh;

  if constexpr (!Keyed && (std::is_same_v<P, Rgbx8888> || std::is_same_v<P, Rgba8888>)) {
    // Halving 32-bit pixels, the common whole ratio, by whole rows.
    if (whole && sw == 2 * dw && sh == 2 * dh) {
      const rows::HalveFn halve = std::is_same_v<P, Rgbx8888> ? rows::halve_rgbx8888 : rows::halve_rgba8888;
      for (int32_t y = 0; y < dh; ++y, dst += dst_pitch) {
        const uint8_t* top = src + ptrdiff_t{2 * y} * src_pitch;
        halve(dst, top, top + src_pitch, dw);
      }
      return;
    }
  }
  if constexpr (!Keyed) {
    if (whole && static_cast<uint64_t>(sw / dw) * static_cast<uint64_t>(sh / dh) <= kFastCount)
      area_whole_plain<P, true>(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh);
    else if (whole)
      area_whole_plain<P, false>(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh);
    else
      area_general_plain<P, kWrapX, kWrapY>(dst, dst_pitch, dw, dh, src, src_pitch, sw, sh, W, H);
    return;
  }

  // Keyed sources: the counts depend on the pixels, so every sample goes
  // through the collector.
  Coll coll = [&] {
    if constexpr (Keyed)
      return Coll(from_packed<P>(key));
    else
      return Coll();
  }();

  if (whole) {
    // Whole ratio: each destination pixel is the mean of its own block.
    int32_t y0 = 0;
    for (int32_t y = 0; y < dh; ++y, dst += row_skip) {
      const int32_t y1 = edge(y + 1, sh, dh);
      int32_t x0 = 0;
      for (int32_t x = 0; x < dw; ++x, dst += kBytes) {
        const int32_t x1 = edge(x + 1, sw, dw);
        for (int32_t r = y0 >> 16; r < (y1 >> 16); ++r) {
          const uint8_t* row = src + ptrdiff_t{r} * src_pitch;
          for (int32_t c = x0 >> 16; c < (x1 >> 16); ++c) coll.add(load<P>(row + c * kBytes));
        }
        store(dst, coll.result());
        x0 = x1;
      }
      y0 = y1;
    }
    return;
  }

  // General path: an origin sample interpolated both ways, the top edge
  // interpolated downward, the left edge across, whole pixels inside.
  int32_t y0 = 0;
  for (int32_t y = 0; y < dh; ++y, dst += row_skip) {
    const int32_t y1 = edge(y + 1, H, dh);
    const int32_t rA = (y0 >> 16) + 1, rB = (y1 - 1) >> 16;
    int32_t x0 = 0;
    for (int32_t x = 0; x < dw; ++x, dst += kBytes) {
      const int32_t x1 = edge(x + 1, W, dw);
      const int32_t cA = (x0 >> 16) + 1, cB = (x1 - 1) >> 16;
      sample_2x2<Coll, kWrapX, kWrapY>(src, src_pitch, sw, sh, x0, y0, coll);
      for (int32_t c = cA; c <= cB; ++c)
        sample_pair_v<Coll, kWrapX, kWrapY>(src, src_pitch, sw, sh, c << 16, y0, coll);
      for (int32_t r = rA; r <= rB; ++r) {
        sample_pair_h<Coll, kWrapX, kWrapY>(src, src_pitch, sw, sh, x0, r << 16, coll);
        const uint8_t* row = src + ptrdiff_t{r} * src_pitch;
        for (int32_t c = cA; c <= cB; ++c) coll.add(load<P>(row + c * kBytes));
      }
      store(dst, coll.result());
      x0 = x1;
    }
    y0 = y1;
  }
}

namespace {

using Routine = void (*)(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t,
                         uint32_t);

template <uint32_t Bytes>
void nearest_routine(uint8_t* d, int32_t dp, int32_t dw, int32_t dh, const uint8_t* s, int32_t sp,
                     int32_t sw, int32_t sh, uint32_t) {
  scale_nearest<Bytes>(d, dp, dw, dh, s, sp, sw, sh);
}

template <bool Keyed, uint32_t Filter>
constexpr Routine routine_for(uint32_t id) {
  if constexpr (Filter == nearest) {
    switch (id) {
      case Rgb888::id: return nearest_routine<3>;
      case Rgbx8888::id:
      case Rgba8888::id: return nearest_routine<4>;
      case Index8::id: return nearest_routine<1>;
      default: return nearest_routine<2>;
    }
  } else {
    switch (id) {
      case Rgb888::id: return resample_area<Rgb888, Keyed, Filter>;
      case Rgbx8888::id: return resample_area<Rgbx8888, Keyed, Filter>;
      case Rgba8888::id: return resample_area<Rgba8888, Keyed, Filter>;
      case Rgb565::id: return resample_area<Rgb565, Keyed, Filter>;
      case Rgbx5551::id: return resample_area<Rgbx5551, Keyed, Filter>;
      case Rgba5551::id: return resample_area<Rgba5551, Keyed, Filter>;
      case Rgbx4444::id: return resample_area<Rgbx4444, Keyed, Filter>;
      case Rgba4444::id: return resample_area<Rgba4444, Keyed, Filter>;
      default: return nearest_routine<1>;  // palette indices cannot be averaged
    }
  }
}

// Routines by filter (0 to 4), then format id (1 to 9).
template <bool Keyed>
struct RoutineTable {
  Routine at[5][9];
  constexpr RoutineTable() : at{} {
    for (uint32_t id = 1; id <= 9; ++id) {
      at[0][id - 1] = routine_for<Keyed, 0>(id);
      at[1][id - 1] = routine_for<Keyed, 1>(id);
      at[2][id - 1] = routine_for<Keyed, 2>(id);
      at[3][id - 1] = routine_for<Keyed, 3>(id);
      at[4][id - 1] = routine_for<Keyed, 4>(id);
    }
  }
};

constexpr RoutineTable<false> kPlain;
constexpr RoutineTable<true> kKeyed;

bool side_ok(uint32_t side) { return side >= 1 && side <= kMaxResampleSide; }

void dispatch(const Routine (&table)[5][9], uint32_t filter, const PelFmt& dst_fmt, uint32_t dw, uint32_t dh,
              const Image::Lock& dst, uint32_t sw, uint32_t sh, const Image::Lock& src, uint32_t key) {
  if (filter > area_wrap_xy) return;
  const uint32_t id = dst_fmt.id;
  if (id < 1 || id > 9) return;
  if (!side_ok(dw) || !side_ok(dh) || !side_ok(sw) || !side_ok(sh)) return;
  if (!dst.bits || !src.bits) return;
  table[filter][id - 1](dst.bits, dst.pitch, static_cast<int32_t>(dw), static_cast<int32_t>(dh), src.bits,
                        src.pitch, static_cast<int32_t>(sw), static_cast<int32_t>(sh),
                        resample_key_pixel(id, key));
}

// Stores the packed value v into every pixel of img, byte by byte.
// Image::fill refuses index and raw images, which can be keyed as well.
void fill_packed(Image& img, uint32_t v) {
  Image::Lock lk(img, nullptr, Image::kLockWriteAll);
  if (!lk.bits || lk.rect.empty()) return;
  const uint32_t n = img.fmt.bytes();
  for (int64_t y = 0; y < lk.rect.height(); ++y) {
    uint8_t* p = lk.bits + static_cast<ptrdiff_t>(y) * lk.pitch;
    for (int64_t x = 0; x < lk.rect.width(); ++x)
      for (uint32_t b = 0; b < n; ++b) *p++ = static_cast<uint8_t>(b < 4 ? v >> (8 * b) : 0);
  }
}

// Raw pixels have no colour to assign: their rows are copied as they are.
void copy_rows(Image& to, Image& from) {
  Image::Lock dst(to, nullptr, Image::kLockWriteAll);
  Image::Lock src(from, nullptr, Image::kLockRead);
  if (!dst.bits || !src.bits || src.rect.empty()) return;
  const size_t row = static_cast<size_t>(src.rect.width()) * from.fmt.bytes();
  for (int64_t y = 0; y < src.rect.height(); ++y)
    std::memcpy(dst.bits + static_cast<ptrdiff_t>(y) * dst.pitch, src.bits + static_cast<ptrdiff_t>(y) * src.pitch,
                row);
}

// Makes copy an exact copy of src: same size, format and key; key pixels
// of src show as the key colour.
void copy_image(Image& copy, Image& src) {
  copy.create(src.width, src.height, src.fmt);
  if (src.fmt.id == PelFmt::Raw16 || src.fmt.id == PelFmt::Raw32) {
    copy_rows(copy, src);
  } else {
    if (src.key_on) fill_packed(copy, src.key);
    copy.assign(0, 0, &src, nullptr);
  }
  if (src.key_on) copy.set_key(src.key);
}

}  // namespace

uint32_t resample_key_pixel(uint32_t id, uint32_t key) {
  switch (id) {
    case Rgb888::id: return key & 0x00FFFFFFu;
    case Rgbx8888::id: return key;
    case Rgba8888::id: return key | 0xFF000000u;
    case Index8::id: return key & 0xFFu;
    default: return key & 0xFFFFu;
  }
}

void resample_plain(uint32_t filter, const PelFmt& dst_fmt, uint32_t dw, uint32_t dh,
                    const Image::Lock& dst, uint32_t sw, uint32_t sh, const Image::Lock& src, uint32_t key) {
  dispatch(kPlain.at, filter, dst_fmt, dw, dh, dst, sw, sh, src, key);
}

void resample_keyed(uint32_t filter, const PelFmt& dst_fmt, uint32_t dw, uint32_t dh,
                    const Image::Lock& dst, uint32_t sw, uint32_t sh, const Image::Lock& src, uint32_t key) {
  dispatch(kKeyed.at, filter, dst_fmt, dw, dh, dst, sw, sh, src, key);
}

void Image::resample(Image& src, uint32_t w, uint32_t h, uint32_t filter) {
  if (src.width == w && src.height == h) {
    if (&src != this) copy_image(*this, src);
    return;
  }
  // The routines divide by the destination's sides and form positions as a
  // side shifted left by 16 in 32 bits: refuse what they cannot scale.
  if (!side_ok(w) || !side_ok(h) || !side_ok(src.width) || !side_ok(src.height))
    throw Exception("resample: image sides must be 1 to 32767");

  std::unique_ptr<ImageRow> copy;
  Image* work = &src;
  if (&src == this) {
    // Read from a copy, so no pixel is overwritten before it is read.
    copy = std::make_unique<ImageRow>();
    copy_image(*copy, *this);
    work = copy.get();
  }
  create(w, h, work->fmt);

  // The destination is locked first and unlocked first; the lock objects
  // release what they still hold on every way out.
  auto dst_lock = std::make_unique<Lock>(*this, nullptr, kLockWriteAll);
  auto src_lock = std::make_unique<Lock>(*work, nullptr, kLockRead);
  if (work->key_on)
    resample_keyed(filter, fmt, width, height, *dst_lock, work->width, work->height, *src_lock, work->key);
  else
    resample_plain(filter, fmt, width, height, *dst_lock, work->width, work->height, *src_lock, work->key);
  dst_lock.reset();
  src_lock.reset();
}

void Image::resample(uint32_t w, uint32_t h, uint32_t filter) {
  if (width == w && height == h) return;
  resample(*this, w, h, filter);
}

void Image::set_key_rgba(uint32_t colour) {
  set_key(fmt.pack_rgba(Rgba8888{colour}));
  key_rgb = colour;  // the colour asked for, even when no entry matches it
}

}  // namespace vorel::g
