// The resampler: nearest-neighbour scaling and area averaging in 16.16
// fixed point, with colour collectors that leave key pixels out for keyed
// sources. Image::resample (image.h) is the entry; the pieces below are
// public so that they can be tested one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "img/image.h"
#include "img/pixel.h"

namespace vorel::g {

enum ResampleFilter : uint32_t {
  nearest = 0,
  area = 1,
  area_wrap_x = 2,
  area_wrap_y = 3,
  area_wrap_xy = 4,
};

// Sides the scaling routines accept: positions are a side shifted left by
// 16 in signed 32 bits.
constexpr uint32_t kMaxResampleSide = 32767;

// ---------------------------------------------------------------------------
// Colour collectors: sum samples of one destination pixel, then give their
// mean. Every sample counts once whatever its weight; channels stay in the
// format's own widths.

namespace detail {

template <class P, Field F>
constexpr uint32_t channel(const P& p) {
  if constexpr (F.bits == 0)
    return 0;
  else
    return (packed(p) >> F.shift) & field_max(F.bits);
}

template <class P, bool Void>
class Collector {
 public:
  using pixel_type = P;
  static constexpr bool kAlpha = has_alpha<P>;
  using C = Channels<P>;

  Collector() = default;
  explicit Collector(const P& key) : key_(key) {}
  virtual ~Collector() = default;

  // A whole pixel.
  void add(const P& p) {
    if constexpr (Void) {
      if (is_key(p)) return;
    }
    sr_ += uint64_t{channel<P, C::r>(p)} << 16;
    sg_ += uint64_t{channel<P, C::g>(p)} << 16;
    sb_ += uint64_t{channel<P, C::b>(p)} << 16;
    if constexpr (kAlpha) sa_ += uint64_t{channel<P, C::a>(p)} << 16;
    ++count_;
  }

  // A pair at weight w (0: all p0, 65536: all p1).
  void add(const P& p0, const P& p1, uint32_t w) {
    if constexpr (Void) {
      const bool k0 = is_key(p0), k1 = is_key(p1);
      if (k0 && k1) return;
      if (k0)
        w = 0x10000;
      else if (k1)
        w = 0;
    }
    const uint32_t v = 0x10000 - w;
    sr_ += channel<P, C::r>(p0) * v + channel<P, C::r>(p1) * w;
    sg_ += channel<P, C::g>(p0) * v + channel<P, C::g>(p1) * w;
    sb_ += channel<P, C::b>(p0) * v + channel<P, C::b>(p1) * w;
    if constexpr (kAlpha) sa_ += channel<P, C::a>(p0) * v + channel<P, C::a>(p1) * w;
    ++count_;
  }

  // A 2 x 2 block: wx is the right column's share, wy the bottom row's.
  void add(const P& p00, const P& p10, const P& p01, const P& p11, uint32_t wx, uint32_t wy) {
    uint32_t wt = wx, wb = wx;
    if constexpr (Void) {
      const bool top_key = is_key(p00) && is_key(p10);
      if (top_key)
        wy = 0x10000;
      else if (is_key(p00))
        wt = 0x10000;
      else if (is_key(p10))
        wt = 0;
      if (is_key(p01) && is_key(p11)) {
        if (top_key) return;
        wy = 0;
      } else if (is_key(p01)) {
        wb = 0x10000;
      } else if (is_key(p11)) {
        wb = 0;
      }
    }
    sr_ += block<C::r>(p00, p10, p01, p11, wt, wb, wy);
    sg_ += block<C::g>(p00, p10, p01, p11, wt, wb, wy);
    sb_ += block<C::b>(p00, p10, p01, p11, wt, wb, wy);
    if constexpr (kAlpha) sa_ += block<C::a>(p00, p10, p01, p11, wt, wb, wy);
    ++count_;
  }

  // The mean of the samples since the last result (truncated); empties the
  // collector. A Void collector without samples gives its key.
  P result() {
    if constexpr (Void) {
      if (count_ == 0) return key_;
    }
    uint32_t v = 0;
    v |= mean(sr_) << C::r.shift;
    v |= mean(sg_) << C::g.shift;
    v |= mean(sb_) << C::b.shift;
    if constexpr (kAlpha) v |= mean(sa_) << C::a.shift;
    sr_ = sg_ = sb_ = sa_ = 0;
    count_ = 0;
    return from_packed<P>(v);
  }

  uint32_t count() const { return count_; }

 private:
  bool is_key(const P& p) const { return key_equal(p, packed(key_)); }

  uint32_t mean(uint64_t sum) const { return static_cast<uint32_t>((sum / count_) >> 16); }

  template <Field F>
  static uint64_t block(const P& p00, const P& p10, const P& p01, const P& p11, uint32_t wt,
                        uint32_t wb, uint32_t wy) {
    const uint32_t top = channel<P, F>(p00) * (0x10000 - wt) + channel<P, F>(p10) * wt;
    const uint32_t bottom = channel<P, F>(p01) * (0x10000 - wb) + channel<P, F>(p11) * wb;
    return (uint64_t{top} * (0x10000 - wy) + uint64_t{bottom} * wy) >> 16;
  }

  uint64_t sr_ = 0, sg_ = 0, sb_ = 0, sa_ = 0;
  uint32_t count_ = 0;
  P key_{};
};

}  // namespace detail

template <class P>
class RGBCollector : public detail::Collector<P, false> {
  static_assert(is_direct<P> && !has_alpha<P>);
};
template <class P>
class RGBACollector : public detail::Collector<P, false> {
  static_assert(is_direct<P> && has_alpha<P>);
};
template <class P>
class RGBCollectorVoid : public detail::Collector<P, true> {
  static_assert(is_direct<P> && !has_alpha<P>);

