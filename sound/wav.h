// The WAV sample source: a RIFF/WAVE file read whole (bl_file_map, within
// kSoundFileLimit of sound/sound_limit.h), played from memory through
// chn_play_static. A missing file is replaced by a short silent WAV file
// written under its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mapfile.h"
#include "sound/channel.h"

constexpr uint32_t WAV_OWNS_FILE = 0x8000;

struct WavSource {
  int32_t channel;   // -1, or the channel of the last start
  uint32_t flags;    // WAV_OWNS_FILE: `file` is open
  WavInfo info;      // its data points into `file` (or into `silence`)
  MappedFile file;
  uint8_t silence[4];  // the sound of a file that was missing
};

// Fills `info` (null: allocates one) from the RIFF image of `size` bytes.
// Null after raising -5 (bad RIFF, no "data" chunk, a "fmt " chunk shorter
// than 16 bytes, or chunks that reach past the image).
WavInfo* parse_riff_wave(WavInfo* info, const uint8_t* image, size_t size);
// Makes the 50-byte silent WAV file (mono 22050 Hz 16-bit, 4 zero bytes)
// as a new file under `name`, never over anything that stands there and
// never through a link. False when it could not be made or written; a file
// half written is removed while its name still leads to it. Raises nothing.
bool wav_make_silent(const char* name);
// Opens a WAV file. A missing file plays as silence from memory, and the
// silent file is written under its name when it can be; a file that exists
// but cannot be read (not a regular file, longer than kSoundFileLimit), is
// not RIFF/WAVE or is not 8- or 16-bit PCM with one or two channels gives
// null.
WavSource* wav_open(const char* name);
// chn_play_static with the source's data; a channel answer is kept.
int32_t wav_play(WavSource* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last);
// Closes the file and frees the source; null is ignored.
void wav_free(WavSource* source);
