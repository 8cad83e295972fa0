#include "img/op_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vorel::g {

namespace {

// The clipping procedure shared by both segment types: order the ends by
// x, keep ends that lie inside, replace the others by the last meeting
// point with the entry edges (top or bottom, then left) and the exit
// edges (bottom or top, then right).
template <class Pt, class R, class Seg, class Num, class Inside>
bool clip_segment(Pt a, Pt e, const R& r, Num one, Inside inside, Seg& out) {
  if (a.x > e.x) std::swap(a, e);
  bool entered = inside(a), left = inside(e);
  Pt first = a, second = e;
  if (entered && left) {
    out = Seg{first.x, first.y, second.x, second.y};
    return true;
  }
  const Num x_last = r.x1 - one, y_last = r.y1 - one;
  const Num top = r.y0, bottom = y_last;
  const Num entry_y = a.y < e.y ? top : bottom;
  const Num exit_y = a.y < e.y ? bottom : top;
  Pt p;
  if (Seg::cross_horizontal(a, e, entry_y, r.x0, x_last, p)) first = p, entered = true;
  if (Seg::cross_vertical(a, e, r.x0, r.y0, y_last, p)) first = p, entered = true;
  if (Seg::cross_horizontal(a, e, exit_y, r.x0, x_last, p)) second = p, left = true;
  if (Seg::cross_vertical(a, e, x_last, r.y0, y_last, p)) second = p, left = true;
  if (!entered || !left) return false;
  out = Seg{first.x, first.y, second.x, second.y};
  return true;
}

template <uint32_t Bytes>
inline void put_pixel(uint8_t* at, uint32_t colour) {
  uint8_t bytes[4];
  for (uint32_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(colour >> (8 * i));
  std::memcpy(at, bytes, Bytes);
}

// Pattern bit of a pixel `offset` steps from the start point (negative
// before it): offset mod 32 in 0..31.
inline bool pattern_bit(uint32_t pattern, int64_t offset) {
  return (pattern >> (static_cast<uint64_t>(offset) & 31)) & 1;
}

// Draws a horizontal (or vertical) run of the clipped segment: `along` is
// the pixel index on the line's axis, `start` the unclipped start on it.
template <uint32_t Bytes>
void draw_straight(Image* dst, Rect clip, uint32_t colour, int64_t start, int64_t end, int32_t fixed,
                   uint32_t pattern, bool vertical) {
  clip.intersect(dst->bounds());
  if (clip.empty()) return;
  // Ends outside 32 bits lie outside the clip anyway: pull them in so the
  // segment holds its clipped part exactly.
  auto squeeze = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const Segment seg = vertical ? Segment{fixed, squeeze(start), fixed, squeeze(end)}
                               : Segment{squeeze(start), fixed, squeeze(end), fixed};
  Segment cut;
  if (!seg.clip(clip, cut)) return;
  const Rect bound = cut.bound_rect();
  Image::Lock lk(*dst, &bound, Image::kLockReadWrite);
  if (!lk.bits || lk.rect.empty()) return;
  const int64_t from = vertical ? lk.rect.y0 : lk.rect.x0;
  const int64_t to = vertical ? lk.rect.y1 : lk.rect.x1;
  const ptrdiff_t step = vertical ? lk.pitch : static_cast<ptrdiff_t>(Bytes);
  uint8_t* at = lk.bits;
  for (int64_t p = from; p < to; ++p, at += step)
    if (pattern_bit(pattern, p - start)) put_pixel<Bytes>(at, colour);
}

// a and b are 0 or of opposite signs: the edge lies between the two ends.
inline bool between(int64_t a, int64_t b) { return (a <= 0 && b >= 0) || (a >= 0 && b <= 0); }

}  // namespace

bool Segment::cross_horizontal(Point a, Point e, int32_t y, int32_t from_x, int32_t to_x, Point& out) {
  const int64_t ay = a.y, ey = e.y, yy = y;
  if (a.x == e.x) {
    if (from_x <= a.x && a.x <= to_x && std::min(ay, ey) <= yy && yy <= std::max(ay, ey)) {
      out = Point{a.x, y};
      return true;
    }
    return false;
  }
  const int64_t k = (ey - ay) / (int64_t{e.x} - a.x);
  if (k == 0 || !between(yy - ey, yy - ay)) return false;
  const int64_t x = (yy - ay) / k + a.x;
  if (x < from_x || x > to_x) return false;
  out = Point{static_cast<int32_t>(x), y};
  return true;
}

bool Segment::cross_vertical(Point a, Point e, int32_t x, int32_t from_y, int32_t to_y, Point& out) {
  if (a.x == e.x) return false;
  const int64_t ax = a.x, ex = e.x, xx = x;
  if (!between(xx - ex, xx - ax)) return false;
  const int64_t k = (int64_t{e.y} - a.y) / (ex - ax);
  int64_t y;
  // A product beyond 64 bits lies far outside any edge.
  if (__builtin_mul_overflow(k, xx - ax, &y) || __builtin_add_overflow(y, int64_t{a.y}, &y)) return false;
  if (y < from_y || y > to_y) return false;
  out = Point{x, static_cast<int32_t>(y)};
  return true;
}

bool Segment::clip(const Rect& r, Segment& out) const {
  if (r.empty()) return false;
  return clip_segment(Point{x0, y0}, Point{x1, y1}, r, int32_t{1},
                      [&r](Point p) { return contains(r, p); }, out);
}

Rect Segment::bound_rect() const {
  const int64_t mx = std::min(x0, x1), my = std::min(y0, y1);
  const int64_t w = std::abs(int64_t{x1} - x0) + 1, h = std::abs(int64_t{y1} - y0) + 1;
  auto fit = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  return Rect{static_cast<int32_t>(mx), static_cast<int32_t>(my), fit(mx + w), fit(my + h)};
}

bool SegmentF::cross_horizontal(PointF a, PointF e, float y, float from_x, float to_x, PointF& out) {
  if (a.x == e.x) {
    if (from_x <= a.x && a.x <= to_x && std::min(a.y, e.y) <= y && y <= std::max(a.y, e.y)) {
      out = PointF{a.x, y};
      return true;
    }
    return false;
  }
  const float k = (e.y - a.y) / (e.x - a.x);
  if (k == 0 || !((y - e.y) * (y - a.y) <= 0)) return false;
  const float x = (y - a.y) / k + a.x;
  if (!(from_x <= x && x <= to_x)) return false;
  out = PointF{x, y};
  return true;
}

bool SegmentF::cross_vertical(PointF a, PointF e, float x, float from_y, float to_y, PointF& out) {
  if (a.x == e.x) return false;
  if (!((x - e.x) * (x - a.x) <= 0)) return false;
  const float k = (e.y - a.y) / (e.x - a.x);
  const float y = k * (x - a.x) + a.y;
  if (!(from_y <= y && y <= to_y)) return false;
  out = PointF{x, y};
  return true;
}

bool SegmentF::clip(const RectF& r, SegmentF& out) const {
  if (!(r.x0 < r.x1 && r.y0 < r.y1)) return false;
  return clip_segment(PointF{x0, y0}, PointF{x1, y1}, r, 1.0f, [&r](PointF p) { return r.contains(p); }, out);
}

RectF SegmentF::bound_rect() const {
  const float mx = std::min(x0, x1), my = std::min(y0, y1);
  return RectF{mx, my, mx + std::fabs(x1 - x0) + 1, my + std::fabs(y1 - y0) + 1};
}

template <uint32_t Bytes>
void draw_hline(Image* dst, Rect clip, uint32_t colour, const int32_t point[2], int32_t length, uint32_t pattern) {
  draw_straight<Bytes>(dst, clip, colour, point[0], int64_t{point[0]} + length, point[1], pattern, false);
}

template <uint32_t Bytes>
void draw_vline(Image* dst, Rect clip, uint32_t colour, const int32_t point[2], int32_t length, uint32_t pattern) {
  draw_straight<Bytes>(dst, clip, colour, point[1], int64_t{point[1]} + length, point[0], pattern, true);
}

template <uint32_t Bytes>
void draw_line(Image* dst, Rect clip, uint32_t colour, const float points[4], uint32_t) {
  clip.intersect(dst->bounds());
  if (clip.empty()) return;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(points[i])) return;
  const RectF rf{static_cast<float>(clip.x0), static_cast<float>(clip.y0), static_cast<float>(clip.x1),
                 static_cast<float>(clip.y1)};
  SegmentF cut;
  if (!SegmentF{points[0], points[1], points[2], points[3]}.clip(rf, cut)) return;
  float X0 = cut.x0, Y0 = cut.y0, X1 = cut.x1, Y1 = cut.y1;

