/*
 * Decodes a picture into an Image, whole or by rectangle. ImageDecoderI wraps the decoder's do_
 * hooks: read checks rectangles before do_read, and load either takes the decoder's finished
 * buffer or creates dst and fills it strip by strip, releasing rows as it goes. RowBands keeps
 * decoded rows in bands that grow with the rows already held. make allocates, row finds, release
 * frees and take_whole hands over a single band. put_rows and put_pixels copy those rows into an
 * Image, resampling when sizes differ, and decoder_failure reports and throws on any broken rule.
 */
#include "img/decoder.h"

#include <algorithm>
#include <cstring>

#include "base/picture_file_limit.h"
#include "img/resample.h"
#include "platform/kernel/process.h"
#include "vorel/assert.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vorel::g {

namespace {

// Band sizes clamp the bytes already held between these two ends. With 4000-byte rows, the first
// two bands hold 1048 rows each, then bands double (2096 rows) until 64 MiB is reached.
constexpr size_t kFirstBandBytes = size_t{4} << 20;
constexpr size_t kMaxBandBytes = size_t{64} << 20;
// Rows load puts into its destination at a time, and then releases.
constexpr size_t kStripBytes = size_t{1} << 20;

}  // namespace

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
  // An empty rectangle returns true before the bounds check, so an empty one outside the picture
  // is accepted.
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
  // When take_picture declines, dst is created at the picture's size and format and filled through
  // read.
  if (!take_picture(dst)) {
    ImageInfo info;
    get_info(info);
    dst.create(info.width, info.height, info.fmt);
    // A strip at a time, each released by the decoder once it is put: the
    // decoded picture shrinks while dst fills.
    const size_t row = std::max<size_t>(1, size_t{info.width} * bytes_per_pixel(info.fmt.id));
    const uint64_t strip = std::max<size_t>(1, kStripBytes / row);
    for (uint32_t y = 0; y < info.height;) {
      // The sum is taken in 64 bits so y + strip cannot wrap near the 32-bit limit.
      const auto end = static_cast<uint32_t>(std::min<uint64_t>(info.height, y + strip));
      const Rect part{0, static_cast<int32_t>(y), static_cast<int32_t>(info.width), static_cast<int32_t>(end)};
      read(&part, dst, &part, area);
      release_rows_above(end);
      y = end;
    }
  }
  close();
}

void ImageDecoderI::load(const char* path, Image& dst) {
  io::IArcStream stream;
  stream.set_options(stream.options() | io::Stream::opt_no_header);
  stream.open(path, 8, io::Stream::badbit | io::Stream::failbit, BL_PICTURE_FILE_MAX_BYTES);
  load(stream, dst);
}

