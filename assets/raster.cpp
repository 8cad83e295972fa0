/*
 * Holds the colour helpers, the premultiplied float canvas, the signed-distance shapes and the
 * pixel-font text masks. Every drawing method ends in blend, which clips to the canvas and does
 * source-over on premultiplied values. get and bgra divide by alpha to give straight colour back.
 * Text is drawn in steps: glyph bits go into a bitmap at one pixel per font pixel with a one-pixel
 * border, two EPX passes smooth it to four times that size, and 4 x 4 supersampling at the
 * requested scale turns it into a coverage Mask for draw_mask. dilate and pad_mask turn such masks
 * into outlines.
 */
#include "assets/raster.h"

#include <algorithm>
#include <cmath>

#include "assets/pixel_font.h"

namespace assets {

// Each 8-bit channel is shifted out and divided by 255, e.g. 0xFF8000 gives r 1, g 128/255 (about
// 0.502) and b 0.
Color rgb(uint32_t hex, float alpha) {
  return {static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
          static_cast<float>((hex >> 8) & 0xFF) / 255.0f, static_cast<float>(hex & 0xFF) / 255.0f,
          alpha};
}

// t is not clamped, so values outside 0..1 extrapolate past either colour.
Color mix(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// Channels may go above 1 here; only to8 clamps them, when the canvas is converted to bytes.
Color scaled(const Color& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

namespace {

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Values outside 0..1 saturate to 0 or 255; rounding is to nearest, so 0.5 becomes lround(127.5) =
// 128.
uint8_t to8(float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); }

}  // namespace

// Four zeros per pixel is premultiplied transparent black.
Canvas::Canvas(int w, int h)
    : w_(w), h_(h), px_(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f) {}

// Premultiplied source-over: each stored channel becomes src * a + dst * (1 - a). For example,
// opaque white at coverage 0.5 over a transparent pixel stores 0.5 in all four channels, and get
// later reads that back as straight white at alpha 0.5.
void Canvas::blend(int x, int y, const Color& c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  const float a = clamp01(c.a * coverage);
  // Returning early on zero alpha leaves pixels outside a shape exactly as they were.
  if (a <= 0.0f) return;
  float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  const float k = 1.0f - a;
  p[0] = c.r * a + p[0] * k;
  p[1] = c.g * a + p[1] * k;
  p[2] = c.b * a + p[2] * k;
  p[3] = a + p[3] * k;
}

// Dividing by alpha undoes the premultiplication; a transparent pixel returns all zeros so there
// is no division by zero.
Color Canvas::get(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {0, 0, 0, 0};
  const float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  if (p[3] <= 0.0f) return {0, 0, 0, 0};
  return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

void Canvas::fill(const Color& c) { fill_rect({0, 0, w_, h_}, c); }

// Clipping is left to blend, so a rectangle partly off the canvas still works, though every one of
// its pixels is visited. A zero or negative w or h draws nothing.
void Canvas::fill_rect(const RectI& r, const Color& c) {
  for (int y = r.y; y < r.bottom(); ++y)
    for (int x = r.x; x < r.right(); ++x) blend(x, y, c);
}

void Canvas::vertical_gradient(const RectI& r, const Color& top, const Color& bottom) {
  for (int y = r.y; y < r.bottom(); ++y) {
    // t runs from 0 on the first row to exactly 1 on the last, e.g. h = 5 gives 0, 0.25, 0.5,
    // 0.75, 1. A one-row rectangle gets only the top colour.
    const float t = r.h > 1 ? static_cast<float>(y - r.y) / static_cast<float>(r.h - 1) : 0.0f;
    const Color c = mix(top, bottom, t);
    for (int x = r.x; x < r.right(); ++x) blend(x, y, c);
  }
}

void Canvas::fill_sdf(const RectI& bounds, const Sdf& sdf, const Shader& shader, float feather) {
  // Coverage falls linearly across `width` pixels centred on the zero contour: distance -width/2
  // gives 1, 0 gives 0.5 and +width/2 gives 0. With feather 0 the ramp is one pixel wide.
  const float width = 1.0f + feather;
  // Unlike fill_rect, the loops are clamped to the canvas, so sdf and shader are only called for
  // visible pixels.
  for (int y = std::max(0, bounds.y); y < std::min(h_, bounds.bottom()); ++y) {
    for (int x = std::max(0, bounds.x); x < std::min(w_, bounds.right()); ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      const float cov = clamp01(0.5f - sdf(fx, fy) / width);
      if (cov > 0.0f) blend(x, y, shader(fx, fy), cov);
    }
  }
}

void Canvas::fill_sdf(const RectI& bounds, const Sdf& sdf, const Color& c, float feather) {
  // The lambda holds c by reference, which works because the shader is only called inside this
  // fill_sdf call.
  fill_sdf(bounds, sdf, [&c](float, float) { return c; }, feather);
}

void Canvas::draw_mask(const Mask& m, int x, int y, const Shader& shader) {
  for (int j = 0; j < m.h; ++j) {
    for (int i = 0; i < m.w; ++i) {
      // The shader receives mask-local coordinates (i, j), not canvas ones, so a gradient shader
      // is measured from the mask's top-left corner.
      const float cov = m.v[static_cast<size_t>(j) * m.w + i];
      if (cov > 0.0f) blend(x + i, y + j, shader(static_cast<float>(i), static_cast<float>(j)), cov);
    }
  }
}

void Canvas::draw_mask(const Mask& m, int x, int y, const Color& c) {
  draw_mask(m, x, y, [&c](float, float) { return c; });
}

void Canvas::draw_canvas(const Canvas& src, const RectI& from, int x, int y) {
  for (int j = 0; j < from.h; ++j) {
    for (int i = 0; i < from.w; ++i) {
      // get gives straight colour and blend premultiplies it again; source pixels outside src come
      // back transparent and are skipped.
      const Color c = src.get(from.x + i, from.y + j);
      if (c.a > 0.0f) blend(x + i, y + j, c);
    }
  }
}

Canvas Canvas::crop(const RectI& r) const {
  Canvas out(r.w, r.h);
  // Drawing over a fully transparent canvas leaves the source values unchanged, so this acts as a
  // copy; areas outside the source stay transparent.
  out.draw_canvas(*this, r, 0, 0);
  return out;
}

// Writing the premultiplied channels directly is the same as compositing over black. Alpha is
// dropped and the channel order is reversed to b, g, r.
std::vector<uint8_t> Canvas::bgr() const {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w_) * h_ * 3);
  for (size_t i = 0; i < px_.size(); i += 4) {
    out.push_back(to8(px_[i + 2]));
    out.push_back(to8(px_[i + 1]));
    out.push_back(to8(px_[i + 0]));
  }
  return out;
}

std::vector<uint8_t> Canvas::bgra() const {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w_) * h_ * 4);
  for (size_t i = 0; i < px_.size(); i += 4) {
    const uint8_t a = to8(px_[i + 3]);
    // Alpha is rounded first; if it comes out as 0 (true alpha below 0.5/255), the whole pixel is
    // written as zeros rather than dividing by a tiny alpha.
    if (a == 0) {
      out.insert(out.end(), {0, 0, 0, 0});
      continue;
    }
    const float inv = 1.0f / px_[i + 3];
    out.push_back(to8(px_[i + 2] * inv));
    out.push_back(to8(px_[i + 1] * inv));
    out.push_back(to8(px_[i + 0] * inv));
    out.push_back(a);
  }
  return out;
}

