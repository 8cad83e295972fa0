#include "sound/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/error.h"
#include "base/le.h"
#include "platform/files/file_output.h"
#include "platform/files/held_folder.h"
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
        // Data that runs past the file is refused rather than read past the image.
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

bool wav_make_silent(const char* name) {
  if (!name) return false;
  std::string path = name;
  const size_t cut = path.find_last_of("/\\");
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  plat::HeldFolder folder;
  if (leaf.empty() || !(cut == std::string::npos ? folder.hold_current() : folder.hold(path.substr(0, cut + 1))))
    return false;
  // Made new, never through a link, and never over anything that took the
  // name since it was found missing.
  plat::NewFile file = plat::make_numbered_file(folder, [&](uint32_t) { return leaf; }, 1, 1);
  if (!file.is_open()) return false;

  uint8_t image[50];
  uint8_t* p = image;
  auto id = [&](const char* four) {
    std::memcpy(p, four, 4);
    p += 4;
  };
  auto put16 = [&](uint16_t v) {
    le::put16(p, v);
    p += 2;
  };
  auto put32 = [&](uint32_t v) {
    le::put32(p, v);
    p += 4;
  };
  id("RIFF");
  put32(sizeof image - 8);
  id("WAVE");
  id("fmt ");
  put32(18);
  put16(1);
  put16(1);
  put32(22050);
  put32(44100);
  put16(2);
  put16(16);
  put16(0);
  id("data");
  put32(4);
  put32(0);
  // Written, not mapped: another user the folder lets shorten the file
  // could otherwise kill the game with SIGBUS in the middle of the copy.
  if (plat::write_all(file.fd(), image, sizeof image) && file.close()) return true;
  // A half-written file would be a broken sound for later runs. Only the
  // file made here goes: a name that leads elsewhere by now is another's.
  file.remove(folder);
  return false;
}

WavSource* wav_open(const char* name) {
  auto* src = static_cast<WavSource*>(bl_calloc(sizeof(WavSource)));
  if (!src) return nullptr;
  src->channel = -1;

  bool loaded = false;
  bool ok = false;
  TryFrame frame;
  int32_t code = frame.run([&] {
    if (!bl_file_map_or_raise(&src->file, name, kSoundFileLimit)) return;
    loaded = true;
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
  if (loaded) bl_file_close(&src->file, 0);
  std::memset(&src->file, 0, sizeof src->file);

  // A file that exists but does not play is left alone: writing the silent
  // file over it would destroy its data.
  if (vorel::file_exists(name)) {
    bl_free(src);
    return nullptr;
  }

  wav_make_silent(name);
  // The silence plays from memory, never from the file, which anyone the
  // folder lets write it could cut short under the sound (and a read-only
  // folder leaves no file at all).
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
