// The JPEG decoder over libjpeg (API 62), fed from an input stream of the
// core library through a data source of its own. Pictures decode to
// Rgb888 (blue first) with the fast integer transform and no dithering.
// Every library error and warning ends in a thrown vorel::Exception with the
// library's text ("Empty input file", "Premature end of JPEG file", ...);
// stream failures throw by the stream's exception mask.
//
// The picture is decompressed once, at the first read, and later reads take
// it from memory: the stream is never moved back, so forward-only archive
// members and pictures in the middle of a stream read as well as files.
//
// A file of more than kJpegMaxScans scans is refused as its scans arrive:
// each scan of a progressive picture is a pass over all of the picture's
// coefficients, whatever few bytes it holds. A file that runs on past its
// picture where a marker belongs (the zeros of a hole, a long run of 0xFF)
// is refused within a few of the source's buffers, not read to its end;
// bytes after the picture's end marker are not looked at.
#pragma once

#include <cstdint>
#include <memory>

#include "img/decoder.h"

// The text of the refusal of a file of more than kJpegMaxScans scans.
#define VR_JPEG_SCAN_LIMIT_TEXT "JPEG picture has too many scans (the limit is 100)"

namespace vorel::g {

// The most scans a JPEG file may hold. libjpeg's own progressive files
// have 6 to 14, and cjpeg and jpegtran take no scan script of more than
// 100 scans.
inline constexpr int kJpegMaxScans = 100;

class JpgDecoder : public ImageDecoderI {
 public:
  JpgDecoder();
  // Destroys the decompressor when it is still alive.
  ~JpgDecoder() override;

  void get_info(ImageInfo& info) override;

  io::IStream* stream = nullptr;
  uint32_t width = 0;       // output width
  uint32_t height = 0;      // output height
  PelFmt fmt;               // Rgb888 once opened
  uint32_t row_bytes = 0;   // width * components
  uint32_t components = 0;  // 3
  uint8_t header_read = 0;  // 1 while the decompressor stands after the header

  struct State;  // the decompressor, its error manager and the data source

 protected:
  void do_open(io::IStream& stream) override;
  void do_close() override;
  // The result is libjpeg's jpeg_finish_decompress for the read that
  // decoded the picture, true for reads served from memory.
  bool do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) override;
  // Decodes the picture, which load then hands to an ImageRow whole when
  // it lies in one block (or copies into any other image).
  void prepare_load() override;
  bool take_picture(Image& dst) override;

 public:
  void release_rows_above(uint32_t y) override;

 private:
  void decode_all();

  std::unique_ptr<State> state_;
  // The decoded rows, top row first, in bands that grow as rows arrive.
  detail::RowBands rows_;
  bool decoded_ = false;
  bool finished_ = false;
};

}  // namespace vorel::g
