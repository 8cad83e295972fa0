// The JPEG decoder against libjpeg-turbo's own djpeg on files made by cjpeg
// (libjpeg-turbo-progs): pixels must agree bit for bit.
#include "img/jpg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "base/picture_file_limit.h"
#include "base/test_planted_files.h"
#include "img/resample.h"
#include "img/test_jpeg.h"
#include "img/test_resident.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vorel::g {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A picture with gradients and sharp edges, as a binary PPM.
std::string test_ppm(int w, int h) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      out.push_back(char(x * 255 / std::max(1, w - 1)));
      out.push_back(char(y * 255 / std::max(1, h - 1)));
      out.push_back(char(((x / 4 + y / 4) % 2) ? 230 : (x * y) & 0xFF));
    }
  return out;
}

// Pixels of a binary PPM or PGM as Rgb888 packed values (grey repeated).
struct Pnm {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
};
Pnm read_pnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Pnm p;
  in >> magic >> p.w >> p.h >> maxval;
  in.get();
  const int n = magic == "P6" ? 3 : 1;
  for (int i = 0; i < p.w * p.h; ++i) {
    uint8_t c[3] = {};
    in.read(reinterpret_cast<char*>(c), n);
    if (n == 1) c[1] = c[2] = c[0];
    p.px.push_back(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
  }
  return p;
}

// Makes name.jpg with cjpeg and djpeg's reading of it.
struct Fixture {
  std::string jpg;  // the file's bytes
  Pnm reference;
};
Fixture make_jpeg(const std::string& name, int w, int h, const std::string& options) {
  write_file(name + ".ppm", test_ppm(w, h));
  const std::string make = "cjpeg " + options + " -outfile " + name + ".jpg " + name + ".ppm";
  EXPECT_EQ(std::system(make.c_str()), 0) << make << " (cjpeg comes with libjpeg-turbo-progs)";
  const std::string decode = "djpeg -dct fast -dither none -outfile " + name + ".ref " + name + ".jpg";
  EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
  return {read_file(name + ".jpg"), read_pnm(read_file(name + ".ref"))};
}

std::vector<uint32_t> pixels_of(Image& img) {
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) out.push_back(img.get_pixel(int32_t(x), int32_t(y)));
  return out;
}

// A stream buffer that cannot move back, like an archive member.
struct ForwardOnly : std::streambuf {
  explicit ForwardOnly(std::string bytes) : data(std::move(bytes)) {
    setg(data.data(), data.data(), data.data() + data.size());
  }
  std::string data;
};

TEST(JpgDecoder, MatchesDjpegBitForBit) {
  struct Case {
    const char* name;
    int w, h;
    const char* options;
  } cases[] = {
      {"baseline", 37, 23, "-quality 90"},
      {"sampled_1x1", 40, 16, "-sample 1x1 -quality 75"},
      {"sampled_2x1", 19, 31, "-sample 2x1"},
      {"progressive", 50, 33, "-progressive"},
      {"grayscale", 21, 9, "-grayscale"},
      {"restarts", 64, 40, "-restart 1 -quality 60"},
      {"optimized", 33, 17, "-optimize -quality 30"},
      {"one_pixel", 1, 1, ""},
      {"arithmetic", 37, 23, "-arithmetic"},
      {"arithmetic_progressive", 50, 33, "-arithmetic -progressive"},
      {"arithmetic_restarts", 64, 40, "-arithmetic -restart 1"},
  };
  for (const auto& c : cases) {
    const Fixture f = make_jpeg(c.name, c.w, c.h, c.options);
    ASSERT_EQ(f.reference.w, c.w) << c.name;
    std::stringbuf buf(f.jpg);
    io::IStream s(&buf);
    ImageRow img;
    JpgDecoder().load(s, img);
    EXPECT_EQ(img.fmt.id, uint32_t(PelFmt::Rgb888)) << c.name;
    ASSERT_EQ(img.width, uint32_t(c.w)) << c.name;
    ASSERT_EQ(img.height, uint32_t(c.h)) << c.name;
    EXPECT_EQ(pixels_of(img), f.reference.px) << c.name;
  }
}