 public:
  explicit RGBCollectorVoid(const P& key) : detail::Collector<P, true>(key) {}
};
template <class P>
class RGBACollectorVoid : public detail::Collector<P, true> {
  static_assert(is_direct<P> && has_alpha<P>);

 public:
  explicit RGBACollectorVoid(const P& key) : detail::Collector<P, true>(key) {}
};

// The collector of a kernel: by pixel struct and kind of source.
template <class P, bool Keyed>
using CollectorFor = std::conditional_t<
    has_alpha<P>, std::conditional_t<Keyed, RGBACollectorVoid<P>, RGBACollector<P>>,
    std::conditional_t<Keyed, RGBCollectorVoid<P>, RGBCollector<P>>>;

// ---------------------------------------------------------------------------
// Samplers: read a pair or a 2 x 2 block at a 16.16 position and hand it to
// a collector. A wrapped direction takes its neighbour past the last
// column (row) from the first; a direction without wrap uses the next one,
// or the pixel itself when there is none (a side of 1).

namespace detail {

struct SampleAt {
  const uint8_t* at;       // the pixel at the position
  ptrdiff_t right;         // bytes to its right neighbour
  ptrdiff_t down;          // bytes to its lower neighbour
  uint32_t fx, fy;
};

template <class P, bool WrapX, bool WrapY>
inline SampleAt locate(const uint8_t* src, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y) {
  int32_t xi = x >> 16, yi = y >> 16;
  SampleAt s;
  s.fx = static_cast<uint32_t>(x) & 0xFFFF;
  s.fy = static_cast<uint32_t>(y) & 0xFFFF;
  if constexpr (WrapX) {
    if (xi >= w) xi -= w;
    s.right = xi == w - 1 ? -ptrdiff_t{xi} * P::bytes : ptrdiff_t{P::bytes};
  } else {
    s.right = xi + 1 < w ? ptrdiff_t{P::bytes} : 0;
  }
  if constexpr (WrapY) {
    if (yi >= h) yi -= h;
    s.down = yi == h - 1 ? -ptrdiff_t{yi} * pitch : ptrdiff_t{pitch};
  } else {
    s.down = yi + 1 < h ? ptrdiff_t{pitch} : 0;
  }
  s.at = src + ptrdiff_t{yi} * pitch + ptrdiff_t{xi} * P::bytes;
  return s;
}

}  // namespace detail

template <class Coll, bool WrapX, bool WrapY>
inline void sample_2x2(const uint8_t* src, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y,
                       Coll& c) {
  using P = typename Coll::pixel_type;
  const detail::SampleAt s = detail::locate<P, WrapX, WrapY>(src, pitch, w, h, x, y);
  c.add(load<P>(s.at), load<P>(s.at + s.right), load<P>(s.at + s.down),
        load<P>(s.at + s.down + s.right), s.fx, s.fy);
}

template <class Coll, bool WrapX, bool WrapY>
inline void sample_pair_h(const uint8_t* src, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y,
                          Coll& c) {
  using P = typename Coll::pixel_type;
  const detail::SampleAt s = detail::locate<P, WrapX, WrapY>(src, pitch, w, h, x, y);
  c.add(load<P>(s.at), load<P>(s.at + s.right), s.fx);
}

template <class Coll, bool WrapX, bool WrapY>
inline void sample_pair_v(const uint8_t* src, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y,
                          Coll& c) {
  using P = typename Coll::pixel_type;
  const detail::SampleAt s = detail::locate<P, WrapX, WrapY>(src, pitch, w, h, x, y);
  c.add(load<P>(s.at), load<P>(s.at + s.down), s.fy);
}

// ---------------------------------------------------------------------------
// Scaling routines. Both blocks are locked by the caller; every side is 1
// to kMaxResampleSide; pitches may be negative.

// Copies, for every destination pixel, the source pixel under the centre of
// its footprint. Bytes is the pixel size (1, 2, 3 or 4).
template <uint32_t Bytes>
void scale_nearest(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                   int32_t src_pitch, int32_t sw, int32_t sh);

// The area kernel of pixel struct P for filter 1 to 4 (Filter) and a plain
// or keyed source; key is the key pixel packed (used by keyed kernels only).
template <class P, bool Keyed, uint32_t Filter>
void resample_area(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                   int32_t src_pitch, int32_t sw, int32_t sh, uint32_t key);

// Dispatch: select one routine by filter and the destination format id and
// run it over the whole image. Sizes outside 1 to kMaxResampleSide, a
// filter above 4 and formats outside 1 to 9 write nothing.
void resample_plain(uint32_t filter, const PelFmt& dst_fmt, uint32_t dw, uint32_t dh,
                    const Image::Lock& dst, uint32_t sw, uint32_t sh, const Image::Lock& src,
                    uint32_t key);
void resample_keyed(uint32_t filter, const PelFmt& dst_fmt, uint32_t dw, uint32_t dh,
                    const Image::Lock& dst, uint32_t sw, uint32_t sh, const Image::Lock& src,
                    uint32_t key);

// The key pixel that the kernels of format id get for a packed key.
uint32_t resample_key_pixel(uint32_t id, uint32_t key);

}  // namespace vorel::g
