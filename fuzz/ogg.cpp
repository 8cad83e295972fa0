// Ogg Vorbis files: opened as a sample source and decoded through its fill
// callback as the refill thread does, then looped back to the start.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz.h"
#include "sound/ogg.h"

namespace vr_fuzz {

void ogg(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.ogg", data, size);
  OggSource* src = ogg_open(path.c_str());
  if (!src) return;
  const ChannelFormat& f = src->format;
  if ((f.channels != 1 && f.channels != 2) || f.total >= kChnStreamTotal || f.total % (f.channels * 2) != 0)
    std::abort();
  static std::vector<uint8_t> pcm(8192);
  uint32_t pos = 0;
  // At most 32 buffers: a long stream shows nothing new after them.
  for (int i = 0; i < 32 && pos < f.total; ++i) pos = ogg_fill(src, pcm.data(), pos, uint32_t(pcm.size()), 0);
  ogg_fill(src, pcm.data(), 0, 4096, 0);
  ogg_free(src);
}

}  // namespace vr_fuzz
