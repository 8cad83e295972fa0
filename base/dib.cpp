/*
 * Creates packed DIBs and copies rectangles between them. bl_dib_create lays out the header, the
 * colour table or masks, and the zeroed pixels in one block. bl_dib_blit wraps the source in a
 * DibSource (header copy, table, pixels, buffer size) and hands it to bl_detail::blit, which
 * checks both headers and sends depth changes to bl_detail::convert. Otherwise it clips the
 * rectangle to the source, then to the destination (creating one sized to the clipped rectangle
 * when none is given), and copies row by row in picture order through buffer_row.
 */
#include "base/dib.h"

#include <cstring>

#include "base/alloc.h"
#include "base/dib_convert.h"
#include "base/dib_internal.h"
#include "base/error.h"
#include "base/picture_limit.h"
#include "base/rect.h"

namespace {

// The colour table or masks start right after the header, at this offset.
constexpr uint32_t kHeaderSize = 40;

bool depth_is_usable(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Raises the code and returns null, so a failing caller can return the result directly.
BITMAPINFOHEADER* raise_null(int32_t code) {
  bl_break_on_retry(bl_raise(code));
  return nullptr;
}

// Buffer row of the picture row `row` counted from the top.
uint64_t buffer_row(const BITMAPINFOHEADER& h, int64_t row) {
  // With biHeight 10 (bottom row stored first) picture row 0 is buffer row 9; with biHeight -10 it
  // is buffer row 0.
  return static_cast<uint64_t>(h.biHeight > 0 ? int64_t{h.biHeight} - 1 - row : row);
}

}  // namespace

int32_t bl_dib_colors(const BITMAPINFOHEADER* header) {
  if (header->biClrUsed != 0) return static_cast<int32_t>(header->biClrUsed);
  // With biClrUsed 0, 4 bits per pixel give 16 colours.
  if (header->biBitCount >= 1 && header->biBitCount <= 8) return 1 << header->biBitCount;
  return 0;
}

uint32_t bl_dib_palette_size(const BITMAPINFOHEADER* header) {
  // biClrUsed wins at any depth, so a 24-bit header with biClrUsed 2 still has 8 bytes before its
  // pixels.
  if (header->biClrUsed != 0) return header->biClrUsed * 4;
  if (header->biBitCount == 0) return 0;
  // 8 bits give 4 << 8 = 1024 bytes, the full 256-entry table.
  if (header->biBitCount <= 8) return 4u << header->biBitCount;
  // Three 32-bit masks.
  if (header->biCompression == BI_BITFIELDS) return 12;
  return 0;
}

uint8_t* bl_dib_bits(const BITMAPINFOHEADER* header) {
  auto* base = reinterpret_cast<uint8_t*>(const_cast<BITMAPINFOHEADER*>(header));
  return base + kHeaderSize + bl_dib_palette_size(header);
}

uint32_t bl_dib_row_bytes(int32_t width, uint32_t bits_per_pixel) {
  if (width <= 0) return 0;
  // Width 5 at 24 bits: (120 + 31) / 8 = 18, cut to 16, one byte of padding after the 15 pixel
  // bytes.
  const uint64_t bytes = ((static_cast<uint64_t>(width) * bits_per_pixel + 31) / 8) & ~uint64_t{3};
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

BITMAPINFOHEADER* bl_dib_create(int32_t width, int32_t height, uint16_t bits_per_pixel, uint32_t colours,
                                bool with_pixels) {
  // INT32_MIN is refused because its negation does not fit 32 bits.
  if (width < 1 || height == 0 || height == INT32_MIN || !depth_is_usable(bits_per_pixel))
    return raise_null(BL_E_BAD_ARGUMENT);
  if (colours > 256) colours = 0;
  BITMAPINFOHEADER h{};
  h.biSize = kHeaderSize;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits_per_pixel;
  h.biCompression = BI_RGB;
  // Pictures of 16 bits and more keep biClrUsed 0, so their pixels start right after the header or
  // the masks.
  h.biClrUsed = bits_per_pixel < 16 ? colours : 0;
  const bool masks = colours == 3 && (bits_per_pixel == 16 || bits_per_pixel == 32);
  if (masks) h.biCompression = BI_BITFIELDS;

  // The row count is the magnitude of the height, taken in 64 bits. For example, width 100 at 24
  // bits and height -50 give 300 × 50 = 15000 bytes.
  const uint64_t image = uint64_t{bl_dib_row_bytes(width, bits_per_pixel)} *
                         static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
  if (image > UINT32_MAX) return raise_null(BL_E_NO_MEMORY);
  h.biSizeImage = static_cast<uint32_t>(image);
  // Room for the table that bl_dib_bits skips, which is 4 << depth for a
  // palette picture whose colour count is 0.
  uint64_t table = bl_dib_palette_size(&h);
  // A 24-bit picture asked for 10 colours has a palette size of 0 but still gets 40 bytes here.
  if (table < uint64_t{colours} * 4) table = uint64_t{colours} * 4;
  const uint64_t total = kHeaderSize + table + (with_pixels ? image : 0);
  // This only matters where size_t is narrower than 64 bits.
  if (total > SIZE_MAX) return raise_null(BL_E_NO_MEMORY);
  void* block = bl_malloc_str(static_cast<size_t>(total));
  // A failed allocation returns null without a raise here.
  if (!block) return nullptr;
  // The cleared table leaves every palette entry black until the caller fills it.
  std::memset(block, 0, static_cast<size_t>(total));
  auto* dib = static_cast<BITMAPINFOHEADER*>(block);
  *dib = h;
  if (masks) {
    // The masks occupy the first 12 bytes after the header, where bl_dib_bits expects them under
    // BI_BITFIELDS.
    auto* m = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dib) + kHeaderSize);
    if (bits_per_pixel == 16) {
      m[0] = 0xF800, m[1] = 0x07E0, m[2] = 0x001F;
    } else {
      m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
    }
  }
  return dib;
}

