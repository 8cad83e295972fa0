// The assign operation: copies a rectangle of the source onto the
// destination, converting each pixel to the destination's format and, when
// the source's key is on, leaving out the pixels equal to the key.
#pragma once

#include "img/op.h"
#include "img/pixel_loops.h"

namespace vorel::g {

template <class D>
struct OpAssignStdImplementation;

struct OpAssignStd : BOpByDestination<OpAssignStd, OpAssignStdImplementation> {
  // Index and palette destinations copy indexes; raw ones stay unchanged.
  // Direct-colour destinations apply the implementation for their format
  // to the source.
  void apply() override { copy_indexes(*this); }
  void apply(const Index8*) override { copy_indexes(*this); }
  void apply(const Raw16*) override {}
  void apply(const Raw32*) override {}
  using BOpByDestination::apply;
};

// The assign kernels for destination struct D, picked by the source.
template <class D>
struct OpAssignStdImplementation : OpAssignStd {
  explicit OpAssignStdImplementation(const OpAssignStd& op) : OpAssignStd(op) {}

  void apply() override { assign_palette<D>(*this); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  void apply(const Rgbx4444*) override { assign_pixels<D, Rgbx4444>(*this); }
  void apply(const Rgba4444*) override { assign_pixels<D, Rgba4444>(*this); }
  void apply(const Rgbx5551*) override { assign_pixels<D, Rgbx5551>(*this); }
  void apply(const Rgba5551*) override { assign_pixels<D, Rgba5551>(*this); }
  void apply(const Rgb565*) override { assign_pixels<D, Rgb565>(*this); }
  void apply(const Rgb888*) override { assign_pixels<D, Rgb888>(*this); }
  void apply(const Rgba8888*) override { assign_pixels<D, Rgba8888>(*this); }
  void apply(const Rgbx8888*) override { assign_pixels<D, Rgbx8888>(*this); }
};

}  // namespace vorel::g
