/*
 * Mixes source pixels into destination pixels with a constant weight k. alpha_k_pel blends a
 * single pixel. The blit templates walk a rectangle with walk_pixels and run it on each pixel
 * pair. The keyed variants skip source pixels equal to the source image's key. The palette
 * variants look each index up in a table converted to the destination format. Explicit
 * instantiations cover eight destination formats, each with eight direct-colour sources and both
 * palette variants.
 */
#include "img/op_alpha_k.h"

#include "img/pixel_loops.h"

namespace vorel::g {

namespace {

template <Field F>
uint32_t blend_channel(uint32_t dv, uint32_t tv, uint32_t k) {
  const uint32_t dc = detail::get<F>(dv), tc = detail::get<F>(tv);
  // Each term is floored on its own, so the sum never exceeds the channel maximum and cannot carry
  // into the next field. Example with 8-bit channels, dc=200, tc=100, k=128: 100 + 50 = 150. With
  // k=0 the result is dc; with k=255 and dc=tc=255 it is 0 + 254.
  return (((dc * (256 - k)) >> 8) + ((tc * k) >> 8)) << F.shift;
}

// The general rule for 1 <= k <= 254 (and every k of the plain 8-bit pair):
// colour channels mixed in D's widths, every other bit of d kept.
template <class D>
D blend(const D& d, const D& t, uint32_t k) {
  using C = Channels<D>;
  const uint32_t dv = packed(d), tv = packed(t);
  // Bits outside r, g and b are copied from d unchanged.
  constexpr uint32_t colour_bits = field_mask(C::r) | field_mask(C::g) | field_mask(C::b);
  return from_packed<D>((dv & ~colour_bits) | blend_channel<C::r>(dv, tv, k) | blend_channel<C::g>(dv, tv, k) |
                        blend_channel<C::b>(dv, tv, k));
}

template <Field F>
uint32_t lerp_channel(uint32_t dv, uint32_t sv, uint32_t k) {
  const int32_t dc = static_cast<int32_t>(detail::get<F>(dv));
  const int32_t sc = static_cast<int32_t>(detail::get<F>(sv));
  // The shift of a negative product rounds toward minus infinity.
  const int32_t c = dc + (((sc - dc) * static_cast<int32_t>(k)) >> 8);
  return static_cast<uint32_t>(c) << F.shift;
}

}  // namespace

template <class D, class S>
void alpha_k_pel(D& d, const S& s, uint32_t k) {
  // The Rgbx8888 and Rgb565 same-format pairs blend for every k, with no special cases for 0 and
  // 255.
  if constexpr (std::is_same_v<D, Rgbx8888> && std::is_same_v<S, Rgbx8888>) {
    d = blend(d, s, k);
  } else if constexpr (std::is_same_v<D, Rgb565> && std::is_same_v<S, Rgb565>) {
    const uint32_t dv = packed(d), sv = packed(s);
    d = from_packed<D>(lerp_channel<Rgb565::r>(dv, sv, k) | lerp_channel<Rgb565::g>(dv, sv, k) |
                       lerp_channel<Rgb565::b>(dv, sv, k));
  } else {
    if (k == 0) return;
    // At k=255 the source replaces d. Same-format pairs and Rgba8888 into Rgbx8888 copy the packed
    // bits; Rgbx8888 into Rgba8888 also sets bits 24 to 31; all other pairs convert.
    if (k == 255) {
      if constexpr (std::is_same_v<D, S> || (std::is_same_v<D, Rgbx8888> && std::is_same_v<S, Rgba8888>))
        d = from_packed<D>(packed(s));
      else if constexpr (std::is_same_v<D, Rgba8888> && std::is_same_v<S, Rgbx8888>)
        d = from_packed<D>(packed(s) | 0xFF000000u);
      else
        convert(d, s);
      return;
    }
    // t is the source pixel in D's format, so blend can work on two values of one layout.
    D t{};
    if constexpr (std::is_same_v<D, S>)
      t = s;
    else
      convert(t, s);
    d = blend(d, t, k);
  }
}

template <class D, class S>
void alpha_k_blit(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k) {
  // The lambda gets the destination and source byte pointers of each pixel pair; the pixel is
  // loaded, blended and stored back.
  detail::walk_pixels<D::bytes, S::bytes>(dst, x, y, src, src_rect, [k](uint8_t* dp, const uint8_t* sp) {
    D d = load<D>(dp);
    alpha_k_pel(d, load<S>(sp), k);
    store(dp, d);
  });
}

template <class D, class S>
void alpha_k_blit_keyed(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k) {
  // The key is read once; matching source pixels leave the destination untouched. The match is
  // checked with key_equal in S's format.
  const uint32_t key = src->key;
  detail::walk_pixels<D::bytes, S::bytes>(dst, x, y, src, src_rect, [k, key](uint8_t* dp, const uint8_t* sp) {
    const S s = load<S>(sp);
    if (key_equal(s, key)) return;
    D d = load<D>(dp);
    alpha_k_pel(d, s, k);
    store(dp, d);
  });
}

namespace {

// The index is the first byte of each source pixel; the converted table
// holds at least 256 entries, so every index has one.
template <class D, bool Keyed>
void blit_palette(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k) {
  // A source without a palette draws nothing.
  if (!src->fmt.palette) return;
  const uint8_t* table = src->fmt.palette->converted(D::id);
  const uint32_t key = src->key;
  auto body = [table, key, k](uint8_t* dp, const uint8_t* sp) {
    const uint32_t index = sp[0];
    // The key is compared with the raw index, not with the looked-up colour.
    if (Keyed && index == key) return;
    D d = load<D>(dp);
    alpha_k_pel(d, load<D>(table + size_t{index} * D::bytes), k);
    store(dp, d);
  };
  // The walk steps by the source's pixel size; any size other than 1, 2 or 3 is stepped as 4
  // bytes.
  switch (bytes_per_pixel(src->fmt.id)) {
    case 1: detail::walk_pixels<D::bytes, 1>(dst, x, y, src, src_rect, body); break;
    case 2: detail::walk_pixels<D::bytes, 2>(dst, x, y, src, src_rect, body); break;
    case 3: detail::walk_pixels<D::bytes, 3>(dst, x, y, src, src_rect, body); break;
    default: detail::walk_pixels<D::bytes, 4>(dst, x, y, src, src_rect, body); break;
  }
}

}  // namespace

template <class D>
void alpha_k_blit_palette(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k) {
  blit_palette<D, false>(dst, x, y, src, src_rect, k);
}

template <class D>
void alpha_k_blit_palette_keyed(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k) {
  blit_palette<D, true>(dst, x, y, src, src_rect, k);
}

// The explicit instantiations let other translation units link to these templates, whose
// definitions exist only in this file.
#define VR_ALPHA_K_PAIR(D, S)                                                         \
  template void alpha_k_pel<D, S>(D&, const S&, uint32_t);                            \
  template void alpha_k_blit<D, S>(Image*, int32_t, int32_t, Image*, Rect, uint32_t); \
  template void alpha_k_blit_keyed<D, S>(Image*, int32_t, int32_t, Image*, Rect, uint32_t);

#define VR_ALPHA_K_DESTINATION(D)                                                       \
  VR_ALPHA_K_PAIR(D, Rgbx8888)                                                          \
  VR_ALPHA_K_PAIR(D, Rgba8888)                                                          \
  VR_ALPHA_K_PAIR(D, Rgb888)                                                            \
  VR_ALPHA_K_PAIR(D, Rgb565)                                                            \
  VR_ALPHA_K_PAIR(D, Rgba5551)                                                          \
  VR_ALPHA_K_PAIR(D, Rgbx5551)                                                          \
  VR_ALPHA_K_PAIR(D, Rgba4444)                                                          \
  VR_ALPHA_K_PAIR(D, Rgbx4444)                                                          \
  template void alpha_k_blit_palette<D>(Image*, int32_t, int32_t, Image*, Rect, uint32_t); \
  template void alpha_k_blit_palette_keyed<D>(Image*, int32_t, int32_t, Image*, Rect, uint32_t);

VR_ALPHA_K_DESTINATION(Rgbx8888)
VR_ALPHA_K_DESTINATION(Rgba8888)
VR_ALPHA_K_DESTINATION(Rgb888)
VR_ALPHA_K_DESTINATION(Rgb565)
VR_ALPHA_K_DESTINATION(Rgba5551)
VR_ALPHA_K_DESTINATION(Rgbx5551)
VR_ALPHA_K_DESTINATION(Rgba4444)
VR_ALPHA_K_DESTINATION(Rgbx4444)

#undef VR_ALPHA_K_DESTINATION
#undef VR_ALPHA_K_PAIR

}  // namespace vorel::g
