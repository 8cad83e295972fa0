// Packed DIBs: one heap block (AllocHooks.string_malloc, released with
// AllocHooks.free) holding a 40-byte BITMAPINFOHEADER, then the colour table
// (4 bytes an entry) or, for 16 and 32 bits per pixel with BI_BITFIELDS,
// three 32-bit masks (red, green, blue), then the pixel rows. A row holds
// ((width × bits per pixel + 31) / 8) bytes cut down to a multiple of 4. A
// positive biHeight stores the bottom row first, a negative one the top row.
//
// These headers live in memory only; files are read field by field
// (base/bmp.h).
#pragma once

#include <cstdint>

#include "platform/types.h"

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

// biClrUsed when it is not 0; else 1 << bits per pixel for 1 to 8 bits per
// pixel; else 0.
int32_t bl_dib_colors(const BITMAPINFOHEADER* header);
// Bytes between the header and the pixels: biClrUsed × 4 when not 0; 0 for
// 0 bits per pixel; 4 << bits per pixel for 1 to 8; 12 for more bits with
// BI_BITFIELDS; else 0.
uint32_t bl_dib_palette_size(const BITMAPINFOHEADER* header);
// The first pixel row: the header's address + 40 + the palette size.
uint8_t* bl_dib_bits(const BITMAPINFOHEADER* header);
// Bytes of one pixel row; 0 when the width is not positive or the row does
// not fit 32 bits.
uint32_t bl_dib_row_bytes(int32_t width, uint32_t bits_per_pixel);

// A new DIB, header and colour table cleared, pixels zeroed when wanted. A
// colour count above 256 counts as 0; biClrUsed = colours below 16 bits per
// pixel. A count of 3 at 16 bits gives the masks 0xF800, 0x07E0, 0x001F, at
// 32 bits 0xFF0000, 0xFF00, 0xFF, both with BI_BITFIELDS. Raises -2 when
// memory runs out (or the size does not fit), -63 for a width below 1, a
// height of 0 or a depth other than 1, 4, 8, 16, 24, 32; null then.
BITMAPINFOHEADER* bl_dib_create(int32_t width, int32_t height, uint16_t bits_per_pixel, uint32_t colours,
                                bool with_pixels);

// Copies the rectangle (source x, y, width, height; x and y from the
// picture's top-left corner) of the source to (destination x, y) of the
// destination, or into a new DIB of the source's depth (its colour table or
// masks copied) when no destination is given. Null pixels mean bl_dib_bits.
// Both rectangles are clipped to their pictures; rows stay upright whatever
// each picture's row order. A destination of another depth converts (8 to
// 16 or 24, 24 to 16; base/dib_convert.h); other pairs raise -64. Returns
// the destination (the given one also when nothing is left to copy; null
// when none was given and nothing is left), null after a raised failure (-5
// when a picture's biSizeImage is too small for its rows or the source is
// past the size limit of base/picture_limit.h, -63 for a header that is not
// a DIB).
BITMAPINFOHEADER* bl_dib_blit(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                              const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x, int32_t src_y,
                              int32_t width, int32_t height);
