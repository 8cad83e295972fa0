// A small built-in pixel font for the labels and texts drawn into the game's
// pictures: printable ASCII, glyphs up to 5 columns wide on a 9-row cell
// (7 rows above the baseline, 2 for descenders), proportional advance.
#pragma once

#include <cstdint>

namespace assets {

inline constexpr int kGlyphRows = 9;
inline constexpr int kGlyphAscent = 7;  // rows above the baseline

struct PixelGlyph {
  int width = 0;                   // columns used, 0 to 5
  uint8_t rows[kGlyphRows] = {};   // bit (width - 1 - col) set = ink
};

// The glyph of a character; characters outside 32..126 give '?'.
const PixelGlyph& pixel_glyph(char c);

}  // namespace assets
