// Test support: every pixel byte of an engine image read through a read
// lock, so that a pixel block shorter than the image claims is seen by the
// sanitizer. Returns a sum so the reads are not optimised away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/img.h"

namespace vr_test {

inline uint32_t touch_pixels(imgCTy& img) {
  imgLockScope lock(&img, nullptr, img_LOCK_READ);
  uint32_t sum = 0;
  if (!img.pixels) return sum;
  const size_t bpp = img.BytesPerPel();
  for (int32_t y = 0; y < img.lockRect.h; ++y)
    for (size_t x = 0; x < size_t(img.lockRect.w) * bpp; ++x) sum += img.pixels[size_t(y) * size_t(img.pitch) * bpp + x];
  return sum;
}

}  // namespace vr_test
