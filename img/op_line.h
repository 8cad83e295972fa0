// Line operations: horizontal and vertical lines of whole pixels with a
// 32-bit stipple pattern, and free lines between two points with
// fractional coordinates. Each is clipped to the operation's rectangle and
// ends in one kernel per pixel size.
#pragma once

#include "img/op.h"

namespace vorel::g {

// A segment from (x0, y0) to (x1, y1), both ends included.
struct Segment {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // The part inside r's columns and rows (r.x0 to r.x1 - 1, r.y0 to
  // r.y1 - 1), its first point the one of smaller x. False when nothing
  // remains. Exact for horizontal and vertical segments; slopes are
  // truncated integer quotients.
  bool clip(const Rect& r, Segment& out) const;
  Rect bound_rect() const;
  // Where the segment from a to e (a.x <= e.x) meets the horizontal edge at
  // height y from column from_x to to_x, or the vertical edge at column x
  // from row from_y to to_y.
  static bool cross_horizontal(Point a, Point e, int32_t y, int32_t from_x, int32_t to_x, Point& out);
  static bool cross_vertical(Point a, Point e, int32_t x, int32_t from_y, int32_t to_y, Point& out);
};

struct PointF {
  float x = 0, y = 0;
};

// A rectangle in floats, x1 and y1 exclusive.
struct RectF {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(PointF p) const { return x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1; }
};

struct SegmentF {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // The same procedure as Segment::clip in floats; edges lie on the
  // rectangle's first and last whole column and row.
  bool clip(const RectF& r, SegmentF& out) const;
  RectF bound_rect() const;
  static bool cross_horizontal(PointF a, PointF e, float y, float from_x, float to_x, PointF& out);
  static bool cross_vertical(PointF a, PointF e, float x, float from_y, float to_y, PointF& out);
};

inline bool contains(const Rect& r, Point p) { return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1; }

// Kernels by pixel size (2, 3 or 4 bytes); colour is stored as its low
// Bytes bytes. The clip is cut to the image, so nothing outside it is ever
// written. A pixel of a straight line at column p (row q) is set when
// pattern bit (p - x) mod 32 ((q - y) mod 32) is 1, so clipping never
// shifts the pattern. A free line sets every pixel it steps on.
template <uint32_t Bytes>
void draw_hline(Image* dst, Rect clip, uint32_t colour, const int32_t point[2], int32_t length, uint32_t pattern);
template <uint32_t Bytes>
void draw_vline(Image* dst, Rect clip, uint32_t colour, const int32_t point[2], int32_t length, uint32_t pattern);
template <uint32_t Bytes>
void draw_line(Image* dst, Rect clip, uint32_t colour, const float points[4], uint32_t pattern);

// Palette, index and raw images have no line kernels.
struct LineOpBase : UOp {
  void apply() override { not_implemented(); }
  void apply(const Index8*) override { not_implemented(); }
  void apply(const Raw16*) override { not_implemented(); }
  void apply(const Raw32*) override { not_implemented(); }
  uint32_t pattern = 0;
};

// The direct formats of a line operation Op build Implementation<pixel
// struct> and apply it to dst again; the copy reaches run<Bytes>().
#define VR_LINE_APPLY_BY_FORMAT                                        \
  void apply(const Rgbx4444*) override { by_format<Rgbx4444>(); }     \
  void apply(const Rgba4444*) override { by_format<Rgba4444>(); }     \
  void apply(const Rgbx5551*) override { by_format<Rgbx5551>(); }     \
  void apply(const Rgba5551*) override { by_format<Rgba5551>(); }     \
  void apply(const Rgb565*) override { by_format<Rgb565>(); }         \
  void apply(const Rgb888*) override { by_format<Rgb888>(); }         \
  void apply(const Rgba8888*) override { by_format<Rgba8888>(); }     \
  void apply(const Rgbx8888*) override { by_format<Rgbx8888>(); }

#define VR_LINE_APPLY_KERNEL                                           \
  void apply() override { not_implemented(); }                         \
  void apply(const Index8*) override { not_implemented(); }            \
  void apply(const Raw16*) override { not_implemented(); }             \
  void apply(const Raw32*) override { not_implemented(); }             \
  void apply(const Rgbx4444*) override { this->template run<2>(); }    \
  void apply(const Rgba4444*) override { this->template run<2>(); }    \
  void apply(const Rgbx5551*) override { this->template run<2>(); }    \
  void apply(const Rgba5551*) override { this->template run<2>(); }    \
  void apply(const Rgb565*) override { this->template run<2>(); }      \
  void apply(const Rgb888*) override { this->template run<3>(); }      \
  void apply(const Rgba8888*) override { this->template run<4>(); }    \
  void apply(const Rgbx8888*) override { this->template run<4>(); }

struct UOpHLineStd : LineOpBase {
  using LineOpBase::apply;
  VR_LINE_APPLY_BY_FORMAT
  int32_t x = 0, y = 0, length = 0;

 protected:
  template <class P>
  void by_format();
  template <uint32_t Bytes>
  void run() {
    const int32_t point[2] = {x, y};
    if (dst && rect) draw_hline<Bytes>(dst, *rect, colour, point, length, pattern);
  }
};

struct UOpVLineStd : LineOpBase {
  using LineOpBase::apply;
  VR_LINE_APPLY_BY_FORMAT
  int32_t x = 0, y = 0, length = 0;

 protected:
  template <class P>
  void by_format();
  template <uint32_t Bytes>
  void run() {
    const int32_t point[2] = {x, y};
    if (dst && rect) draw_vline<Bytes>(dst, *rect, colour, point, length, pattern);
  }
};

struct UOpLineStd : LineOpBase {
  using LineOpBase::apply;
  VR_LINE_APPLY_BY_FORMAT
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;

 protected:
  template <class P>
  void by_format();
  template <uint32_t Bytes>
  void run() {
    const float points[4] = {x1, y1, x2, y2};
    if (dst && rect) draw_line<Bytes>(dst, *rect, colour, points, pattern);
  }
};

template <class P>
struct UOpHLineStdImplementation : UOpHLineStd {
  explicit UOpHLineStdImplementation(const UOpHLineStd& op) : UOpHLineStd(op) {}
  VR_LINE_APPLY_KERNEL
};

template <class P>
struct UOpVLineStdImplementation : UOpVLineStd {
  explicit UOpVLineStdImplementation(const UOpVLineStd& op) : UOpVLineStd(op) {}
  VR_LINE_APPLY_KERNEL
};

template <class P>
struct UOpLineStdImplementation : UOpLineStd {
  explicit UOpLineStdImplementation(const UOpLineStd& op) : UOpLineStd(op) {}
  VR_LINE_APPLY_KERNEL
};

#undef VR_LINE_APPLY_BY_FORMAT
#undef VR_LINE_APPLY_KERNEL

template <class P>
void UOpHLineStd::by_format() {
  if (!dst) return;
  UOpHLineStdImplementation<P> impl(*this);
  dst->apply(impl);
}

template <class P>
void UOpVLineStd::by_format() {
  if (!dst) return;
  UOpVLineStdImplementation<P> impl(*this);
  dst->apply(impl);
}

template <class P>
void UOpLineStd::by_format() {
  if (!dst) return;
  UOpLineStdImplementation<P> impl(*this);
  dst->apply(impl);
}

}  // namespace vorel::g
