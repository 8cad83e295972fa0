// Broken TGA and JPEG files: every mutant of a few small valid pictures
// either decodes into a consistent image or throws the library's exception,
// with the sanitizers watching and no allocation driven by a header alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/picture_limit.h"
#include "base/test_mutate.h"
#include "img/jpg.h"
#include "img/test_jpeg.h"
#include "img/test_tga.h"
#include "img/test_touch.h"
#include "img/tga.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vorel::g {
namespace {

using vr_test::Bytes;
using vr_test::Field;

// ---- valid pictures ----

// A 3 x 2 picture unless a case says otherwise.
struct Tga : test::TgaFile {
  Tga() {
    width = 3;
    height = 2;
  }
};

Bytes ramp(size_t n, uint8_t step = 37) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * step + 11);
  return b;
}

using test::make_jpeg;

test::JpegOptions arithmetic(bool progressive, int restart_rows, bool grey = false) {
  test::JpegOptions o;
  o.arithmetic = true;
  o.progressive = progressive;
  o.restart_rows = restart_rows;
  o.grey = grey;
  return o;
}

// The marker segments before the first scan: their lengths, and the
// frame's height, width and component count. `header` gets the offset of
// the first scan's data.
std::vector<Field> jpeg_fields(const Bytes& b, size_t& header) {
  std::vector<Field> fields;
  size_t at = 2;
  header = b.size();
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const uint8_t marker = b[at + 1];
    const size_t len = size_t(b[at + 2]) << 8 | b[at + 3];
    fields.push_back({at + 2, 2, true});
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      fields.push_back({at + 5, 2, true});
      fields.push_back({at + 7, 2, true});
      fields.push_back({at + 9, 1});
    }
    if (marker == 0xDA) {
      header = at + 2 + len;
      break;
    }
    at += 2 + len;
  }
  return fields;
}

// The frame header of b patched to claim width x height pixels.
Bytes claiming(Bytes b, uint32_t width, uint32_t height) {
  size_t header = 0;
  for (const Field& f : jpeg_fields(b, header)) {
    const uint8_t marker = b[f.offset - 1];
    if (b[f.offset - 2] == 0xFF && (marker == 0xC0 || marker == 0xC2 || marker == 0xC9)) {
      vr_test::put(b, f.offset + 3, 2, height, true);
      vr_test::put(b, f.offset + 5, 2, width, true);
    }
  }
  return b;
}

// ---- decoding a mutant ----

enum class Result { decoded, refused };

using test::touch_pixels;

template <class Decoder>
Result decode(const Bytes& bytes, const std::string& how) {
  std::stringbuf buf(std::string(bytes.begin(), bytes.end()));
  io::IStream s(&buf);
  s.exceptions(io::Stream::badbit | io::Stream::failbit);
  Decoder dec;
  try {
    dec.open(s);
    ImageInfo info;
    dec.get_info(info);
    EXPECT_TRUE(bl_picture_size_ok(info.width, info.height)) << info.width << " x " << info.height << ": " << how;
    // A part of the picture, converted and resampled into a small image.
    ImageRow small;
    small.create(5, 4, PelFmt(PelFmt::Rgba8888));
    const Rect part{info.width > 1 ? 1 : 0, 0, int32_t(info.width), int32_t(info.height)};
    dec.read(&part, small, nullptr, 0);
    touch_pixels(small);
    dec.close();
  } catch (const Exception&) {
    return Result::refused;
  }
  // The one-call load on the same bytes.
  std::stringbuf again(std::string(bytes.begin(), bytes.end()));
  io::IStream s2(&again);
  s2.exceptions(io::Stream::badbit | io::Stream::failbit);
  ImageRow img;
  try {
    Decoder().load(s2, img);
  } catch (const Exception&) {
    ADD_FAILURE() << "opened and read once, refused on load: " << how;
    return Result::refused;
  }
  touch_pixels(img);
  return Result::decoded;
}

struct Case {
  const char* label;
  Bytes bytes;
  vr_test::MutationPlan plan;
  std::function<Result(const Bytes&, const std::string&)> decode;
};

