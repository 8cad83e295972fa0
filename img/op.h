// The drawing-operation framework. An operation is made by the global
// ImageContext, filled with its rectangle and images, applied to an image
// and released. Image::apply picks, by the image's pixel format, one apply
// overload of the operation; a concrete operation answers by building an
// implementation for that (destination) format and applying it to the other
// image, whose format picks the kernel. Two virtual calls select one kernel
// per (destination, source) pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "img/image.h"
#include "img/pixel.h"

namespace vorel::g {

struct Op {
  Op() = default;
  Op(const Op&) = default;
  Op& operator=(const Op&) = default;
  virtual ~Op() = default;

  // The pointer argument is always null; it only selects the overload by
  // the pixel struct of the image applied to.
  virtual void apply() {}  // an image whose format has a palette
  virtual void apply(const Index8*) {}
  virtual void apply(const Raw16*) {}
  virtual void apply(const Raw32*) {}
  virtual void apply(const Rgbx4444*) {}
  virtual void apply(const Rgba4444*) {}
  virtual void apply(const Rgbx5551*) {}
  virtual void apply(const Rgba5551*) {}
  virtual void apply(const Rgb565*) {}
  virtual void apply(const Rgb888*) {}
  virtual void apply(const Rgba8888*) {}
  virtual void apply(const Rgbx8888*) {}

  // The body of every apply that a format does not support: throws
  // Exception "NOT IMPLEMENTED".
  [[noreturn]] static void not_implemented();

  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  const Rect* rect = nullptr;  // destination rectangle; null: the whole image
  Image* dst = nullptr;
};

// Operations with a source image; the kernels read src_rect and place it at
// the origin of rect.
struct BOp : Op {
  Image* src = nullptr;
  const Rect* src_rect = nullptr;
};

// The first dispatch of a two-image operation, on the destination: a
// direct-colour destination D hands the operation, as Impl<D>, to the
// source, whose format then picks the kernel. The operation itself (Self)
// says what palette, index and raw destinations do.
template <class Self, template <class> class Impl>
struct BOpByDestination : BOp {
  void apply(const Rgbx4444*) override { by_destination<Rgbx4444>(); }
  void apply(const Rgba4444*) override { by_destination<Rgba4444>(); }
  void apply(const Rgbx5551*) override { by_destination<Rgbx5551>(); }
  void apply(const Rgba5551*) override { by_destination<Rgba5551>(); }
  void apply(const Rgb565*) override { by_destination<Rgb565>(); }
  void apply(const Rgb888*) override { by_destination<Rgb888>(); }
  void apply(const Rgba8888*) override { by_destination<Rgba8888>(); }
  void apply(const Rgbx8888*) override { by_destination<Rgbx8888>(); }
  using BOp::apply;

 private:
  template <class D>
  void by_destination() {
    if (!src || !dst || !rect) return;
    Impl<D> impl(static_cast<const Self&>(*this));
    src->apply(impl);
  }
};

// Operations on one image with a colour packed in its format.
struct UOp : Op {
  uint32_t colour = 0;
};

struct UOpFillStd;
struct UOpHLineStd;
struct UOpVLineStd;
struct UOpLineStd;
struct OpAssignStd;
struct OpDrawStd;
struct BOpAlphaK;

// The process's one factory of operations. Allocation failures throw.
class ImageContext {
 public:
  constexpr ImageContext() = default;
  virtual ~ImageContext() = default;

  virtual UOpFillStd* create_fill(uint32_t colour);
  virtual UOpHLineStd* create_hline(uint32_t colour, const Point& start, int32_t length, uint32_t pattern);
  virtual UOpVLineStd* create_vline(uint32_t colour, const Point& start, int32_t length, uint32_t pattern);
  virtual UOpLineStd* create_line(uint32_t colour, const float coords[4], uint32_t pattern);
  virtual OpAssignStd* create_assign();
  virtual OpDrawStd* create_draw();
  virtual BOpAlphaK* create_alpha_k(uint32_t k);

  // Deletes an operation made by this factory; null is allowed.
  void release(Op* op);
};

ImageContext& image_context();

// Owns an operation and releases it through the factory, also when an
// exception passes.
struct OpRelease {
  void operator()(Op* op) const { image_context().release(op); }
};
template <class T>
using OpHandle = std::unique_ptr<T, OpRelease>;

// Places a copy of src_rect's size at (x, y) of dst and shrinks both
// rectangles alike until neither reaches outside its image. Returns false
// when nothing is left to draw.
bool clip_to_images(const Image& dst, int32_t x, int32_t y, const Image& src, const Rect& src_rect,
                    Rect& dst_out, Rect& src_out);

}  // namespace vorel::g
