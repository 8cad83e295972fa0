// The MP3 sample source: an MPEG audio file (layers I to III) read whole
// (bl_file_map, within kSoundFileLimit of sound/sound_limit.h) and decoded
// frame by frame on the refill thread into the channel's buffer, as a
// stream of unknown length. Loops by rewinding to the file's first frame.
#pragma once

#include <cstdint>

#include "base/mapfile.h"
#include "sound/channel.h"
#include "sound/mpa/mpa_decoder.h"

// The largest PCM of one frame: 1152 stereo 16-bit samples.
constexpr uint32_t kMp3FrameBytes = 4608;

struct Mp3Source {
  int32_t channel;             // the answer of the last start
  MappedFile file;             // the whole file as read, read-only
  uint32_t file_size;
  ChannelFormat format;        // from the decoder; total kChnStreamTotal, buffer 32768
  uint32_t output_position;    // stream position after the last frame decoded
  uint8_t leftover[22528];     // PCM of the last frame that the last fill could not take
  uint32_t read_position;      // file offset where the next frame is looked for
  uint32_t leftover_position;  // stream position of leftover[0]
  uint32_t leftover_count;     // bytes in `leftover`, 0 none
  uint32_t frame_found;        // size of the last frame header found
  MpaHeader first_header;      // the stream's first header, to start decoding afresh
  int32_t first_frame_bytes;
  MpaDecoder decoder;
};

// Reads the file and prepares the decoder from the first frame
// header in its first 4096 bytes. Errors are raised ("Can't open file",
// "Bad file length" past the limit, "MPEG decoder initialization
// failed !"); null then.
Mp3Source* mp3_open(const char* name);
// Starts the source from its first frame. One source decodes for one
// channel at a time: while it plays, a second start answers -1.
int32_t mp3_play(Mp3Source* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last);
// The source's FillCallback (user: the source).
uint32_t mp3_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t channel);
// Decodes the next frame into `frame` (kMp3FrameBytes): the bytes of PCM.
// At the end of the file it rewinds (with `loop`) or sets *position to the
// total and produces nothing.
uint32_t mp3_decode(Mp3Source* source, uint8_t* frame, uint32_t* position, bool loop);
// Frees the file's bytes and the source; null is ignored.
void mp3_free(Mp3Source* source);
