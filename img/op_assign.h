// The assign operation: copies a rectangle of the source onto the
// destination, converting each pixel to the destination's format and, when
// the source's key is on, leaving out the pixels equal to the key. The draw
// operation (op_draw.h) is built from the same pieces.
#pragma once

#include "img/op.h"
#include "img/pixel_loops.h"

namespace vorel::g {

// The slots by destination that assign and draw share: index and palette
// destinations copy indexes, raw ones stay unchanged, and direct-colour
// destinations apply Impl<D> for their format to the source.
template <class Self, template <class> class Impl>
struct BOpCopyByDestination : BOpByDestination<Self, Impl> {
  void apply() override { copy_indexes(*this); }
  void apply(const Index8*) override { copy_indexes(*this); }
  void apply(const Raw16*) override {}
  void apply(const Raw32*) override {}
  using BOpByDestination<Self, Impl>::apply;
};

// The kernels for destination struct D that assign and draw share, picked
// by the source: palette lookup, conversion of the sources without alpha,
// and Alpha::put<D, S> for the three sources with alpha.
template <class Base, class D, class Alpha>
struct BOpCopyImplementation : Base {
  explicit BOpCopyImplementation(const Base& op) : Base(op) {}

  void apply() override { assign_palette<D>(*this); }
  void apply(const Index8*) override { Base::not_implemented(); }
  void apply(const Raw16*) override { Base::not_implemented(); }
  void apply(const Raw32*) override { Base::not_implemented(); }
  void apply(const Rgbx4444*) override { assign_pixels<D, Rgbx4444>(*this); }
  void apply(const Rgba4444*) override { Alpha::template put<D, Rgba4444>(*this); }
  void apply(const Rgbx5551*) override { assign_pixels<D, Rgbx5551>(*this); }
  void apply(const Rgba5551*) override { Alpha::template put<D, Rgba5551>(*this); }
  void apply(const Rgb565*) override { assign_pixels<D, Rgb565>(*this); }
  void apply(const Rgb888*) override { assign_pixels<D, Rgb888>(*this); }
  void apply(const Rgba8888*) override { Alpha::template put<D, Rgba8888>(*this); }
  void apply(const Rgbx8888*) override { assign_pixels<D, Rgbx8888>(*this); }
};

// Assign converts a source with alpha like any other.
struct AssignAlpha {
  template <class D, class S>
  static void put(BOp& op) {
    assign_pixels<D, S>(op);
  }
};

template <class D>
struct OpAssignStdImplementation;

struct OpAssignStd : BOpCopyByDestination<OpAssignStd, OpAssignStdImplementation> {};

// The assign kernels for destination struct D, picked by the source.
template <class D>
struct OpAssignStdImplementation : BOpCopyImplementation<OpAssignStd, D, AssignAlpha> {
  using BOpCopyImplementation<OpAssignStd, D, AssignAlpha>::BOpCopyImplementation;
};

}  // namespace vorel::g
