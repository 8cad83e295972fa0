/*
 * Converts rectangles of 8-bit pictures to 16 or 24 bits and of 24-bit pictures to 16 bits, and
 * moves overlapping rows for bl_dib_blit. bl_detail::convert validates both headers, may create
 * the destination, then clips the pair of rectangles and checks that each buffer holds its rows.
 * It reads the destination's 16-bit masks and passes the bottom-row pointers with signed strides
 * to a row converter. Colours go through lookup tables built once per call: a 256-entry 16-bit
 * palette for 8 to 16, and per-channel tables for 24 to 16. The three public wrappers only fix the
 * depth pair.
 */
#include "base/dib_convert.h"

#include <cstddef>
#include <cstring>

#include "base/alloc.h"
#include "base/dib_internal.h"
#include "base/error.h"
#include "base/picture_limit.h"

namespace {

// Masks used whenever a 16-bit destination has no BI_BITFIELDS masks of its own.
constexpr uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};

BITMAPINFOHEADER* raise_null(int32_t code) {
  bl_break_on_retry(bl_raise(code));
  return nullptr;
}

// Computed in 64 bits so the negation of any 32-bit height fits.
int64_t rows_of(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight; }

// Negative for top-down pictures, so adding it to a bottom-row pointer always steps up the
// picture. 0 when the row length does not fit, which convert turns into a data error.
int32_t stride_of(const BITMAPINFOHEADER& h) {
  const uint32_t bytes = bl_dib_row_bytes(h.biWidth, h.biBitCount);
  if (bytes == 0 || bytes > INT32_MAX) return 0;
  return h.biHeight < 0 ? -static_cast<int32_t>(bytes) : static_cast<int32_t>(bytes);
}

// Moves `rect` by `by`; false when it leaves the i32 range (then it lies
// outside every picture).
bool shift(BlRect* rect, int64_t by_x, int64_t by_y) {
  // Summed in 64 bits so the range check itself cannot wrap.
  const int64_t x = rect->x + by_x, y = rect->y + by_y;
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  rect->x = static_cast<int32_t>(x);
  rect->y = static_cast<int32_t>(y);
  return true;
}

// Clips the source rectangle first and carries what was cut into the destination, then does the
// reverse. Example: source x = -4 and width 10 in a 20-wide source cut to x 0, width 6, and the
// destination moves right by 4. If that puts it at x 8 in a 10-wide destination, both widths
// become 2. Returns 0 as soon as either cut is empty.
int32_t clip_pair(const BITMAPINFOHEADER& dst, BlRect* d, const BITMAPINFOHEADER& src, BlRect* s) {
  if (d->w < 1 || d->h < 1) return 0;
  const BlRect src_bounds{0, 0, src.biWidth, static_cast<int32_t>(rows_of(src))};
  BlRect cut;
  if (!bl_rect_intersect(&cut, s, &src_bounds)) return 0;
  if (!shift(d, int64_t{cut.x} - s->x, int64_t{cut.y} - s->y)) return 0;
  d->w = cut.w;
  d->h = cut.h;
  *s = cut;
  const BlRect dst_bounds{0, 0, dst.biWidth, static_cast<int32_t>(rows_of(dst))};
  if (!bl_rect_intersect(&cut, d, &dst_bounds)) return 0;
  if (!shift(s, int64_t{cut.x} - d->x, int64_t{cut.y} - d->y)) return 0;
  s->w = cut.w;
  s->h = cut.h;
  *d = cut;
  return 1;
}

// The first byte of the rectangle's bottom row.
const uint8_t* bottom_row(const BITMAPINFOHEADER& h, const uint8_t* bits, const BlRect& r) {
  // Bottom-up with 10 rows, y = 2 and h = 3: the rectangle's bottom picture row 4 is buffer row 10
  // - 2 - 3 = 5. Top-down, it is buffer row 4.
  const int64_t row = h.biHeight > 0 ? rows_of(h) - r.y - r.h : int64_t{r.y} + r.h - 1;
  const uint64_t stride = bl_dib_row_bytes(h.biWidth, h.biBitCount);
  // The column offset rounds down to whole bytes.
  return bits + static_cast<uint64_t>(row) * stride + (static_cast<uint64_t>(r.x) * h.biBitCount) / 8;
}

