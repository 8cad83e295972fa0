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
