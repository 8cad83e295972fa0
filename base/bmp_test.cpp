/*
 * Writes BMP files with make_bmp and loads them through bl_load_bmp. It checks the DIB's header,
 * colour table or masks, and rows, rectangle clipping, the pixel offset, malformed and mutated
 * files, the size limits, a memory failure and planted files that are not plain pictures. Each
 * failure is checked both ways: outside a frame as one report box, and inside bl_try as the
 * returned code. File names carry the test's name, and TearDown restores the hooks and checks that
 * no loaded file was left open.
 */
#include "base/bmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/mapfile.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "base/test_bmp.h"
#include "base/test_boxes.h"
#include "base/test_planted_files.h"

namespace {

class BmpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    AllocHooks = bl_default_alloc_hooks();
    EXPECT_EQ(bl_file_open_list(), nullptr);  // every load closes its file
  }
  // Prefixes the current test's name, so no two tests write the same file.
  std::string file(const std::string& suffix) {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + suffix + ".bmp";
  }
  ScriptedBoxes boxes;
};

// A string of every byte of the literal, zeros included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N − 1 drops only the literal's terminating NUL; embedded zero bytes stay, which a plain const
  // char* constructor would stop at.
  return std::string(s, N - 1);
}

std::vector<uint32_t> grey_table() {
  std::vector<uint32_t> t(256);
  // Each entry differs, so a shifted table shows up. Entry 1, for example, is 0x01FE54.
  for (uint32_t i = 0; i < 256; ++i) t[i] = (i << 16) | ((255 - i) << 8) | (i ^ 0x55);
  return t;
}

// An 8-bit picture whose pixel (x, y) is y * 16 + x.
std::vector<std::string> index_rows(int w, int h) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string r;
    // Values past 255 wrap as char; a 10-row picture reaches 9 × 16 + 9 = 153.
    for (int x = 0; x < w; ++x) r.push_back(static_cast<char>(y * 16 + x));
    rows.push_back(r);
  }
  return rows;
}

TEST_F(BmpTest, RectangleOfAn8BitPicture) {
  BmpSpec s;
  s.width = 10;
  s.height = 10;
  s.table = grey_table();
  s.rows = index_rows(10, 10);
  write_bytes(file("pic"), make_bmp(s));
  // A 4 × 3 rectangle at column 2, row 1. DIB row y must hold picture row y + 1, columns 2 to 5,
  // so row 0 reads 0x12 to 0x15.
  BITMAPINFOHEADER* dib = bl_load_bmp(file("pic").c_str(), 2, 1, 4, 3);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biSize, 40u);
  EXPECT_EQ(dib->biWidth, 4);
  EXPECT_EQ(dib->biHeight, 3);
  EXPECT_EQ(dib->biBitCount, 8);
  // The whole 256-entry table is kept even for a small rectangle.
  EXPECT_EQ(bl_dib_colors(dib), 256);
  EXPECT_EQ(dib_table(dib, 256), grey_table());
  for (int y = 0; y < 3; ++y) {
    std::string want;
    for (int x = 2; x < 6; ++x) want.push_back(static_cast<char>((y + 1) * 16 + x));
    EXPECT_EQ(dib_row(dib, y, 4), want) << y;
  }
  AllocHooks.free(dib);

  // Past the right edge: cut at the edge. Wholly outside: null, nothing raised.
  dib = bl_load_bmp(file("pic").c_str(), 7, 0, 10, 2);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biWidth, 3);
  EXPECT_EQ(dib->biHeight, 2);
  EXPECT_EQ(dib_row(dib, 1, 3), "\x17\x18\x19");
  AllocHooks.free(dib);
  // Column 10 is already past the last one.
  EXPECT_EQ(bl_load_bmp(file("pic").c_str(), 10, 0, 5, 5), nullptr);
  // The rectangle spans −5 to 0 exclusive on both axes, so it holds no pixel.
  EXPECT_EQ(bl_load_bmp(file("pic").c_str(), -5, -5, 5, 5), nullptr);
  EXPECT_EQ(bl_load_bmp(file("pic").c_str(), 0, 0, 0, 5), nullptr);
  EXPECT_TRUE(boxes.shown.empty());
}

