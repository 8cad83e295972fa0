// The game's pictures and its score font, drawn from code.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "assets/assets.h"
#include "assets/layout.h"
#include "assets/pixel_font.h"

namespace assets {
namespace {

namespace L = layout;

// Deterministic pseudo-random numbers for decoration.
struct Lcg {
  // Generator state; each next() call advances it in place, so one starting value always yields
  // the same sequence.
  uint32_t s;
  // Steps the state with a linear congruential recurrence that wraps modulo 2^32 through unsigned
  // overflow, then keeps the top 24 bits and divides by 2^24, giving a value in [0, 1); 24 bits
  // fit a float exactly, so the largest result is 1 - 2^-24, never 1.0.
  float next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  }
};

// Expands a rectangle by `by` on every side, e.g. {10, 10, 20, 20} grown by 2 is {8, 8, 24, 24};
// fill areas are grown so soft or anti-aliased edges past the shape are not clipped.
RectI grow(const RectI& r, int by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// Copies the corners as floats into the returned lambda by value, so the distance function stays
// valid after `r` is gone; the shape spans x..right() and y..bottom().
Canvas::Sdf round_rect_sdf(const RectI& r, float radius) {
  const float x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
  const float x1 = static_cast<float>(r.right()), y1 = static_cast<float>(r.bottom());
  return [=](float x, float y) { return sdf_round_rect(x, y, x0, y0, x1, y1, radius); };
}

// A rounded panel with a soft drop shadow and a thin border.
void draw_panel(Canvas& c, const RectI& r, float radius, const Color& fill, const Color& border,
                float shadow_alpha) {
  // The shadow is the panel moved 4 px down, filled over an area 12 px larger on each side so its
  // soft edge has room; it is drawn first, then the fill, then the border over both.
  const RectI shadow{r.x, r.y + 4, r.w, r.h};
  c.fill_sdf(grow(shadow, 12), round_rect_sdf(shadow, radius), rgb(0x000000, shadow_alpha), 8.0f);
  c.fill_sdf(grow(r, 2), round_rect_sdf(r, radius), fill);
  const auto ring = round_rect_sdf(r, radius);
  // The test |d + 1| - 0.75 is below zero only where the panel distance d lies between -1.75 and
  // -0.25, a band about 1.5 px wide just inside the edge.
  c.fill_sdf(grow(r, 2), [ring](float x, float y) { return std::fabs(ring(x, y) + 1.0f) - 0.75f; },
             border);
}

// Text with an outline and a vertical gradient, its top-left at (x, y).
void draw_fancy_text(Canvas& c, const std::string& text, float scale, int x, int y, const Color& top,
                     const Color& bottom, const Color& outline, int outline_px, bool shadow) {
  // The glyph mask is padded by outline_px + 1 so dilating it by outline_px cannot run off the
  // mask; ox, oy undo that padding so the glyphs themselves start at (x, y).
  const Mask m = pad_mask(text_mask(text, scale), outline_px + 1);
  const Mask ring = dilate(m, outline_px);
  const int ox = x - outline_px - 1, oy = y - outline_px - 1;
  const float glyph_h = static_cast<float>(kGlyphAscent) * scale;
  // Drawing order matters: shadow ring offset (1, 3), then the outline ring, then the glyph fill
  // on top, so the fill hides the ring's inner part and only a border shows.
  if (shadow) c.draw_mask(ring, ox + 1, oy + 3, rgb(0x000000, 0.45f));
  c.draw_mask(ring, ox, oy, outline);
  c.draw_mask(m, ox, oy, [&](float, float my) {
    // The gradient runs over the glyph height only: t is 0 at the padded glyph top and 1 one
    // ascent below it, clamped outside.
    const float t = std::clamp((my - static_cast<float>(outline_px + 1)) / glyph_h, 0.0f, 1.0f);
    return mix(top, bottom, t);
  });
}

// Plain text, top-left at (x, y).
void draw_text(Canvas& c, const std::string& text, float scale, int x, int y, const Color& color) {
  c.draw_mask(text_mask(text, scale), x, y, color);
}

// Left edge that centres the text on `centre`: a text 100 px wide at centre 400 starts at 400 - 50
// = 350; lround rounds a half width away from zero.
int centred_x(const std::string& text, float scale, int centre) {
  return centre - static_cast<int>(std::lround(text_width(text, scale) / 2.0f));
}

// ---------------------------------------------------------------- pieces

struct PieceStyle {
  // 0xRRGGBB value passed to rgb().
  uint32_t base;
  enum Mark { kDot, kRing, kPlus, kDiamond, kCross } mark;
  bool dark_mark;  // a dark mark reads better on a light ball
};

// Five colours far apart in hue and in lightness (yellow, green, red,
// purple, blue from light to dark), each with its own mark, so that they can
// be told apart without seeing colour.
constexpr PieceStyle kPieces[kPieceColourCount] = {
    {0xE8462E, PieceStyle::kDot, false},      // red
    {0x3CB850, PieceStyle::kRing, false},     // green
    {0x1F44B0, PieceStyle::kPlus, false},     // blue
    {0xF6CA35, PieceStyle::kDiamond, true},   // yellow
    {0x8C36C8, PieceStyle::kCross, false},    // purple
};

// Signed distance of the mark at offset (dx, dy) from the piece centre, negative inside: dot
// radius 3.2; ring of radius 4.2 and half-thickness 1.2; plus made of two 9.2 x 2.6 bars; diamond
// from the L1 distance scaled by about 1/sqrt(2); cross as the plus with the coordinates rotated
// 45 degrees.
float mark_sdf(PieceStyle::Mark mark, float dx, float dy) {
  switch (mark) {
    case PieceStyle::kDot:
      return std::hypot(dx, dy) - 3.2f;
    case PieceStyle::kRing:
      return std::fabs(std::hypot(dx, dy) - 4.2f) - 1.2f;
    case PieceStyle::kPlus: {
      const float bar1 = std::max(std::fabs(dx) - 4.6f, std::fabs(dy) - 1.3f);
      const float bar2 = std::max(std::fabs(dy) - 4.6f, std::fabs(dx) - 1.3f);
      return std::min(bar1, bar2);
    }
    case PieceStyle::kDiamond:
      return (std::fabs(dx) + std::fabs(dy) - 4.6f) * 0.7071f;
    case PieceStyle::kCross: {
      const float u = (dx + dy) * 0.7071f, v = (dx - dy) * 0.7071f;
      const float bar1 = std::max(std::fabs(u) - 4.6f, std::fabs(v) - 1.3f);
      const float bar2 = std::max(std::fabs(v) - 4.6f, std::fabs(u) - 1.3f);
      return std::min(bar1, bar2);
    }
  }
  // Positive means outside, so a mark value outside the five cases draws nothing.
  return 1.0f;
}

// ---------------------------------------------------------------- buttons

Canvas draw_button(const Canvas& backdrop, const RectI& at, const std::string& label,
                   uint32_t colour, bool pressed) {
  // The button starts as a copy of the backdrop under its rectangle, so its rounded corners and
  // shadow show the picture the game draws it over.
  Canvas c = backdrop.crop(at);
  const RectI body{2, 1, at.w - 4, at.h - 5};
  // The body leaves 2 px at each side and 4 px below for the shadow; pressed, the shadow drops 1
  // px instead of 3 and the face moves 2 px down, so the button looks pushed in.
  const RectI shadow{body.x, body.y + (pressed ? 1 : 3), body.w, body.h};
  c.fill_sdf({0, 0, at.w, at.h}, round_rect_sdf(shadow, 10.0f), rgb(0x000000, 0.5f), 2.0f);

  const Color base = rgb(colour);
  const Color light = mix(base, rgb(0xFFFFFF), 0.35f), dark = scaled(base, 0.62f);
  const RectI face{body.x, body.y + (pressed ? 2 : 0), body.w, body.h - (pressed ? 1 : 0)};
  const float fy0 = static_cast<float>(face.y), fh = static_cast<float>(face.h);
  c.fill_sdf(body, round_rect_sdf(face, 10.0f), [&](float, float y) {
    const float t = std::clamp((y - fy0) / fh, 0.0f, 1.0f);
    // Released runs light to dark from top to bottom; pressed runs dark to base, the shading
    // reversed for a sunken look.
    return pressed ? mix(dark, base, t) : mix(light, dark, t);
  });
  // Glossy top half and a thin dark rim.
  if (!pressed) {
    const RectI gloss{face.x + 3, face.y + 2, face.w - 6, face.h / 2 - 2};
    c.fill_sdf(face, round_rect_sdf(gloss, 8.0f), rgb(0xFFFFFF, 0.16f));
  }
  const auto rim = round_rect_sdf(face, 10.0f);
  // Band where the face distance lies between -1.4 and 0: a rim about 1.4 px wide inside the face
  // edge.
  c.fill_sdf({0, 0, at.w, at.h}, [rim](float x, float y) { return std::fabs(rim(x, y) + 0.7f) - 0.7f; },
             rgb(0x0A1020, 0.8f));

  constexpr float kScale = 3.0f;
  // Centred on at.w / 2 within the cropped picture, moved 1 px right when pressed; ty centres the
  // glyph ascent inside the face.
  const int tx = centred_x(label, kScale, at.w / 2) + (pressed ? 1 : 0);
  const int ty = face.y + (face.h - static_cast<int>(kGlyphAscent * kScale)) / 2;
  // Shadow copy first, 1 px right and 2 px down, so the label drawn next sits on it.
  draw_text(c, label, kScale, tx + 1, ty + 2, rgb(0x000000, 0.45f));
  draw_text(c, label, kScale, tx, ty, rgb(pressed ? 0xE6ECF5 : 0xFFFFFF));
  return c;
}

// ---------------------------------------------------------------- other pictures

Canvas draw_rules(const Canvas& bg) {
  // Cropped from the background at the rules rectangle, so the panel's corners and shadow blend
  // with the screen around it; the panel is inset 4 px and leaves 10 px at the bottom for its
  // shadow.
  Canvas c = bg.crop(L::kRules);
  const RectI r{4, 4, L::kRules.w - 8, L::kRules.h - 10};
  draw_panel(c, r, 16.0f, rgb(0x101B31, 0.97f), rgb(0x6C8FD0), 0.55f);

  const std::string title = "HOW TO PLAY";
  draw_fancy_text(c, title, 3.0f, centred_x(title, 3.0f, L::kRules.w / 2), 20, rgb(0xFFF0A8),
                  rgb(0xF2A93A), rgb(0x1A1030), 2, true);

  // Five in a row, as on the board.
  const int row_x = (L::kRules.w - 5 * L::kPieceSize) / 2;
  // Row starts at (390 - 5 * 30) / 2 = 120, centring five colour-2 pieces in the 390-px picture.
  for (int i = 0; i < 5; ++i) {
    const Canvas piece = draw_piece(2);
    c.draw_canvas(piece, {0, 0, L::kPieceSize, L::kPieceSize}, row_x + i * L::kPieceSize, 52);
  }

  // An empty string is a paragraph break: it adds 8 px instead of a 19-px line.
  const char* lines[] = {
      "Click a ball, then click an",  "empty cell: the ball rolls",
      "there along a free path.",     "",
      "Five or more of one colour",   "in a row, a column or a",
      "diagonal vanish and score.",   "",
      "Otherwise three new balls",    "drop in. Five balls score 5,",
      "six score 12. The game ends",  "when the board is full.",
  };
  constexpr float kScale = 2.0f;
  int y = 96;
  for (const char* line : lines) {
    const std::string text = line;
    if (text.empty()) {
      y += 8;
      continue;
    }
    // Text starts at x 26 and may be at most r.w - 36 = 346 px wide; a longer line throws, which
    // stops the whole asset generation.
    if (text_width(text, kScale) > static_cast<float>(r.w - 36))
      throw std::logic_error("rules line too wide: " + text);
    draw_text(c, text, kScale, 26 + 1, y + 1, rgb(0x000000, 0.5f));
    draw_text(c, text, kScale, 26, y, rgb(0xDCE5F5));
    y += 19;
  }
  // With ten text lines and two breaks, y ends at 96 + 10 * 19 + 2 * 8 = 302, below the limit 473
  // - 135 - 4 = 334 that keeps text clear of the Close button.
  if (y > L::kButtonClose.y - L::kRules.y - 4) throw std::logic_error("rules text runs into Close");

  // Top-left pixel: the key colour of the picture; it is the only pixel of
  // that colour, so only it shows the background (which it was drawn over).
  c.fill_rect({0, 0, 1, 1}, rgb(0xFF00FF));
  return c;
}

Canvas draw_game_over(const Canvas& bg) {
  // Same crop-and-panel scheme as the rules picture, against the game-over rectangle.
  Canvas c = bg.crop(L::kGameOver);
  const RectI r{4, 4, L::kGameOver.w - 8, L::kGameOver.h - 10};
  draw_panel(c, r, 18.0f, rgb(0x1C0F22, 0.96f), rgb(0xD0506A), 0.6f);
  const std::string title = "GAME OVER";
  draw_fancy_text(c, title, 5.0f, centred_x(title, 5.0f, L::kGameOver.w / 2), 28, rgb(0xFFB0A0),
                  rgb(0xE0304A), rgb(0x200814), 2, true);
  const std::string hint = "Press New to play again";
  draw_text(c, hint, 2.0f, centred_x(hint, 2.0f, L::kGameOver.w / 2), 98, rgb(0xE8D8E8));
  return c;
}

Canvas draw_cursor() {
  // The classic arrow; '.' is the key colour (pure green), 'X' the outline.
  static const char* const kArt[] = {
      "X............", "XX...........", "XoX..........", "XooX.........", "XoooX........",
      "XooooX.......", "XoooooX......", "XooooooX.....", "XoooooooX....", "XooooooooX...",
      "XoooooooooX..", "XooooooooooX.", "XoooooooXXXXX", "XoooXooX.....", "XooXXooX.....",
      "XoX..XooX....", "XX...XooX....", "X.....XooX...", "......XooX...", ".......XX....",
  };
  // Width is the 13 characters of each row; height is the row count, 20.
  const int h = static_cast<int>(std::size(kArt)), w = 13;
  Canvas c(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const char ch = kArt[y][x];
      // Each character becomes one pixel: 'X' dark outline, 'o' near-white fill, anything else the
      // green key colour.
      c.fill_rect({x, y, 1, 1}, ch == 'X' ? rgb(0x141820) : ch == 'o' ? rgb(0xFAFCFF) : rgb(0x00FF00));
    }
  }
  return c;
}

// ---------------------------------------------------------------- the score font

struct GlyphImage {
  // Glyph rectangles and defaults that go into the .fda file, describing the atlas in `image`.
  FontRecord record;
  // A 1 x 1 placeholder, replaced once the atlas width is known.
  Canvas image{1, 1};
};

// Big golden digits with a dark outline, in one row with two empty columns
// between glyphs (a glyph's rectangle is copied with one column more than
// its width) and three at the right edge.
GlyphImage make_big_digits() {
  constexpr float kScale = 4.4f;
  constexpr int kOutline = 2;
  const std::string chars = "?0123456789-+,.:";  // the first is the default glyph
  // Rounded up so every glyph mask is cut to the same whole number of rows.
  const int ascent = static_cast<int>(std::ceil(kGlyphAscent * kScale));

  struct Cell {
    char ch;
    Canvas canvas;
  };
  std::vector<Cell> cells;
  int cell_h = 0;
  for (char ch : chars) {
    Mask m = text_mask(std::string(1, ch), kScale);
    // Cutting h to the ascent and resizing v drops the rows below the baseline, keeping the first
    // w * ascent values.
    m.h = ascent;  // no descenders among these glyphs
    m.v.resize(static_cast<size_t>(m.w) * m.h);
    const Mask fill = pad_mask(m, kOutline + 1);
    const Mask ring = dilate(fill, kOutline);
    // One extra column and two extra rows leave room for the shadow ring drawn at offset (1, 2).
    Canvas c(fill.w + 1, fill.h + 2);  // room for the shadow
    c.draw_mask(ring, 1, 2, rgb(0x0A0818, 0.5f));
    c.draw_mask(ring, 0, 0, rgb(0x1E1434));
    const float top = static_cast<float>(kOutline + 1), span = static_cast<float>(ascent);
    c.draw_mask(fill, 0, 0, [&](float, float y) {
      const float t = std::clamp((y - top) / span, 0.0f, 1.0f);
      // Two-stage gradient: pale to gold over the top 45 % of the ascent, then amber to orange
      // over the rest.
      return t < 0.45f ? mix(rgb(0xFFF6C8), rgb(0xFFD45A), t / 0.45f)
                       : mix(rgb(0xFFC23A), rgb(0xE8871E), (t - 0.45f) / 0.55f);
    });
    // The tallest cell sets the atlas height and the font's line height.
    cell_h = std::max(cell_h, c.height());
    cells.push_back({ch, std::move(c)});
  }

  // Atlas width: 2 columns before the first glyph, each glyph's width plus 2, then 3 more at the
  // end.
  int width = 2;
  for (const Cell& cell : cells) width += cell.canvas.width() + 2;
  width += 3;
  GlyphImage out;
  out.image = Canvas(width, cell_h);
  FontRecord& rec = out.record;
  rec.default_code = static_cast<unsigned char>(chars[0]);
  // Spacing -1 takes one column off the advance between glyphs; a space advances 14 px.
  rec.spacing = -1;
  rec.space_advance = 14;
  rec.line_height = cell_h;

  int x = 2;
  for (const Cell& cell : cells) {
    out.image.draw_canvas(cell.canvas, {0, 0, cell.canvas.width(), cell.canvas.height()}, x, 0);
    // Each glyph is indexed by its unsigned character code, with the full atlas height so all
    // glyphs share one baseline.
    rec.glyphs[static_cast<unsigned char>(cell.ch)] = {x, 0, cell.canvas.width(), cell_h};
    x += cell.canvas.width() + 2;
  }
  // Every code without a glyph of its own shows the default glyph.
  const FontGlyphRect def = rec.glyphs[rec.default_code];
  for (int code = 0; code < 256; ++code)
    if (chars.find(static_cast<char>(code)) == std::string::npos) rec.glyphs[code] = def;
  return out;
}

// The font's atlas takes the colour of its top-left pixel as transparent,
// and the glyph image's transparent pixels are black: no visible pixel may
// be pure black.
std::vector<uint8_t> font_pixels(const Canvas& c) {
  // Any pixel with nonzero alpha whose blue, green and red are all 0 gets blue 1, so only fully
  // transparent pixels stay pure black.
  std::vector<uint8_t> px = c.bgra();
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i + 3] != 0 && px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0) px[i] = 1;
  return px;
}

}  // namespace

