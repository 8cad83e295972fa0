#include "img/resample.h"

#include <cstring>
#include <memory>
#include <optional>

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

template <class P, bool Keyed, uint32_t Filter>
void resample_area(uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, const uint8_t* src,
                   int32_t src_pitch, int32_t sw, int32_t sh, uint32_t key) {
  static_assert(Filter >= 1 && Filter <= 4);
  constexpr bool kWrapX = Filter == area_wrap_x || Filter == area_wrap_xy;
  constexpr bool kWrapY = Filter == area_wrap_y || Filter == area_wrap_xy;
  constexpr ptrdiff_t kBytes = P::bytes;
  using Coll = CollectorFor<P, Keyed>;
  Coll coll = [&] {
    if constexpr (Keyed)
      return Coll(from_packed<P>(key));
    else
      return Coll();
  }();

  const int32_t rx = static_cast<int32_t>((int64_t{sw} << 16) / dw);
  const int32_t ry = static_cast<int32_t>((int64_t{sh} << 16) / dh);
  const ptrdiff_t row_skip = ptrdiff_t{dst_pitch} - kBytes * dw;

  if ((rx & 0xFFFF) == 0 && (ry & 0xFFFF) == 0 && sw >= 2 && sh >= 2) {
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
  // Enlarging without wrap lays the footprints over the side less one, so
  // that no footprint starts in the last column (row).
  const int32_t W = (!kWrapX && rx <= 0x10000) ? sw - 1 : sw;
  const int32_t H = (!kWrapY && ry <= 0x10000) ? sh - 1 : sh;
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

  std::optional<Lock> dst_lock, src_lock;
  dst_lock.emplace(*this, nullptr, kLockWriteAll);
  src_lock.emplace(*work, nullptr, kLockRead);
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
