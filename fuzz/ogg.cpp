// Ogg Vorbis files: opened as a sample source and decoded through its fill
// callback as the refill thread does, then looped back to the start. For
// most inputs the pages' checksums are set first, so that a change reaches
// the decoder instead of being dropped by the page layer.
#include <vector>

#include "fuzz/fuzz.h"
#include "sound/ogg.h"
#include "sound/test_ogg_pages.h"

namespace vr_fuzz {


void ogg(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (choice(data, size) % 4 != 0) ogg_test::fix_page_checksums(bytes);
  const std::string path = scratch_file("in.ogg", bytes.data(), bytes.size());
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
