// The Ogg Vorbis sample source: one logical Vorbis stream, read whole
// (bl_file_map, within kSoundFileLimit of sound/sound_limit.h) and decoded
// from memory by libvorbisfile into little-endian signed 16-bit PCM,
// streamed through chn_start with ogg_fill. What becomes of the file once
// it is open (cut short, written over, lengthened) changes nothing of the
// sound.
#pragma once

#include <cstdint>

#include "base/mapfile.h"
#include "sound/channel.h"

struct OggVorbis_File;

struct OggSource {
  int32_t channel;           // the answer of the last start
  OggVorbis_File* vorbis;    // owned
  MappedFile file;           // the whole file as read, read-only
  uint32_t read_at;          // where the decoder reads next in `file`
  ChannelFormat format;      // 16 bits, total = channels × samples × 2, buffer 32768
  int current_bitstream;     // out value of ov_read
  uint32_t position;         // byte position of the PCM the next read delivers
  int faulted;               // the decoder faulted: the stream is broken, never read again
};

// Null when the file cannot be opened (also when it is not a regular file
// or is longer than the limit), is not Ogg Vorbis, chains more than
// one logical stream, has more than two channels or an unknown or too
// large length. Nothing is raised.
OggSource* ogg_open(const char* name);
// chn_start with the source's format and ogg_fill; the answer is kept.
int32_t ogg_play(OggSource* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last);
// The source's FillCallback (user: the source).
uint32_t ogg_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t channel);
// Closes the stream and frees the source; null is ignored.
void ogg_free(OggSource* source);
