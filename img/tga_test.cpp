#include "img/tga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/picture_limit.h"
#include "img/resample.h"
#include "img/test_resident.h"
#include "img/test_tga.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vorel::g {
namespace {

using Bytes = std::vector<uint8_t>;

using Tga = test::TgaFile;

// Packs stored pixels of n bytes into run-length packets: runs of equal
// pixels become run packets, the rest raw packets, with no regard to rows.
Bytes rle(const Bytes& px, uint32_t n) {
  Bytes out;
  const size_t count = px.size() / n;
  auto same = [&](size_t a, size_t b) { return std::equal(&px[a * n], &px[a * n] + n, &px[b * n]); };
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), &px[i * n], &px[i * n] + n);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(uint8_t(raw - 1));
    out.insert(out.end(), &px[i * n], &px[i * n] + raw * n);
    i += raw;
  }
  return out;
}

// Stored rows in file order from picture rows (top first).
Bytes file_rows(const std::vector<Bytes>& rows, bool top_down, bool right_to_left, uint32_t n) {
  Bytes out;
  for (size_t k = 0; k < rows.size(); ++k) {
    Bytes row = rows[top_down ? k : rows.size() - 1 - k];
    if (right_to_left) {
      Bytes rev;
      for (size_t x = row.size() / n; x-- > 0;) rev.insert(rev.end(), &row[x * n], &row[x * n] + n);
      row = rev;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Loads bytes through a stream with the given exception mask.
void load_bytes(const Bytes& bytes, Image& dst, uint32_t mask = io::Stream::badbit | io::Stream::failbit) {
  std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
  io::IStream s(&buf);
  s.exceptions(mask);
  TgaDecoder dec;
  dec.load(s, dst);
}

std::vector<uint32_t> pixels_of(Image& img) {
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) out.push_back(img.get_pixel(int32_t(x), int32_t(y)));
  return out;
}

// The test picture: 3 x 2, top row first.
// Colours as 0xRRGGBB and alpha; 5-bit friendly values for the 16-bit files.
const uint32_t kRgb[6] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8, 0x000000, 0x808008};
const uint8_t kAlpha[6] = {255, 0, 128, 1, 254, 77};
const uint8_t kIndex[6] = {0, 2, 1, 3, 3, 0};  // into a 4-entry map (or greys)

Bytes stored_pixel(int i, uint32_t depth, bool indexed) {
  if (indexed) return {kIndex[i]};
  const uint32_t c = kRgb[i];
  const uint8_t b = uint8_t(c), g = uint8_t(c >> 8), r = uint8_t(c >> 16);
  switch (depth) {
    case 15:
    case 16: {
      const uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | 0x8000);
      return {uint8_t(v), uint8_t(v >> 8)};
    }
    case 24: return {b, g, r};
    default: return {b, g, r, kAlpha[i]};
  }
}

uint32_t expected_pixel(int i, uint32_t depth, bool indexed) {
  if (indexed) return kIndex[i];
  return depth == 32 ? kRgb[i] | uint32_t(kAlpha[i]) << 24 : kRgb[i];
}

