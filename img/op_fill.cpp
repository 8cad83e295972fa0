#include "img/op_fill.h"

#include <cstring>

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
  // Build the first row pixel by pixel, then copy it to the others.
  uint8_t pixel[4];
  for (uint32_t i = 0; i < 4; ++i) pixel[i] = static_cast<uint8_t>(colour >> (8 * i));
  uint8_t* first = lk.bits;
  for (size_t x = 0; x < w; ++x) std::memcpy(first + x * Bytes, pixel, Bytes);
  uint8_t* row = first;
  for (int64_t y = 1; y < h; ++y) {
    row += lk.pitch;
    std::memcpy(row, first, w * Bytes);
  }
}

template void fill_rect<2>(Image*, Rect, uint32_t);
template void fill_rect<3>(Image*, Rect, uint32_t);
template void fill_rect<4>(Image*, Rect, uint32_t);

}  // namespace vorel::g
