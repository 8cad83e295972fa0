// The draw operation: like assign, except that sources with an alpha
// channel (Rgba8888, Rgba5551, Rgba4444) blend over the destination by
// their per-pixel alpha.
#pragma once

#include "img/op_assign.h"

namespace vorel::g {

// Alpha of a source pixel on the scale 0 to 255.
template <class S>
constexpr uint32_t alpha255(const S& s) {
  if constexpr (std::is_same_v<S, Rgba8888>)
    return s.value >> 24;
  else if constexpr (std::is_same_v<S, Rgba5551>)
    return (s.value & 0x8000) ? 255 : 0;
  else
    return rescale<4, 8>(s.value >> 12);
}

// Blends an alpha source pixel into a destination pixel in place:
// d.c = ((d.c * (256 - a)) >> 8) + ((t.c * a) >> 8) on each colour channel
// in the destination's own widths, t being the source converted to D. Bits
// other than the colour channels keep their value.
template <class D, class S>
struct BlendPixel {
  static_assert(has_alpha<S>);
  void operator()(D& d, const S& s) const {
    const uint32_t a = alpha255(s);
    if (a == 0) return;
    if (a == 255) {
      AssignPixel<D, S>()(d, s);
      return;
    }
    D t{};
    convert(t, s);
    const uint32_t dv = packed(d), tv = packed(t);
    using C = Channels<D>;
    const uint32_t colour_bits = field_mask(C::r) | field_mask(C::g) | field_mask(C::b);
    const uint32_t out = (dv & ~colour_bits) | mix<C::r>(dv, tv, a) | mix<C::g>(dv, tv, a) | mix<C::b>(dv, tv, a);
    d = from_packed<D>(out);
  }

 private:
  template <Field F>
  static uint32_t mix(uint32_t dv, uint32_t tv, uint32_t a) {
    const uint32_t dc = detail::get<F>(dv), tc = detail::get<F>(tv);
    return (((dc * (256 - a)) >> 8) + ((tc * a) >> 8)) << F.shift;
  }
};

template <class D>
struct RowKernel<D, Rgba8888, BlendPixel<D, Rgba8888>> {
  static constexpr bool kHas = std::is_same_v<D, Rgbx8888> || std::is_same_v<D, Rgba8888>;
  static constexpr rows::RowFn fn = kHas ? rows::blend_rgba8888 : nullptr;
};

template <class D, class S>
void draw_pixels(BOp& op) {
  if (!op.src || !op.dst || !op.rect) return;
  const Rect s = op.src_rect ? *op.src_rect : op.src->bounds();
  if (op.src->key_on)
    apply_pixels_keyed<D, S>(op.dst, op.rect->x0, op.rect->y0, op.src, s, BlendPixel<D, S>{});
  else
    apply_pixels<D, S>(op.dst, op.rect->x0, op.rect->y0, op.src, s, BlendPixel<D, S>{});
}

// Draw blends a source with alpha over the destination.
struct DrawAlpha {
  template <class D, class S>
  static void put(BOp& op) {
    draw_pixels<D, S>(op);
  }
};

template <class D>
struct OpDrawStdImplementation;

struct OpDrawStd : BOpCopyByDestination<OpDrawStd, OpDrawStdImplementation> {};

// The draw kernels for destination struct D, picked by the source: sources
// without alpha and palette sources draw exactly as assign does.
template <class D>
struct OpDrawStdImplementation : BOpCopyImplementation<OpDrawStd, D, DrawAlpha> {
  using BOpCopyImplementation<OpDrawStd, D, DrawAlpha>::BOpCopyImplementation;
};

}  // namespace vorel::g
