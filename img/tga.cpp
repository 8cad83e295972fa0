#include "img/tga.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/le.h"
#include "base/picture_limit.h"
#include "vorel/stream.h"

namespace vorel::g {

namespace {

constexpr const char* kFile = "TgaDecoder";
constexpr const char* kOpen = "vorel::g::TgaDecoder::do_open";

// The 18-byte file header.
struct Header {
  uint8_t id_length;
  uint8_t cmap_type;
  uint8_t type;
  uint16_t cmap_first;
  uint16_t cmap_length;
  uint8_t cmap_entry_bits;
  uint16_t width;
  uint16_t height;
  uint8_t depth;
  uint8_t descriptor;

  static constexpr uint8_t kRightToLeft = 0x10;
  static constexpr uint8_t kTopDown = 0x20;

  bool run_length() const { return type == 9 || type == 10; }
  bool has_cmap() const { return cmap_type != 0 && cmap_length != 0; }
};

[[noreturn]] void truncated() { detail::decoder_failure("Unexpected end of TGA file", kFile, __LINE__, kOpen); }

// Reads exactly count bytes. A stream that is not good reads nothing; a
// failure throws by the stream's mask, and when the mask lets it pass the
// decoder stops here rather than decode bytes that are not there.
void read_bytes(io::IStream& s, uint8_t* data, uint32_t count) {
  if (count == 0) return;
  if (!s.good() || !s.rdbuf()) {
    s.set_state(io::Stream::failbit);
    truncated();
  }
  if (s.read(data, count) != count) truncated();
}

uint8_t read_byte(io::IStream& s) {
  uint8_t b = 0;
  read_bytes(s, &b, 1);
  return b;
}

void skip_bytes(io::IStream& s, uint32_t count) {
  uint8_t scrap[256];
  while (count > 0) {
    const uint32_t n = std::min<uint32_t>(count, sizeof scrap);
    read_bytes(s, scrap, n);
    count -= n;
  }
}

// A colour-map entry of `bytes` bytes as b, g, r, 255.
void entry_quad(const uint8_t* e, uint32_t bytes, uint8_t* quad) {
  if (bytes >= 3) {
    quad[0] = e[0], quad[1] = e[1], quad[2] = e[2];
  } else if (bytes == 2) {
    const uint32_t v = le::u16(e);
    quad[0] = uint8_t((v & 0x1F) << 3), quad[1] = uint8_t(((v >> 5) & 0x1F) << 3),
    quad[2] = uint8_t(((v >> 10) & 0x1F) << 3);
  } else {
    quad[0] = quad[1] = quad[2] = e[0];
  }
  quad[3] = 255;
}

// Reads the colour map into a palette for an 8-bit picture (entries are
// numbered from the map's first index), or skips it for other depths.
void read_cmap(io::IStream& s, const Header& h, PelFmt& fmt) {
  std::vector<uint8_t> quads;
  if (!h.has_cmap()) {
    if (h.depth != 8) return;
    quads.resize(256 * 4);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t grey = static_cast<uint8_t>(i);
      entry_quad(&grey, 1, &quads[i * 4]);
    }
  } else {
    // An entry size of 0 stands for the 3 bytes older writers always used.
    const uint32_t bytes = h.cmap_entry_bits ? (h.cmap_entry_bits + 7u) / 8u : 3u;
    if (h.depth != 8) {
      skip_bytes(s, bytes * h.cmap_length);
      return;
    }
    const uint32_t count = std::min<uint32_t>(256, uint32_t{h.cmap_first} + h.cmap_length);
    quads.assign(size_t{count} * 4, 0);
    for (uint32_t i = 0; i < count; ++i) quads[i * 4 + 3] = 255;
    std::vector<uint8_t> entry(bytes);
    for (uint32_t k = 0; k < h.cmap_length; ++k) {
      read_bytes(s, entry.data(), bytes);
      const uint32_t index = uint32_t{h.cmap_first} + k;
      if (index < count) entry_quad(entry.data(), bytes, &quads[size_t{index} * 4]);
    }
  }
  Palette palette;
  palette.set_entries(quads.data(), static_cast<uint32_t>(quads.size() / 4));
  fmt = PelFmt(PelFmt::Index8, &palette);
}

// Stores the file's pixels, in the file's order, into the bands: 5-5-5
// pixels widened to 3 bytes b, g, r (each 5-bit channel with zero low
// bits), each row of a right-to-left picture reversed once it is whole.
// A row's band is claimed when the row's first pixel arrives, so a header
// claiming a huge picture in a short file fails before it allocates.
class Sink {
 public:
  Sink(detail::RowBands& rows, uint32_t width, uint32_t height, uint32_t stored_bytes, uint32_t pixel_bytes,
       bool right_to_left)
      : rows_(rows),
        width_(width),
        height_(height),
        stored_(stored_bytes),
        pixel_(pixel_bytes),
        right_to_left_(right_to_left),
        staging_(stored_bytes == pixel_bytes ? 0 : size_t{width} * stored_bytes) {}

  // Pixels still to come.
  uint64_t room() const { return uint64_t{height_ - y_} * width_ - x_; }

  // count copies of one stored pixel.
  void run(const uint8_t* stored, uint32_t count) {
    uint8_t value[4];
    widen(stored, value, 1);
    while (count > 0) {
      const uint32_t n = std::min(count, width_ - x_);
      uint8_t* at = here();
      if (pixel_ == 1) {
        std::memset(at, value[0], n);
      } else {
        for (uint32_t i = 0; i < n; ++i) std::memcpy(at + size_t{i} * pixel_, value, pixel_);
      }
      advance(n);
      count -= n;
    }
  }

