// A small software canvas for drawing the game's pictures: premultiplied
// floating-point RGBA, anti-aliased shapes from signed distances, gradients,
// and text in the built-in pixel font, smoothed and scaled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace assets {

// A straight (not premultiplied) colour, channels 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

// 0xRRGGBB with an optional alpha.
Color rgb(uint32_t hex, float alpha = 1.0f);
Color mix(const Color& a, const Color& b, float t);
Color scaled(const Color& c, float k);  // channels times k, alpha kept

struct RectI {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
};

// A coverage mask (0 to 1 per pixel).
struct Mask {
  int w = 0, h = 0;
  std::vector<float> v;
  float at(int x, int y) const {
    return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0f : v[static_cast<size_t>(y) * w + x];
  }
};

class Canvas {
 public:
  Canvas(int w, int h);  // fully transparent

  int width() const { return w_; }
  int height() const { return h_; }

  // Source-over one pixel with a colour whose alpha is further scaled by
  // `coverage`; pixels off the canvas are ignored.
  void blend(int x, int y, const Color& c, float coverage = 1.0f);

  // Straight colour of a pixel.
  Color get(int x, int y) const;

  void fill(const Color& c);
  void fill_rect(const RectI& r, const Color& c);
  void vertical_gradient(const RectI& r, const Color& top, const Color& bottom);

  // Fills where the signed distance (negative inside, in pixels, at the pixel
  // centre) says, with a one-pixel anti-aliased edge widened by `feather`;
  // the shader gives the colour at each pixel.
  using Sdf = std::function<float(float x, float y)>;
  using Shader = std::function<Color(float x, float y)>;
  void fill_sdf(const RectI& bounds, const Sdf& sdf, const Shader& shader, float feather = 0.0f);
  void fill_sdf(const RectI& bounds, const Sdf& sdf, const Color& c, float feather = 0.0f);

  // Composites a coverage mask at (x, y) with a shaded colour.
  void draw_mask(const Mask& m, int x, int y, const Shader& shader);
  void draw_mask(const Mask& m, int x, int y, const Color& c);

  // Copies a region of another canvas over this one (source-over).
  void draw_canvas(const Canvas& src, const RectI& from, int x, int y);

  // A copy of a region, pixels outside the canvas transparent.
  Canvas crop(const RectI& r) const;

  // 8-bit output: straight b, g, r (and a) in row order from the top.
  std::vector<uint8_t> bgr() const;   // composited over black
  std::vector<uint8_t> bgra() const;  // straight alpha; fully transparent is 0, 0, 0, 0

 private:
  int w_, h_;
  std::vector<float> px_;  // premultiplied r, g, b, a
};

// Signed distances.
float sdf_circle(float x, float y, float cx, float cy, float r);
float sdf_round_rect(float x, float y, float x0, float y0, float x1, float y1, float radius);

// Text in the pixel font at a (possibly fractional) scale: each font pixel
// becomes scale x scale canvas pixels, with diagonals smoothed and edges
// anti-aliased. Spacing is one font pixel between glyphs.
Mask text_mask(const std::string& text, float scale);
float text_width(const std::string& text, float scale);
// The mask grown by `radius` pixels (for outlines).
Mask dilate(const Mask& m, int radius);
// The mask widened by `pad` empty pixels on every side.
Mask pad_mask(const Mask& m, int pad);

}  // namespace assets