// load hands its decoded rows to the image: the image ends as create and
// a read would leave it, and a borrowed block is left alone.
TEST(JpgDecoder, LoadReplacesTheImageAsCreateWould) {
  const Fixture f = make_jpeg("replace", 13, 7, "");
  std::vector<uint8_t> borrowed(4 * 4 * 2, 0x5A);
  ImageRow img(4, 4, PelFmt::Rgb565, borrowed.data(), 8);
  img.set_key(0x1234);
  img.clip_on = 1;
  img.clip = {1, 1, 2, 2};
  for (int round = 0; round < 2; ++round) {  // the second frees the first's rows
    std::stringbuf buf(f.jpg);
    io::IStream s(&buf);
    JpgDecoder().load(s, img);
    EXPECT_EQ(img.fmt.id, uint32_t(PelFmt::Rgb888));
    EXPECT_EQ(img.pitch, 13 * 3);
    EXPECT_EQ(img.owns, 1);
    EXPECT_EQ(img.key_on, 0u);
    EXPECT_EQ(img.clip, (Rect{0, 0, 13, 7}));
    EXPECT_EQ(pixels_of(img), f.reference.px);
  }
  EXPECT_EQ(borrowed, std::vector<uint8_t>(4 * 4 * 2, 0x5A));
}

// The library's own reading of a file with the decoder's settings: its
// rows, b, g, r, top row first. `data_ended_at` gets the first row the
// library gave after the scan's data had met a marker (the height when it
// did not).
std::vector<uint8_t> library_reading(const std::string& file, uint32_t* data_ended_at = nullptr) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.dct_method = JDCT_IFAST;
  d.dither_mode = JDITHER_NONE;
  jpeg_start_decompress(&d);
  std::vector<uint8_t> rows(size_t(d.output_width) * d.output_height * 3);
  if (data_ended_at) *data_ended_at = d.output_height;
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = rows.data() + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &r, 1);
    if (data_ended_at && d.unread_marker && *data_ended_at == d.output_height) *data_ended_at = d.output_scanline;
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rows;
}

// A picture too large to claim at once: its rows are taken into bands that
// grow as they decode, and load puts them together without losing a row.
TEST(JpgDecoder, LargePictureGrowsItsBlockWithoutLosingRows) {
  constexpr int w = 4800, h = 4700;  // 67.7 MB of Rgb888, above what is claimed at once
  const std::vector<uint8_t> bytes = test::make_jpeg(w, h, true, false, 0);
  const std::string file(bytes.begin(), bytes.end());
  const std::vector<uint8_t> expected = library_reading(file);
  std::stringbuf buf(file);
  io::IStream s(&buf);
  ImageRow img;
  JpgDecoder().load(s, img);
  ASSERT_EQ(img.width, uint32_t(w));
  ASSERT_EQ(img.height, uint32_t(h));
  ASSERT_EQ(img.pitch, w * 3);
  EXPECT_EQ(std::memcmp(img.bits, expected.data(), expected.size()), 0);
}

// An arithmetic coder writes nothing for a flat end of the picture: its
// scan meets the end-of-image marker long before the last row, and the
// rows after it are the picture's own. They decode as the library makes
// them.
TEST(JpgDecoder, ArithmeticScanEndingBeforeAFlatEndKeepsItsRows) {
  test::JpegOptions o;
  o.arithmetic = true;
  o.flat_from = 16;
  const std::vector<uint8_t> bytes = test::make_jpeg(640, 480, o);
  const std::string file(bytes.begin(), bytes.end());
  uint32_t data_ended_at = 0;
  const std::vector<uint8_t> expected = library_reading(file, &data_ended_at);
  ASSERT_LT(data_ended_at, 32u) << "the scan's data runs on to row " << data_ended_at;
  std::stringbuf buf(file);
  io::IStream s(&buf);
  s.exceptions(io::Stream::badbit | io::Stream::failbit);
  ImageRow img;
  JpgDecoder().load(s, img);
  ASSERT_EQ(img.width, 640u);
  ASSERT_EQ(img.height, 480u);
  EXPECT_EQ(std::memcmp(img.bits, expected.data(), expected.size()), 0);
}

