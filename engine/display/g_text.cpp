#include "engine/display/g_text.h"

#include "engine/frame/fnt.h"

namespace {
// What a null clip stands for: wider and taller than any text, small enough
// that adding a pen position or a glyph size never overflows.
constexpr rectCTy kUnclipped{0, 0, 0x3FFFFFFF, 0x3FFFFFFF};
}  // namespace

void g_draw_string_ex(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy* clip, imgCTy* dst,
                      const DrawParams* params) {
  DrawParams blend;
  blend.mode = opBlend;
  fnt_draw_string_ex(font, text, x, y, clip ? *clip : kUnclipped, dst, params ? *params : blend);
}

void g_draw_string(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy* clip, imgCTy* dst) {
  g_draw_string_ex(font, text, x, y, clip, dst, nullptr);
}
