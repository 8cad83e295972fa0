// MPEG audio files through the MP3 sample source: opened, decoded through
// its fill callback as the refill thread does (fills that end inside a
// frame keep a leftover), then looped from the start.
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "fuzz/fuzz.h"
#include "sound/mp3.h"

namespace vr_fuzz {

void mp3(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.mp3", data, size);
  Mp3Source* src = nullptr;
  if (bl_try([&] { src = mp3_open(path.c_str()); })) bl_try_catch();
  if (!src) return;
  static std::vector<uint8_t> pcm(6000);
  const uint32_t fill = 1000 + choice(data, size) % 5000;
  uint32_t pos = 0;
  // Each frame takes at least one byte of the file and gives at most 4608.
  const uint64_t bound = uint64_t{src->file_size} * kMp3FrameBytes / fill + 4;
  for (uint64_t fills = 0; pos < src->format.total; ++fills) {
    if (fills > bound) std::abort();  // the stream does not end
    pos = mp3_fill(src, pcm.data(), pos, fill, -1);
  }
  uint32_t loop_pos = 0;
  for (int i = 0; i < 8; ++i)
    if (mp3_decode(src, pcm.data(), &loop_pos, true) > kMp3FrameBytes) std::abort();
  mp3_free(src);
}

}  // namespace vr_fuzz
