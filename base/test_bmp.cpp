/*
 * Builds BMP files in memory from a BmpSpec and reads rows and table words back out of a DIB.
 * make_bmp pads each row to the DIB stride and stores rows bottom-up for a positive height. It
 * writes the file header, an info header zero-extended to info_size, the table, a gap of 0xEE
 * bytes and the pixels, so tests can shape offsets, headers and gaps freely.
 */
#include "base/test_bmp.h"

#include <cstring>
#include <fstream>

#include "base/le.h"

std::string make_bmp(const BmpSpec& s) {
  // A width of zero or less counts as 1, and zero bits as 8, for the stride only; the header keeps
  // the spec's values.
  const size_t stride = bl_dib_row_bytes(s.width > 0 ? s.width : 1, s.bits ? s.bits : 8);
  std::vector<uint8_t> pixels;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    // Bottom-up files store the last row first.
    const std::string& row = s.height > 0 ? s.rows[s.rows.size() - 1 - i] : s.rows[i];
    std::string padded = row;
    if (padded.size() < stride) padded.resize(stride, '\0');
    pixels.insert(pixels.end(), padded.begin(), padded.end());
  }
  const uint32_t table_bytes = static_cast<uint32_t>(s.table.size() * 4);
  // Example: 40-byte info header, 2 table entries, no gap: 14 + 40 + 8 = 62.
  const uint32_t start = 14 + s.info_size + table_bytes + s.gap;
  std::vector<uint8_t> out;
  le::append16(out, 0x4D42);
  le::append32(out, static_cast<uint32_t>(start + pixels.size()));
  le::append16(out, 0);
  le::append16(out, 0);
  le::append32(out, s.pixel_offset >= 0 ? static_cast<uint32_t>(s.pixel_offset) : start);
  le::append32(out, s.info_size);
  le::append32(out, static_cast<uint32_t>(s.width));
  le::append32(out, static_cast<uint32_t>(s.height));
  le::append16(out, 1);
  le::append16(out, s.bits);
  le::append32(out, s.compression);
  le::append32(out, static_cast<uint32_t>(pixels.size()));
  le::append32(out, 2835);
  le::append32(out, 2835);
  le::append32(out, s.colours_used);
  le::append32(out, 0);
  out.resize(14 + s.info_size, 0);  // a longer info header is zero beyond its first 40 bytes
  for (uint32_t w : s.table) le::append32(out, w);
  out.resize(out.size() + s.gap, 0xEE);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return std::string(out.begin(), out.end());
}

void write_bytes(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string dib_row(const BITMAPINFOHEADER* dib, int32_t row, size_t bytes, size_t offset) {
  const size_t stride = bl_dib_row_bytes(dib->biWidth, dib->biBitCount);
  const int32_t rows = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
  // In a bottom-up DIB the top row is stored last: with 3 rows, row 0 sits at index 2.
  const int32_t at = dib->biHeight > 0 ? rows - 1 - row : row;
  const uint8_t* p = bl_dib_bits(dib) + static_cast<size_t>(at) * stride + offset;
  return std::string(reinterpret_cast<const char*>(p), bytes);
}

std::vector<uint32_t> dib_table(const BITMAPINFOHEADER* dib, size_t words) {
  std::vector<uint32_t> out(words);
  // The words are read from byte 40, just past a 40-byte header.
  if (words) std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(dib) + 40, words * 4);
  return out;
}
