#include "base/bmp.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/dib_internal.h"
#include "base/error.h"
#include "base/le.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// The headers and the largest colour table: all that is read before the rows.
constexpr size_t kHeadSize = kFileHeaderSize + kInfoHeaderSize + 256 * 4;
// parse_bmp's answer for a picture past the size limit: -5 with the limit's text.
constexpr int32_t kTooLarge = 1;
// load_picture's answer for a file that could not be read, or was found past
// the picture file limit: raised as a file that does not open.
constexpr int32_t kUnread = 2;

// Checks the headers of a file of `size` bytes whose first `head_size`
// bytes (up to kHeadSize) are `file`; 0 with the header and colour table in
// `out` and where the rows lie in the file (`*start_at`, `out->bits_size`
// bytes long), -5 or kTooLarge.
int32_t parse_bmp(const uint8_t* file, size_t head_size, uint64_t size, bl_detail::DibSource* out,
                  uint64_t* start_at) {
  if (!file || head_size < kFileHeaderSize + kInfoHeaderSize) return BL_E_DATA;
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
  if (table_end > head_size) return BL_E_DATA;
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
  out->bits = nullptr;
  out->bits_size = static_cast<size_t>(extent);
  *start_at = start;
  return 0;
}

// The picture of the file open as `fd`, read whole to where it ends
// (within the picture file limit); the copy as bl_load_bmp gives it. 0, or
// the code to raise.
int32_t load_picture(int fd, int32_t x, int32_t y, int32_t width, int32_t height, BITMAPINFOHEADER** dib) {
  std::vector<uint8_t> file;
  bool read = false;
  try {
    read = plat::read_all(fd, BL_PICTURE_FILE_MAX_BYTES, &file);
  } catch (const std::bad_alloc&) {
    return BL_E_NO_MEMORY;
  }
  // A file found past the limit as it is read is refused as one whose
  // length says so at the open.
  if (!read) return kUnread;
  bl_detail::DibSource source{};
  uint64_t start = 0;
  if (const int32_t code = parse_bmp(file.data(), std::min(file.size(), kHeadSize), file.size(), &source, &start))
    return code;
  source.bits = file.data() + start;
  const int32_t code = bl_try([&] { *dib = bl_detail::blit(nullptr, nullptr, 0, 0, source, x, y, width, height); });
  if (code) bl_try_catch();
  return code;
}

}  // namespace

BITMAPINFOHEADER* bl_load_bmp(const char* name, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int fd = name ? plat::open_read(name, BL_PICTURE_FILE_MAX_BYTES) : -1;
  if (fd < 0) {
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, name));
    return nullptr;
  }
  BITMAPINFOHEADER* dib = nullptr;
  const int32_t code = load_picture(fd, x, y, width, height, &dib);
  plat::close_file(fd);
  if (code) {
    bl_break_on_retry(code == kTooLarge ? bl_raise_picture_too_large()
                      : code == kUnread ? bl_raise_arg(BL_E_OPEN, name)
                                        : bl_raise(code));
    return nullptr;
  }
  return dib;
}