  // The stepping may go one column or row past the clipped end (the last
  // ceil step), so the lock reaches one pixel further right and down; the
  // clip still bounds every pixel written.
  const RectF bf = cut.bound_rect();
  const int32_t lx = static_cast<int32_t>(std::trunc(bf.x0)), ly = static_cast<int32_t>(std::trunc(bf.y0));
  Rect area{lx, ly, static_cast<int32_t>(std::trunc(bf.x1)) + 1, static_cast<int32_t>(std::trunc(bf.y1)) + 1};
  area.intersect(clip);
  Image::Lock lk(*dst, &area, Image::kLockReadWrite);
  if (!lk.bits || lk.rect.empty()) return;
  const Rect& on = lk.rect;
  auto set = [&lk, &on, colour](int64_t x, int64_t y) {
    if (x < on.x0 || x >= on.x1 || y < on.y0 || y >= on.y1) return;
    put_pixel<Bytes>(lk.bits + (y - on.y0) * lk.pitch + (x - on.x0) * ptrdiff_t{Bytes}, colour);
  };
  // The other coordinate of a step, as a row or column, when it lies on the
  // lock (a steep slope may throw it far off).
  auto cell = [](float v, int32_t origin, int64_t& out) {
    const float f = std::floor(v);
    if (!(f > -2.0f && f < 2147483520.0f)) return false;
    out = int64_t{origin} + static_cast<int64_t>(f);
    return true;
  };

