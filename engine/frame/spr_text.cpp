/*
 * Text sprite: each change of text, alignment or first font is wrapped in Invalidate, Layout,
 * Invalidate, so the area before and the area after are both redrawn. Layout measures the text in
 * the current font and derives width, height and the x offset from the alignment; GetRect and Draw
 * place the text at the sprite's position less those offsets.
 */
#include "engine/frame/spr_text.h"

#include <cstdarg>

#include "base/alloc.h"
#include "base/format.h"
#include "engine/display/g_text.h"

sprDfStrCTy::~sprDfStrCTy() {
  Unlink();
  for (FontData* f : fonts) fnt_release(f);
  bl_free(text);
}

int32_t sprDfStrCTy::AddFont(const char* name) {
  fonts.push_back(fnt_acquire("%s", name ? name : ""));
  font_names.emplace_back(name ? name : "");
  const int32_t index = static_cast<int32_t>(fonts.size() - 1);
  // Only a font landing at the current index changes the measure, as the first font does when
  // current is 0.
  if (index == current) {
    // The first font can measure a text set before it came.
    Invalidate();
    Layout();
    Invalidate();
  }
  return index;
}

void sprDfStrCTy::SetText(const char* format, ...) {
  Invalidate();
  char* fresh = nullptr;
  if (format) {
    char buf[256];
    va_list args;
    va_start(args, format);
    bl_vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    fresh = bl_strdup(buf);
  }
  bl_free(text);
  text = fresh;
  Layout();
  Invalidate();
}

void sprDfStrCTy::SetAlign(int32_t alignment) {
  Invalidate();
  align = alignment;
  Layout();
  Invalidate();
}

void sprDfStrCTy::Layout() {
  FontData* font = CurrentFont();
  if (!text || !font) {
    width = 0;
    return;
  }
  // Summed in 64 bits so the spacing cannot overflow before the clamp.
  const int64_t w = int64_t(fnt_text_width(font, text)) + font->spacing;
  width = w > INT32_MAX ? INT32_MAX : w < INT32_MIN ? INT32_MIN : int32_t(w);
  height = font->line_height;
  // A width of 101 gives 50 when centred and 101 when right-aligned.
  x_offset = align == SPR_ALIGN_CENTRE ? width / 2 : align == SPR_ALIGN_RIGHT ? width : 0;
}

rectCTy sprDfStrCTy::GetRect() {
  return {static_cast<int32_t>(int64_t(x) - x_offset), static_cast<int32_t>(int64_t(y) - y_offset), width, height};
}

void sprDfStrCTy::Draw() {
  FontData* font = CurrentFont();
  if (!text || !font || !ctx.target) return;
  const int32_t px = -x_offset, py = -y_offset;
  const int64_t w = int64_t(fnt_text_width(font, text)) + font->spacing;
  const rectCTy box{px, py, w > INT32_MAX ? INT32_MAX : w < 0 ? 0 : int32_t(w), font->line_height};
  rectCTy r;
  // When the box misses the clip nothing is drawn; otherwise r is made relative to the text's
  // top-left corner before drawing.
  if (!spr_rect_intersect(&r, box, ctx.clip)) return;
  r.x -= px;
  r.y -= py;
  g_draw_string(font, text, static_cast<int32_t>(int64_t(ctx.x) + px), static_cast<int32_t>(int64_t(ctx.y) + py), &r,
                ctx.target);
}