// Every image type at every depth it carries, in each row order, raw and
// run-length, against the known pixels.
TEST(TgaDecoder, DecodesEveryTypeAndDepth) {
  struct Case {
    uint8_t type, depth;
    uint8_t cmap_bits;  // for colour-mapped files: the map's entry size
  } cases[] = {
      {1, 8, 24}, {9, 8, 24}, {1, 8, 16}, {9, 8, 32}, {3, 8, 0},   {2, 15, 0},  {2, 16, 0},
      {2, 24, 0}, {2, 32, 0}, {10, 16, 0}, {10, 24, 0}, {10, 32, 0}, {2, 8, 0}, {10, 8, 0},
  };
  // Map entries: 0 red, 1 green, 2 blue, 3 grey 0x40, in 5-bit friendly values.
  const uint32_t map_rgb[4] = {0xF80000, 0x00F800, 0x0000F8, 0x404040};
  for (const auto& c : cases) {
    const bool indexed = c.depth == 8;
    const uint32_t n = (c.depth + 7) / 8;
    for (uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
      std::vector<Bytes> rows(2);
      for (int i = 0; i < 6; ++i) {
        const Bytes p = stored_pixel(i, c.depth, indexed);
        rows[i / 3].insert(rows[i / 3].end(), p.begin(), p.end());
      }
      Tga t;
      t.type = c.type;
      t.depth = c.depth;
      t.width = 3;
      t.height = 2;
      t.descriptor = descriptor;
      t.id = "made by a test";
      if (c.cmap_bits) {
        t.cmap_type = 1;
        t.cmap_bits = c.cmap_bits;
        t.cmap_length = 4;
        for (uint32_t rgb : map_rgb) {
          const uint8_t b = uint8_t(rgb), g = uint8_t(rgb >> 8), r = uint8_t(rgb >> 16);
          if (c.cmap_bits == 16) {
            const uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
            t.cmap.insert(t.cmap.end(), {uint8_t(v), uint8_t(v >> 8)});
          } else {
            t.cmap.insert(t.cmap.end(), {b, g, r});
            if (c.cmap_bits == 32) t.cmap.push_back(0);
          }
        }
      }
      const Bytes stored = file_rows(rows, descriptor & 0x20, descriptor & 0x10, n);
      t.data = c.type >= 9 ? rle(stored, n) : stored;

      ImageRow img;
      img.create(7, 7, PelFmt::Rgb565);  // whatever it held before
      load_bytes(t.bytes(), img);
      const std::string what = "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) +
                               " descriptor " + std::to_string(descriptor);
      ASSERT_EQ(img.width, 3u) << what;
      ASSERT_EQ(img.height, 2u) << what;
      const uint32_t want_fmt = indexed ? PelFmt::Index8 : c.depth == 32 ? PelFmt::Rgba8888 : PelFmt::Rgb888;
      EXPECT_EQ(img.fmt.id, want_fmt) << what;
      std::vector<uint32_t> want;
      for (int i = 0; i < 6; ++i) want.push_back(expected_pixel(i, c.depth, indexed));
      EXPECT_EQ(pixels_of(img), want) << what;
      if (indexed) {
        ASSERT_NE(img.fmt.palette, nullptr) << what;
        for (uint32_t i = 0; i < 4; ++i) {
          const uint32_t rgb = c.cmap_bits ? map_rgb[i] : i * 0x010101;
          EXPECT_EQ(img.fmt.palette->entry(i, PelFmt::Rgba8888), rgb | 0xFF000000u) << what << " entry " << i;
        }
      }
    }
  }
}