  const float adx = std::trunc(std::fabs(X0 - X1)), ady = std::trunc(std::fabs(Y0 - Y1));
  if (adx >= ady) {
    if (X0 > X1) std::swap(X0, X1), std::swap(Y0, Y1);
    set(static_cast<int64_t>(std::trunc(X0)), static_cast<int64_t>(std::trunc(Y0)));
    // Ends less than a pixel apart in both directions with the same x have
    // no slope: only the first pixel is defined.
    if (X1 == X0) return;
    const float k = (Y1 - Y0) / (X1 - X0);
    float v = Y0 + (std::ceil(X0) - X0) * k - static_cast<float>(ly);
    const int64_t c_end = static_cast<int64_t>(std::ceil(X1));
    for (int64_t c = static_cast<int64_t>(std::ceil(X0)); c <= c_end; ++c) {
      int64_t row;
      if (cell(v, ly, row)) set(c, row);
      v = v + k;
    }
  } else {
    if (Y0 > Y1) std::swap(X0, X1), std::swap(Y0, Y1);
    set(static_cast<int64_t>(std::trunc(X0)), static_cast<int64_t>(std::trunc(Y0)));
    const float k = (X1 - X0) / (Y1 - Y0);  // |Y1 - Y0| >= 1 here
    float v = X0 + (std::ceil(Y0) - Y0) * k - static_cast<float>(lx);
    const int64_t r_end = static_cast<int64_t>(std::ceil(Y1));
    for (int64_t r = static_cast<int64_t>(std::ceil(Y0)); r <= r_end; ++r) {
      int64_t column;
      if (cell(v, lx, column)) set(column, r);
      v = v + k;
    }
  }
}

template void draw_hline<2>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_hline<3>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_hline<4>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_vline<2>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_vline<3>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_vline<4>(Image*, Rect, uint32_t, const int32_t[2], int32_t, uint32_t);
template void draw_line<2>(Image*, Rect, uint32_t, const float[4], uint32_t);
template void draw_line<3>(Image*, Rect, uint32_t, const float[4], uint32_t);
template void draw_line<4>(Image*, Rect, uint32_t, const float[4], uint32_t);

}  // namespace vorel::g