// ---------------------------------------------------------------- public

Canvas draw_piece(int colour) {
  // The colour is clamped into 1..kPieceColourCount and turned into an index, so 0 or negative
  // gives the first style and anything too large the last.
  const PieceStyle& style = kPieces[std::clamp(colour, 1, kPieceColourCount) - 1];
  Canvas c(L::kPieceSize, L::kPieceSize);
  // Centre and radius keep the ball and its shadow, offset (0.8, 2.2), inside the 30 x 30 picture.
  const float cx = 15.0f, cy = 14.5f, radius = 12.8f;
  const RectI all{0, 0, L::kPieceSize, L::kPieceSize};

  // Soft contact shadow.
  c.fill_sdf(all, [=](float x, float y) { return sdf_circle(x, y, cx + 0.8f, cy + 2.2f, radius - 0.5f); },
             rgb(0x000000, 0.42f), 2.5f);

  const Color base = rgb(style.base);
  const float lx = -0.45f, ly = -0.62f, lz = 0.64f;  // light from the upper left
  const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  // Blinn half vector between the light and a viewer looking along +z; the highlight is its dot
  // product with the normal raised to the power 36.
  const float hx = lx / ll, hy = ly / ll, hz = lz / ll + 1.0f;  // half vector with the view
  const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
  c.fill_sdf(all, [=](float x, float y) { return sdf_circle(x, y, cx, cy, radius); },
             [=](float x, float y) {
               const float nx = (x - cx) / radius, ny = (y - cy) / radius;
               // Clamped at 0 because anti-aliased pixels just outside the radius give nx^2 + ny^2
               // above 1.
               const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
               const float diffuse = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / ll);
               const float spec = std::pow(std::max(0.0f, (nx * hx + ny * hy + nz * hz) / hl), 36.0f);
               // Rim light grows toward the edge and only on the lower right side, away from the
               // light.
               const float rim = std::pow(1.0f - nz, 2.0f) * std::max(0.0f, nx * 0.5f + ny * 0.7f);
               Color k = scaled(base, 0.30f + 0.80f * diffuse);
               k = mix(k, mix(base, rgb(0xFFFFFF), 0.5f), rim * 0.45f);
               k = mix(k, rgb(0xFFFFFF), std::min(1.0f, spec * 0.95f));
               // Diffuse scaling reaches 1.1 and the mixes add white, so each channel is capped at
               // 1.
               k.r = std::min(k.r, 1.0f);
               k.g = std::min(k.g, 1.0f);
               k.b = std::min(k.b, 1.0f);
               return k;
             });

  // The mark, embossed in the middle.
  const Color mark = style.dark_mark ? rgb(0x4A3000, 0.55f) : rgb(0xFFFFFF, 0.62f);
  // Returns a distance function for the mark moved by (dx, dy); it refers to `style`, an element
  // of the constant table.
  const auto mark_at = [&style, cx, cy](float dx, float dy) {
    return [&style, cx, cy, dx, dy](float x, float y) { return mark_sdf(style.mark, x - cx - dx, y - cy - dy); };
  };
  // An embossing copy under the mark, 0.6 px right and 0.5 px lower than the mark: a light
  // highlight under dark marks, a dark shadow under light ones.
  c.fill_sdf(all, mark_at(0.6f, 0.9f), style.dark_mark ? rgb(0xFFF8D0, 0.35f) : rgb(0x000000, 0.28f));
  c.fill_sdf(all, mark_at(0.0f, 0.4f), mark);
  return c;
}

