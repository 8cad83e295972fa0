/*
 * Decodes an MPEG audio file, mapped whole into memory, into a channel's stream buffer, one frame
 * at a time. mp3_open finds the first frame header in the first 4096 bytes and keeps it, so that
 * restart_decoder can return the decoder to the first frame for each mp3_play. The channel's
 * refills call mp3_fill. It first hands out the PCM the previous fill could not take, then calls
 * mp3_decode for frame after frame, keeping any part of a frame that does not fit as leftover.
 * mp3_decode moves read_position through the file. At the end of the data it rewinds, or it marks
 * the stream's end by setting the position to format.total.
 */
#include "sound/mp3.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/error.h"
#include "sound/sound_limit.h"

namespace {

constexpr uint32_t kMp3BufferBytes = 32768;
// A file whose first frame header starts past this many bytes does not open.
constexpr size_t kHeaderSearch = 4096;
constexpr int32_t kFrequencyLimit = 24000;

// 8-bit PCM is unsigned, so its silence is the midpoint 0x80; 16-bit PCM is signed, and its
// silence is 0.
uint8_t silence_of(const Mp3Source* src) { return src->format.bits == 8 ? 0x80 : 0x00; }

// Decoding starts afresh at the first frame: no reservoir, no overlap, no
// synthesis history of an earlier run.
bool restart_decoder(Mp3Source* src) {
  mpa_init(&src->decoder);
  // Needs the first header and the frame size that mp3_open stored. The result is false when
  // mpa_decode_init answers zero.
  return mpa_decode_init(&src->decoder, &src->first_header, src->first_frame_bytes, 0, 0, 0, kFrequencyLimit) != 0;
}

}  // namespace

Mp3Source* mp3_open(const char* name) {
  // The block is zeroed, so any field not set below starts at 0. A failed allocation returns null
  // without raising.
  auto* src = static_cast<Mp3Source*>(bl_calloc(sizeof(Mp3Source)));
  if (!src) return nullptr;
  bool loaded = false;
  bool ok = false;
  TryFrame frame;
  // A raising call inside the lambda ends it early, leaving ok false. The cleanup below then runs
  // before a nonzero code is raised again.
  const int32_t code = frame.run([&] {
    if (!bl_file_map_or_raise(&src->file, name, kSoundFileLimit)) return;
    // From here on, the mapping exists and must be closed on any failure.
    loaded = true;
    src->file_size = src->file.used;
    src->read_position = 0;

    const auto* data = static_cast<const uint8_t*>(src->file.view);
    int32_t bitrate = 0;
    size_t offset = 0;
    // An empty file has no view, so size stays 0 and the open fails with the decoder message.
    const int32_t size =
        data ? mpa_find_header(data, std::min<size_t>(src->file_size, kHeaderSearch), &src->first_header, &bitrate,
                               &offset)
             : 0;
    src->first_frame_bytes = size;
    if (size == 0 || !restart_decoder(src)) {
      bl_error_printf(BL_SEVERITY_ERROR, "MPEG decoder initialization failed !");
      return;
    }
    MpaOutputInfo info{};
    mpa_decode_info(&src->decoder, &info);
    src->format.channels = static_cast<uint32_t>(info.channels);
    src->format.rate = static_cast<uint32_t>(info.rate);
    src->format.bits = static_cast<uint32_t>(info.bits);
    // The length is unknown in advance. The end is signalled by mp3_decode setting the stream
    // position to this total.
    src->format.total = kChnStreamTotal;
    src->format.buffer_bytes = kMp3BufferBytes;
    src->output_position = src->leftover_position = src->leftover_count = 0;
    src->frame_found = static_cast<uint32_t>(size);
    // -1 until the first start stores a channel.
    src->channel = -1;
    ok = true;
  });
  if (ok) return src;
  // Failure path: the mapping is closed only if it was made, and the source is freed before any
  // error is raised again. With no error raised, the result is just null.
  if (loaded) bl_file_close(&src->file, 0);
  bl_free(src);
  if (code) bl_reraise();
  return nullptr;
}

int32_t mp3_play(Mp3Source* source, uint8_t priority, uint32_t flags, int32_t volume, int32_t pan,
                 int32_t first, int32_t last) {
  if (!source) return BL_E_BAD_ARGUMENT;
  // One decoder, one decoding position: a source that plays cannot start twice.
  if (chn_plays(-1, source)) return -1;
  // Starting from the first frame: the positions reset, and leftover PCM from an earlier run is
  // dropped so it cannot be copied into the new stream.
  source->read_position = 0;
  source->output_position = 0;
  source->leftover_count = source->leftover_position = 0;
  // The decoder's state from an earlier run is cleared. If that fails, no channel is started.
  if (!restart_decoder(source)) return BL_E_BAD_ARGUMENT;
  source->channel = chn_start(&source->format, priority, flags, volume, pan, first, last, mp3_fill, source);
  return source->channel;
}