// Each mask must be non-zero and within 16 bits to describe a 16-bit pixel.
bool masks_are_usable(const uint32_t* m) {
  for (int i = 0; i < 3; ++i)
    if (m[i] == 0 || m[i] > 0xFFFF) return false;
  return true;
}

}  // namespace

uint16_t bl_pack_channel(uint8_t value, uint32_t mask) {
  // __builtin_clz needs a non-zero argument, so a zero mask returns first.
  if (mask == 0) return 0;
  const int high = 31 - __builtin_clz(mask);
  const uint32_t c = uint32_t{value} << 8;
  // Lines up the value's top bit with the mask's highest bit, then keeps the mask's bits. For mask
  // 0x001F, high is 4 and 0xFF << 8 >> 11 gives 0x1F. For 0xF800 nothing shifts and the top 5 bits
  // of the value remain.
  const uint32_t placed = high <= 15 ? c >> (15 - high) : c << (high - 15);
  return static_cast<uint16_t>(placed & mask);
}

void bl_palette_to_16(uint16_t table[256], const RGBQUAD* colours, int32_t count, const uint32_t* masks) {
  const uint32_t* m = masks ? masks : kMasks555;
  // A negative count gives no colours; counts above 256 are cut to the table's size.
  const int32_t n = count < 0 ? 0 : (count > 256 ? 256 : count);
  for (int32_t i = 0; i < n; ++i) {
    const RGBQUAD& c = colours[i];
    table[i] = static_cast<uint16_t>(bl_pack_channel(c.rgbRed, m[0]) | bl_pack_channel(c.rgbGreen, m[1]) |
                                     bl_pack_channel(c.rgbBlue, m[2]));
  }
  // Indexes past the colour table have no colour: black.
  for (int32_t i = n; i < 256; ++i) table[i] = 0;
}

void bl_rows_8_to_16(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                     int32_t height, const uint16_t table[256]) {
  for (int32_t row = 0; row < height; ++row, dst += dst_stride, src += src_stride) {
    uint8_t* d = dst;
    const uint8_t* s = src;
    int32_t n = width;
    // Two pixels per 32-bit store, once the store is aligned.
    if (n > 0 && (reinterpret_cast<uintptr_t>(d) & 3) != 0) {
      std::memcpy(d, &table[*s++], 2);
      d += 2;
      --n;
    }
    for (; n >= 2; n -= 2, d += 4, s += 2) {
      // The first pixel of the pair goes in the low 16 bits.
      const uint32_t pair = uint32_t{table[s[0]]} | (uint32_t{table[s[1]]} << 16);
      std::memcpy(d, &pair, 4);
    }
    // An odd pixel left at the end of the row.
    if (n > 0) std::memcpy(d, &table[*s], 2);
  }
}

void bl_rows_8_to_24(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                     int32_t height, const RGBQUAD colours[256]) {
  for (int32_t row = 0; row < height; ++row, dst += dst_stride, src += src_stride) {
    uint8_t* d = dst;
    for (int32_t x = 0; x < width; ++x, d += 3) {
      const RGBQUAD& c = colours[src[x]];
      // 24-bit rows store blue, green, red.
      d[0] = c.rgbBlue;
      d[1] = c.rgbGreen;
      d[2] = c.rgbRed;
    }
  }
}

void bl_rows_24_to_16(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride, int32_t width,
                      int32_t height, const uint32_t* masks) {
  // Null masks fall back to the default ones.
  const uint32_t* m = masks ? masks : kMasks555;
  // The mask arithmetic once per channel value, not per pixel.
  uint16_t red[256], green[256], blue[256];
  for (int v = 0; v < 256; ++v) {
    red[v] = bl_pack_channel(static_cast<uint8_t>(v), m[0]);
    green[v] = bl_pack_channel(static_cast<uint8_t>(v), m[1]);
    blue[v] = bl_pack_channel(static_cast<uint8_t>(v), m[2]);
  }
  for (int32_t row = 0; row < height; ++row, dst += dst_stride, src += src_stride) {
    const uint8_t* s = src;
    for (int32_t x = 0; x < width; ++x, s += 3) {
      // Source bytes are blue, green, red, matching the order of the three lookups.
      const uint16_t pixel = static_cast<uint16_t>(blue[s[0]] | green[s[1]] | red[s[2]]);
      // memcpy allows a destination address that is not 2-byte aligned.
      std::memcpy(dst + 2 * static_cast<ptrdiff_t>(x), &pixel, 2);
    }
  }
}