// One file layout and what its loaded DIB must show.
struct Format {
  const char* label;
  BmpSpec spec;
  uint32_t compression;             // of the loaded DIB
  std::vector<uint32_t> table;      // masks or colours the DIB keeps
  int32_t pixel_bytes;              // bytes of each row compared
};

// The two little-endian bytes of each value.
std::string le16s(std::initializer_list<uint16_t> v) {
  std::string s;
  for (uint16_t x : v) s += std::string{static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
  return s;
}

TEST_F(BmpTest, EveryDepthAndRowOrderAgainstKnownPixels) {
  const std::vector<std::string> rgb_rows = {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9),
                                             std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19", 9)};
  const std::vector<std::string> rgb32_rows = {std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8),
                                               std::string("\xF1\xF2\xF3\xFF\xF4\xF5\xF6\xFF", 8)};
  const std::vector<std::string> rgb16_rows = {le16s({0xF800, 0x07E0, 0x001F}), le16s({0x1234, 0xFFFF, 0x0000})};
  std::vector<Format> formats;
  auto add = [&](const char* label, int32_t w, int32_t h, uint16_t bits, uint32_t comp, std::vector<uint32_t> table,
                 std::vector<std::string> rows, uint32_t dib_comp, int32_t bytes) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.compression = comp;
    s.table = table;
    s.rows = rows;
    // Only paletted depths declare a colour count.
    s.colours_used = bits <= 8 ? static_cast<uint32_t>(table.size()) : 0;
    formats.push_back({label, s, dib_comp, table, bytes});
  };
  add("8 bottom-up", 3, 2, 8, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}, {B("\x00\x01\x02"), B("\x02\x01\x00")}, 0, 3);
  add("8 top-down", 3, -2, 8, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}, {B("\x00\x01\x02"), B("\x02\x01\x00")}, 0, 3);
  add("4 bits", 4, 2, 4, 0, {0, 0xFFFFFF}, {B("\x01\x10"), B("\x11\x00")}, 0, 2);
  // Nine 1-bit pixels need 2 bytes per row, and both are compared.
  add("1 bit", 9, 2, 1, 0, {0, 0xFFFFFF}, {B("\xA5\x80"), B("\x5A\x00")}, 0, 2);
  add("16 5-5-5", 3, 2, 16, 0, {}, rgb16_rows, 0, 6);
  // With BI_BITFIELDS (3) the DIB keeps the three masks as its table, 12 bytes.
  add("16 masks 5-6-5", 3, 2, 16, 3, {0xF800, 0x07E0, 0x001F}, rgb16_rows, 3, 6);
  add("16 masks top-down", 3, -2, 16, 3, {0x7C00, 0x03E0, 0x001F}, rgb16_rows, 3, 6);
  add("24 bottom-up", 3, 2, 24, 0, {}, rgb_rows, 0, 9);
  add("24 top-down", 3, -2, 24, 0, {}, rgb_rows, 0, 9);
  add("32 plain", 2, 2, 32, 0, {}, rgb32_rows, 0, 8);
  add("32 masks", 2, -2, 32, 3, {0xFF0000, 0xFF00, 0xFF}, rgb32_rows, 3, 8);

  for (size_t i = 0; i < formats.size(); ++i) {
    const Format& f = formats[i];
    SCOPED_TRACE(f.label);
    const std::string name = file(std::to_string(i));
    write_bytes(name, make_bmp(f.spec));
    BITMAPINFOHEADER* dib = bl_load_bmp(name.c_str(), 0, 0, 100, 100);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biWidth, f.spec.width);
    // Loaded heights are always positive. Rows are compared against the spec in the same order for
    // bottom-up and top-down files, so the file's row order does not show in the DIB.
    EXPECT_EQ(dib->biHeight, f.spec.height < 0 ? -f.spec.height : f.spec.height);
    EXPECT_EQ(dib->biBitCount, f.spec.bits);
    EXPECT_EQ(dib->biCompression, f.compression);
    EXPECT_EQ(bl_dib_palette_size(dib), f.table.size() * 4);
    EXPECT_EQ(dib_table(dib, f.table.size()), f.table);  // the file's colours or masks
    for (int32_t y = 0; y < 2; ++y)
      EXPECT_EQ(dib_row(dib, y, static_cast<size_t>(f.pixel_bytes)), f.spec.rows[y].substr(0, f.pixel_bytes)) << y;
    AllocHooks.free(dib);
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(BmpTest, PixelOffsetIsHonouredWhenValid) {
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bits = 24;
  s.rows = {"ABCDEF", "GHIJKL"};
  struct {
    const char* label;
    uint32_t gap;
    int64_t offset;
  } cases[] = {
      {"gap after the header", 10, -1},       // a valid offset past the table: read there
      {"offset 0", 0, 0},                     // no offset: right after the table
      {"offset inside the header", 0, 20},
      {"offset past the rows", 0, 1000},      // no room there: right after the table
  };
  // Per parse_bmp, an offset is used only when it lies at or past the table's end and the rows fit
  // after it. Otherwise the rows are read right after the table, where these gapless files keep
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    s.gap = c.gap;
    s.pixel_offset = c.offset;
    write_bytes(file("off"), make_bmp(s));
    BITMAPINFOHEADER* dib = bl_load_bmp(file("off").c_str(), 0, 0, 2, 2);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib_row(dib, 0, 6), "ABCDEF");
    EXPECT_EQ(dib_row(dib, 1, 6), "GHIJKL");
    AllocHooks.free(dib);
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(BmpTest, MalformedFilesAnswerDataError) {
  BmpSpec good;
  good.width = 4;
  good.height = 4;
  good.table = {0, 0xFFFFFF};
  good.colours_used = 2;
  good.rows = index_rows(4, 4);
  // 54 header bytes, an 8-byte table and four 4-byte rows: 78 bytes.
  const std::string base = make_bmp(good);
  // Copies of the good file with one little-endian field overwritten: 14 is the info size, 18 the
  // width, 22 the height, 28 the depth, 30 the compression and 46 the colour count.
  auto patch32 = [&](size_t at, uint32_t v) {
    std::string b = base;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  auto patch16 = [&](size_t at, uint16_t v) {
    std::string b = base;
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
    return b;
  };
  BmpSpec v4 = good;
  v4.info_size = 124;
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than the headers", base.substr(0, 53)},
      {"not BM", "XY" + base.substr(2)},
      {"124-byte info header", make_bmp(v4)},
      {"12-byte info header", patch32(14, 12)},
      {"width 0", patch32(18, 0)},
      {"negative width", patch32(18, static_cast<uint32_t>(-4))},
      {"height 0", patch32(22, 0)},
      {"lowest height", patch32(22, 0x80000000u)},
      {"huge width", patch32(18, 0x7FFFFFFF)},
      {"huge height", patch32(22, 0x7FFFFFFF)},
      {"huge top-down height", patch32(22, static_cast<uint32_t>(-0x7FFFFFFF))},
      {"0 bits", patch16(28, 0)},
      {"2 bits", patch16(28, 2)},
      {"64 bits", patch16(28, 64)},
      {"RLE8", patch32(30, 1)},
      {"RLE4", patch32(30, 2)},
      {"masks on 8 bits", patch32(30, 3)},
      {"unknown compression", patch32(30, 99)},
      {"257 colours", patch32(46, 257)},
      {"colour table past the end", patch32(46, 200)},
      {"rows past the end", base.substr(0, base.size() - 5)},
      {"rows cut in the first row", base.substr(0, 54 + 8 + 2)},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string name = file(std::to_string(i));
    write_bytes(name, c.bytes);
    boxes.shown.clear();
    // Outside a frame the failure shows one box and the load answers null.
    EXPECT_EQ(bl_load_bmp(name.c_str(), 0, 0, 100, 100), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("Data error"), std::string::npos);
    // The same file inside a frame gives back the code itself.
    EXPECT_EQ(bl_try([&] { bl_load_bmp(name.c_str(), 0, 0, 100, 100); }), BL_E_DATA);
    bl_try_catch();
  }
  // The untouched file loads.
  write_bytes(file("good"), base);
  BITMAPINFOHEADER* dib = bl_load_bmp(file("good").c_str(), 0, 0, 4, 4);
  ASSERT_NE(dib, nullptr);
  AllocHooks.free(dib);
}

