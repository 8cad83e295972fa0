// WAV files: the RIFF image parsed from memory, then opened as the sound
// interface opens a sample, and every PCM byte it points at read.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "fuzz/fuzz.h"
#include "sound/wav.h"

namespace vr_fuzz {

namespace {

uint32_t touch(const uint8_t* p, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<const volatile uint8_t*>(p)[i];
  return sum;
}

}  // namespace

void wav(const uint8_t* data, size_t size) {
  // An exact copy: the sanitizer sees a read one byte past the image.
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  WavInfo info{};
  WavInfo* got = nullptr;
  if (bl_try([&] { got = parse_riff_wave(&info, image.get(), size); })) bl_try_catch();
  if (got) {
    if (!info.data || info.data < image.get() || info.data + info.data_size > image.get() + size) std::abort();
    touch(info.data, info.data_size);
  }
  const std::string path = scratch_file("in.wav", data, size);
  WavSource* src = nullptr;
  if (bl_try([&] { src = wav_open(path.c_str()); })) bl_try_catch();
  if (!src) return;
  if (src->info.channels < 1 || src->info.channels > 2 || (src->info.bits != 8 && src->info.bits != 16)) std::abort();
  touch(src->info.data, src->info.data_size);
  wav_free(src);
}

}  // namespace vr_fuzz
