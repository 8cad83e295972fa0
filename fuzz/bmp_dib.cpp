// BMP files into packed DIBs, as the display device refills its surfaces:
// the whole picture, or a rectangle of it, then every byte of the DIB read.
#include "base/alloc.h"
#include "base/bmp.h"
#include "base/dib.h"
#include "base/error.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

void bmp_dib(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.bmp", data, size);
  const uint32_t how = choice(data, size);
  const int32_t r = int32_t(how % 3);
  BITMAPINFOHEADER* dib = nullptr;
  if (bl_try([&] { dib = bl_load_bmp(path.c_str(), r, r, r ? 5 : 1 << 20, r ? 3 : 1 << 20); })) bl_try_catch();
  if (!dib) return;
  const auto* p = reinterpret_cast<const volatile uint8_t*>(dib);
  const size_t n = 40 + bl_dib_palette_size(dib) + dib->biSizeImage;
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  (void)sum;
  AllocHooks.free(dib);
}

}  // namespace vr_fuzz