// Each scan of a progressive picture is a pass over all of its
// coefficients, however few bytes it holds (a 2660-scan file of 16384 x
// 4096 pixels took 46 s of processor time in 26.8 KB). A file of more scans
// than the limit is refused with the limit's text as its scans arrive, not
// after the rest of the file: one cut after its scan headers fails on its
// scans, not on its end.
TEST(JpgDecoder, FilesOfMoreScansThanTheLimitAreRefusedAsTheScansArrive) {
  const struct {
    int scans;
    bool end;
    bool taken;
  } cases[] = {
      {10, true, true},
      {kJpegMaxScans, true, true},
      {kJpegMaxScans + 1, true, false},
      {kJpegMaxScans + 1, false, false},
      {2660, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scans) + (c.end ? " scans" : " scans, cut after them"));
    const std::vector<uint8_t> bytes = test::many_scans_jpeg(48, 32, c.scans, c.end);
    const std::string file(bytes.begin(), bytes.end());
    std::stringbuf buf(file);
    io::IStream s(&buf);
    s.exceptions(io::Stream::badbit | io::Stream::failbit);
    ImageRow img;
    std::string failure;
    try {
      JpgDecoder().load(s, img);
    } catch (const Exception& e) {
      failure = e.what();
    }
    if (!c.taken) {
      EXPECT_EQ(failure, VR_JPEG_SCAN_LIMIT_TEXT);
      continue;
    }
    ASSERT_EQ(failure, "");
    ASSERT_EQ(img.width, 48u);
    ASSERT_EQ(img.height, 32u);
    const std::vector<uint8_t> expected = library_reading(file);
    EXPECT_EQ(std::memcmp(img.bits, expected.data(), expected.size()), 0);
  }
}

// A progressive picture keeps all its coefficients in the library until
// its last row is made. Beside them the decoder holds the rows, once: they
// grow in bands as they decode, and no block is copied to grow (a growing
// block held a copy of the rows beside its larger successor).
TEST(JpgDecoder, ALargeProgressivePictureHoldsItsCoefficientsAndRowsOnce) {
  constexpr uint32_t w = 8192, h = 4096;
  const std::vector<uint8_t> bytes = test::many_scans_jpeg(w, h, 10);
  std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
  io::IStream s(&buf);
  JpgDecoder dec;
  dec.open(s);
  const test::ResidentPeak peak;
  ASSERT_TRUE(peak.ok());
  ImageRow corner;
  corner.create(1, 1, PelFmt::Rgb888);
  const Rect last{int32_t(w) - 1, int32_t(h) - 1, int32_t(w), int32_t(h)};
  dec.read(&last, corner, nullptr, area);  // decodes the whole picture
  constexpr double kMb = 1 << 20;
  // 128 bytes a block: 2 x 2 luminance blocks and one block of each chroma
  // component for every 16 x 16 pixels.
  const double coefficients = (w / 8.0 * h / 8.0 + 2 * (w / 16.0 * h / 16.0)) * 128 / kMb;
  const double rows = double(w) * h * 3 / kMb;
  EXPECT_LE(peak.grown_mb(), 1.2 * (coefficients + rows) + 16)
      << "coefficients " << coefficients << " MB, rows " << rows << " MB";
}

