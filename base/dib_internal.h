// Shared by the DIB copy, the depth conversions and the BMP loader: a source
// picture described by a header copy and pointers, so that a file's bytes
// can be read in place without treating them as a struct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dib.h"

namespace bl_detail {

struct DibSource {
  BITMAPINFOHEADER header;   // a copy
  const uint8_t* palette;    // the colour table or masks (bl_dib_palette_size bytes)
  const uint8_t* bits;       // the first pixel row
  size_t bits_size;          // readable bytes from `bits`; SIZE_MAX when unknown
};

// A DIB in memory as a source (null bits: bl_dib_bits); its biSizeImage,
// when not 0, bounds the pixels.
DibSource source_of(const BITMAPINFOHEADER* header, const void* bits);

// A header whose size and depth describe rows: width above 0, height not 0
// (nor the lowest i32), 1, 4, 8, 16, 24 or 32 bits per pixel.
bool header_is_usable(const BITMAPINFOHEADER& header);
// Bytes that the rows of the picture reach from its first row: every row but
// the last whole, the last up to its last pixel.
uint64_t rows_extent(const BITMAPINFOHEADER& header);
// Whether the header's picture (its sides taken as magnitudes) is within the
// size limit of base/picture_limit.h.
bool size_is_allowed(const BITMAPINFOHEADER& header);

BITMAPINFOHEADER* blit(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y, const DibSource& src,
                       int32_t src_x, int32_t src_y, int32_t width, int32_t height);
BITMAPINFOHEADER* convert(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y, int32_t dst_depth,
                          const DibSource& src, int32_t src_x, int32_t src_y, int32_t src_depth, int32_t width,
                          int32_t height);

}  // namespace bl_detail
