// The fill operation: sets every pixel of a rectangle to one packed colour.
#pragma once

#include "img/op.h"

namespace vorel::g {

// Stores colour (narrowed to Bytes: the u32, its low three bytes, or its
// low 16 bits) into every pixel of rect, cut to the image.
template <uint32_t Bytes>
void fill_rect(Image* dst, Rect rect, uint32_t colour);

struct UOpFillStd : UOp {
  // Palette, index and raw images cannot be filled.
  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  void apply(const Rgbx4444*) override { by_format<Rgbx4444>(); }
  void apply(const Rgba4444*) override { by_format<Rgba4444>(); }
  void apply(const Rgbx5551*) override { by_format<Rgbx5551>(); }
  void apply(const Rgba5551*) override { by_format<Rgba5551>(); }
  void apply(const Rgb565*) override { by_format<Rgb565>(); }
  void apply(const Rgb888*) override { by_format<Rgb888>(); }
  void apply(const Rgba8888*) override { by_format<Rgba8888>(); }
  void apply(const Rgbx8888*) override { by_format<Rgbx8888>(); }

 private:
  template <class D>
  void by_format();
};

template <class D>
struct UOpFillStdImplementation : UOpFillStd {
  explicit UOpFillStdImplementation(const UOpFillStd& op) : UOpFillStd(op) {}

  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  void apply(const Rgbx4444*) override { run<2>(); }
  void apply(const Rgba4444*) override { run<2>(); }
  void apply(const Rgbx5551*) override { run<2>(); }
  void apply(const Rgba5551*) override { run<2>(); }
  void apply(const Rgb565*) override { run<2>(); }
  void apply(const Rgb888*) override { run<3>(); }
  void apply(const Rgba8888*) override { run<4>(); }
  void apply(const Rgbx8888*) override { run<4>(); }

 private:
  template <uint32_t Bytes>
  void run() {
    if (dst && rect) fill_rect<Bytes>(dst, *rect, colour);
  }
};

template <class D>
void UOpFillStd::by_format() {
  if (!dst) return;
  UOpFillStdImplementation<D> impl(*this);
  dst->apply(impl);
}

}  // namespace vorel::g
