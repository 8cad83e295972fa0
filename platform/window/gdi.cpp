// Device contexts and text output with the built-in bitmap font.
#include "platform/window/gdi.h"

#include <algorithm>
#include <cstring>

// Holds the drawing state that the Set* calls change and TextOutA reads. Defaults are black text
// on an opaque white background at viewport origin (0, 0). A window's context keeps a target with
// null pixels, so TextOutA on it returns TRUE and draws nothing.
struct HDC__ {
  plat::DcTarget target;  // no pixels: a window's context, which draws nothing
  COLORREF text_color = RGB(0, 0, 0);
  COLORREF bk_color = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  POINT viewport{0, 0};
};

namespace {

// Packs an 8-bit channel into the field that `mask` selects.
DWORD pack_channel(BYTE value, DWORD mask) {
  // A zero mask returns here. Without this check, the shift search below would never find a set
  // bit.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  // The value is scaled to the field's width. For example, mask 0xF800 gives shift 11 and 5 bits,
  // so 255 >> 3 = 31 and 31 << 11 = 0xF800. Mask 0x07E0 gives 255 >> 2 = 63, which packs to
  // 0x07E0.
  DWORD v = bits >= 8 ? (static_cast<DWORD>(value) << (bits - 8)) : (value >> (8 - bits));
  return (v << shift) & mask;
}

DWORD pixel_of(const plat::DcTarget& t, COLORREF c) {
  return pack_channel(GetRValue(c), t.red_mask) | pack_channel(GetGValue(c), t.green_mask) |
         pack_channel(GetBValue(c), t.blue_mask);
}

void put_pixel(const plat::DcTarget& t, int x, int y, DWORD value) {
  // Clips each pixel on its own, so text that hangs over any edge never writes outside the buffer.
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  uint8_t* p = t.pixels + static_cast<size_t>(y) * t.pitch + static_cast<size_t>(x) * t.bytes;
  // Stores the value's bytes lowest first, for 2, 3 or 4 bytes per pixel.
  for (int i = 0; i < t.bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Every window shares this one static context. gdi_delete_dc therefore never frees it.
HDC__* window_dc() {
  static HDC__ dc;
  return &dc;
}

}  // namespace

namespace plat {

// The caller owns the context and must pass it to gdi_delete_dc. The pixels must stay valid until
// then.
HDC gdi_create_dc(const DcTarget& target) {
  HDC dc = new HDC__;
  dc->target = target;
  return dc;
}

void gdi_delete_dc(HDC dc) {
  if (dc != window_dc()) delete dc;
}

}  // namespace plat

HGDIOBJ GetStockObject(int index) {
  // Distinct non-null tokens: nothing draws with them.
  static char tokens[16];
  // Indices 0 to 15 each get their own address. Any other index gives null.
  return (index >= 0 && index < 16) ? &tokens[index] : nullptr;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_color;
  dc->text_color = color;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_color;
  dc->bk_color = color;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  // An unknown mode fails with 0 and leaves the current mode unchanged.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) {
  if (!dc) return FALSE;
  if (previous) *previous = dc->viewport;
  dc->viewport = POINT{x, y};
  return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  if (!dc || (!text && length > 0) || length < 0) return FALSE;
  const plat::DcTarget& t = dc->target;
  if (!t.pixels) return TRUE;
  DWORD fg = pixel_of(t, dc->text_color);
  DWORD bg = pixel_of(t, dc->bk_color);
  int left = x + dc->viewport.x;
  int top = y + dc->viewport.y;
  for (int i = 0; i < length; ++i) {
    int cx = left + i * plat::kGlyphCellWidth;
    // Cells start further right as i grows, so once one starts at or past the right edge, every
    // later cell does too.
    if (cx >= t.width) break;
    // Skips cells wholly left of the target. Partly visible cells are clipped pixel by pixel in
    // put_pixel.
    if (cx + plat::kGlyphCellWidth <= 0) continue;
    const BYTE* rows = plat::font_glyph(static_cast<unsigned char>(text[i]));
    for (int row = 0; row < plat::kGlyphCellHeight; ++row) {
      // One blank row above the glyph's eight rows, one below.
      int g = row - 1;
      BYTE bits = (g >= 0 && g < 8) ? rows[g] : 0;
      for (int col = 0; col < plat::kGlyphCellWidth; ++col) {
        // Bits 4 to 0 map to columns 0 to 4. Column 5 is never ink, which leaves a gap between
        // glyphs.
        bool on = col < 5 && ((bits >> (4 - col)) & 1);
        if (on)
          put_pixel(t, cx + col, top + row, fg);
        else if (dc->bk_mode == OPAQUE)
          put_pixel(t, cx + col, top + row, bg);
      }
    }
  }
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
  if (!dc || !size || length < 0 || (!text && length > 0)) return FALSE;
  // The extent depends only on the count. For example, 45 characters give 270 x 10.
  size->cx = length * plat::kGlyphCellWidth;
  size->cy = plat::kGlyphCellHeight;
  return TRUE;
}

HDC GetDC(HWND) { return window_dc(); }

// Nothing is freed, because GetDC hands out the shared static context.
int ReleaseDC(HWND, HDC dc) { return dc ? 1 : 0; }