void run(const Case& c) {
  SCOPED_TRACE(c.label);
  ASSERT_EQ(c.decode(c.bytes, "the valid file"), Result::decoded);
  uint32_t decoded = 0, refused = 0;
  vr_test::for_each_mutant(c.bytes, c.plan, [&](const Bytes& m, const std::string& how) {
    (c.decode(m, how) == Result::decoded ? decoded : refused)++;
  });
  EXPECT_GT(refused, 0u);
}

vr_test::MutationPlan tga_plan(size_t header) {
  vr_test::MutationPlan p;
  p.header = header;
  p.fields = {{0, 1}, {3, 2}, {5, 2}, {7, 1}, {12, 2}, {14, 2}, {16, 1}, {17, 1}};
  p.random_mutants = 150;
  p.random_truncations = 16;
  return p;
}

TEST(DecoderRobustness, TgaMutants) {
  std::vector<Case> cases;
  auto add = [&](const char* label, const Tga& t) {
    const size_t header = 18 + t.id.size() + t.cmap.size() + 4;
    cases.push_back({label, t.bytes(), tga_plan(header), decode<TgaDecoder>});
  };
  Tga plain24;
  plain24.data = ramp(3 * 2 * 3);
  add("true-colour, 24 bits, bottom-up", plain24);

  Tga plain32;
  plain32.depth = 32;
  plain32.descriptor = 0x30;
  plain32.id = "id";
  plain32.data = ramp(3 * 2 * 4);
  add("true-colour, 32 bits, top-down, right to left, with an id", plain32);

  Tga mapped;
  mapped.type = 1;
  mapped.depth = 8;
  mapped.cmap_type = 1;
  mapped.cmap_first = 2;
  mapped.cmap_length = 4;
  mapped.cmap_bits = 24;
  mapped.cmap = ramp(4 * 3);
  mapped.data = {2, 3, 4, 5, 2, 3};
  add("colour-mapped, 8 bits, 24-bit map from entry 2", mapped);

  Tga grey;
  grey.type = 3;
  grey.depth = 8;
  grey.data = ramp(6);
  add("grey", grey);

  Tga shorts;
  shorts.depth = 16;
  shorts.data = ramp(3 * 2 * 2);
  add("true-colour, 16 bits", shorts);

  Tga runs;
  runs.type = 10;
  runs.depth = 32;
  runs.data = {0x81, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 0x81, 13, 14, 15, 16};
  add("run-length, 32 bits", runs);

  Tga mapped_runs;
  mapped_runs.type = 9;
  mapped_runs.depth = 8;
  mapped_runs.cmap_type = 1;
  mapped_runs.cmap_length = 3;
  mapped_runs.cmap_bits = 16;
  mapped_runs.cmap = ramp(3 * 2);
  mapped_runs.data = {0x82, 1, 0x02, 0, 2, 1};
  add("run-length, colour-mapped, 16-bit map", mapped_runs);

  for (const Case& c : cases) run(c);
}

TEST(DecoderRobustness, JpegMutants) {
  struct Source {
    const char* label;
    Bytes bytes;
  } sources[] = {
      {"baseline colour", make_jpeg(16, 12, false, false, 0)},
      {"progressive colour", make_jpeg(17, 9, false, true, 0)},
      {"grey with restart markers", make_jpeg(24, 16, true, false, 1)},
      {"arithmetic colour with restart markers", make_jpeg(16, 12, arithmetic(false, 1))},
      {"arithmetic progressive grey", make_jpeg(17, 9, arithmetic(true, 0, true))},
  };
  for (const Source& s : sources) {
    size_t header = 0;
    vr_test::MutationPlan plan;
    plan.fields = jpeg_fields(s.bytes, header);
    // The quantisation and Huffman tables are long and alike: their first
    // bytes and the frame and scan headers are flipped, the rest is hit at
    // random.
    plan.header = std::min<size_t>(header, 200);
    plan.random_mutants = 250;
    plan.random_truncations = 24;
    run({s.label, s.bytes, plan, decode<JpgDecoder>});
  }
}