float sdf_circle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}

// The half-extents are shrunk by radius, the distance to that inner box is measured, and radius is
// subtracted, which rounds the corners. For example, with the box 0..10 on both axes, radius 2 and
// the point (5, 5): hx = hy = 3, qx = qy = -3, outside 0, inside -3, result -5, the distance to
// the nearest edge.
float sdf_round_rect(float x, float y, float x0, float y0, float x1, float y1, float radius) {
  const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
  const float hx = (x1 - x0) * 0.5f - radius, hy = (y1 - y0) * 0.5f - radius;
  // qx and qy are how far the point lies past the inner box on each axis; they are negative inside
  // it.
  const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  const float inside = std::min(std::max(qx, qy), 0.0f);
  return outside + inside - radius;
}

// ---------------------------------------------------------------- text

namespace {

struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> v;
  uint8_t at(int x, int y) const {
    // Out-of-range reads return 0, so scale2x can read neighbours past the borders without extra
    // checks.
    return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : v[static_cast<size_t>(y) * w + x];
  }
};

// Each glyph adds its width plus one spacing column, and the trailing space is taken off: glyphs
// of widths 5 and 4 give 5 + 1 + 4 + 1 - 1 = 10. Empty text gives 0.
int text_units(const std::string& text) {
  int units = 0;
  for (char c : text) units += pixel_glyph(c).width + 1;
  return text.empty() ? 0 : units - 1;
}