Canvas draw_background() {
  Canvas c(L::kScreenW, L::kScreenH);
  c.vertical_gradient({0, 0, L::kScreenW, L::kScreenH}, rgb(0x20345A), rgb(0x0C1628));

  // A few large soft lights, like out-of-focus lamps.
  Lcg rng{20240611u};
  for (int i = 0; i < 22; ++i) {
    const float x = rng.next() * L::kScreenW, y = rng.next() * L::kScreenH;
    // Radius 18 to 78 px and alpha 0.025 to 0.075; each fill square reaches 12 px past the circle
    // for its soft edge.
    const float r = 18.0f + rng.next() * 60.0f;
    const float a = 0.025f + rng.next() * 0.05f;
    const Color tint = mix(rgb(0x7FD6E8), rgb(0xB9A3F0), rng.next());
    const int ir = static_cast<int>(r) + 12;
    c.fill_sdf({static_cast<int>(x) - ir, static_cast<int>(y) - ir, 2 * ir, 2 * ir},
               [=](float px, float py) { return sdf_circle(px, py, x, y, r); }, Color{tint.r, tint.g, tint.b, a},
               r * 0.35f);
  }

  // Title and motto.
  const std::string title = "LINE PUZZLE";
  draw_fancy_text(c, title, 5.0f, centred_x(title, 5.0f, L::kScreenW / 2), 40, rgb(0xFFF3B8),
                  rgb(0xF0A030), rgb(0x140C28), 3, true);
  const std::string motto = "five of a colour in a row vanish";
  draw_text(c, motto, 2.0f, centred_x(motto, 2.0f, L::kScreenW / 2), 98, rgb(0x9DB4DA));

  // The board: a dark tray with 144 sunken cells.
  const RectI tray{L::kBoardX - 12, L::kBoardY - 12, L::kBoardPx + 24, L::kBoardPx + 24};
  // The tray reaches 12 px past the board on each side.
  draw_panel(c, tray, 16.0f, rgb(0x0A1222, 0.93f), rgb(0x3C5A8A), 0.5f);
  for (int cx = 0; cx < L::kBoardCells; ++cx) {
    for (int cy = 0; cy < L::kBoardCells; ++cy) {
      // Each 30-px cell is inset 1 px to 28 x 28, leaving a 2-px gap between neighbours; its shade
      // alternates with the parity of cx + cy.
      const RectI cell{L::kBoardX + cx * L::kCell + 1, L::kBoardY + cy * L::kCell + 1, L::kCell - 2,
                       L::kCell - 2};
      const Color fill = ((cx + cy) & 1) ? rgb(0x1B2A47) : rgb(0x1F3050);
      const float top = static_cast<float>(cell.y);
      c.fill_sdf(cell, round_rect_sdf(cell, 4.0f), [=](float, float y) {
        // Darker at the top edge: the cell looks pressed in.
        const float t = std::clamp((y - top) / 6.0f, 0.0f, 1.0f);
        return mix(scaled(fill, 0.6f), fill, t);
      });
      const auto edge = round_rect_sdf(cell, 4.0f);
      c.fill_sdf(grow(cell, 1), [edge](float x, float y) { return std::fabs(edge(x, y) + 0.5f) - 0.5f; },
                 rgb(0x2F4670, 0.5f));
    }
  }

  // Score panels.
  struct Panel {
    RectI r;
    const char* label;
  };
  for (const Panel& p : {Panel{L::kScorePanel, "SCORE"}, Panel{L::kBestPanel, "BEST"}}) {
    draw_panel(c, p.r, 14.0f, rgb(0x0A1222, 0.85f), rgb(0x3C5A8A), 0.45f);
    const std::string label = p.label;
    draw_text(c, label, 2.0f, centred_x(label, 2.0f, p.r.x + p.r.w / 2), p.r.y + 14, rgb(0x8FA8D4));
    // Separator 38 px below the panel top, 20 px short of each side.
    c.fill_rect({p.r.x + 20, p.r.y + 38, p.r.w - 40, 1}, rgb(0x3C5A8A, 0.6f));
  }
  return c;
}

