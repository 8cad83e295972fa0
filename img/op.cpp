/*
 * Creates drawing operations through one global factory, runs them on an image, and clips blits. A
 * caller creates an operation, fills in its images and rectangles, and hands it to Image::apply.
 * Image::apply clips the rectangle, briefly points the operation at a local copy, and calls the
 * apply overload that matches the image's pixel format. blit and blit_rect work out matching
 * destination and source rectangles before calling apply. fill and assign hold their operation in
 * an OpHandle, so it is released even if a kernel throws.
 */
#include "img/op.h"

#include <new>

#include "img/op_alpha_k.h"
#include "img/op_assign.h"
#include "img/op_draw.h"
#include "img/op_fill.h"
#include "img/op_line.h"
#include "vorel/error.h"

namespace vorel::g {

namespace {
// constinit makes the factory constant-initialised, so image_context() can be called during other
// static initialisation.
constinit ImageContext g_context;

// Gives an operation's pointer fields back their values when a call that
// points them at its own locals returns or throws.
struct RectRestore {
  // Saves the pointer's current value; the destructor writes it back, also during stack unwinding.
  explicit RectRestore(const Rect*& slot) : slot(slot), saved(slot) {}
  ~RectRestore() { slot = saved; }
  const Rect*& slot;
  const Rect* saved;
};
}  // namespace

ImageContext& image_context() { return g_context; }

void Op::not_implemented() { throw_exception("NOT IMPLEMENTED"); }

// Every new of an Op-derived type goes through this, so failure throws std::bad_alloc from the
// global operator new.
void* Op::operator new(std::size_t size) { return ::operator new(size); }
void Op::operator delete(void* p) noexcept { ::operator delete(p); }

// The caller owns the result and must hand it back through release, usually via OpHandle.
UOpFillStd* ImageContext::create_fill(uint32_t colour) {
  auto* op = new UOpFillStd;
  op->colour = colour;
  return op;
}

UOpHLineStd* ImageContext::create_hline(uint32_t colour, const Point& start, int32_t length,
                                        uint32_t pattern) {
  auto* op = new UOpHLineStd;
  op->colour = colour;
  op->x = start.x;
  op->y = start.y;
  op->length = length;
  op->pattern = pattern;
  return op;
}

UOpVLineStd* ImageContext::create_vline(uint32_t colour, const Point& start, int32_t length,
                                        uint32_t pattern) {
  auto* op = new UOpVLineStd;
  op->colour = colour;
  op->x = start.x;
  op->y = start.y;
  op->length = length;
  op->pattern = pattern;
  return op;
}

// coords holds x1, y1, x2, y2 in that order.
UOpLineStd* ImageContext::create_line(uint32_t colour, const float coords[4], uint32_t pattern) {
  auto* op = new UOpLineStd;
  op->colour = colour;
  op->x1 = coords[0];
  op->y1 = coords[1];
  op->x2 = coords[2];
  op->y2 = coords[3];
  op->pattern = pattern;
  return op;
}

OpAssignStd* ImageContext::create_assign() { return new OpAssignStd; }
OpDrawStd* ImageContext::create_draw() { return new OpDrawStd; }

BOpAlphaK* ImageContext::create_alpha_k(uint32_t k) {
  auto* op = new BOpAlphaK;
  op->k = k;
  return op;
}

// The virtual ~Op destroys the derived part too; deleting null does nothing.
void ImageContext::release(Op* op) { delete op; }

void Image::apply(Op& op) {
  // Declared first so op.rect gets its caller's value back even if op.apply throws; otherwise it
  // would be left pointing at w after w is gone.
  RectRestore restore(op.rect);
  Rect w = op.rect ? *op.rect : bounds();
  // Without clipping, w is passed on as it is.
  if (clip_on) {
    w.intersect(clip);
    // An empty intersection returns before the operation is called at all.
    if (w.empty()) return;
  }
  op.rect = &w;
  // Any format with a palette takes the argumentless overload, whatever its id.
  if (fmt.palette) {
    op.apply();
    return;
  }
  switch (fmt.id) {
    case PelFmt::Rgb888: op.apply(static_cast<const Rgb888*>(nullptr)); break;
    case PelFmt::Rgbx8888: op.apply(static_cast<const Rgbx8888*>(nullptr)); break;
    case PelFmt::Rgba8888: op.apply(static_cast<const Rgba8888*>(nullptr)); break;
    case PelFmt::Rgb565: op.apply(static_cast<const Rgb565*>(nullptr)); break;
    case PelFmt::Rgbx5551: op.apply(static_cast<const Rgbx5551*>(nullptr)); break;
    case PelFmt::Rgba5551: op.apply(static_cast<const Rgba5551*>(nullptr)); break;
    case PelFmt::Rgbx4444: op.apply(static_cast<const Rgbx4444*>(nullptr)); break;
    case PelFmt::Rgba4444: op.apply(static_cast<const Rgba4444*>(nullptr)); break;
    case PelFmt::Index8: op.apply(static_cast<const Index8*>(nullptr)); break;
    case PelFmt::Raw16: op.apply(static_cast<const Raw16*>(nullptr)); break;
    case PelFmt::Raw32: op.apply(static_cast<const Raw32*>(nullptr)); break;
    // An unlisted format draws nothing and reports nothing.
    default: break;
  }
}

// Null src or op does nothing; a null rectangle means that image's bounds.
void Image::blit_rect(const Rect* dst_rect, Image* src, const Rect* src_rect, BOp* op) {
  if (!src || !op) return;
  Rect s = src_rect ? *src_rect : src->bounds();
  Rect d = dst_rect ? *dst_rect : bounds();
  if (clip_on) {
    // The source rectangle moves by what the clip cut at the top left and
    // takes the clipped size.
    const Rect c = d.intersection(clip);
    if (c.empty()) return;
    // Example: d=(10,10,50,50), clip=(20,0,100,30), s=(0,0,40,40) gives c=(20,10,50,30), so s
    // becomes (10,0,40,20), a 30 by 20 area. The sums are done in 64 bits to avoid overflow.
    const int64_t sx0 = int64_t{s.x0} + c.x0 - d.x0;
    const int64_t sy0 = int64_t{s.y0} + c.y0 - d.y0;
    s = Rect{static_cast<int32_t>(sx0), static_cast<int32_t>(sy0),
             static_cast<int32_t>(sx0 + c.width()), static_cast<int32_t>(sy0 + c.height())};
    d = c;
  }
  // What still reaches outside either image is cut by the kernels.
  RectRestore keep_rect(op->rect);
  RectRestore keep_src_rect(op->src_rect);
  op->dst = this;
  op->rect = &d;
  op->src = src;
  op->src_rect = &s;
  apply(*op);
}

void Image::blit(int32_t x, int32_t y, Image* src, const Rect* src_rect, BOp* op) {
  if (!src) return;
  Rect r;
  if (src_rect)
    r = *src_rect;
  else
    src->get_rect(r);
  // The destination takes src's size at (x, y), with the right and bottom edges capped at
  // INT32_MAX. Example: x = INT32_MAX-5 and width 10 give a destination 5 wide.
  const int64_t x1 = int64_t{x} + r.width();
  const int64_t y1 = int64_t{y} + r.height();
  constexpr int64_t kMax = INT32_MAX;
  const Rect d{x, y, static_cast<int32_t>(std::min(x1, kMax)), static_cast<int32_t>(std::min(y1, kMax))};
  blit_rect(&d, src, &r, op);
}

void Image::fill(uint32_t colour, const Rect* rect) {
  // OpHandle releases the operation when the call returns or a kernel throws.
  OpHandle<UOpFillStd> op(context().create_fill(colour));
  op->dst = this;
  op->rect = rect;
  apply(*op);
}

void Image::assign(int32_t x, int32_t y, Image* src, const Rect* src_rect) {
  OpHandle<OpAssignStd> op(context().create_assign());
  blit(x, y, src, src_rect, op.get());
}

bool clip_to_images(const Image& dst, int32_t x, int32_t y, const Image& src, const Rect& src_rect,
                    Rect& dst_out, Rect& src_out) {
  int64_t sx0 = src_rect.x0, sy0 = src_rect.y0;
  int64_t dx0 = x, dy0 = y;
  int64_t w = src_rect.width(), h = src_rect.height();
  // Empty or inverted input rectangles are rejected before any arithmetic.
  if (w <= 0 || h <= 0) return false;
  // Cut at the left and top of either image, moving both origins alike.
  const int64_t cut_x = std::max<int64_t>({0, -sx0, -dx0});
  const int64_t cut_y = std::max<int64_t>({0, -sy0, -dy0});
  sx0 += cut_x;
  dx0 += cut_x;
  w -= cut_x;
  sy0 += cut_y;
  dy0 += cut_y;
  h -= cut_y;
  // Then at the right and bottom.
  w = std::min({w, int64_t{src.width} - sx0, int64_t{dst.width} - dx0});
  h = std::min({h, int64_t{src.height} - sy0, int64_t{dst.height} - dy0});
  if (w <= 0 || h <= 0) return false;
  src_out = Rect{static_cast<int32_t>(sx0), static_cast<int32_t>(sy0), static_cast<int32_t>(sx0 + w),
                 static_cast<int32_t>(sy0 + h)};
  dst_out = Rect{static_cast<int32_t>(dx0), static_cast<int32_t>(dy0), static_cast<int32_t>(dx0 + w),
                 static_cast<int32_t>(dy0 + h)};
  return true;
}

}  // namespace vorel::g
