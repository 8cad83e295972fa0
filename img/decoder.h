// Picture decoders: one interface over an input stream of the core library
// (open, ask the size and format, read any rectangle into any rectangle of
// an image, close), and the one-call loaders built on it.
#pragma once

#include <cstdint>

#include "img/image.h"
#include "img/pel_fmt.h"

namespace vorel::io {
class IStream;
}

namespace vorel::g {

struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  PelFmt fmt;  // a palette in it is owned
};

class ImageDecoderI {
 public:
  ImageDecoderI() = default;
  ImageDecoderI(const ImageDecoderI&) = delete;
  ImageDecoderI& operator=(const ImageDecoderI&) = delete;
  virtual ~ImageDecoderI() = default;

  // Reads the picture's header (and what else the decoder needs) from the
  // stream; throws on a stream failure (by the stream's mask) or bad data.
  void open(io::IStream& stream);
  void close();

  // The opened picture's size and format.
  virtual void get_info(ImageInfo& info) = 0;

  // Decodes src_rect of the picture (null: all of it) into dst_rect of dst
  // (null: all of dst), converting the format and, when the rectangles
  // differ in size, resampling with filter (ResampleFilter). A source
  // rectangle outside the picture throws; an empty one reads nothing.
  bool read(const Rect* src_rect, Image& dst, const Rect* dst_rect, uint32_t filter);
  // The whole picture into the whole of dst.
  bool read(Image& dst, uint32_t filter) { return read(nullptr, dst, nullptr, filter); }

  // Makes dst the picture at the stream's position, in the picture's own
  // size and format, and closes the decoder.
  void load(io::IStream& stream, Image& dst);
  // The same from a file or an archive member; a missing file or a short
  // read throws the stream's io::Failure.
  void load(const char* path, Image& dst);

  uint8_t is_open = 0;

 protected:
  virtual void do_open(io::IStream& stream) = 0;
  virtual void do_close() = 0;
  // src_rect lies inside the picture and neither rectangle is empty.
  virtual bool do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) = 0;
  // Run by load between open and sizing the destination. A decoder that
  // decodes at its first read decodes here, so that a file whose data runs
  // short fails before the size its header claims is allocated.
  virtual void prepare_load() {}
  // Run by load after prepare_load: a decoder that holds the whole picture
  // in memory may hand that block to dst instead of copying it (true when
  // it did; dst is then as create and read would have left it).
  virtual bool take_picture(Image& /*dst*/) { return false; }
};

namespace detail {

// Puts a block of decoded rows (top row at `top`, `pitch` bytes from one
// row to the next) of format fmt into dst_rect of dst: straight into a lock
// when sizes and format ids agree, otherwise through a temporary image that
// is resampled with filter when the sizes differ and then assigned.
void put_pixels(uint8_t* top, int32_t pitch, uint32_t width, uint32_t height, const PelFmt& fmt, Image& dst,
                const Rect& dst_rect, uint32_t filter);

// Reports a decoder failure to the assertion hook, breaks into the debugger
// when it asks to, and throws Exception(text).
[[noreturn]] void decoder_failure(const char* text, const char* file, int32_t line, const char* function);

}  // namespace detail

}  // namespace vorel::g
