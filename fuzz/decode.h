// What the TGA and JPEG targets share: a picture opened from a stream over
// the bytes, its size and format asked, a part of it read (converted and
// resampled) into a small image, and the picture loaded whole as the
// engine's loaders do.
#pragma once

#include <sstream>
#include <string>

#include "img/decoder.h"
#include "img/image.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vr_fuzz {

uint32_t touch_image(vorel::g::Image& img);

// The largest picture the targets decode: 2048 x 2048.
constexpr uint64_t kDecodedPixels = uint64_t{1} << 22;

template <class Decoder>
void decode_picture(const uint8_t* data, size_t size, uint32_t how) {
  using namespace vorel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static g::ImageRow small;
  if (!small.width) small.create(5, 4, g::PelFmt(g::PelFmt::Rgba8888));
  {
    std::stringbuf buf(bytes);
    io::IStream s(&buf);
    s.exceptions(io::Stream::badbit | io::Stream::failbit);
    Decoder dec;
    try {
      dec.open(s);
      g::ImageInfo info;
      dec.get_info(info);
      // A file of a few hundred bytes may rightly describe tens of millions
      // of pixels (an arithmetic-coded scan may end early and leave the rest
      // to decode as zeros): decoding that under the sanitizers and the
      // coverage counters outlasts an input's time, so such pictures are
      // only opened here. The readers' tests decode pictures at the size
      // limit and refuse those past it.
      if (uint64_t{info.width} * info.height > kDecodedPixels) return;
      // A part of the picture, or all of it, into a small image: converted,
      // and resampled by the filter the bytes choose.
      const int32_t x0 = info.width > 1 && (how & 1) ? 1 : 0;
      const g::Rect part{x0, 0, int32_t(info.width), int32_t(info.height)};
      dec.read(&part, small, nullptr, (how >> 1) % 5);
      touch_image(small);
      dec.close();
    } catch (const Exception&) {
      return;
    }
  }
  std::stringbuf buf(bytes);
  io::IStream s(&buf);
  s.exceptions(io::Stream::badbit | io::Stream::failbit);
  g::ImageRow img;
  try {
    Decoder().load(s, img);
  } catch (const Exception&) {
    return;
  }
  touch_image(img);
}

}  // namespace vr_fuzz
