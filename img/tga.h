// The TGA decoder: Truevision TGA pictures of image types 1 (colour-mapped),
// 2 (true-colour), 3 (greyscale), 9 and 10 (their run-length forms) at 8,
// 15, 16, 24 and 32 bits per pixel. The whole picture is decoded when the
// decoder is opened, into bands of rows that grow with the data (their
// order as the file stores them); reads serve any rectangle of that copy.
//
//   8 bits        Index8 with the file's colour map (or 256 greys)
//   15, 16 bits   Rgb888, each 5-bit channel widened with zero low bits
//   24 bits       Rgb888
//   32 bits       Rgba8888
#pragma once

#include <cstdint>

#include "img/decoder.h"

namespace vorel::g {

class TgaDecoder : public ImageDecoderI {
 public:
  TgaDecoder() = default;
  ~TgaDecoder() override = default;

  void get_info(ImageInfo& info) override;

  uint32_t width = 0;
  uint32_t height = 0;
  PelFmt fmt;                   // of the decoded pixels
  uint32_t row_bytes = 0;       // bytes of one decoded row
  uint32_t pixel_bytes = 0;     // bytes of one decoded pixel

  void release_rows_above(uint32_t y) override;

 protected:
  void do_open(io::IStream& stream) override;
  void do_close() override;
  bool do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) override;

 private:
  // The rows as the file stores them, left to right: bottom row first
  // unless the picture is stored top-down.
  detail::RowBands rows_;
  bool bottom_up_ = false;
};

}  // namespace vorel::g
