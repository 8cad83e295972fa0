#include "sound/ogg.h"

#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// Holes are gaps in the page sequence; a few in a row are skipped, more
// mean the stream is broken.
constexpr int kMaxHoles = 8;

constexpr uint32_t kOggBufferBytes = 32768;

}  // namespace

OggSource* ogg_open(const char* name) {
  if (!name) return nullptr;
  auto* src = static_cast<OggSource*>(bl_calloc(sizeof(OggSource)));
  if (!src) return nullptr;
  src->vorbis = static_cast<OggVorbis_File*>(bl_calloc(sizeof(OggVorbis_File)));
  if (!src->vorbis) {
    bl_free(src);
    return nullptr;
  }
  auto drop = [&](bool opened) {
    if (opened) ov_clear(src->vorbis);  // closes the file too
    else if (src->file) std::fclose(src->file);
    bl_free(src->vorbis);
    bl_free(src);
    return nullptr;
  };

  src->file = std::fopen(name, "rb");
  if (!src->file) return drop(false);
  // On failure ov_open leaves the file to its caller.
  if (ov_open(src->file, src->vorbis, nullptr, 0) != 0) return drop(false);
  if (ov_streams(src->vorbis) != 1) return drop(true);
  const vorbis_info* vi = ov_info(src->vorbis, -1);
  // The channel engine plays one or two channels.
  if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0) return drop(true);
  const ogg_int64_t samples = ov_pcm_total(src->vorbis, -1);
  // A length from a damaged last page can be near 2^63: refused before the
  // byte count could wrap round to a small one.
  if (samples < 0 || static_cast<uint64_t>(samples) >= kChnStreamTotal) return drop(true);
  const uint64_t total = static_cast<uint64_t>(samples) * static_cast<uint64_t>(vi->channels) * 2;
  if (total >= kChnStreamTotal) return drop(true);

  src->format.channels = static_cast<uint32_t>(vi->channels);
  src->format.rate = static_cast<uint32_t>(vi->rate);
  src->format.bits = 16;
  src->format.total = static_cast<uint32_t>(total);
  src->format.buffer_bytes = kOggBufferBytes;
  src->position = 0;
  return src;
}

int32_t ogg_play(OggSource* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last) {
  if (!source) return BL_E_BAD_ARGUMENT;
  source->channel = chn_start(&source->format, priority, flags, volume, pan, first, last, ogg_fill, source);
  return source->channel;
}

uint32_t ogg_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t) {
  auto* src = static_cast<OggSource*>(user);
  const uint32_t total = src->format.total;
  auto end_data = [&](uint32_t delivered) {
    // Whatever the stream could not deliver plays as silence.
    std::memset(dest + delivered, 0, bytes - delivered);
    src->position = total;
    return total;
  };

  if (position != src->position) {
    // A looping sound wraps back: seek to the frame of that byte.
    const ogg_int64_t frame = position / (src->format.channels * 2);
    if (ov_pcm_seek(src->vorbis, frame) != 0) return end_data(0);
    src->position = position;
  }
  uint32_t delivered = 0;
  int holes = 0;
  while (delivered < bytes) {
    const long got = ov_read(src->vorbis, reinterpret_cast<char*>(dest + delivered),
                             static_cast<int>(bytes - delivered), 0, 2, 1, &src->current_bitstream);
    if (got > 0) {
      delivered += static_cast<uint32_t>(got);
      holes = 0;
    } else if (got == OV_HOLE && ++holes <= kMaxHoles) {
      continue;
    } else {
      return end_data(delivered);  // the end of the stream, or a broken one
    }
  }
  src->position += delivered;
  return src->position;
}

void ogg_free(OggSource* source) {
  if (!source) return;
  chn_forget(source);
  ov_clear(source->vorbis);
  bl_free(source->vorbis);
  bl_free(source);
}
