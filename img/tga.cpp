#include "img/tga.h"

#include <algorithm>
#include <cstring>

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

// Reads total bytes of uncompressed pixels. The block grows with the data
// that actually arrives, so a header claiming a huge picture in a short
// file fails before it allocates.
void read_plain(io::IStream& s, std::vector<uint8_t>& out, uint64_t total) {
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  out.clear();
  for (uint64_t done = 0; done < total;) {
    const uint64_t n = std::min(kChunk, total - done);
    out.resize(done + n);
    read_bytes(s, out.data() + done, static_cast<uint32_t>(n));
    done += n;
  }
}

// Decodes run-length packets until total bytes are stored. Packets run on
// across row ends; one that passes the picture's end is cut there.
void read_packets(io::IStream& s, std::vector<uint8_t>& out, uint64_t total, uint32_t pixel_bytes) {
  out.clear();
  out.reserve(static_cast<size_t>(std::min<uint64_t>(total, uint64_t{1} << 22)));
  uint8_t value[4];
  while (out.size() < total) {
    const uint8_t b = read_byte(s);
    const uint32_t count = (b & 0x7Fu) + 1;
    const uint64_t room = (total - out.size()) / pixel_bytes;
    const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(count, room));
    if (b & 0x80) {
      read_bytes(s, value, pixel_bytes);
      for (uint32_t i = 0; i < stored; ++i) out.insert(out.end(), value, value + pixel_bytes);
    } else {
      const size_t at = out.size();
      out.resize(at + size_t{stored} * pixel_bytes);
      read_bytes(s, out.data() + at, stored * pixel_bytes);
      skip_bytes(s, (count - stored) * pixel_bytes);
    }
  }
}

// 5-5-5 pixels (blue in the low bits, bit 15 unused) to 3 bytes b, g, r.
std::vector<uint8_t> widen_555(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() / 2 * 3);
  for (size_t i = 0, o = 0; i + 1 < in.size(); i += 2, o += 3) {
    const uint32_t v = le::u16(&in[i]);
    out[o] = uint8_t((v & 0x1F) << 3);
    out[o + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
    out[o + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
  }
  return out;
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
  const uint64_t total = uint64_t{h.width} * h.height * stored_bytes;  // within the picture limit
  std::vector<uint8_t> data;
  if (h.run_length())
    read_packets(stream, data, total, stored_bytes);
  else
    read_plain(stream, data, total);
  if (stored_bytes == 2) data = widen_555(data);

  const uint32_t pb = stored_bytes == 2 ? 3 : stored_bytes;
  const size_t row = size_t{h.width} * pb;
  // Rows are kept top row first, pixels left to right, whatever the origin.
  // A picture without columns has no rows to move (and no block either).
  if (!(h.descriptor & Header::kTopDown) && h.height > 1 && row != 0) {
    std::vector<uint8_t> line(row);
    for (size_t top = 0, bottom = h.height - 1u; top < bottom; ++top, --bottom) {
      uint8_t* a = data.data() + top * row;
      uint8_t* b = data.data() + bottom * row;
      std::memcpy(line.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, line.data(), row);
    }
  }
  if (h.descriptor & Header::kRightToLeft) {
    for (size_t y = 0; y < h.height; ++y)
      for (size_t l = 0, r = h.width ? h.width - 1u : 0; l < r; ++l, --r)
        std::swap_ranges(data.data() + y * row + l * pb, data.data() + y * row + (l + 1) * pb,
                         data.data() + y * row + r * pb);
  }

  pixels = std::move(data);
  fmt = f;
  width = h.width;
  height = h.height;
  pixel_bytes = pb;
  row_bytes = static_cast<uint32_t>(row);
}

void TgaDecoder::do_close() {
  std::vector<uint8_t>().swap(pixels);
  width = height = row_bytes = pixel_bytes = 0;
}

bool TgaDecoder::do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) {
  uint8_t* top = pixels.data() + size_t(src_rect.y0) * row_bytes + size_t(src_rect.x0) * pixel_bytes;
  detail::put_pixels(top, static_cast<int32_t>(row_bytes), static_cast<uint32_t>(src_rect.width()),
                     static_cast<uint32_t>(src_rect.height()), fmt, dst, dst_rect, filter);
  return true;
}

}  // namespace vorel::g