TEST_F(BmpTest, MutatedFilesNeverReadPastTheFile) {
  // Deterministic mutations of a small valid file: each one loads or answers
  // -5, and the sanitizer watches every read.
  BmpSpec s;
  s.width = 5;
  s.height = -3;
  s.bits = 8;
  s.table = {1, 2, 3, 4};
  s.colours_used = 4;
  s.rows = index_rows(5, 3);
  const std::string base = make_bmp(s);
  uint32_t seed = 12345;
  // A fixed-seed generator of 15-bit values, so every run tries the same 400 mutants.
  auto next = [&] {
    seed = seed * 214013 + 2531011;
    return (seed >> 16) & 0x7FFF;
  };
  const std::string name = file("mutant");
  for (int round = 0; round < 400; ++round) {
    std::string bytes = base;
    const int changes = 1 + static_cast<int>(next() % 4);
    for (int c = 0; c < changes; ++c) {
      // With 54 header bytes and a 16-byte table, offsets below 70 fall on the headers and the
      // table.
      const size_t at = next() % 70;  // the headers, the table and the first pixels
      bytes[at] = static_cast<char>(next() & 0xFF);
    }
    // One round in five also truncates to a random shorter length, possibly empty.
    if (next() % 5 == 0) bytes.resize(next() % bytes.size());
    write_bytes(name, bytes);
    BITMAPINFOHEADER* dib = nullptr;
    const int32_t code = bl_try([&] { dib = bl_load_bmp(name.c_str(), 0, 0, 64, 64); });
    bl_try_catch();
    if (code) {
      EXPECT_EQ(code, BL_E_DATA) << round;
    } else if (dib) {
      EXPECT_GE(dib->biWidth, 1);
      AllocHooks.free(dib);
    }
  }
}

