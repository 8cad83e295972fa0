// Depth conversion of packed DIBs while a rectangle is copied: 8-bit palette
// pictures to 16 or 24 bits, 24-bit pictures to 16 bits.
//
// 16-bit pixels use the masks stored after the header under BI_BITFIELDS,
// else 5-5-5 (0x7C00, 0x03E0, 0x001F). An 8-bit channel c goes into mask m
// as ((c × 256) >> (15 - highest bit of m)) & m: the channel's top bits on
// the mask's top bits, the rest dropped.
//
// Row strides are signed: negative for a top-down DIB, so that adding the
// stride always moves one row up the picture. Kernels start at the
// rectangle's bottom row.
#pragma once

#include <cstdint>

#include "base/dib.h"
#include "base/rect.h"

// Converts the rectangle of the source (x, y from the top-left corner) into
// the destination at (x, y), or into a new DIB (16 bits: 5-6-5 masks) when
// none is given. Both rectangles are clipped. Returns the destination; a
// given destination unchanged when nothing is left, null when none was given
// and nothing is left (the new DIB is freed). Raises and returns null: -63
// when a header's depth is not the one named, -64 for a pair other than 8 to
// 16, 8 to 24 and 24 to 16, -5 when a destination mask is 0 or above
// 0xFFFF, a picture's biSizeImage is too small for its rows or the source is
// past the picture-size limit, -2 when the new DIB cannot be made. A failing
// call frees the DIB it created. Palette indexes at or past the source's
// colour count convert to black.
BITMAPINFOHEADER* bl_dib_convert(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 int32_t dst_depth, const BITMAPINFOHEADER* src, const void* src_bits,
                                 int32_t src_x, int32_t src_y, int32_t src_depth, int32_t width,
                                 int32_t height);
BITMAPINFOHEADER* bl_dib_8_to_16(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                 int32_t src_y, int32_t width, int32_t height);
BITMAPINFOHEADER* bl_dib_8_to_24(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                 int32_t src_y, int32_t width, int32_t height);
BITMAPINFOHEADER* bl_dib_24_to_16(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                  const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                  int32_t src_y, int32_t width, int32_t height);

// Clips both rectangles in place: the source to its picture (the destination
// moving with what was cut), then the destination to its picture (the
// source moving with it). 1, or 0 when nothing is left (also for a
// destination rectangle narrower or lower than 1). Gives both signed row
// strides when asked.
int32_t bl_dib_clip_pair(const BITMAPINFOHEADER* dst, BlRect* dst_rect, const BITMAPINFOHEADER* src,
                         BlRect* src_rect, int32_t* dst_stride = nullptr, int32_t* src_stride = nullptr);

// The row stride of a DIB: negative for a top-down one; 0 when not usable.
int32_t bl_dib_stride(const BITMAPINFOHEADER* header);

// One channel packed into a 16-bit mask. A mask of 0 gives 0; bits above 15
// are dropped.
uint16_t bl_pack_channel(uint8_t value, uint32_t mask);
// table[i] := colour i packed with the masks (red, green, blue; null: 5-5-5)
// for the first min(count, 256) entries; the rest of the table is 0.
void bl_palette_to_16(uint16_t table[256], const RGBQUAD* colours, int32_t count, const uint32_t* masks);

// Row kernels: `height` rows of `width` pixels, each pointer moving on by its
// stride after a row.
void bl_rows_8_to_16(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                     int32_t height, const uint16_t table[256]);
void bl_rows_8_to_24(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                     int32_t height, const RGBQUAD colours[256]);
void bl_rows_24_to_16(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                      int32_t height, const uint32_t* masks);

// Copies `rows` rows of `row_bytes` bytes lying one stride apart in both
// places, safe when they overlap. Nothing for row bytes or rows below 1.
void bl_move_rows(void* dst, const void* src, int32_t stride, int32_t row_bytes, int32_t rows);
