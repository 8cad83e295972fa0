#include "sound/ogg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "base/alloc.h"
#include "base/error.h"
#include "sound/sound_limit.h"
#include "vorel/cpu_features.h"

namespace {

// Holes are gaps in the page sequence; a few in a row are skipped, more
// mean the stream is broken.
constexpr int kMaxHoles = 8;

constexpr uint32_t kOggBufferBytes = 32768;

// libvorbis trusts fields of the setup header it has read: a damaged one can
// make it divide by zero while decoding (a residue codebook of dimension 0)
// or reach outside its tables. Every call that decodes runs under the
// thread's fault guard, and a fault ends the stream as a broken one. The
// call must leave nothing to unwind: it only stores its answer.
template <class F>
bool vorbis_guarded(F&& call) {
  return vorel::run_guarded([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &call);
}

// Frees the decoder. After a fault its state may be half-updated; freeing
// may fault again, and then what is left is given up rather than crash.
void vorbis_clear(OggVorbis_File* vorbis) {
  vorbis_guarded([vorbis] { ov_clear(vorbis); });
}

// The decoder reads the file's bytes in memory, as libvorbisfile reads a
// stdio stream.
size_t memory_read(void* to, size_t size, size_t count, void* source) {
  auto* src = static_cast<OggSource*>(source);
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(count, (src->file.used - src->read_at) / size);
  if (n) std::memcpy(to, static_cast<const uint8_t*>(src->file.view) + src->read_at, n * size);
  src->read_at += static_cast<uint32_t>(n * size);
  return n;
}

int memory_seek(void* source, ogg_int64_t offset, int whence) {
  auto* src = static_cast<OggSource*>(source);
  const ogg_int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->read_at : src->file.used;
  if (offset < -from || offset > ogg_int64_t{src->file.used} - from) return -1;
  src->read_at = static_cast<uint32_t>(from + offset);
  return 0;
}

long memory_tell(void* source) { return static_cast<OggSource*>(source)->read_at; }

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
  bool loaded = false;
  auto drop = [&](bool opened) {
    if (opened) vorbis_clear(src->vorbis);
    if (loaded) bl_file_close(&src->file, 0);
    bl_free(src->vorbis);
    bl_free(src);
    return nullptr;
  };

  if (!bl_file_map(&src->file, name, kSoundFileLimit)) return drop(false);
  loaded = true;
  // After a fault in the open the decoder's half-made state is freed as
  // far as it can be; a failed open has freed it already.
  const ov_callbacks memory{memory_read, memory_seek, nullptr, memory_tell};
  int opened = -1;
  if (!vorbis_guarded([&] { opened = ov_open_callbacks(src, src->vorbis, nullptr, 0, memory); })) return drop(true);
  if (opened != 0) return drop(false);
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
    int sought = -1;
    if (src->faulted || !vorbis_guarded([&] { sought = ov_pcm_seek(src->vorbis, frame); })) src->faulted = 1;
    if (src->faulted || sought != 0) return end_data(0);
    src->position = position;
  }
  uint32_t delivered = 0;
  int holes = 0;
  while (delivered < bytes) {
    long got = OV_EFAULT;
    if (src->faulted || !vorbis_guarded([&] {
          got = ov_read(src->vorbis, reinterpret_cast<char*>(dest + delivered), static_cast<int>(bytes - delivered), 0,
                        2, 1, &src->current_bitstream);
        })) {
      src->faulted = 1;
      return end_data(delivered);
    }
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
  vorbis_clear(source->vorbis);
  bl_file_close(&source->file, 0);
  bl_free(source->vorbis);
  bl_free(source);
}
