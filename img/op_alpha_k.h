// The constant-alpha blend: draws the source over the destination with one
// opacity k (0 transparent to 255 opaque) for every pixel, leaving out the
// source pixels equal to the source's colour key when it is on.
#pragma once

#include <type_traits>

#include "img/op.h"

namespace vorel::g {

// Blends one source pixel into a destination pixel with opacity k:
// - k = 0 leaves d unchanged; k = 255 stores s in d's format (the whole
//   value for one layout and for Rgba8888 onto Rgbx8888, opaque alpha for
//   Rgbx8888 onto Rgba8888, otherwise a conversion that keeps d's filler
//   bits and writes its alpha);
// - otherwise each colour channel of d becomes
//   (d * (256 - k) >> 8) + (t * k >> 8), t being s converted to d's format;
//   alpha and filler bits of d stay, the source's alpha is never a weight.
// Two pairs keep their own rule for every k, results callers may rely on:
// Rgbx8888 onto Rgbx8888 uses the formula above also at 0 and 255 (255
// gives each channel one less), and Rgb565 onto Rgb565 moves each channel
// by floor((s - d) * k / 256), writing all 16 bits.
template <class D, class S>
void alpha_k_pel(D& d, const S& s, uint32_t k);

// Kernels: src_rect of src blended at (x, y) of dst, cut to both images.
// The keyed ones skip source pixels equal to the source's key (a palette
// index equal to the whole key, so a key above 255 never matches).
template <class D, class S>
void alpha_k_blit(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k);
template <class D, class S>
void alpha_k_blit_keyed(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k);
// A palette source: each index stands for its palette entry converted to D,
// blended as a D pixel onto D.
template <class D>
void alpha_k_blit_palette(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k);
template <class D>
void alpha_k_blit_palette_keyed(Image* dst, int32_t x, int32_t y, Image* src, Rect src_rect, uint32_t k);

template <class D>
struct BOpAlphaKImplementation;

struct BOpAlphaK : BOpByDestination<BOpAlphaK, BOpAlphaKImplementation> {
  // Palette, index and raw destinations cannot be blended onto.
  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  using BOpByDestination::apply;

  uint32_t k = 0;
};

// The kernels for destination D, picked by the source's format.
template <class D>
struct BOpAlphaKImplementation : BOpAlphaK {
  explicit BOpAlphaKImplementation(const BOpAlphaK& op) : BOpAlphaK(op) {
    if (op.rect) target = *op.rect;
  }

  void apply() override;
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  void apply(const Rgbx4444*) override { run<Rgbx4444>(); }
  void apply(const Rgba4444*) override { run<Rgba4444>(); }
  void apply(const Rgbx5551*) override { run<Rgbx5551>(); }
  void apply(const Rgba5551*) override { run<Rgba5551>(); }
  void apply(const Rgb565*) override { run<Rgb565>(); }
  void apply(const Rgb888*) override { run<Rgb888>(); }
  void apply(const Rgba8888*) override { run<Rgba8888>(); }
  void apply(const Rgbx8888*) override { run<Rgbx8888>(); }

  // The destination rectangle as the first dispatch clipped it. The second
  // dispatch, on the source, may cut rect by the source's clip (in source
  // coordinates); the blend keeps to this rectangle and its origin.
  Rect target;

 private:
  // src_rect, cut to the size of the destination rectangle.
  Rect source_part() const;
  template <class S>
  void run();
};

template <class D>
Rect BOpAlphaKImplementation<D>::source_part() const {
  Rect s = src_rect ? *src_rect : src->bounds();
  if (s.width() > target.width()) s.x1 = static_cast<int32_t>(s.x0 + target.width());
  if (s.height() > target.height()) s.y1 = static_cast<int32_t>(s.y0 + target.height());
  return s;
}

template <class D>
template <class S>
void BOpAlphaKImplementation<D>::run() {
  if (!src || !dst) return;
  if (src->key_on)
    alpha_k_blit_keyed<D, S>(dst, target.x0, target.y0, src, source_part(), k);
  else
    alpha_k_blit<D, S>(dst, target.x0, target.y0, src, source_part(), k);
}

template <class D>
void BOpAlphaKImplementation<D>::apply() {
  if (!src || !dst || !src->fmt.palette) return;
  if (src->key_on)
    alpha_k_blit_palette_keyed<D>(dst, target.x0, target.y0, src, source_part(), k);
  else
    alpha_k_blit_palette<D>(dst, target.x0, target.y0, src, source_part(), k);
}

}  // namespace vorel::g
