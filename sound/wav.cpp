#include "sound/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/error.h"
#include "base/le.h"
#include "platform/kernel_handle.h"
#include "sound/sound_limit.h"
#include "vorel/file.h"

namespace {

bool id_is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// What the channel engine can play: PCM, one or two channels, 8 or 16 bits.
bool playable(const WavInfo& w) {
  return w.format_tag == 1 && (w.channels == 1 || w.channels == 2) && (w.bits == 8 || w.bits == 16) &&
         w.rate >= DSBFREQUENCY_MIN && w.rate <= DSBFREQUENCY_MAX;
}

void silent_in_memory(WavSource* src) {
  std::memset(src->silence, 0, sizeof src->silence);
  src->info = WavInfo{1, 1, 22050, 44100, 2, 16, 0, sizeof src->silence, src->silence};
}

}  // namespace

WavInfo* parse_riff_wave(WavInfo* info, const uint8_t* image, size_t size) {
  const bool allocated = info == nullptr;
  if (allocated) info = static_cast<WavInfo*>(bl_calloc(sizeof(WavInfo)));
  if (!info) return nullptr;
  *info = WavInfo{};

  bool found = false;
  if (image && size >= 12 && id_is(image, "RIFF") && id_is(image + 8, "WAVE")) {
    // The walk ends at the RIFF size or at the image's end, whichever comes first.
    const uint64_t end = std::min<uint64_t>(8 + uint64_t{le::u32(image + 4)}, size);
    uint64_t pos = 12;
    bool bad = false;
    while (pos + 8 <= end && !bad) {
      const uint8_t* chunk = image + pos;
      const uint64_t body = pos + 8;
      const uint32_t chunk_size = le::u32(chunk + 4);
      if (id_is(chunk, "fmt ")) {
        if (chunk_size < 16 || body + 16 > size) {
          bad = true;
          break;
        }
        const uint8_t* f = image + body;
        info->format_tag = le::u16(f);
        info->channels = le::u16(f + 2);
        info->rate = le::u32(f + 4);
        info->bytes_per_second = le::u32(f + 8);
        info->block_align = le::u16(f + 12);
        info->bits = le::u16(f + 14);
      } else if (id_is(chunk, "data")) {
        // Data that runs past the file is refused rather than read past the mapping.
        if (body + chunk_size > size) {
          bad = true;
          break;
        }
        info->data_size = chunk_size;
        info->data = image + body;
        found = true;
        break;
      }
      pos = body + ((uint64_t{chunk_size} + 1) & ~uint64_t{1});
    }
    if (bad) found = false;
  }
  if (!found) {
    if (allocated) bl_free(info);
    else *info = WavInfo{};
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return nullptr;
  }
  return info;
}

MappedFile* wav_make_silent(const char* name, MappedFile* file) {
  MappedFile* f = bl_file_create_or_raise(file, name, 1, 1);
  if (!f) return nullptr;
  auto put = [&](const void* data, uint32_t n) { return bl_file_write_at_or_raise(f, f->used, data, n) == 0; };
  auto put16 = [&](uint16_t v) {
    uint8_t b[2];
    le::put16(b, v);
    return put(b, 2);
  };
  auto put32 = [&](uint32_t v) {
    uint8_t b[4];
    le::put32(b, v);
    return put(b, 4);
  };
  const bool ok = put("RIFF", 4) && put32(0) && put("WAVE", 4) && put("fmt ", 4) && put32(18) && put16(1) &&
                  put16(1) && put32(22050) && put32(44100) && put16(2) && put16(16) && put16(0) &&
                  put("data", 4) && put32(4) && put32(0);
  uint8_t riff_size[4];
  le::put32(riff_size, f->used - 8);
  if (!ok || bl_file_write_at_or_raise(f, 4, riff_size, 4) != 0) {
    bl_file_close(f, 0);
    return nullptr;
  }
  return f;
}

WavSource* wav_open(const char* name) {
  auto* src = static_cast<WavSource*>(bl_calloc(sizeof(WavSource)));
  if (!src) return nullptr;
  src->channel = -1;

  bool mapped = false;
  bool ok = false;
  TryFrame frame;
  int32_t code = frame.run([&] {
    if (!bl_file_map_or_raise(&src->file, name, kSoundFileLimit)) return;
    mapped = true;
    if (!parse_riff_wave(&src->info, static_cast<const uint8_t*>(src->file.view), src->file.used)) return;
    if (!playable(src->info)) {
      bl_break_on_retry(bl_raise(BL_E_DATA));
      return;
    }
    ok = true;
  });
  if (ok) {
    src->flags = WAV_OWNS_FILE;
    return src;
  }
  if (code) bl_try_catch();
  if (mapped) bl_file_close(&src->file, 0);
  std::memset(&src->file, 0, sizeof src->file);

  // A file that exists but does not play is left alone: writing the silent
  // file over it would destroy its data.
  if (vorel::file_exists(name)) {
    bl_free(src);
    return nullptr;
  }

  bool made = false;
  TryFrame silent;
  code = silent.run([&] { made = wav_make_silent(name, &src->file) != nullptr; });
  if (code) bl_try_catch();
  if (src->file.handle && src->file.handle != INVALID_HANDLE_VALUE) bl_file_close(&src->file, 0);
  // A half-written file would be a broken sound for later runs: the name
  // did not exist before, so whatever stands there now is ours.
  if (!made && vorel::file_exists(name)) std::remove(name);
  // The silence plays from memory, never from the file's mapping, which
  // anyone the folder lets write the file could cut short under the sound
  // (and a read-only folder leaves no file at all).
  std::memset(&src->file, 0, sizeof src->file);
  src->flags = 0;
  silent_in_memory(src);
  return src;
}

int32_t wav_play(WavSource* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last) {
  if (!source) return BL_E_BAD_ARGUMENT;
  const int32_t r = chn_play_static(&source->info, priority, flags, volume, pan, first, last);
  if (r >= 0) source->channel = r;
  return r;
}

void wav_free(WavSource* source) {
  if (!source) return;
  chn_forget(&source->info);
  if (source->flags & WAV_OWNS_FILE) bl_file_close(&source->file, 0);
  bl_free(source);
}