void bl_move_rows(void* dst, const void* src, int32_t stride, int32_t row_bytes, int32_t rows) {
  // Empty sizes move nothing.
  if (row_bytes < 1 || rows < 1) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Rows are taken in the order that reads each source row before a
  // destination row can cover it.
  const bool last_first = stride >= 0 ? d > s : d < s;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t row = last_first ? rows - 1 - i : i;
    const ptrdiff_t at = static_cast<ptrdiff_t>(row) * stride;
    std::memmove(d + at, s + at, static_cast<size_t>(row_bytes));
  }
}

// A null header gives 0, like a row that does not fit.
int32_t bl_dib_stride(const BITMAPINFOHEADER* header) { return header ? stride_of(*header) : 0; }

int32_t bl_dib_clip_pair(const BITMAPINFOHEADER* dst, BlRect* dst_rect, const BITMAPINFOHEADER* src,
                         BlRect* src_rect, int32_t* dst_stride, int32_t* src_stride) {
  // Null arguments return 0 without raising.
  if (!dst || !src || !dst_rect || !src_rect) return 0;
  if (!clip_pair(*dst, dst_rect, *src, src_rect)) return 0;
  // Either stride pointer may be null when the caller does not want it.
  if (dst_stride) *dst_stride = stride_of(*dst);
  if (src_stride) *src_stride = stride_of(*src);
  return 1;
}

