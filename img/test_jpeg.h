// Test support: small JPEG files compressed by libjpeg, with gradients in
// every channel, and JPEG files that once broke the decoder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace vorel::g::test {

struct JpegOptions {
  bool grey = false;
  bool progressive = false;
  int restart_rows = 0;  // a restart interval of this many MCU rows (0: none)
  bool arithmetic = false;
  // Rows from this one on are one flat grey (-1: none): an arithmetic coder
  // writes no bytes for them, so the scan's data ends before they decode.
  int flat_from = -1;
};

inline std::vector<uint8_t> make_jpeg(int w, int h, const JpegOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = o.grey ? 1 : 3;
  c.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = o.restart_rows;
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(c.input_components));
  while (c.next_scanline < c.image_height) {
    const bool flat = o.flat_from >= 0 && c.next_scanline >= JDIMENSION(o.flat_from);
    for (size_t i = 0; i < row.size(); ++i) row[i] = flat ? 128 : uint8_t(i * 9 + c.next_scanline * 13);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

inline std::vector<uint8_t> make_jpeg(int w, int h, bool grey, bool progressive, int restart_rows) {
  JpegOptions o;
  o.grey = grey;
  o.progressive = progressive;
  o.restart_rows = restart_rows;
  return make_jpeg(w, h, o);
}

// A valid arithmetic-coded progressive JPEG of width x height pixels (three
// components, luminance sampled 2 x 2) in `scans` scans that hold no
// entropy-coded bytes, written field by field: first the DC coefficients of
// all components, then each AC coefficient of each component alone, each
// as a first scan at point transform 13 and 13 refinements, as many of
// those as asked (at most 2660). libjpeg decodes each scan from zero bits
// over every block of its components: each 10 bytes of the file cost a
// pass over the picture. Without `end` the file stops after its last scan
// header.
inline std::vector<uint8_t> many_scans_jpeg(uint32_t width, uint32_t height, int scans, bool end = true) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // SOI, DQT: table 0, 8-bit entries
  out.insert(out.end(), 64, 1);
  // SOF10: 8 bits, height, width, components 1 (2 x 2), 2 and 3 (1 x 1), all on table 0.
  const uint8_t frame[] = {0xFF, 0xCA, 0, 17, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                           uint8_t(width), 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0};
  out.insert(out.end(), std::begin(frame), std::end(frame));
  auto scan = [&](int first, int count, int ss, int se, int ah, int al) {
    out.insert(out.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * count), uint8_t(count)});
    for (int c = first; c < first + count; ++c) out.insert(out.end(), {uint8_t(c), 0});
    out.insert(out.end(), {uint8_t(ss), uint8_t(se), uint8_t(ah << 4 | al)});
  };
  int left = scans;
  // The coefficient's first scan and its refinements, while scans are left.
  auto coefficient = [&](int first, int count, int k) {
    for (int al = 13; al >= 0 && left > 0; --al, --left) scan(first, count, k, k, al == 13 ? 0 : al + 1, al);
  };
  coefficient(1, 3, 0);
  for (int c = 1; c <= 3; ++c)
    for (int k = 1; k < 64; ++k) coefficient(c, 1, k);
  if (end) out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Found by fuzzing (kept as fuzz/findings/jpeg/arithmetic_scan_ending_at_once_claimed_a_tall_picture):
// an arithmetic-coded frame claiming 11651 x 65472 pixels whose scan meets
// the end-of-image marker after 44 bytes. libjpeg decodes every remaining
// row from zero bits without a warning, so only the picture-size limit stops
// it from filling 2.3 GB.
inline std::vector<uint8_t> tall_arithmetic_jpeg() {
  return {
      0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
      0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x21,
      0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12,
      0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F, 0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20,
      0x22, 0x2C, 0x23, 0x1C, 0x18, 0xCF, 0xC7, 0xD6, 0xCE, 0x2C, 0x30, 0x34, 0x34, 0x34, 0x1F, 0x23,
      0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x09, 0x09,
      0x09, 0x0C, 0x0B, 0x0C, 0x18, 0x0D, 0x0D, 0x18, 0x32, 0x21, 0x1C, 0x21, 0x32, 0x32, 0x32, 0x32,
      0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
      0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
      0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x31, 0xFF, 0xC9,
      0x00, 0x11, 0x08, 0xFF, 0xC0, 0x2D, 0x83, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
      0x01, 0xFF, 0xCC, 0x00, 0x0A, 0x00, 0x10, 0x10, 0x05, 0x01, 0x10, 0x11, 0x05, 0xFF, 0xDA, 0x00,
      0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xD2, 0xC1, 0x9C, 0x71, 0x2C,
      0x01, 0x00, 0x61, 0x10, 0x00, 0x07, 0xA3, 0x40, 0x13, 0x35, 0x09, 0xC0, 0x74, 0xFE, 0xFB, 0x69,
      0x75, 0x2D, 0xBB, 0xCA, 0x4A, 0x65, 0x9A, 0x1F, 0x8D, 0xAF, 0xA9, 0x79, 0xFF, 0xD9, 0xE5,
  };
}

}  // namespace vorel::g::test