namespace bl_detail {

// The header is copied. Null bits mean the pixels follow the table, and a biSizeImage of 0 becomes
// SIZE_MAX so that the row-extent check cannot reject the source.
DibSource source_of(const BITMAPINFOHEADER* header, const void* bits) {
  DibSource s{};
  s.header = *header;
  s.palette = reinterpret_cast<const uint8_t*>(header) + kHeaderSize;
  s.bits = bits ? static_cast<const uint8_t*>(bits) : bl_dib_bits(header);
  s.bits_size = header->biSizeImage != 0 ? header->biSizeImage : SIZE_MAX;
  return s;
}

bool header_is_usable(const BITMAPINFOHEADER& h) {
  // A row length that does not fit 32 bits comes back as 0 from bl_dib_row_bytes and makes the
  // header unusable.
  return h.biWidth > 0 && h.biHeight != 0 && h.biHeight != INT32_MIN && depth_is_usable(h.biBitCount) &&
         bl_dib_row_bytes(h.biWidth, h.biBitCount) != 0;
}

bool size_is_allowed(const BITMAPINFOHEADER& h) { return bl_picture_sides_ok(h.biWidth, h.biHeight); }

// Needs a non-zero height, which header_is_usable guarantees before each call. Rows before the
// last count in full stride, and the last counts only its pixel bytes: width 5 at 24 bits over 3
// rows gives 16 × 2 + 15 = 47.
uint64_t rows_extent(const BITMAPINFOHEADER& h) {
  const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight);
  const uint64_t last = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 7) / 8;
  return uint64_t{bl_dib_row_bytes(h.biWidth, h.biBitCount)} * (rows - 1) + last;
}