uint32_t mp3_decode(Mp3Source* src, uint8_t* frame, uint32_t* position, bool loop) {
  const auto* data = static_cast<const uint8_t*>(src->file.view);
  // At most two attempts. The first decodes at read_position; if no frame decodes there, the file
  // rewinds. With `loop`, the second attempt starts from byte 0, and its failure ends the stream.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (data && src->read_position < src->file_size) {
      MpaHeader h;
      int32_t bitrate = 0;
      size_t skip = 0;
      const size_t avail = src->file_size - src->read_position;
      const int32_t size = mpa_find_header(data + src->read_position, avail, &h, &bitrate, &skip);
      // skip < avail makes sure the header found lies inside the remaining data.
      if (size != 0 && skip < avail) {
        src->read_position += static_cast<uint32_t>(skip);
        src->frame_found = static_cast<uint32_t>(size);
        // The decoder reads a frame cut by the end of the file as if zero-padded.
        const MpaFrameResult r = mpa_decode_frame(&src->decoder, data + src->read_position,
                                                  src->file_size - src->read_position, frame);
        // A frame counts only if it consumed bytes and produced at most one frame buffer's worth
        // of PCM. Anything else is treated as the end of the data.
        if (r.consumed > 0 && r.produced >= 0 && static_cast<uint32_t>(r.produced) <= kMp3FrameBytes) {
          // The advance is clamped, so read_position never passes file_size, even when the decoder
          // reads past a cut last frame.
          src->read_position += std::min<uint32_t>(static_cast<uint32_t>(r.consumed),
                                                   src->file_size - src->read_position);
          return static_cast<uint32_t>(r.produced);
        }
      }
    }
    // The end of the data: start again from the first frame, or end.
    src->read_position = 0;
    src->output_position = 0;
    *position = 0;
    if (!loop || attempt == 1) break;
  }
  *position = src->format.total;
  src->leftover_position = 0;
  src->leftover_count = 0;
  return 0;
}

uint32_t mp3_fill(void* user, uint8_t* dest, uint32_t position, uint32_t bytes, int32_t channel) {
  auto* src = static_cast<Mp3Source*>(user);
  const bool loop = (chn_start_flags(channel) & CHN_LOOP) != 0;
  uint32_t left = bytes;

  // Leftover PCM is used only when it starts exactly at the requested position. Otherwise, for
  // example after a restart at another position, it is thrown away.
  if (src->leftover_count) {
    if (src->leftover_position == position) {
      const uint32_t n = std::min(left, src->leftover_count);
      std::memcpy(dest, src->leftover, n);
      dest += n;
      position += n;
      left -= n;
      src->leftover_count -= n;
      if (src->leftover_count) {
        // The fill took less than the leftover, so the rest moves to the front and its position
        // moves on by n.
        std::memmove(src->leftover, src->leftover + n, src->leftover_count);
        src->leftover_position += n;
      }
    } else {
      src->leftover_count = 0;
    }
  }

  uint8_t frame[kMp3FrameBytes];
  while (left > 0) {
    // The decoder only moves forward, so a position behind the decoded output cannot be served;
    // the remaining bytes become silence.
    if (position < src->output_position) break;
    const uint32_t produced = mp3_decode(src, frame, &position, loop);
    // This is read after decoding, because a rewind resets output_position to 0. It then equals
    // the returned position for a new frame or for the first frame of a rewound stream, but not at
    // the end, where the position is the total.
    const uint32_t frame_start = src->output_position;
    src->output_position += produced;
    if (position != frame_start) break;  // the end of the data
    if (produced <= left) {
      std::memcpy(dest, frame, produced);
      dest += produced;
      position += produced;
      left -= produced;
    } else {
      std::memcpy(dest, frame, left);
      src->leftover_count = produced - left;
      std::memcpy(src->leftover, frame + left, src->leftover_count);
      src->leftover_position = position + left;
      position += left;
      left = 0;
    }
  }
  // What no frame filled plays as silence, not as the buffer's old sound.
  if (left) std::memset(dest, silence_of(src), left);
  // The stream position after this fill: the total once the data has ended.
  return position;
}

void mp3_free(Mp3Source* source) {
  if (!source) return;
  // Called first, while the source and its mapping are still valid; then the file's bytes and the
  // source are freed.
  chn_forget(source);
  bl_file_close(&source->file, 0);
  bl_free(source);
}