TEST_F(BmpTest, PicturesPastTheSizeLimitAreRefusedBeforeAnyCopy) {
  // Headers at and just past the limit, with their rows or without them. At
  // the limit a file loads, or fails only for lack of rows; past it the file
  // is refused with the limit's text, whether the rows are there or not, and
  // no DIB is allocated for it.
  struct Case {
    int32_t width, height;
    uint16_t bits;
    bool rows;     // the file holds its rows
    bool allowed;  // within the limit
  } cases[] = {
      {16384, 1, 8, true, true},       {16385, 1, 8, true, false},   {1, 16384, 8, true, true},
      {1, 16385, 8, true, false},      {1, -16385, 8, true, false},  {16384, 4096, 1, false, true},
      {16384, 4097, 1, false, false},  {8192, 8192, 1, false, true}, {8192, -8193, 1, false, false},
      {20000, 20000, 24, false, false}, {0x7FFFFFFF, 0x7FFFFFFF, 32, false, false},
  };
  // Static so the lambda captures nothing and converts to the slot's function pointer type.
  static size_t largest;
  AllocHooks.string_malloc = [](size_t n) {
    largest = n > largest ? n : largest;
    return bl_default_alloc_hooks().string_malloc(n);
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.rows ? " with rows" : ""));
    BmpSpec s;
    s.width = c.width;
    s.height = c.height;
    s.bits = c.bits;
    // Paletted depths get their full table, so only the limit or the missing rows can refuse the
    // file.
    if (c.bits <= 8) s.table.assign(size_t{1} << c.bits, 0x00FFFFFF);
    if (c.rows) s.rows.assign(static_cast<size_t>(c.height < 0 ? -c.height : c.height), std::string(1, '\x05'));
    const std::string name = file(std::to_string(i));
    write_bytes(name, make_bmp(s));
    boxes.shown.clear();
    // Reset per case, so it holds the biggest string_malloc request of this load alone.
    largest = 0;
    BITMAPINFOHEADER* dib = bl_load_bmp(name.c_str(), 0, 0, 4, 4);
    // Allowed with rows loads. Allowed without rows fails as a plain data error, because the rows
    // do not fit in the file.
    if (c.allowed && c.rows) {
      ASSERT_NE(dib, nullptr);
      EXPECT_EQ(dib_row(dib, 0, 1), "\x05");
      AllocHooks.free(dib);
      continue;
    }
    EXPECT_EQ(dib, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const bool limit_told = boxes.shown[0].text.find("Data error: " BL_PICTURE_LIMIT_TEXT) != std::string::npos;
    EXPECT_NE(boxes.shown[0].text.find("Data error"), std::string::npos);
    EXPECT_EQ(limit_told, !c.allowed);
    if (!c.allowed) {
      EXPECT_LT(largest, 1024u);  // the report's text, never a DIB
    }
    EXPECT_EQ(bl_try([&] { bl_load_bmp(name.c_str(), 0, 0, 4, 4); }), BL_E_DATA);
    bl_try_catch();
  }
}