// Pictures larger than the decoder's first band of rows (4 MB) lie in
// several bands: loaded whole, and read in rectangles that cross from one
// band into the next (straight, converted and resampled), they give the
// pixels the file holds, in every row order.
TEST(TgaDecoder, APictureOfSeveralBandsReadsAsOne) {
  const struct {
    uint8_t type, depth, descriptor;
    uint32_t width;
  } cases[] = {
      {10, 24, 0x10, 1500}, {2, 32, 0x20, 1500}, {10, 16, 0x00, 1500}, {9, 8, 0x10, 4500}, {3, 8, 0x20, 4500},
  };
  constexpr uint32_t h = 1000;
  for (const auto& c : cases) {
    const std::string what = "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) +
                             " descriptor " + std::to_string(c.descriptor);
    SCOPED_TRACE(what);
    const uint32_t n = (c.depth + 7) / 8, pb = n == 2 ? 3 : n;
    // The picture as decoded, top row first, and as the file stores it;
    // runs of three equal pixels, so that the packets are of both kinds.
    std::vector<Bytes> model(h, Bytes(size_t(c.width) * pb)), stored(h, Bytes(size_t(c.width) * n));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t v = (x / 3) * 2654435761u ^ y * 40503u;
        uint8_t* px = &model[y][size_t(x) * pb];
        uint8_t* file = &stored[y][size_t(x) * n];
        for (uint32_t i = 0; i < pb; ++i) px[i] = uint8_t(v >> (8 * i)) & (n == 2 ? 0xF8 : 0xFF);  // 5 bits a channel
        if (n == 2) {
          const uint16_t w = uint16_t((px[2] >> 3) << 10 | (px[1] >> 3) << 5 | (px[0] >> 3) | (v & 0x8000));
          file[0] = uint8_t(w);
          file[1] = uint8_t(w >> 8);
        } else {
          std::memcpy(file, px, n);
        }
      }
    Tga t;
    t.type = c.type;
    t.depth = c.depth;
    t.width = uint16_t(c.width);
    t.height = uint16_t(h);
    t.descriptor = c.descriptor;
    if (c.type == 9) {
      t.cmap_type = 1;
      t.cmap_bits = 24;
      t.cmap_length = 256;
      for (uint32_t i = 0; i < 256; ++i) t.cmap.insert(t.cmap.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    }
    const Bytes rows = file_rows(stored, c.descriptor & 0x20, c.descriptor & 0x10, n);
    t.data = c.type >= 9 ? rle(rows, n) : rows;
    const Bytes bytes = t.bytes();
    ASSERT_GT(size_t(c.width) * h * pb, size_t{4} << 20);

    ImageRow img;
    load_bytes(bytes, img);
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, h);
    for (uint32_t y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(img.bits + ptrdiff_t{img.pitch} * y, model[y].data(), model[y].size()), 0) << "row " << y;

    std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
    io::IStream s(&buf);
    TgaDecoder dec;
    dec.open(s);
    // Rows on both sides of every band end of the first few bands.
    const Rect across{7, 400, 31, 990};
    ImageRow straight, argb, scaled, expected;
    straight.create(24, 590, img.fmt);
    dec.read(&across, straight, nullptr, area);
    argb.create(24, 590, PelFmt::Rgba8888);
    dec.read(&across, argb, nullptr, area);
    scaled.create(10, 100, img.fmt);
    dec.read(&across, scaled, nullptr, area);
    ImageRow part(24, 590, img.fmt, img.bits + ptrdiff_t{img.pitch} * 400 + 7 * pb, img.pitch);
    expected.resample(part, 10, 100, area);
    for (uint32_t y = 0; y < 590; ++y)
      for (uint32_t x = 0; x < 24; ++x) {
        const uint32_t want = part.get_pixel(int32_t(x), int32_t(y));
        ASSERT_EQ(straight.get_pixel(int32_t(x), int32_t(y)), want) << x << ", " << y;
        ASSERT_EQ(argb.get_pixel(int32_t(x), int32_t(y)), part.fmt.convert(want, PelFmt::Rgba8888)) << x << ", " << y;
      }
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 10; ++x)
        ASSERT_EQ(scaled.get_pixel(int32_t(x), int32_t(y)), expected.get_pixel(int32_t(x), int32_t(y)));
  }
}

