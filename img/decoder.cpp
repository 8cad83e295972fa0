#include "img/decoder.h"

#include <cstring>

#include "img/resample.h"
#include "platform/process.h"
#include "vorel/assert.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vorel::g {

void ImageDecoderI::open(io::IStream& stream) {
  do_open(stream);
  is_open = 1;
}

void ImageDecoderI::close() {
  do_close();
  is_open = 0;
}

bool ImageDecoderI::read(const Rect* src_rect, Image& dst, const Rect* dst_rect, uint32_t filter) {
  ImageInfo info;
  get_info(info);
  const Rect picture{0, 0, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height)};
  const Rect src = src_rect ? *src_rect : picture;
  const Rect to = dst_rect ? *dst_rect : dst.bounds();
  if (src.empty() || to.empty()) return true;
  // The decoders address the picture's rows directly: a rectangle reaching
  // outside it would read outside their buffers.
  if (src.x0 < 0 || src.y0 < 0 || src.x1 > picture.x1 || src.y1 > picture.y1)
    detail::decoder_failure("Source rectangle outside the picture", "ImageDecoderI", __LINE__,
                            "vorel::g::ImageDecoderI::read");
  return do_read(src, dst, to, filter);
}

void ImageDecoderI::load(io::IStream& stream, Image& dst) {
  open(stream);
  prepare_load();
  if (!take_picture(dst)) {
    ImageInfo info;
    get_info(info);
    dst.create(info.width, info.height, info.fmt);
    read(dst, area);
  }
  close();
}

void ImageDecoderI::load(const char* path, Image& dst) {
  io::IArcStream stream;
  stream.set_options(stream.options() | io::Stream::opt_no_header);
  stream.open(path, 8, io::Stream::badbit | io::Stream::failbit);
  load(stream, dst);
}

namespace detail {

void put_pixels(uint8_t* top, int32_t pitch, uint32_t width, uint32_t height, const PelFmt& fmt, Image& dst,
                const Rect& dst_rect, uint32_t filter) {
  const bool same_size = dst_rect.width() == width && dst_rect.height() == height;
  if (same_size && dst.fmt.id == fmt.id) {
    Image::Lock lk(dst, &dst_rect, Image::kLockWriteAll);
    // Only a rectangle wholly inside dst takes whole rows; the rest is
    // clipped by the assign below.
    if (lk.bits && lk.rect == dst_rect) {
      const size_t row = size_t{width} * fmt.bytes();
      for (uint32_t y = 0; y < height; ++y)
        std::memcpy(lk.bits + ptrdiff_t{lk.pitch} * y, top + ptrdiff_t{pitch} * y, row);
      return;
    }
  }
  ImageRow view(width, height, fmt, top, pitch);  // borrows the rows
  if (!same_size)
    view.resample(static_cast<uint32_t>(dst_rect.width()), static_cast<uint32_t>(dst_rect.height()), filter);
  dst.assign(dst_rect.x0, dst_rect.y0, &view, nullptr);
}

void decoder_failure(const char* text, const char* file, int32_t line, const char* function) {
  const Exception failure(text);
  if (assertion_failed(SourceLocation{file, line, function}, failure)) DebugBreak();
  throw Exception(text);
}

}  // namespace detail

}  // namespace vorel::g
