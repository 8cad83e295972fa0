// BMP files and DIB pixels for the base library's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/dib.h"

struct BmpSpec {
  int32_t width = 1;
  int32_t height = 1;             // negative: rows stored top first
  uint16_t bits = 8;
  uint32_t compression = 0;
  uint32_t colours_used = 0;      // biClrUsed
  std::vector<uint32_t> table;    // colour table entries or masks, written after the header
  std::vector<std::string> rows;  // row bytes from the top, without padding
  uint32_t gap = 0;               // bytes between the table and the pixels
  int64_t pixel_offset = -1;      // the file header's field; -1: where the pixels are
  uint32_t info_size = 40;
};

// The bytes of a BMP file (rows padded to 4 bytes, in the file's row order).
std::string make_bmp(const BmpSpec& spec);
void write_bytes(const std::string& name, const std::string& bytes);

// The bytes of picture row `row` (from the top) of a DIB, `bytes` long from byte `offset`.
std::string dib_row(const BITMAPINFOHEADER* dib, int32_t row, size_t bytes, size_t offset = 0);
// The masks or colour-table words after the header.
std::vector<uint32_t> dib_table(const BITMAPINFOHEADER* dib, size_t words);