// A picture held once: the rows of a large picture, run-length coded or
// not, grow in bands as its data arrives, never copied to grow (a vector
// grown by doubling held the rows beside its larger successor).
TEST(TgaDecoder, ALargePictureHoldsItsRowsOnce) {
  const struct {
    const char* label;
    uint8_t type, depth;
    uint32_t width, height;
  } cases[] = {
      {"colour-mapped, run-length", 9, 8, 16384, 4096},
      {"32 bits, run-length", 10, 32, 8192, 4096},
      {"24 bits", 2, 24, 4096, 2816},  // 33 MB: a doubling vector held 64 MB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t n = c.depth / 8;
    const Bytes pixel = n == 1 ? Bytes{1} : n == 3 ? Bytes{10, 20, 30} : Bytes{10, 20, 30, 128};
    Tga t;
    t.type = c.type;
    t.depth = c.depth;
    t.width = uint16_t(c.width);
    t.height = uint16_t(c.height);
    if (c.type == 9) {
      t.cmap_type = 1;
      t.cmap_bits = 24;
      t.cmap_length = 2;
      t.cmap = {0, 0, 0, 40, 50, 60};
    }
    const size_t pixels = size_t(c.width) * c.height;
    if (c.type >= 9) {
      Bytes packet = {0xFF};
      packet.insert(packet.end(), pixel.begin(), pixel.end());
      t.data.reserve(pixels / 128 * packet.size());
      for (size_t i = 0; i < pixels / 128; ++i) t.data.insert(t.data.end(), packet.begin(), packet.end());
    } else {
      t.data.resize(pixels * n);
      for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = pixel[i % n];
    }
    const Bytes bytes = t.bytes();
    t.data = {};
    std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
    io::IStream s(&buf);
    s.exceptions(io::Stream::badbit | io::Stream::failbit);
    TgaDecoder dec;
    const test::ResidentPeak peak;
    ASSERT_TRUE(peak.ok());
    dec.open(s);
    const double rows = double(pixels * n) / (1 << 20);
    EXPECT_LE(peak.grown_mb(), 1.15 * rows + 16) << "rows " << rows << " MB";
    ImageRow corner;
    corner.create(1, 1, PelFmt::Rgba8888);
    const Rect last{int32_t(c.width) - 1, int32_t(c.height) - 1, int32_t(c.width), int32_t(c.height)};
    dec.read(&last, corner, nullptr, area);
    EXPECT_EQ(corner.get_pixel(0, 0), n == 1 ? 0xFF3C3228u : n == 3 ? 0xFF1E140Au : 0x801E140Au);
  }
}

TEST(TgaDecoder, WorkedExamples) {
  {  // Type 2, 24 bits, 2 x 2, bottom row stored first.
    Tga t;
    t.width = t.height = 2;
    t.data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(img.get_pixel(0, 0), 0x030303u);
    EXPECT_EQ(img.get_pixel(1, 1), 0x020202u);
  }
  {  // Type 10, 32 bits: one run packet 0x83 gives four equal pixels.
    Tga t;
    t.type = 10;
    t.depth = 32;
    t.width = t.height = 2;
    t.data = {0x83, 0x10, 0x20, 0x30, 0x40};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(pixels_of(img), std::vector<uint32_t>(4, 0x40302010u));
  }
  {  // Type 3, 8 bits, no map: a grey palette.
    Tga t;
    t.type = 3;
    t.depth = 8;
    t.width = t.height = 1;
    t.data = {200};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(img.fmt.id, uint32_t(PelFmt::Index8));
    EXPECT_EQ(img.fmt.palette->count, 256u);
    EXPECT_EQ(img.fmt.palette->entry(200, PelFmt::Rgba8888), 0xFFC8C8C8u);
  }
  {  // A run packet longer than the picture is cut at its end; a 16-bit
     // 0x7FFF widens to 248 in every channel.
    Tga t;
    t.type = 10;
    t.depth = 16;
    t.width = 3;
    t.height = 1;
    t.data = {0x8F, 0xFF, 0x7F};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(pixels_of(img), std::vector<uint32_t>(3, 0xF8F8F8u));
  }
  {  // A colour map starting at index 2: entries 0 and 1 are black.
    Tga t;
    t.type = 1;
    t.depth = 8;
    t.width = 2;
    t.height = 1;
    t.cmap_type = 1;
    t.cmap_first = 2;
    t.cmap_length = 1;
    t.cmap_bits = 24;
    t.cmap = {0x30, 0x20, 0x10};
    t.data = {2, 0};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(img.fmt.palette->count, 3u);
    EXPECT_EQ(img.fmt.palette->entry(2, PelFmt::Rgbx8888), 0x102030u);
    EXPECT_EQ(img.fmt.palette->entry(0, PelFmt::Rgbx8888), 0u);
  }
  {  // A true-colour file with a colour map: the map is skipped.
    Tga t;
    t.width = t.height = 1;
    t.cmap_type = 1;
    t.cmap_length = 2;
    t.cmap_bits = 24;
    t.cmap = {9, 9, 9, 9, 9, 9};
    t.data = {1, 2, 3};
    ImageRow img;
    load_bytes(t.bytes(), img);
    EXPECT_EQ(img.get_pixel(0, 0), 0x030201u);
  }
}

