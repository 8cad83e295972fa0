// Loading BMP files into packed DIBs (base/dib.h).
#pragma once

#include <cstdint>

#include "base/dib.h"

// Reads the BMP file's headers and rows (nothing else of it) and copies the
// rectangle (x, y from the top-left corner, clipped to the picture) into a
// new DIB of the file's depth with its colour table or masks; the caller
// frees it with AllocHooks.free. Null when the rectangle lies wholly
// outside the picture (nothing raised), or after a raised failure: the open
// error with the name (-17; also for what is not a regular file, or a file
// past the picture file limit of base/picture_file_limit.h, which is not
// read at all), -5 for a file that is not a BMP this library reads
// (headers, depth, compression, sizes, colour table or rows past the end of
// the file; a picture past the size limit of base/picture_limit.h, with the
// limit's text), -2 when memory runs out.
//
// Read: "BM", a 40-byte info header, 1, 4, 8, 16, 24 or 32 bits per pixel,
// BI_RGB (or BI_BITFIELDS at 16 and 32 bits), at most 256 colours. The
// pixels start at the file header's pixel offset when it lies past the
// colour table and the rows fit after it, else right after the table.
BITMAPINFOHEADER* bl_load_bmp(const char* name, int32_t x, int32_t y, int32_t width, int32_t height);
