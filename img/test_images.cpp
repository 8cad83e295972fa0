/*
 * Builds test images over a byte block whose row padding and trailing tail hold a guard byte,
 * stored top-down or bottom-up. get and set reach pixels through the image's bits and pitch, and
 * guards_intact reports whether any write reached the guard bytes.
 */
#include "img/test_images.h"

#include <algorithm>

namespace vorel::g::test {

namespace {
constexpr uint8_t kGuard = 0xA5;
}

// With flip, bits start at the last stored row and pitch is negative: w=2, h=3, bpp 4, pad 3 gives
// stride 11 and bits at byte 22.
RowBlock::RowBlock(uint32_t w, uint32_t h, const PelFmt& fmt, bool flip, uint32_t pad)
    : bpp(bytes_per_pixel(fmt.id)),
      stride(bpp * w + pad),
      flip(flip),
      block(size_t(stride) * h + pad, kGuard),
      image(w, h, fmt, block.data() + (flip && h ? size_t(stride) * (h - 1) : 0),
            flip ? -int32_t(stride) : int32_t(stride)) {
  for (uint32_t y = 0; y < h; ++y) std::fill_n(block.begin() + size_t(y) * stride, bpp * w, 0);
}

uint32_t RowBlock::get(int x, int y) {
  const uint8_t* p = image.bits + ptrdiff_t(image.pitch) * y + ptrdiff_t(bpp) * x;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bpp; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void RowBlock::set(int x, int y, uint32_t v) {
  uint8_t* p = image.bits + ptrdiff_t(image.pitch) * y + ptrdiff_t(bpp) * x;
  for (uint32_t i = 0; i < bpp; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool RowBlock::guards_intact() const {
  const uint32_t h = image.height;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = bpp * image.width; i < stride; ++i)
      if (block[size_t(y) * stride + i] != kGuard) return false;
  for (size_t i = size_t(stride) * h; i < block.size(); ++i)
    if (block[i] != kGuard) return false;
  return true;
}

}  // namespace vorel::g::test