BITMAPINFOHEADER* blit(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y, const DibSource& src,
                       int32_t src_x, int32_t src_y, int32_t width, int32_t height) {
  // An empty request returns the destination as given, null included, before any check.
  if (width < 1 || height < 1) return dst;
  const BITMAPINFOHEADER& sh = src.header;
  if (!size_is_allowed(sh)) {
    bl_break_on_retry(bl_raise_picture_too_large());
    return nullptr;
  }
  if (!header_is_usable(sh) || (dst && !header_is_usable(*dst))) return raise_null(BL_E_BAD_ARGUMENT);
  // A depth change goes to bl_detail::convert, which repeats these checks itself.
  if (dst && dst->biBitCount != sh.biBitCount) {
    const int32_t to = dst->biBitCount, from = sh.biBitCount;
    if ((from == 8 && (to == 16 || to == 24)) || (from == 24 && to == 16))
      return convert(dst, dst_bits, dst_x, dst_y, to, src, src_x, src_y, from, width, height);
    return raise_null(BL_E_NOT_IMPLEMENTED);
  }
  if (rows_extent(sh) > src.bits_size) return raise_null(BL_E_DATA);

  // The source rectangle inside the source; the destination moves with what
  // was cut at the left and the top.
  const BlRect asked{src_x, src_y, width, height};
  const BlRect src_bounds{0, 0, sh.biWidth, sh.biHeight < 0 ? -sh.biHeight : sh.biHeight};
  BlRect s;
  if (!bl_rect_intersect(&s, &asked, &src_bounds)) return dst;
  // When the source rectangle starts at x = -3, the clipped s.x is 0 and the destination moves
  // right by 3.
  int64_t dx = int64_t{dst_x} + (int64_t{s.x} - src_x);
  int64_t dy = int64_t{dst_y} + (int64_t{s.y} - src_y);

  const bool created = !dst;
  if (created) {
    const uint32_t table = bl_dib_palette_size(&sh);
    // An 8-bit source with biClrUsed 0 has a 1024-byte table, giving 256 colours. A BI_BITFIELDS
    // source gives 3, so bl_dib_create writes default masks that the copy below then replaces with
    // the source's.
    const uint32_t colours = (sh.biBitCount <= 8 || sh.biCompression == BI_BITFIELDS) ? table / 4 : 0;
    dst = bl_dib_create(s.w, s.h, sh.biBitCount, colours, true);
    if (!dst) return nullptr;
    const uint32_t room = bl_dib_palette_size(dst);
    // Copies no more table than the new DIB reserved.
    std::memcpy(reinterpret_cast<uint8_t*>(dst) + kHeaderSize, src.palette, room < table ? room : table);
    dst_bits = nullptr;
    // The new DIB is exactly the clipped rectangle, so the copy lands at its origin.
    dx = dy = 0;
  }
  const BITMAPINFOHEADER& dh = *dst;
  uint8_t* dbits = dst_bits ? static_cast<uint8_t*>(dst_bits) : bl_dib_bits(dst);
  if (!created && dh.biSizeImage != 0 && rows_extent(dh) > dh.biSizeImage) return raise_null(BL_E_DATA);

  // The destination rectangle inside the destination; the source shrinks with it.
  const int64_t dh_rows = dh.biHeight < 0 ? -int64_t{dh.biHeight} : dh.biHeight;
  // With dx = -2, s.w = 10 and a destination 5 wide: x0 = 0, x1 = 5, w = 5, and the source starts
  // at s.x + 2.
  const int64_t x0 = dx < 0 ? 0 : dx, y0 = dy < 0 ? 0 : dy;
  const int64_t x1 = dx + s.w < dh.biWidth ? dx + s.w : dh.biWidth;
  const int64_t y1 = dy + s.h < dh_rows ? dy + s.h : dh_rows;
  if (x1 <= x0 || y1 <= y0) return dst;
  const int64_t sx = s.x + (x0 - dx), sy = s.y + (y0 - dy);
  const int64_t w = x1 - x0, rows = y1 - y0;

  const uint32_t bpp = sh.biBitCount;
  // A partial last byte (pictures below 8 bits) is copied whole into a new
  // DIB, where the bits past the last pixel are padding; a given destination
  // keeps its neighbouring pixels.
  const uint64_t row_bits = bpp * static_cast<uint64_t>(w);
  // At 4 bits per pixel and w = 3, row_bits is 12: a new DIB gets 2 bytes, a given destination 1.
  const size_t bytes = static_cast<size_t>(created ? (row_bits + 7) / 8 : row_bits / 8);
  const uint64_t s_stride = bl_dib_row_bytes(sh.biWidth, bpp);
  const uint64_t d_stride = bl_dib_row_bytes(dh.biWidth, bpp);
  const size_t s_offset = static_cast<size_t>((static_cast<uint64_t>(sx) * bpp) / 8);
  const size_t d_offset = static_cast<size_t>((static_cast<uint64_t>(x0) * bpp) / 8);
  // Only possible for a single sub-byte pixel into a given destination, which then is left
  // untouched.
  if (bytes == 0) return dst;

  const uint8_t* s_bottom = src.bits + buffer_row(sh, sy + rows - 1) * s_stride + s_offset;
  uint8_t* d_bottom = dbits + buffer_row(dh, y0 + rows - 1) * d_stride + d_offset;
  const bool s_up = sh.biHeight > 0, d_up = dh.biHeight > 0;
  // Same buffer, stride and row order: rows may overlap, so they move in an order that reads each
  // source row first. The stride is negated for top-down pictures so that stepping from the bottom
  // row goes up the picture.
  if (dbits == src.bits && s_stride == d_stride && s_up == d_up && s_stride <= INT32_MAX) {
    // One buffer: the overlap-safe row move.
    const int64_t stride = s_up ? int64_t(s_stride) : -int64_t(s_stride);
    bl_move_rows(d_bottom, s_bottom, static_cast<int32_t>(stride), static_cast<int32_t>(bytes),
                 static_cast<int32_t>(rows));
    return dst;
  }
  // Separate buffers: each row is located independently in its own row order, so bottom-up and
  // top-down pictures mix correctly.
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* from = src.bits + buffer_row(sh, sy + r) * s_stride + s_offset;
    uint8_t* to = dbits + buffer_row(dh, y0 + r) * d_stride + d_offset;
    std::memmove(to, from, bytes);
  }
  return dst;
}

}  // namespace bl_detail

BITMAPINFOHEADER* bl_dib_blit(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                              const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x, int32_t src_y,
                              int32_t width, int32_t height) {
  // A null source raises instead of being dereferenced by source_of.
  if (!src) return raise_null(BL_E_BAD_ARGUMENT);
  return bl_detail::blit(dst, dst_bits, dst_x, dst_y, bl_detail::source_of(src, src_bits), src_x, src_y, width,
                         height);
}