// Each broken file fails with an exception and no crash, whatever the
// stream's exception mask.
TEST(TgaDecoder, RefusesMalformedFiles) {
  auto header = [](uint8_t type, uint16_t w, uint16_t h, uint8_t depth) {
    Tga t;
    t.type = type;
    t.width = w;
    t.height = h;
    t.depth = depth;
    return t;
  };
  auto cut = [](Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  Tga with_id = header(2, 1, 1, 24);
  with_id.id = "abcdef";
  with_id.data = {1, 2, 3};
  Tga with_map = header(1, 1, 1, 8);
  with_map.cmap_type = 1;
  with_map.cmap_length = 200;
  with_map.cmap_bits = 24;
  with_map.cmap = Bytes(30, 7);
  Tga run_cut = header(10, 4, 1, 24);
  run_cut.data = {0x83, 1, 2};
  Tga raw_cut = header(10, 4, 1, 32);
  raw_cut.data = {0x03, 1, 2, 3, 4, 5, 6};
  Tga packets_end = header(9, 100, 100, 8);
  packets_end.data = {0x81, 5, 0x00, 6};  // three pixels of ten thousand

  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;  // the decoder's own text, or null for a stream failure
  } cases[] = {
      {"empty file", {}, "Unexpected end of TGA file"},
      {"short header", Bytes(10, 0), "Unexpected end of TGA file"},
      {"type 0", header(0, 1, 1, 24).bytes(), "Unknown TGA Image Type"},
      {"type 4", header(4, 1, 1, 24).bytes(), "Unknown TGA Image Type"},
      {"type 11", header(11, 1, 1, 8).bytes(), "Unknown TGA Image Type"},
      {"depth 12", header(2, 1, 1, 12).bytes(), "Unsupported TGA pixel depth"},
      {"depth 0", header(3, 1, 1, 0).bytes(), "Unsupported TGA pixel depth"},
      {"cut in the ID", cut(with_id.bytes(), 6), "Unexpected end of TGA file"},
      {"cut in the map", with_map.bytes(), "Unexpected end of TGA file"},
      {"cut in raw rows", cut(with_id.bytes(), 1), "Unexpected end of TGA file"},
      {"cut in a run value", run_cut.bytes(), "Unexpected end of TGA file"},
      {"cut in a raw packet", raw_cut.bytes(), "Unexpected end of TGA file"},
      {"packets end early", packets_end.bytes(), "Unexpected end of TGA file"},
      {"huge raw picture", header(2, 65535, 65535, 32).bytes(), "TGA " BL_PICTURE_LIMIT_TEXT},
      {"huge run-length picture", header(10, 65535, 65535, 32).bytes(), "TGA " BL_PICTURE_LIMIT_TEXT},
  };
  for (const auto& c : cases) {
    // Mask 0: the stream throws nothing, the decoder stops with its text.
    ImageRow img;
    try {
      load_bytes(c.bytes, img, 0);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const io::Failure& e) {
      ADD_FAILURE() << c.what << ": stream failure " << e.what();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
    // Mask bad and fail: a short read is the stream's failure.
    const bool format_error = std::string(c.text) != "Unexpected end of TGA file";
    try {
      load_bytes(c.bytes, img);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const io::Failure&) {
      EXPECT_FALSE(format_error) << c.what;
    } catch (const Exception& e) {
      EXPECT_TRUE(format_error) << c.what;
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
  }
}

// A picture of 5 x 3 Rgb888 pixels with distinct colours.
Bytes picture_5x3() {
  Tga t;
  t.width = 5;
  t.height = 3;
  t.descriptor = 0x20;
  for (uint8_t i = 0; i < 15; ++i) t.data.insert(t.data.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)});
  return t.bytes();
}