// A header claiming 65500 x 65500 pixels over the data of a tiny picture:
// the load fails before the claimed size is allocated, and leaves the
// destination as it was.
TEST(DecoderRobustness, JpegClaimingAHugePictureFailsBeforeSizingTheImage) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes b = claiming(make_jpeg(16, 12, false, progressive, 0), 65500, 65500);
    std::stringbuf buf(std::string(b.begin(), b.end()));
    io::IStream s(&buf);
    s.exceptions(io::Stream::badbit | io::Stream::failbit);
    ImageRow img;
    img.create(2, 2, PelFmt(PelFmt::Rgb888));
    EXPECT_THROW(JpgDecoder().load(s, img), Exception);
    EXPECT_EQ(img.width, 2u);
    EXPECT_EQ(img.height, 2u);
  }
}

// Headers at the picture-size limit are taken; one pixel past it, on a
// side or in all, they are refused with the limit's text as soon as the
// header is read: a TGA file of its header alone fails on its missing
// pixels only when its size is within the limit.
TEST(DecoderRobustness, HeadersAtAndPastThePictureLimit) {
  const struct {
    uint32_t width, height;
    bool taken;
  } sizes[] = {
      {16384, 4096, true}, {4096, 16384, true},  {8192, 8192, true},   {16384, 1, true},     {1, 1, true},
      {16385, 1, false},   {1, 16385, false},    {16384, 4097, false}, {8193, 8192, false},  {65500, 65500, false},
  };
  for (const auto& z : sizes) {
    SCOPED_TRACE(std::to_string(z.width) + " x " + std::to_string(z.height));
    Tga header_only;
    header_only.width = uint16_t(z.width);
    header_only.height = uint16_t(z.height);
    const Bytes tga = header_only.bytes();
    const Bytes jpeg = claiming(make_jpeg(16, 12, false, false, 0), z.width, z.height);
    for (const bool is_tga : {true, false}) {
      const Bytes& b = is_tga ? tga : jpeg;
      std::stringbuf buf(std::string(b.begin(), b.end()));
      io::IStream s(&buf);
      s.exceptions(0);
      TgaDecoder tga_decoder;
      JpgDecoder jpg_decoder;
      ImageDecoderI& dec = is_tga ? static_cast<ImageDecoderI&>(tga_decoder) : jpg_decoder;
      std::string failure;
      try {
        dec.open(s);
      } catch (const Exception& e) {
        failure = e.what();
      }
      if (!z.taken) {
        EXPECT_EQ(failure, std::string(is_tga ? "TGA " : "JPEG ") + BL_PICTURE_LIMIT_TEXT);
      } else if (is_tga) {
        EXPECT_EQ(failure, "Unexpected end of TGA file");
      } else {
        EXPECT_EQ(failure, "");
        ImageInfo info;
        dec.get_info(info);
        EXPECT_EQ(info.width, z.width);
        EXPECT_EQ(info.height, z.height);
      }
    }
  }
}

// A fuzzer's finding: an arithmetic-coded picture claiming 11651 x 65472
// pixels whose scan ends at once, from which libjpeg would make every row
// from zero bits. Refused when opened, so nothing is decoded, and its load
// leaves the destination as it was.
TEST(DecoderRobustness, ArithmeticScanEndingAtOnceClaimedATallPicture) {
  const Bytes b = test::tall_arithmetic_jpeg();
  const std::string limit = std::string("JPEG ") + BL_PICTURE_LIMIT_TEXT;
  std::stringbuf buf(std::string(b.begin(), b.end()));
  io::IStream s(&buf);
  JpgDecoder dec;
  try {
    dec.open(s);
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), limit);
  }
  std::stringbuf again(std::string(b.begin(), b.end()));
  io::IStream s2(&again);
  s2.exceptions(io::Stream::badbit | io::Stream::failbit);
  ImageRow img;
  img.create(2, 2, PelFmt(PelFmt::Rgb888));
  try {
    JpgDecoder().load(s2, img);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), limit);
  }
  EXPECT_EQ(img.width, 2u);
  EXPECT_EQ(img.height, 2u);
}

}  // namespace
}  // namespace vorel::g