namespace bl_detail {

BITMAPINFOHEADER* convert(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y, int32_t dst_depth,
                          const DibSource& src, int32_t src_x, int32_t src_y, int32_t src_depth, int32_t width,
                          int32_t height) {
  const BITMAPINFOHEADER& sh = src.header;
  // The depth arguments must agree with the headers; the public wrappers pass fixed pairs.
  if ((dst && dst->biBitCount != dst_depth) || sh.biBitCount != src_depth) return raise_null(BL_E_BAD_ARGUMENT);
  // The size limit is checked before header validity, as in bl_detail::blit.
  if (!size_is_allowed(sh)) {
    bl_break_on_retry(bl_raise_picture_too_large());
    return nullptr;
  }
  if (!header_is_usable(sh) || (dst && !header_is_usable(*dst))) return raise_null(BL_E_BAD_ARGUMENT);
  const bool served = (src_depth == 8 && (dst_depth == 16 || dst_depth == 24)) ||
                      (src_depth == 24 && dst_depth == 16);
  if (!served) return raise_null(BL_E_NOT_IMPLEMENTED);
  // Reached only after validation, so a bad header still raises for an empty rectangle.
  if (width < 1 || height < 1) return dst;

  const bool created = !dst;
  if (created) {
    // A new destination has the requested size rather than the clipped one. At 16 bits it gets the
    // three masks from bl_dib_create, so pixels are packed with those masks. Its origin replaces
    // dst_x and dst_y.
    dst = bl_dib_create(width, height, static_cast<uint16_t>(dst_depth), dst_depth == 16 ? 3 : 0, true);
    if (!dst) return nullptr;
    dst_bits = nullptr;
    dst_x = dst_y = 0;
  }
  // Frees a DIB made here before failing, so the caller never receives it. A code of 0 fails
  // without raising.
  auto fail = [&](int32_t code) -> BITMAPINFOHEADER* {
    if (created) AllocHooks.free(dst);
    return code ? raise_null(code) : nullptr;
  };

  BlRect d{dst_x, dst_y, width, height};
  BlRect s{src_x, src_y, width, height};
  int32_t d_stride = 0, s_stride = 0;
  // A given destination comes back unchanged when nothing overlaps; a new one is freed and null
  // returned.
  if (!bl_dib_clip_pair(dst, &d, &sh, &s, &d_stride, &s_stride)) return created ? fail(0) : dst;
  if (d_stride == 0 || s_stride == 0) return fail(BL_E_DATA);

  // Every access stays inside the pictures' rows: the clipped rectangles lie
  // in both pictures, and each buffer must hold its rows.
  const BITMAPINFOHEADER& dh = *dst;
  if (rows_extent(sh) > src.bits_size) return fail(BL_E_DATA);
  if (!created && dh.biSizeImage != 0 && rows_extent(dh) > dh.biSizeImage) return fail(BL_E_DATA);
  uint32_t masks[3] = {kMasks555[0], kMasks555[1], kMasks555[2]};
  // Only a BI_BITFIELDS destination supplies its own masks, read from the 12 bytes after its
  // header.
  if (dst_depth == 16 && dh.biCompression == BI_BITFIELDS) {
    std::memcpy(masks, reinterpret_cast<const uint8_t*>(dst) + sizeof(BITMAPINFOHEADER), sizeof masks);
    if (!masks_are_usable(masks)) return fail(BL_E_DATA);
  }

  uint8_t* d_bits = dst_bits ? static_cast<uint8_t*>(dst_bits) : bl_dib_bits(dst);
  // bottom_row serves both pictures, so it returns a const pointer that is cast back for writing.
  uint8_t* to = const_cast<uint8_t*>(bottom_row(dh, d_bits, d));
  const uint8_t* from = bottom_row(sh, src.bits, s);

  if (src_depth == 8) {
    // The source's colours, black past its colour count.
    const int32_t count = bl_dib_colors(&sh);
    const uint32_t table_bytes = bl_dib_palette_size(&sh);
    const int32_t present = static_cast<int32_t>(table_bytes / 4);
    // biClrUsed 16 copies 16 entries and leaves indexes 16 to 255 black; biClrUsed 0 gives 256 of
    // each.
    const int32_t n = count < present ? count : present;
    RGBQUAD colours[256] = {};
    std::memcpy(colours, src.palette, static_cast<size_t>(n > 256 ? 256 : n) * 4);
    if (dst_depth == 16) {
      uint16_t table[256];
      bl_palette_to_16(table, colours, n, masks);
      bl_rows_8_to_16(to, d_stride, from, s_stride, d.w, d.h, table);
    } else {
      bl_rows_8_to_24(to, d_stride, from, s_stride, d.w, d.h, colours);
    }
  } else {
    // The only remaining pair is 24 to 16 bits.
    bl_rows_24_to_16(to, d_stride, from, s_stride, d.w, d.h, masks);
  }
  return dst;
}

}  // namespace bl_detail

BITMAPINFOHEADER* bl_dib_convert(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 int32_t dst_depth, const BITMAPINFOHEADER* src, const void* src_bits,
                                 int32_t src_x, int32_t src_y, int32_t src_depth, int32_t width,
                                 int32_t height) {
  // A null source raises instead of being read by source_of.
  if (!src) return raise_null(BL_E_BAD_ARGUMENT);
  return bl_detail::convert(dst, dst_bits, dst_x, dst_y, dst_depth, bl_detail::source_of(src, src_bits), src_x,
                            src_y, src_depth, width, height);
}

BITMAPINFOHEADER* bl_dib_8_to_16(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                 int32_t src_y, int32_t width, int32_t height) {
  // Fixes the depths at 8 into 16; everything else goes to bl_dib_convert.
  return bl_dib_convert(dst, dst_bits, dst_x, dst_y, 16, src, src_bits, src_x, src_y, 8, width, height);
}

BITMAPINFOHEADER* bl_dib_8_to_24(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                 const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                 int32_t src_y, int32_t width, int32_t height) {
  return bl_dib_convert(dst, dst_bits, dst_x, dst_y, 24, src, src_bits, src_x, src_y, 8, width, height);
}

BITMAPINFOHEADER* bl_dib_24_to_16(BITMAPINFOHEADER* dst, void* dst_bits, int32_t dst_x, int32_t dst_y,
                                  const BITMAPINFOHEADER* src, const void* src_bits, int32_t src_x,
                                  int32_t src_y, int32_t width, int32_t height) {
  return bl_dib_convert(dst, dst_bits, dst_x, dst_y, 16, src, src_bits, src_x, src_y, 24, width, height);
}