TEST(ImageDecoder, LoadsFromAPathOrFailsWithoutTouchingTheImage) {
  const Bytes bytes = picture_5x3();
  {
    std::ofstream out("picture.tga", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ImageRow img;
  img.create(2, 2, PelFmt::Rgba4444);
  TgaDecoder dec;
  dec.load("picture.tga", img);
  EXPECT_EQ(dec.is_open, 0);
  EXPECT_EQ(img.width, 5u);
  EXPECT_EQ(img.fmt.id, uint32_t(PelFmt::Rgb888));
  EXPECT_EQ(img.get_pixel(1, 0), 0x01FE10u);

  ImageRow kept;
  kept.create(2, 2, PelFmt::Rgb565);
  EXPECT_THROW(TgaDecoder().load("no such picture.tga", kept), io::Failure);
  EXPECT_EQ(kept.width, 2u);
  EXPECT_EQ(kept.fmt.id, uint32_t(PelFmt::Rgb565));
}

TEST(ImageDecoder, ReadsRectanglesConvertingAndResampling) {
  const Bytes bytes = picture_5x3();
  std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
  io::IStream s(&buf);
  TgaDecoder dec;
  dec.open(s);
  EXPECT_EQ(dec.is_open, 1);
  ImageInfo info;
  dec.get_info(info);
  EXPECT_EQ(info.width, 5u);
  EXPECT_EQ(info.height, 3u);
  ImageRow whole;
  whole.create(5, 3, PelFmt::Rgb888);
  dec.read(whole, area);

  // A rectangle straight into the same format, at an offset.
  ImageRow part;
  part.create(4, 4, PelFmt::Rgb888);
  const Rect src{1, 1, 4, 3}, to{1, 2, 4, 4};
  dec.read(&src, part, &to, area);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(part.get_pixel(1 + x, 2 + y), whole.get_pixel(1 + x, 1 + y));

  // Another format: converted.
  ImageRow rgb565;
  rgb565.create(5, 3, PelFmt::Rgb565);
  dec.read(rgb565, area);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(rgb565.get_pixel(x, y), convert_packed(whole.get_pixel(x, y), PelFmt::Rgb888, PelFmt::Rgb565));

  // A destination twice the size: the picture resampled to cover it.
  ImageRow twice, expected;
  twice.create(10, 6, PelFmt::Rgb888);
  dec.read(nullptr, twice, nullptr, area_wrap_xy);
  expected.resample(whole, 10, 6, area_wrap_xy);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(twice.get_pixel(x, y), expected.get_pixel(x, y));

  // A destination rectangle reaching out of the image is clipped; one of
  // the source reaching out of the picture is refused.
  ImageRow small;
  small.create(2, 2, PelFmt::Rgb888);
  const Rect out_dst{1, 1, 6, 4};
  dec.read(nullptr, small, &out_dst, area);
  EXPECT_EQ(small.get_pixel(1, 1), whole.get_pixel(0, 0));
  const Rect out_src{3, 0, 6, 3};
  EXPECT_THROW(dec.read(&out_src, small, nullptr, area), Exception);
  const Rect empty{2, 2, 2, 3};
  EXPECT_TRUE(dec.read(&empty, small, nullptr, area));
  dec.close();
  EXPECT_EQ(dec.is_open, 0);
}

}  // namespace
}  // namespace vorel::g