// Doubles a bitmap with the EPX rule: a corner of a pixel takes its two
// neighbours' value where they agree, which rounds off stair steps.
Bitmap scale2x(const Bitmap& s) {
  Bitmap d;
  d.w = s.w * 2;
  d.h = s.h * 2;
  d.v.assign(static_cast<size_t>(d.w) * d.h, 0);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      // a is the pixel above, b the one to the right, c the one to the left and dn the one below;
      // e0 to e3 are the top-left, top-right, bottom-left and bottom-right quarters.
      const uint8_t p = s.at(x, y), a = s.at(x, y - 1), b = s.at(x + 1, y), c = s.at(x - 1, y),
                    dn = s.at(x, y + 1);
      const uint8_t e0 = (c == a && c != dn && a != b) ? a : p;
      const uint8_t e1 = (a == b && a != c && b != dn) ? b : p;
      const uint8_t e2 = (dn == c && dn != b && c != a) ? c : p;
      const uint8_t e3 = (b == dn && b != a && dn != c) ? dn : p;
      // o is the top-left of the 2 x 2 output block; adding d.w steps to the row below it.
      const size_t o = static_cast<size_t>(y) * 2 * d.w + static_cast<size_t>(x) * 2;
      d.v[o] = e0;
      d.v[o + 1] = e1;
      d.v[o + d.w] = e2;
      d.v[o + d.w + 1] = e3;
    }
  }
  return d;
}

}  // namespace

float text_width(const std::string& text, float scale) {
  return static_cast<float>(text_units(text)) * scale;
}

Mask text_mask(const std::string& text, float scale) {
  // The text at one font pixel per bitmap pixel, one empty pixel around it.
  constexpr int kPad = 1;
  Bitmap b;
  // The bitmap includes the padding, but the mask built below does not.
  b.w = text_units(text) + 2 * kPad;
  b.h = kGlyphRows + 2 * kPad;
  b.v.assign(static_cast<size_t>(b.w) * b.h, 0);
  int pen = kPad;
  for (char c : text) {
    const PixelGlyph& g = pixel_glyph(c);
    for (int r = 0; r < kGlyphRows; ++r)
      for (int col = 0; col < g.width; ++col)
        if (g.rows[r] & (1u << (g.width - 1 - col)))
          b.v[static_cast<size_t>(r + kPad) * b.w + pen + col] = 1;
    pen += g.width + 1;
  }
  // Two doublings give four fine pixels per font pixel, so the one-pixel padding becomes four fine
  // pixels on each side.
  const Bitmap fine = scale2x(scale2x(b));  // four bitmap pixels per font pixel

  Mask m;
  // The mask size is the scaled text size rounded up; for example, scale 2 and 10 units give 20 x
  // 18.
  m.w = static_cast<int>(std::ceil(text_width(text, scale)));
  m.h = static_cast<int>(std::ceil(static_cast<float>(kGlyphRows) * scale));
  m.v.assign(static_cast<size_t>(m.w) * m.h, 0.0f);
  constexpr int kSub = 4;  // 4 x 4 samples per canvas pixel
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // u and v are the sample's position in font pixels. Adding kPad moves it into the padded
          // bitmap, and multiplying by 4 gives fine pixels. For example, at scale 2 with x = 3 and
          // sx = 0, u = 3.125 / 2 = 1.5625 and the fine column is floor(2.5625 * 4) = 10.
          const float u = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSub) / scale;
          const float v = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSub) / scale;
          hits += fine.at(static_cast<int>(std::floor((u + kPad) * 4.0f)),
                          static_cast<int>(std::floor((v + kPad) * 4.0f)));
        }
      }
      // Coverage is the fraction of the 16 samples that hit ink.
      m.v[static_cast<size_t>(y) * m.w + x] = static_cast<float>(hits) / (kSub * kSub);
    }
  }
  return m;
}

Mask pad_mask(const Mask& m, int pad) {
  Mask out;
  out.w = m.w + 2 * pad;
  out.h = m.h + 2 * pad;
  out.v.assign(static_cast<size_t>(out.w) * out.h, 0.0f);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      out.v[static_cast<size_t>(y + pad) * out.w + x + pad] = m.v[static_cast<size_t>(y) * m.w + x];
  return out;
}

// Each output pixel is the largest value within a disc around it. The result keeps the size of m,
// so any growth past its edges is lost; pad_mask can make room first.
Mask dilate(const Mask& m, int radius) {
  Mask out = m;
  // The extra 0.5 sets the disc's shape: radius 1 takes the four direct neighbours but not the
  // diagonals (distance squared 2 > 1.5), and radius 2 takes (1, 1) and (2, 0) but not (2, 1).
  const float r2 = static_cast<float>(radius * radius) + 0.5f;
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      float best = 0.0f;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
          if (static_cast<float>(dx * dx + dy * dy) <= r2) best = std::max(best, m.at(x + dx, y + dy));
      out.v[static_cast<size_t>(y) * m.w + x] = best;
    }
  }
  return out;
}

}  // namespace assets