std::vector<AssetFile> make_pictures() {
  std::vector<AssetFile> files;
  const Canvas bg = draw_background();
  // The background has no transparency, so it is stored as JPEG at quality 92.
  files.push_back({"bkg.jpg", write_jpeg(bg.width(), bg.height(), bg.bgr(), 92)});

  for (int colour = 1; colour <= kPieceColourCount; ++colour) {
    const Canvas piece = draw_piece(colour);
    // Pieces keep their alpha in 32-bit TGA, named piece1.tga to piece5.tga by colour number.
    files.push_back({"piece" + std::to_string(colour) + ".tga",
                     write_tga32(piece.width(), piece.height(), piece.bgra())});
  }

  const Canvas rules = draw_rules(bg);
  files.push_back({"rules.bmp", write_bmp24(rules.width(), rules.height(), rules.bgr())});

  struct Button {
    const char* name;
    const char* label;
    RectI at;
    uint32_t colour;
  };
  // The Close button is drawn over the rules picture, the others over the background.
  Canvas rules_on_screen(L::kScreenW, L::kScreenH);
  // A full screen with the rules picture at its place, so cropping Close from it puts the rules
  // panel behind the button.
  rules_on_screen.draw_canvas(bg, {0, 0, L::kScreenW, L::kScreenH}, 0, 0);
  rules_on_screen.draw_canvas(rules, {0, 0, rules.width(), rules.height()}, L::kRules.x, L::kRules.y);
  const Button buttons[] = {
      {"but_new", "NEW", L::kButtonNew, 0x3DA35A},
      {"but_help", "HELP", L::kButtonHelp, 0x3C78D8},
      {"but_exit", "EXIT", L::kButtonExit, 0xC8464A},
      {"but_close", "CLOSE", L::kButtonClose, 0x3C78D8},
  };
  for (const Button& b : buttons) {
    const Canvas& backdrop = std::string(b.name) == "but_close" ? rules_on_screen : bg;
    for (int pressed = 0; pressed <= 1; ++pressed) {
      const Canvas img = draw_button(backdrop, b.at, b.label, b.colour, pressed != 0);
      // Two files per button, suffix 0 released and 1 pressed, e.g. but_new0.bmp and but_new1.bmp.
      files.push_back({std::string(b.name) + std::to_string(pressed) + ".bmp",
                       write_bmp24(img.width(), img.height(), img.bgr())});
    }
  }

  const Canvas over = draw_game_over(bg);
  files.push_back({"gameover.bmp", write_bmp24(over.width(), over.height(), over.bgr())});

  const Canvas cursor = draw_cursor();
  files.push_back({"cursor.bmp", write_bmp24(cursor.width(), cursor.height(), cursor.bgr())});

  const GlyphImage font = make_big_digits();
  files.push_back({"big-digits.fda", write_font_record(font.record)});
  // The atlas goes through font_pixels so no visible pixel matches the transparent black.
  files.push_back({"big-digits.tga",
                   write_tga32(font.image.width(), font.image.height(), font_pixels(font.image))});
  return files;
}

}  // namespace assets
