// The copy loops shared by the binary operations: every (destination,
// source, pixel operation) triple gets its own instance, so the inner loop
// holds no decision but the key test.
#pragma once

#include <cstdint>
#include <cstring>

#include "img/image.h"
#include "img/op.h"
#include "img/pixel.h"
#include "img/pixel_rows.h"

namespace vorel::g {

namespace detail {

// Runs row(dst_row, src_row, width) over src_rect placed at (x0, y0) of
// dst, both cut to their images, with dst locked for drawing and src for
// reading. A lock without a pixel address draws nothing.
template <class Row>
void walk_rows(Image* dst, int32_t x0, int32_t y0, Image* src, const Rect& src_rect, Row&& row) {
  Rect d, s;
  if (!clip_to_images(*dst, x0, y0, *src, src_rect, d, s)) return;
  Image::Lock dl(*dst, &d, Image::kLockReadWrite);
  Image::Lock sl(*src, &s, Image::kLockRead);
  if (!dl.bits || !sl.bits) return;
  const int32_t w = static_cast<int32_t>(d.width());
  const int32_t h = static_cast<int32_t>(d.height());
  uint8_t* drow = dl.bits;
  const uint8_t* srow = sl.bits;
  for (int32_t y = 0; y < h; ++y, drow += dl.pitch, srow += sl.pitch) row(drow, srow, w);
}

// Runs body(dst_pixel, src_pixel) over the pixels of one row, left to right.
template <uint32_t DstBytes, uint32_t SrcBytes, class Body>
inline void each_pixel(uint8_t* dp, const uint8_t* sp, int32_t w, Body& body) {
  for (int32_t x = 0; x < w; ++x, dp += DstBytes, sp += SrcBytes) body(dp, sp);
}

// Runs body(dst_pixel, src_pixel) over every pixel, as walk_rows places
// them.
template <uint32_t DstBytes, uint32_t SrcBytes, class Body>
void walk_pixels(Image* dst, int32_t x0, int32_t y0, Image* src, const Rect& src_rect, Body&& body) {
  walk_rows(dst, x0, y0, src, src_rect, [&body](uint8_t* dp, const uint8_t* sp, int32_t w) {
    each_pixel<DstBytes, SrcBytes>(dp, sp, w, body);
  });
}

// Whether two rows share a byte: then a pixel written may be read again
// later in the row, which only the pixel loop reproduces.
inline bool rows_overlap(const uint8_t* a, size_t a_bytes, const uint8_t* b, size_t b_bytes) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

}  // namespace detail

// The whole-row form of a (destination, source, pixel operation) triple,
// where there is one (pixel_rows.h); it gives what the pixel loop gives.
template <class D, class S, class PixelOp>
struct RowKernel {
  static constexpr bool kHas = false;
  static constexpr rows::RowFn fn = nullptr;
};

// Applies op(D& dst_pixel, const S& src_pixel) to every pixel of src_rect,
// placed at (x0, y0) of dst.
template <class D, class S, class PixelOp>
void apply_pixels(Image* dst, int32_t x0, int32_t y0, Image* src, const Rect& src_rect, PixelOp op) {
  auto pixel = [&op](uint8_t* dp, const uint8_t* sp) {
    D d = load<D>(dp);
    op(d, load<S>(sp));
    store(dp, d);
  };
  if constexpr (RowKernel<D, S, PixelOp>::kHas) {
    detail::walk_rows(dst, x0, y0, src, src_rect, [&pixel](uint8_t* dp, const uint8_t* sp, int32_t w) {
      if (detail::rows_overlap(dp, size_t(w) * D::bytes, sp, size_t(w) * S::bytes))
        detail::each_pixel<D::bytes, S::bytes>(dp, sp, w, pixel);
      else
        RowKernel<D, S, PixelOp>::fn(dp, sp, w);
    });
  } else {
    detail::walk_pixels<D::bytes, S::bytes>(dst, x0, y0, src, src_rect, pixel);
  }
}

// The same, leaving out the source pixels equal to the source's key.
template <class D, class S, class PixelOp>
void apply_pixels_keyed(Image* dst, int32_t x0, int32_t y0, Image* src, const Rect& src_rect, PixelOp op) {
  const uint32_t key = src->key;
  detail::walk_pixels<D::bytes, S::bytes>(dst, x0, y0, src, src_rect,
                                          [&op, key](uint8_t* dp, const uint8_t* sp) {
                                            const S s = load<S>(sp);
                                            if (key_equal(s, key)) return;
                                            D d = load<D>(dp);
                                            op(d, s);
                                            store(dp, d);
                                          });
}

// The pixel operation of assign: the same struct and Rgba8888 onto
// Rgbx8888 store the whole value; every other pair converts in place,
// keeping the destination's filler bits.
template <class D, class S>
struct AssignPixel {
  void operator()(D& d, const S& s) const {
    if constexpr (std::is_same_v<D, S> || (std::is_same_v<D, Rgbx8888> && std::is_same_v<S, Rgba8888>))
      d = from_packed<D>(packed(s));
    else
      convert(d, s);
  }
};

template <>
struct RowKernel<Rgbx8888, Rgb565, AssignPixel<Rgbx8888, Rgb565>> {
  static constexpr bool kHas = true;
  static constexpr rows::RowFn fn = rows::rgb565_to_rgbx8888;
};
template <>
struct RowKernel<Rgba8888, Rgb565, AssignPixel<Rgba8888, Rgb565>> {
  static constexpr bool kHas = true;
  static constexpr rows::RowFn fn = rows::rgb565_to_rgba8888;
};

// A palette source onto a direct-colour destination D: every pixel is
// replaced by the palette entry of its index, converted to D. Keyed: the
// index is compared with the whole key.
template <class D>
void apply_palette_source(Image* dst, int32_t x0, int32_t y0, Image* src, const Rect& src_rect) {
  const uint8_t* table = src->fmt.palette->converted(D::id);  // >= 256 entries
  const bool keyed = src->key_on != 0;
  const uint32_t key = src->key;
  // The index is the first byte of each source pixel.
  auto copy = [table, keyed, key](uint8_t* dp, const uint8_t* sp) {
    const uint32_t index = sp[0];
    if (keyed && index == key) return;
    std::memcpy(dp, table + size_t{index} * D::bytes, D::bytes);
  };
  switch (bytes_per_pixel(src->fmt.id)) {
    case 1: detail::walk_pixels<D::bytes, 1>(dst, x0, y0, src, src_rect, copy); break;
    case 2: detail::walk_pixels<D::bytes, 2>(dst, x0, y0, src, src_rect, copy); break;
    case 3: detail::walk_pixels<D::bytes, 3>(dst, x0, y0, src, src_rect, copy); break;
    default: detail::walk_pixels<D::bytes, 4>(dst, x0, y0, src, src_rect, copy); break;
  }
}

// An Index8 source (with or without palette) onto an index or palette
// destination: index bytes are copied as they are. Other sources draw
// nothing. Keyed: a byte equal to the key's low 8 bits is left out.
void copy_indexes(BOp& op);

// Runs the assign loop for destination D and source S with op's fields.
template <class D, class S>
void assign_pixels(BOp& op) {
  if (!op.src || !op.dst || !op.rect) return;
  const Rect s = op.src_rect ? *op.src_rect : op.src->bounds();
  if (op.src->key_on)
    apply_pixels_keyed<D, S>(op.dst, op.rect->x0, op.rect->y0, op.src, s, AssignPixel<D, S>{});
  else
    apply_pixels<D, S>(op.dst, op.rect->x0, op.rect->y0, op.src, s, AssignPixel<D, S>{});
}

template <class D>
void assign_palette(BOp& op) {
  if (!op.src || !op.dst || !op.rect || !op.src->fmt.palette) return;
  const Rect s = op.src_rect ? *op.src_rect : op.src->bounds();
  apply_palette_source<D>(op.dst, op.rect->x0, op.rect->y0, op.src, s);
}

}  // namespace vorel::g
