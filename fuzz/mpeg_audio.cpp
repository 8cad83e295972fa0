// MPEG audio streams (layers I, II and III) decoded frame by frame from
// memory by the decoder, with the output options (rate reduction, 8-bit
// output, channel mix, frequency limit) the bytes choose.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz.h"
#include "sound/mpa/mpa_decoder.h"

namespace vr_fuzz {

void mpeg_audio(const uint8_t* data, size_t size) {
  const uint32_t how = choice(data, size);
  MpaHeader h;
  int32_t bitrate = 0;
  size_t offset = 0;
  const int32_t frame_size = mpa_find_header(data, size, &h, &bitrate, &offset);
  if (frame_size == 0) return;
  static MpaDecoder d;
  mpa_init(&d);
  static const int32_t kLimits[] = {24000, 11025, 4000, 0};
  const int32_t convert = int32_t((how >> 2) & 3) | ((how >> 4) & 1 ? 8 : 0);
  if (!mpa_decode_init(&d, &h, frame_size, int32_t(how % 3), 0, convert, kLimits[(how >> 5) & 3])) return;
  MpaOutputInfo info;
  mpa_decode_info(&d, &info);
  if (info.samples_per_frame <= 0 || info.samples_per_frame > 2304) std::abort();
  // Room for one frame's output and a guard word after it.
  static std::vector<uint8_t> frame;
  const size_t frame_bytes = size_t(info.samples_per_frame) * size_t(info.bits / 8);
  frame.assign(frame_bytes + 4, 0xA5);
  size_t pos = offset;
  while (pos < size) {
    size_t skip = 0;
    if (!mpa_find_header(data + pos, size - pos, &h, &bitrate, &skip)) break;
    pos += skip;
    const MpaFrameResult r = mpa_decode_frame(&d, data + pos, size - pos, frame.data());
    if (r.consumed <= 0) break;
    if (r.produced < 0 || size_t(r.produced) > frame_bytes) std::abort();
    if (frame[frame_bytes] != 0xA5) std::abort();  // written past the frame
    pos += size_t(r.consumed);
  }
}

}  // namespace vr_fuzz
