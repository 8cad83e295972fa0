// Picture decoders: one interface over an input stream of the core library
// (open, ask the size and format, read any rectangle into any rectangle of
// an image, close), and the one-call loaders built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
  // The same from a file or an archive member of at most the picture file
  // limit (base/picture_file_limit.h); a missing file, one past the limit
  // or not a regular file, or a short read throws the stream's io::Failure.
  void load(const char* path, Image& dst);

  // Decodes now what the decoder decodes at its first read (load does so
  // before it sizes its destination): a file whose data runs short fails
  // here, before a reader allocates for the size its header claims.
  void decode() { prepare_load(); }
  // The caller reads no picture row above y again: a decoder holding the
  // picture in memory frees what only those rows used, so that the picture
  // shrinks while the caller's copy of it grows.
  virtual void release_rows_above(uint32_t /*y*/) {}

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

// Decoded rows kept in bands of whole rows, each band a block of its own.
// The store grows as rows arrive and never moves what it holds: memory
// follows the rows that decoded, and no block is copied to grow. A band
// holds as many rows as all bands before it (the first up to 4 MB of rows,
// none more than 64 MB, each at least one row), so a picture of up to
// 4 MB lies in one block that an ImageRow can adopt.
class RowBands {
 public:
  // Forgets every row: rows of row_bytes bytes from now on, height at most.
  void reset(size_t row_bytes, uint32_t height);
  // Row y for writing; rows are made in order, and the band of a row is
  // allocated when its first row is made. Null for rows of no bytes.
  uint8_t* make(uint32_t y);
  // Row y, made and not released; throws when it is not held.
  uint8_t* row(uint32_t y) const;
  // The first row and one past the last row of the band holding row y.
  uint32_t band_first(uint32_t y) const { return band_of(y).first; }
  uint32_t band_end(uint32_t y) const { return band_of(y).first + band_of(y).rows; }
  // Frees every band whose rows all lie in [first, last).
  void release(uint32_t first, uint32_t last);
  // The one block holding all `height` rows, handed over (allocated with
  // new[]); null, and nothing changes, when the rows are not all in one.
  uint8_t* take_whole();
  size_t row_bytes() const { return row_bytes_; }
  uint32_t made() const { return made_; }

 private:
  struct Band {
    uint32_t first = 0;
    uint32_t rows = 0;
    std::unique_ptr<uint8_t[]> bits;
  };
  const Band& band_of(uint32_t y) const;

  std::vector<Band> bands_;
  size_t row_bytes_ = 0;
  uint32_t height_ = 0;
  uint32_t made_ = 0;  // rows made
};

// Puts src_rect of a picture held in bands into dst_rect of dst as
// put_pixels does: picture row y is stored row y, or height - 1 - y when
// the rows are stored bottom-up. Of equal sizes the rectangle goes over
// band by band; otherwise it is first gathered into a temporary image of
// its own, which is resampled.
void put_rows(const RowBands& bands, uint32_t height, bool bottom_up, uint32_t pixel_bytes, const PelFmt& fmt,
              const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter);

// Frees the bands holding only picture rows above y (see put_rows).
void release_rows(RowBands& bands, uint32_t height, bool bottom_up, uint32_t y);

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
