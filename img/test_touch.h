// Test support: every pixel byte of an image read through a read lock, so
// that a pixel block shorter than the image claims is seen by the
// sanitizer. Returns a sum so the reads are not optimised away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "img/image.h"

namespace vorel::g::test {

inline uint32_t touch_pixels(Image& img) {
  Image::Lock lk(img, nullptr, Image::kLockRead);
  uint32_t sum = 0;
  if (!lk.bits) return sum;
  const size_t row = size_t(lk.rect.width()) * img.fmt.bytes();
  for (int32_t y = 0; y < lk.rect.height(); ++y)
    for (size_t x = 0; x < row; ++x) sum += lk.bits[ptrdiff_t{lk.pitch} * y + ptrdiff_t(x)];
  return sum;
}

}  // namespace vorel::g::test