  // count stored pixels read from the stream.
  void raw(io::IStream& s, uint32_t count) {
    while (count > 0) {
      const uint32_t n = std::min(count, width_ - x_);
      if (staging_.empty()) {
        read_bytes(s, here(), n * pixel_);
      } else {
        read_bytes(s, staging_.data(), n * stored_);
        widen(staging_.data(), here(), n);
      }
      advance(n);
      count -= n;
    }
  }

 private:
  void widen(const uint8_t* in, uint8_t* out, uint32_t n) const {
    if (stored_ == pixel_) {
      std::memcpy(out, in, size_t{n} * pixel_);
      return;
    }
    for (uint32_t i = 0; i < n; ++i, in += 2, out += 3) {
      const uint32_t v = le::u16(in);
      out[0] = uint8_t((v & 0x1F) << 3);
      out[1] = uint8_t(((v >> 5) & 0x1F) << 3);
      out[2] = uint8_t(((v >> 10) & 0x1F) << 3);
    }
  }

  uint8_t* here() {
    if (!line_) line_ = rows_.make(y_);
    return line_ + size_t{x_} * pixel_;
  }

  void advance(uint32_t n) {
    x_ += n;
    if (x_ < width_) return;
    if (right_to_left_) {
      for (size_t l = 0, r = width_ - 1u; l < r; ++l, --r)
        std::swap_ranges(line_ + l * pixel_, line_ + (l + 1) * pixel_, line_ + r * pixel_);
    }
    ++y_;
    x_ = 0;
    line_ = nullptr;
  }

  detail::RowBands& rows_;
  const uint32_t width_, height_, stored_, pixel_;
  const bool right_to_left_;
  std::vector<uint8_t> staging_;  // one row of stored 5-5-5 pixels
  uint32_t y_ = 0, x_ = 0;        // the next pixel's row (as stored) and column
  uint8_t* line_ = nullptr;       // row y_ once claimed
};

// Decodes run-length packets until the picture is full. Packets run on
// across row ends; one that passes the picture's end is cut there.
void read_packets(io::IStream& s, Sink& sink, uint32_t stored_bytes) {
  uint8_t value[4];
  while (sink.room() > 0) {
    const uint8_t b = read_byte(s);
    const uint32_t count = (b & 0x7Fu) + 1;
    const auto stored = static_cast<uint32_t>(std::min<uint64_t>(count, sink.room()));
    if (b & 0x80) {
      read_bytes(s, value, stored_bytes);
      sink.run(value, stored);
    } else {
      sink.raw(s, stored);
      skip_bytes(s, (count - stored) * stored_bytes);
    }
  }
}

}  // namespace

void TgaDecoder::get_info(ImageInfo& info) {
  info.width = width;
  info.height = height;
  info.fmt = fmt;
}

void TgaDecoder::do_open(io::IStream& stream) {
  do_close();

  uint8_t raw[18] = {};
  read_bytes(stream, raw, sizeof raw);
  Header h;
  h.id_length = raw[0];
  h.cmap_type = raw[1];
  h.type = raw[2];
  h.cmap_first = le::u16(raw + 3);
  h.cmap_length = le::u16(raw + 5);
  h.cmap_entry_bits = raw[7];
  h.width = le::u16(raw + 12);
  h.height = le::u16(raw + 14);
  h.depth = raw[16];
  h.descriptor = raw[17];

  if (h.type != 1 && h.type != 2 && h.type != 3 && h.type != 9 && h.type != 10)
    detail::decoder_failure("Unknown TGA Image Type", kFile, 41, kOpen);
  if (h.depth != 8 && h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
    detail::decoder_failure("Unsupported TGA pixel depth", kFile, __LINE__, kOpen);
  // Refused before the colour map or any pixel is read or allocated.
  if (!bl_picture_size_ok(h.width, h.height))
    detail::decoder_failure("TGA " BL_PICTURE_LIMIT_TEXT, kFile, __LINE__, kOpen);

  skip_bytes(stream, h.id_length);
  PelFmt f;
  read_cmap(stream, h, f);
  if (h.depth != 8) f = PelFmt(h.depth == 32 ? PelFmt::Rgba8888 : PelFmt::Rgb888);

  const uint32_t stored_bytes = (h.depth + 7u) / 8u;
  const uint32_t pb = stored_bytes == 2 ? 3 : stored_bytes;
  const size_t row = size_t{h.width} * pb;
  rows_.reset(row, h.height);
  try {
    Sink sink(rows_, h.width, h.height, stored_bytes, pb, (h.descriptor & Header::kRightToLeft) != 0);
    if (h.run_length())
      read_packets(stream, sink, stored_bytes);
    else
      sink.raw(stream, static_cast<uint32_t>(sink.room()));  // within the picture limit
  } catch (...) {
    rows_.reset(0, 0);
    throw;
  }

  // Rows stay as the file stores them; reads take them top row first.
  bottom_up_ = !(h.descriptor & Header::kTopDown);
  fmt = f;
  width = h.width;
  height = h.height;
  pixel_bytes = pb;
  row_bytes = static_cast<uint32_t>(row);
}

void TgaDecoder::do_close() {
  rows_.reset(0, 0);
  width = height = row_bytes = pixel_bytes = 0;
}

void TgaDecoder::release_rows_above(uint32_t y) { detail::release_rows(rows_, height, bottom_up_, y); }

bool TgaDecoder::do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) {
  detail::put_rows(rows_, height, bottom_up_, pixel_bytes, fmt, src_rect, dst, dst_rect, filter);
  return true;
}

}  // namespace vorel::g
