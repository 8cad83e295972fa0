// The constant-alpha blend: draws the source over the destination with one
// blend factor k for every pixel.
#pragma once

#include "img/op.h"

namespace vorel::g {

struct BOpAlphaK : BOp {
  // Palette, index and raw destinations cannot be blended onto.
  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  void apply(const Rgbx4444*) override;
  void apply(const Rgba4444*) override;
  void apply(const Rgbx5551*) override;
  void apply(const Rgba5551*) override;
  void apply(const Rgb565*) override;
  void apply(const Rgb888*) override;
  void apply(const Rgba8888*) override;
  void apply(const Rgbx8888*) override;

  uint32_t k = 0;
};

}  // namespace vorel::g