TEST_F(BmpTest, MissingFileAndNoMemory) {
  // The open error carries the file's name.
  EXPECT_EQ(bl_load_bmp(file("missing").c_str(), 0, 0, 1, 1), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Can't open file '" + file("missing") + "'"), std::string::npos);

  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bits = 24;
  s.rows = {"ABCDEF", "GHIJKL"};
  write_bytes(file("pic"), make_bmp(s));
  // The read buffer is a std::vector, so the file is still read, and only the DIB's allocation
  // fails.
  AllocHooks.string_malloc = [](size_t) -> void* { return nullptr; };
  boxes.shown.clear();
  EXPECT_EQ(bl_load_bmp(file("pic").c_str(), 0, 0, 2, 2), nullptr);
  // Raised inside the copy (caught there) and once more after the file is closed.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("No memory"), std::string::npos);
  EXPECT_EQ(bl_try([&] { bl_load_bmp(file("pic").c_str(), 0, 0, 2, 2); }), BL_E_NO_MEMORY);
  bl_try_catch();
}

// What another user may put under a picture's name is not read: a FIFO
// or a device would wait or answer, and a file with holes past the picture
// file limit costs its maker no disk. Each is refused as a file that does
// not open, even when it begins as a whole picture.
TEST_F(BmpTest, OnlyARegularFileWithinThePictureFileLimitIsRead) {
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bits = 24;
  s.rows = {"ABCDEF", "GHIJKL"};
  // Each kind is planted at one byte past the picture file limit with a valid picture at its
  // start. bl_load_bmp passes that limit to the open and maps a refused read to the same open
  // error.
  for (const planted::Planted& p : planted::all()) {
    SCOPED_TRACE(p.what);
    boxes.shown.clear();
    ASSERT_TRUE(planted::put(p.kind, file("planted"), BL_PICTURE_FILE_MAX_BYTES + 1, make_bmp(s)));
    EXPECT_EQ(bl_load_bmp(file("planted").c_str(), 0, 0, 2, 2), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("Can't open file '" + file("planted") + "'"), std::string::npos);
  }
}

}  // namespace