TEST(JpgDecoder, OpensAndReadsRectangles) {
  const Fixture f = make_jpeg("small", 16, 8, "-baseline");
  std::stringbuf buf(f.jpg);
  io::IStream s(&buf);
  JpgDecoder dec;
  dec.open(s);
  EXPECT_EQ(dec.width, 16u);
  EXPECT_EQ(dec.height, 8u);
  EXPECT_EQ(dec.components, 3u);
  EXPECT_EQ(dec.row_bytes, 48u);
  EXPECT_EQ(dec.header_read, 1);
  ImageInfo info;
  dec.get_info(info);
  EXPECT_EQ(info.fmt.id, uint32_t(PelFmt::Rgb888));

  ImageRow part;
  part.create(8, 4, PelFmt::Rgb888);
  const Rect src{4, 2, 12, 6};
  EXPECT_TRUE(dec.read(&src, part, nullptr, area));
  EXPECT_EQ(dec.header_read, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(part.get_pixel(x, y), f.reference.px[size_t(y + 2) * 16 + size_t(x + 4)]) << x << "," << y;

  // Read again, into another format and a larger image.
  ImageRow rgb565;
  rgb565.create(16, 8, PelFmt::Rgb565);
  dec.read(rgb565, area);
  for (int i = 0; i < 16 * 8; ++i)
    EXPECT_EQ(rgb565.get_pixel(i % 16, i / 16), convert_packed(f.reference.px[size_t(i)], PelFmt::Rgb888, PelFmt::Rgb565));
  ImageRow twice;
  twice.create(32, 16, PelFmt::Rgb888);
  dec.read(twice, area);
  ImageRow whole, expected;
  whole.create(16, 8, PelFmt::Rgb888);
  dec.read(whole, area);
  EXPECT_EQ(pixels_of(whole), f.reference.px);
  expected.resample(whole, 32, 16, area);
  EXPECT_EQ(pixels_of(twice), pixels_of(expected));
  dec.close();
}

// The picture is decoded once: a second read never moves the stream, so a
// forward-only stream or one whose picture starts after other data reads
// the same pixels twice.
TEST(JpgDecoder, ReadsTwiceWithoutMovingTheStream) {
  const Fixture f = make_jpeg("twice", 24, 12, "");
  ForwardOnly forward(f.jpg);
  std::stringbuf prefixed("HEAD" + f.jpg);
  for (std::streambuf* b : {static_cast<std::streambuf*>(&forward), static_cast<std::streambuf*>(&prefixed)}) {
    io::IStream s(b);
    if (b == &prefixed) {
      char head[4];
      ASSERT_EQ(s.read(head, 4), 4u);
    }
    JpgDecoder dec;
    dec.open(s);
    ImageRow a, c;
    a.create(24, 12, PelFmt::Rgb888);
    c.create(24, 12, PelFmt::Rgb888);
    dec.read(a, area);
    dec.read(c, area);
    EXPECT_EQ(pixels_of(a), f.reference.px);
    EXPECT_EQ(pixels_of(c), f.reference.px);
  }
}

TEST(JpgDecoder, BrokenFilesThrowTheLibrarysTextOrTheStreamFailure) {
  const Fixture f = make_jpeg("whole", 64, 64, "-quality 95");
  const std::string cut = f.jpg.substr(0, f.jpg.size() * 6 / 10);

  // Mask 0: the library's own messages.
  {
    std::stringbuf buf("");
    io::IStream s(&buf);
    s.exceptions(0);
    JpgDecoder dec;
    try {
      dec.open(s);
      ADD_FAILURE() << "empty file opened";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Empty input file");
    }
  }
  {
    std::stringbuf buf(cut);
    io::IStream s(&buf);
    s.exceptions(0);
    JpgDecoder dec;
    dec.open(s);  // the header is whole
    ImageRow img;
    img.create(64, 64, PelFmt::Rgb888);
    try {
      dec.read(img, area);
      ADD_FAILURE() << "truncated file decoded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Premature end of JPEG file");
    }
    // The decompressor is gone; a further read fails cleanly.
    EXPECT_THROW(dec.read(img, area), Exception);
  }
  {
    std::stringbuf buf("This is not a picture at all");
    io::IStream s(&buf);
    s.exceptions(0);
    try {
      JpgDecoder().open(s);
      ADD_FAILURE() << "text opened";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Not a JPEG file"), std::string::npos) << e.what();
    }
  }

  // From a path (mask bad and fail): the stream's failure.
  write_file("empty.jpg", "");
  write_file("cut.jpg", cut);
  for (const char* path : {"empty.jpg", "cut.jpg"}) {
    ImageRow img;
    EXPECT_THROW(JpgDecoder().load(path, img), io::Failure) << path;
  }
  ImageRow ok;
  JpgDecoder().load("whole.jpg", ok);
  EXPECT_EQ(pixels_of(ok), f.reference.px);
}