namespace detail {

// Drops every band, so pointers earlier returned by make or row no longer point into owned memory.
void RowBands::reset(size_t row_bytes, uint32_t height) {
  bands_.clear();
  row_bytes_ = row_bytes;
  height_ = height;
  made_ = 0;
}

// Bands are only appended, so rows are made top to bottom. A y past the last band adds bands until
// it is covered. made_ ends one past the highest row made.
uint8_t* RowBands::make(uint32_t y) {
  if (y >= height_)
    decoder_failure("Picture row outside the picture", "ImageDecoderI", __LINE__, "vorel::g::detail::RowBands::make");
  made_ = std::max(made_, y + 1);
  if (row_bytes_ == 0) return nullptr;
  while (bands_.empty() || y >= bands_.back().first + bands_.back().rows) {
    const uint32_t first = bands_.empty() ? 0 : bands_.back().first + bands_.back().rows;
    const size_t bytes = std::clamp(size_t{first} * row_bytes_, kFirstBandBytes, kMaxBandBytes);
    // At least one row per band, even when a row exceeds the cap, and never past the picture's
    // last row.
    const auto rows =
        static_cast<uint32_t>(std::min<size_t>(height_ - first, std::max<size_t>(1, bytes / row_bytes_)));
    Band band;
    band.first = first;
    band.rows = rows;
    band.bits.reset(new uint8_t[size_t{rows} * row_bytes_]);
    bands_.push_back(std::move(band));
  }
  const Band& b = bands_.back();
  return b.bits.get() + size_t{y - b.first} * row_bytes_;
}

const RowBands::Band& RowBands::band_of(uint32_t y) const {
  auto after = std::upper_bound(bands_.begin(), bands_.end(), y,
                                [](uint32_t row, const Band& b) { return row < b.first; });
  // upper_bound finds the first band starting after y, so the band before it is the only one that
  // can hold y.
  if (after == bands_.begin() || y >= made_ || y >= std::prev(after)->first + std::prev(after)->rows)
    decoder_failure("Picture row not decoded", "ImageDecoderI", __LINE__, "vorel::g::detail::RowBands::band_of");
  return *std::prev(after);
}

uint8_t* RowBands::row(uint32_t y) const {
  const Band& b = band_of(y);
  if (!b.bits)
    decoder_failure("Picture row already released", "ImageDecoderI", __LINE__, "vorel::g::detail::RowBands::row");
  return b.bits.get() + size_t{y - b.first} * row_bytes_;
}

void RowBands::release(uint32_t first, uint32_t last) {
  for (Band& b : bands_)
    if (b.first >= first && uint64_t{b.first} + b.rows <= last) b.bits.reset();
}

uint8_t* RowBands::take_whole() {
  // Hands over the buffer only when one band holds every row, all made and none released. The
  // caller then owns the new[] array.
  if (bands_.size() != 1 || made_ != height_ || bands_[0].rows != height_ || !bands_[0].bits) return nullptr;
  uint8_t* whole = bands_[0].bits.release();
  bands_.clear();
  made_ = 0;
  return whole;
}

void put_rows(const RowBands& bands, uint32_t height, bool bottom_up, uint32_t pixel_bytes, const PelFmt& fmt,
              const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) {
  const auto width = static_cast<uint32_t>(src_rect.width());
  const auto rows = static_cast<uint32_t>(src_rect.height());
  const auto y0 = static_cast<uint32_t>(src_rect.y0);
  const size_t left = size_t(src_rect.x0) * pixel_bytes;
  auto stored = [&](uint32_t y) { return bottom_up ? height - 1 - y : y; };
  // Same size: rows are passed band by band without copying. A bottom-up picture uses a negative
  // pitch so rows are walked upward in memory.
  if (dst_rect.width() == width && dst_rect.height() == rows) {
    const int32_t step = static_cast<int32_t>(bands.row_bytes()) * (bottom_up ? -1 : 1);
    for (uint32_t k = 0; k < rows;) {
      // The picture rows from here on that lie in the same band.
      const uint32_t s = stored(y0 + k);
      // Bottom-up, stored row 1500 in a band starting at 1048 gives 453 rows going down to 1048.
      // Top-down with band_end 2096 it gives 596.
      const uint32_t in_band = bottom_up ? s - bands.band_first(s) + 1 : bands.band_end(s) - s;
      const uint32_t n = std::min(in_band, rows - k);
      const Rect to{dst_rect.x0, dst_rect.y0 + static_cast<int32_t>(k), dst_rect.x1,
                    dst_rect.y0 + static_cast<int32_t>(k + n)};
      put_pixels(bands.row(s) + left, step, width, n, fmt, dst, to, filter);
      k += n;
    }
    return;
  }
  // A resize needs all rows at one pitch, so they are first gathered into one buffer.
  ImageRow gathered;
  gathered.create(width, rows, fmt);
  for (uint32_t k = 0; k < rows; ++k)
    std::memcpy(gathered.bits + ptrdiff_t{gathered.pitch} * k, bands.row(stored(y0 + k)) + left,
                size_t{width} * pixel_bytes);
  put_pixels(gathered.bits, gathered.pitch, width, rows, fmt, dst, dst_rect, filter);
}

void release_rows(RowBands& bands, uint32_t height, bool bottom_up, uint32_t y) {
  y = std::min(y, height);
  // Bottom-up, picture rows 0 to y-1 are stored rows height-y to height-1. For height 100 and y
  // 30, that is release(70, 100).
  if (bottom_up)
    bands.release(height - y, height);
  else
    bands.release(0, y);
}

void put_pixels(uint8_t* top, int32_t pitch, uint32_t width, uint32_t height, const PelFmt& fmt, Image& dst,
                const Rect& dst_rect, uint32_t filter) {
  const bool same_size = dst_rect.width() == width && dst_rect.height() == height;
  // A plain memcpy needs the same size, the same format and a lock covering all of dst_rect.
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
  // Every other case resamples if the size differs, and assign then converts and clips.
  ImageRow view(width, height, fmt, top, pitch);  // borrows the rows
  if (!same_size)
    view.resample(static_cast<uint32_t>(dst_rect.width()), static_cast<uint32_t>(dst_rect.height()), filter);
  dst.assign(dst_rect.x0, dst_rect.y0, &view, nullptr);
}

void decoder_failure(const char* text, const char* file, int32_t line, const char* function) {
  const Exception failure(text);
  // The failure goes to the assertion handler first and may break into a debugger, then the
  // exception is thrown in every case.
  if (assertion_failed(SourceLocation{file, line, function}, failure)) DebugBreak();
  throw Exception(text);
}

}  // namespace detail

}  // namespace vorel::g
