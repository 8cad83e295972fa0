// Line operations: horizontal and vertical lines of whole pixels with a
// 32-bit stipple pattern, and free lines between two points.
#pragma once

#include "img/op.h"

namespace vorel::g {

// Palette, index and raw images have no line kernels.
struct LineOpBase : UOp {
  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  uint32_t pattern = 0;
};

struct UOpHLineStd : LineOpBase {
  using LineOpBase::apply;
  void apply(const Rgbx4444*) override;
  void apply(const Rgba4444*) override;
  void apply(const Rgbx5551*) override;
  void apply(const Rgba5551*) override;
  void apply(const Rgb565*) override;
  void apply(const Rgb888*) override;
  void apply(const Rgba8888*) override;
  void apply(const Rgbx8888*) override;
  int32_t x = 0, y = 0, length = 0;
};

struct UOpVLineStd : LineOpBase {
  using LineOpBase::apply;
  void apply(const Rgbx4444*) override;
  void apply(const Rgba4444*) override;
  void apply(const Rgbx5551*) override;
  void apply(const Rgba5551*) override;
  void apply(const Rgb565*) override;
  void apply(const Rgb888*) override;
  void apply(const Rgba8888*) override;
  void apply(const Rgbx8888*) override;
  int32_t x = 0, y = 0, length = 0;
};

struct UOpLineStd : LineOpBase {
  using LineOpBase::apply;
  void apply(const Rgbx4444*) override;
  void apply(const Rgba4444*) override;
  void apply(const Rgbx5551*) override;
  void apply(const Rgba5551*) override;
  void apply(const Rgb565*) override;
  void apply(const Rgb888*) override;
  void apply(const Rgba8888*) override;
  void apply(const Rgbx8888*) override;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

}  // namespace vorel::g