// A file's bytes and then `tail` bytes of `fill`, as a file cut inside its
// data and lengthened with a hole reads (zeros); counts what was read.
struct TailBehind : std::streambuf {
  TailBehind(std::string bytes, uint64_t tail, char fill) : data(std::move(bytes)), tail(64 * 1024, fill), left(tail) {
    setg(data.data(), data.data(), data.data() + data.size());
  }
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    served += uint64_t(egptr() - eback());
    if (left == 0) return traits_type::eof();
    const uint64_t n = std::min<uint64_t>(left, tail.size());
    left -= n;
    setg(tail.data(), tail.data(), tail.data() + n);
    return traits_type::to_int_type(tail[0]);
  }
  uint64_t read() const { return served + uint64_t(gptr() - eback()); }
  std::string data;
  std::string tail;
  uint64_t left;
  uint64_t served = 0;
};

// A JPEG cut inside its data and lengthened with a hole of a terabyte was
// read to its end, at 0.85 GB/s. The decoder refuses it soon after the
// picture ends: within a few of its buffers of bytes where a marker belongs
// (the rest of a hole, once the picture's coded data has taken its zeros),
// or within a long run of 0xFF, which coded data never holds and the
// library reads through.
TEST(JpgDecoder, APictureThatRunsOnIsRefusedUnread) {
  const struct {
    const char* what;
    const char* options;
    size_t kept_tenths;  // of the file, before the fill; 0: its first marker only
    char fill;
  } cases[] = {
      {"one scan, cut, then 0xFF", "-quality 95", 6, '\xFF'},
      {"one scan, cut, then zeros", "-quality 95", 6, '\0'},
      {"progressive, cut, then zeros", "-progressive", 6, '\0'},
      {"progressive, cut, then 0xFF", "-progressive", 6, '\xFF'},
      {"cut after its first marker, then zeros", "", 0, '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f = make_jpeg("tail", 64, 64, c.options);
    const std::string kept = f.jpg.substr(0, std::max<size_t>(2, f.jpg.size() * c.kept_tenths / 10));
    TailBehind file(kept, uint64_t{256} << 20, c.fill);
    io::IStream s(&file);
    ImageRow img;
    EXPECT_THROW(JpgDecoder().load(s, img), Exception);
    EXPECT_LT(file.read(), kept.size() + (2 << 20));
  }
}

// A path names what another user may have put there: only a regular file
// within the picture file limit is read.
TEST(JpgDecoder, OnlyARegularFileWithinTheLimitIsLoaded) {
  const Fixture f = make_jpeg("planted", 16, 16, "");
  for (const planted::Planted& p : planted::all()) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(planted::put(p.kind, "planted.jpg", BL_PICTURE_FILE_MAX_BYTES + 1, f.jpg));
    ImageRow img;
    try {
      JpgDecoder().load("planted.jpg", img);
      ADD_FAILURE() << "loaded";
    } catch (const io::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(p.kind == planted::Kind::holes ? "larger than 536870912 bytes"
                                                                           : "not a regular file"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace vorel::g
