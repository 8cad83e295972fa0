#include "img/op_fill.h"

#include <cstring>

#include "img/pixel_rows.h"

namespace vorel::g {

template <uint32_t Bytes>
void fill_rect(Image* dst, Rect rect, uint32_t colour) {
  rect.intersect(dst->bounds());
  if (rect.empty()) return;
  Image::Lock lk(*dst, &rect, Image::kLockReadWrite);
  if (!lk.bits) return;
  const size_t w = static_cast<size_t>(lk.rect.width());
  const int64_t h = lk.rect.height();
  if (w == 0 || h <= 0) return;
  const size_t row_bytes = w * Bytes;
  if constexpr (Bytes == 3) {
    // Build the first row pixel by pixel, then copy it to the others.
    uint8_t pixel[4];
    for (uint32_t i = 0; i < 4; ++i) pixel[i] = static_cast<uint8_t>(colour >> (8 * i));
    uint8_t* first = lk.bits;
    for (size_t x = 0; x < w; ++x) std::memcpy(first + x * Bytes, pixel, Bytes);
    uint8_t* row = first;
    for (int64_t y = 1; y < h; ++y) {
      row += lk.pitch;
      std::memcpy(row, first, row_bytes);
    }
  } else {
    // Wide stores of the value repeated; rows that follow one another
    // without a gap (either way up) are one run.
    const uint32_t pattern = Bytes == 2 ? (colour & 0xFFFF) * 0x10001u : colour;
    const size_t pitch = static_cast<size_t>(lk.pitch < 0 ? -int64_t{lk.pitch} : int64_t{lk.pitch});
    if (pitch == row_bytes) {
      uint8_t* top = lk.pitch < 0 ? lk.bits + (h - 1) * int64_t{lk.pitch} : lk.bits;
      rows::fill(top, pattern, row_bytes * static_cast<size_t>(h));
      return;
    }
    uint8_t* row = lk.bits;
    for (int64_t y = 0; y < h; ++y, row += lk.pitch) rows::fill(row, pattern, row_bytes);
  }
}

template void fill_rect<2>(Image*, Rect, uint32_t);
template void fill_rect<3>(Image*, Rect, uint32_t);
template void fill_rect<4>(Image*, Rect, uint32_t);

}  // namespace vorel::g
