// Text drawing with bitmap fonts onto any engine image.
#pragma once

#include <cstdint>

#include "engine/image/img.h"

struct FontData;

// Draws the text with its top-left corner at (x, y) of dst, restricted to
// `clip` in text coordinates ((0, 0) is the text's top-left corner); a null
// clip restricts nothing. Each glyph is drawn from the font's glyph image
// with `params` (null: as g_draw_string); spaces and tabs only advance. A
// null font is the frame's default font; without one nothing is drawn.
void g_draw_string_ex(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy* clip, imgCTy* dst,
                      const DrawParams* params);
// The same with opBlend: per-pixel alpha for alpha-run glyph images, a keyed
// copy for plain ones.
void g_draw_string(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy* clip, imgCTy* dst);
