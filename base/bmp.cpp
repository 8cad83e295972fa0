#include "base/bmp.h"

#include "base/dib_internal.h"
#include "base/error.h"
#include "base/le.h"
#include "base/mapfile.h"
#include "base/picture_limit.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// parse_bmp's answer for a picture past the size limit: -5 with the limit's text.
constexpr int32_t kTooLarge = 1;

// Reads and checks the headers; 0 and the source in place, -5 or kTooLarge.
int32_t parse_bmp(const uint8_t* file, size_t size, bl_detail::DibSource* out) {
  if (!file || size < kFileHeaderSize + kInfoHeaderSize) return BL_E_DATA;
  if (le::u16(file) != 0x4D42) return BL_E_DATA;  // "BM"
  const uint32_t pixel_offset = le::u32(file + 10);
  const uint8_t* info = file + kFileHeaderSize;
  BITMAPINFOHEADER h{};
  h.biSize = le::u32(info + 0);
  h.biWidth = le::i32(info + 4);
  h.biHeight = le::i32(info + 8);
  h.biPlanes = le::u16(info + 12);
  h.biBitCount = le::u16(info + 14);
  h.biCompression = le::u32(info + 16);
  h.biSizeImage = le::u32(info + 20);
  h.biXPelsPerMeter = le::i32(info + 24);
  h.biYPelsPerMeter = le::i32(info + 28);
  h.biClrUsed = le::u32(info + 32);
  h.biClrImportant = le::u32(info + 36);
  if (h.biSize != kInfoHeaderSize) return BL_E_DATA;
  // Before the rows are looked for: a short file claiming a huge picture
  // is told apart from one that merely lacks its rows.
  if (!bl_detail::size_is_allowed(h)) return kTooLarge;
  if (!bl_detail::header_is_usable(h)) return BL_E_DATA;
  const bool masked = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
  if (h.biCompression != BI_RGB && !masked) return BL_E_DATA;  // RLE and the rest
  if (h.biClrUsed > 256) return BL_E_DATA;

  const uint64_t table_end = kFileHeaderSize + kInfoHeaderSize + uint64_t{bl_dib_palette_size(&h)};
  if (table_end > size) return BL_E_DATA;
  const uint64_t extent = bl_detail::rows_extent(h);
  uint64_t start;
  if (pixel_offset >= table_end && pixel_offset <= size && extent <= size - pixel_offset) {
    start = pixel_offset;  // a gap after the table, as some writers leave
  } else if (extent <= size - table_end) {
    start = table_end;
  } else {
    return BL_E_DATA;  // the rows do not fit in the file
  }
  h.biSizeImage = 0;  // the file's value is not trusted; bits_size bounds the rows
  out->header = h;
  out->palette = file + kFileHeaderSize + kInfoHeaderSize;
  out->bits = file + start;
  out->bits_size = static_cast<size_t>(size - start);
  return 0;
}

}  // namespace

BITMAPINFOHEADER* bl_load_bmp(const char* name, int32_t x, int32_t y, int32_t width, int32_t height) {
  MappedFile* file = bl_file_map_or_raise(nullptr, name);
  if (!file) return nullptr;
  BITMAPINFOHEADER* dib = nullptr;
  bl_detail::DibSource source{};
  int32_t code = parse_bmp(static_cast<const uint8_t*>(file->view), file->used, &source);
  if (code == 0) {
    code = bl_try([&] { dib = bl_detail::blit(nullptr, nullptr, 0, 0, source, x, y, width, height); });
    if (code) bl_try_catch();
  }
  bl_file_close(file, 0);
  if (code) {
    bl_break_on_retry(code == kTooLarge ? bl_raise_picture_too_large() : bl_raise(code));
    return nullptr;
  }
  return dib;
}
