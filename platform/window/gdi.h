// GDI text output on device contexts. A surface's device context draws into
// the surface's pixels with a built-in 5 x 8 bitmap font in 6 x 10 cells;
// a window's device context (GetDC, BeginPaint) draws nothing.
#pragma once

#include "platform/types.h"

using HGDIOBJ = void*;
using LPCSTR = const char*;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int SYSTEM_FONT = 13;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

HGDIOBJ GetStockObject(int index);
COLORREF SetTextColor(HDC dc, COLORREF color);  // previous colour
COLORREF SetBkColor(HDC dc, COLORREF color);    // previous colour
int SetBkMode(HDC dc, int mode);                // previous mode, 0 on failure
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
// Draws `length` characters with their cell's top-left at (x, y) plus the viewport origin.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);

HDC GetDC(HWND window);  // a device context that draws nothing
int ReleaseDC(HWND window, HDC dc);

namespace plat {

constexpr int kGlyphCellWidth = 6;
constexpr int kGlyphCellHeight = 10;

// A device context over pixels that stay valid until it is deleted.
struct DcTarget {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes
  int bytes = 0;  // per pixel: 2, 3 or 4
  DWORD red_mask = 0;
  DWORD green_mask = 0;
  DWORD blue_mask = 0;
};
HDC gdi_create_dc(const DcTarget& target);
void gdi_delete_dc(HDC dc);

// Rows of a glyph of the built-in font: bit 4 is the leftmost of 5 columns.
const BYTE* font_glyph(unsigned char c);  // 8 rows

}  // namespace plat
