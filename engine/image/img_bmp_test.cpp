// BMP files and depth text files read into and written from engine images.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/le.h"
#include "base/test_file_limit.h"
#include "engine/image/image_files.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"

namespace {

// Builds the path from the process's current directory, so every file a test writes lands where
// the test runs.
std::string workPath(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

// Defaults describe a valid 1 x 1, 24-bit, uncompressed file with a 40-byte info header; each test
// overrides only the field it exercises.
struct BmpFields {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colours = 0;
  uint32_t offBits = 0;  // 0: right after the headers
  uint32_t infoSize = 40;
  // Written little-endian, 0x4D42 gives the bytes 'B' then 'M' that open a BMP file.
  uint16_t magic = 0x4D42;
};

// A BMP file: the two headers as given, then `rest` (masks, colour table,
// rows) unchanged.
std::vector<uint8_t> bmp(const BmpFields& f, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> v;
  le::append16(v, f.magic);
  // The size counts a 54-byte header (14 file plus 40 info) whatever infoSize says, so a longer
  // info header must have its extra bytes supplied in `rest`.
  le::append32(v, uint32_t(54 + rest.size()));
  le::append32(v, 0);
  le::append32(v, f.offBits);
  le::append32(v, f.infoSize);
  le::append32(v, uint32_t(f.width));
  le::append32(v, uint32_t(f.height));
  // One plane, the only value the format allows.
  le::append16(v, 1);
  le::append16(v, f.bits);
  le::append32(v, f.compression);
  // Image size and the two resolution fields are left zero.
  for (int i = 0; i < 3; ++i) le::append32(v, 0);
  le::append32(v, f.colours);
  le::append32(v, 0);
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Reads from memory through ImgMemStream, so malformed bytes reach the reader without touching the
// disk.
bool readBmp(imgCTy& img, const std::vector<uint8_t>& file) {
  ImgMemStream s(file.data(), file.size());
  return img.ReadBMP(s);
}

TEST(Bmp, SavesTheDocumentedBytes) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const std::string path = workPath("r5g6b5.bmp");
  ASSERT_TRUE(img.SaveBMP(path.c_str()));
  std::vector<uint8_t> want;
  le::append16(want, 0x4D42);
  // 82 = 54 headers + 12 mask bytes + 16 pixel bytes; 66 = 54 + 12 is where the pixels start.
  for (uint32_t v : {82u, 0u, 66u, 40u, 3u, 2u}) le::append32(want, v);
  le::append16(want, 1);
  le::append16(want, 16);
  // Compression 3 (bit fields) and an image size of 16: 3 pixels of 2 bytes make 6 bytes, padded
  // to 8 for each of the 2 rows.
  for (uint32_t v : {3u, 16u, 0u, 0u, 0u, 0u, 0xF800u, 0x07E0u, 0x001Fu}) le::append32(want, v);
  want.insert(want.end(), {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0});  // bottom row first
  EXPECT_EQ(readFile(path), want);
  // A save must leave the image unlocked.
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Bmp, RoundTripsEveryFormat) {
  palCTy pal;
  setEntries(pal, {{10, 20, 30, 7}, {40, 50, 60, 7}, {70, 80, 90, 7}});
  struct Case {
    uint32_t saved, loaded;
    bool palette;
  } cases[] = {
      {pel_FMT_R8G8B8, pel_FMT_R8G8B8, false},     {pel_FMT_R5G6B5, pel_FMT_R5G6B5, false},
      {pel_FMT_X1R5G5B5, pel_FMT_X1R5G5B5, false}, {pel_FMT_P8, pel_FMT_P8, true},
      {pel_FMT_X8R8G8B8, pel_FMT_A8R8G8B8, false}, {pel_FMT_A8R8G8B8, pel_FMT_A8R8G8B8, false},
      {pel_FMT_A1R5G5B5, pel_FMT_X1R5G5B5, false}, {pel_FMT_D32, pel_FMT_A8R8G8B8, false},
      {pel_FMT_A4R4G4B4, pel_FMT_X1R5G5B5, false},
  };
  for (const Case& c : cases) {
    imgRowCTy img = makeRow(c.saved, 3, 3, {}, c.palette ? &pal : nullptr);
    // Palette cases use indices 0 to 2 only, inside the three entries; the others get varied bytes
    // so a byte swap would show.
    for (size_t i = 0; i < 9 * pelBytes(c.saved); ++i) img.buffer[i] = uint8_t(c.palette ? i % 3 : i * 7 + 1);
    const std::string path = workPath("round" + std::to_string(c.saved) + ".bmp");
    ASSERT_TRUE(img.SaveBMP(path.c_str())) << c.saved;
    imgRowCTy back;
    ASSERT_TRUE(back.LoadBMP(path.c_str())) << c.saved;
    EXPECT_EQ(back.pelFmt.fmt, c.loaded) << c.saved;
    // Raw bytes are compared, so even where the format id changes on loading, such as A4R4G4B4
    // coming back as X1R5G5B5, the stored bytes are kept unchanged.
    EXPECT_EQ(pixelBytes(back), pixelBytes(img)) << c.saved;
    if (c.palette) {
      ASSERT_NE(back.pelFmt.pal, nullptr);
      ASSERT_EQ(back.pelFmt.pal->count, 3u);
      // The entry saved with alpha 7 comes back with alpha 255: alpha is not kept through the
      // file.
      EXPECT_EQ(std::vector<uint8_t>(back.pelFmt.pal->entries, back.pelFmt.pal->entries + 4),
                (std::vector<uint8_t>{10, 20, 30, 255}));
    } else {
      EXPECT_EQ(back.pelFmt.pal, nullptr);
    }
  }
}

TEST(Bmp, PaletteImageWithoutPaletteSavesAGreyRamp) {
  imgRowCTy img = makeRow(pel_FMT_P8, 1, 1, {200});
  const std::string path = workPath("grey.bmp");
  ASSERT_TRUE(img.SaveBMP(path.c_str()));
  const std::vector<uint8_t> file = readFile(path);
  // 54 header bytes, a 256-entry table of 4 bytes each, and one pixel byte padded to a 4-byte row.
  ASSERT_EQ(file.size(), 54u + 1024 + 4);
  // Offset 46 is the colours-used field and offset 10 is the pixel offset, here just past the
  // table.
  EXPECT_EQ(le::u32(&file[46]), 256u);
  EXPECT_EQ(le::u32(&file[10]), 54u + 1024);
  // Entry 200 of the ramp is 200 in all three colour bytes, with a zero fourth byte.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54 + 200 * 4, file.begin() + 54 + 201 * 4),
            (std::vector<uint8_t>{200, 200, 200, 0}));
}

TEST(Bmp, OnlyEightBitFilesCountColours) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}});
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 1, 1, {}, &pal);
  const std::string path = workPath("nopal.bmp");
  ASSERT_TRUE(img.SaveBMP(path.c_str()));
  const std::vector<uint8_t> file = readFile(path);
  // The 16-bit file writes no colour count and no table, even though the image has a palette.
  EXPECT_EQ(le::u32(&file[46]), 0u);
  // 54 + 12 mask bytes + one 2-byte pixel padded to 4; the palette takes no room.
  EXPECT_EQ(file.size(), 54u + 12 + 4);
  imgRowCTy back;
  EXPECT_TRUE(back.LoadBMP(path.c_str()));
}

TEST(Bmp, ReadsTheFormatsOfTheTable) {
  // 8 bits without a colour count: 256 colours, alpha 255.
  std::vector<uint8_t> table(1024);
  // Entry i has first byte i and fourth byte 9, so the test can check which entry is which and
  // that the stored alpha is not taken from the file.
  for (size_t i = 0; i < 256; ++i) table[i * 4] = uint8_t(i), table[i * 4 + 3] = 9;
  std::vector<uint8_t> rest = table;
  rest.insert(rest.end(), {77, 0, 0, 0});
  imgRowCTy p8;
  ASSERT_TRUE(readBmp(p8, bmp({.bits = 8}, rest)));
  EXPECT_EQ(p8.pelFmt.fmt, uint32_t(pel_FMT_P8));
  ASSERT_EQ(p8.pelFmt.pal->count, 256u);
  EXPECT_EQ(p8.pelFmt.pal->entries[77 * 4], 77);
  EXPECT_EQ(p8.pelFmt.pal->entries[77 * 4 + 3], 255);
  EXPECT_EQ(p8.PelAtXY(0, 0), 77u);

  imgRowCTy x555, r565, a8888;
  // 16 bits without bit fields loads as X1R5G5B5.
  ASSERT_TRUE(readBmp(x555, bmp({.bits = 16}, {0x34, 0x12, 0, 0})));
  EXPECT_EQ(x555.pelFmt.fmt, uint32_t(pel_FMT_X1R5G5B5));
  // Bit fields: R5G6B5 whatever the masks say.
  std::vector<uint8_t> masks(12, 0xFF);
  masks.insert(masks.end(), {0x34, 0x12, 0, 0});
  ASSERT_TRUE(readBmp(r565, bmp({.bits = 16, .compression = 3}, masks)));
  EXPECT_EQ(r565.pelFmt.fmt, uint32_t(pel_FMT_R5G6B5));
  // The two bytes are read little-endian: 0x34, 0x12 give 0x1234.
  EXPECT_EQ(r565.PelAtXY(0, 0), 0x1234u);
  ASSERT_TRUE(readBmp(a8888, bmp({.bits = 32}, {1, 2, 3, 4})));
  EXPECT_EQ(a8888.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
  // 32-bit pixels keep their byte order: 1, 2, 3, 4 read as 0x04030201.
  EXPECT_EQ(a8888.PelAtXY(0, 0), 0x04030201u);
}

TEST(Bmp, RowsArePaddedAndBottomUp) {
  // 3 pixels of 24 bits: 9 bytes and 3 fill bytes a row.
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  imgRowCTy img;
  ASSERT_TRUE(readBmp(img, bmp({.width = 3, .height = 2}, rows)));
  // The file's first row is the image's bottom row, and the 0xEE fill bytes are dropped.
  EXPECT_EQ(pixelBytes(img), (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A negative height is a top-down file.
  imgRowCTy down;
  ASSERT_TRUE(readBmp(down, bmp({.width = 3, .height = -2}, rows)));
  // The stored height is positive even though the file gives -2.
  EXPECT_EQ(down.height, 2);
  EXPECT_EQ(pixelBytes(down), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(Bmp, PixelOffsetAndLongerHeadersAreHonoured) {
  // Two bytes of gap between the headers and the pixels.
  imgRowCTy gap;
  // offBits 56 = 54 + 2, so the two 0xAA bytes are skipped and the pixel is 1, 2, 3.
  ASSERT_TRUE(readBmp(gap, bmp({.offBits = 56}, {0xAA, 0xAA, 1, 2, 3, 0})));
  EXPECT_EQ(gap.PelAtXY(0, 0), 0x030201u);
  // An offset inside the headers is not valid: the pixels follow the table.
  imgRowCTy inside;
  // An offset of 20 lies inside the 54 header bytes, so it is ignored and the pixel is read
  // straight after the headers.
  ASSERT_TRUE(readBmp(inside, bmp({.offBits = 20}, {1, 2, 3, 0})));
  EXPECT_EQ(inside.PelAtXY(0, 0), 0x030201u);
  // A 108-byte info header with its masks inside.
  std::vector<uint8_t> rest(68, 0);
  rest.insert(rest.end(), {0x34, 0x12, 0, 0});
  imgRowCTy v4;
  ASSERT_TRUE(readBmp(v4, bmp({.bits = 16, .compression = 3, .infoSize = 108}, rest)));
  EXPECT_EQ(v4.pelFmt.fmt, uint32_t(pel_FMT_R5G6B5));
  EXPECT_EQ(v4.PelAtXY(0, 0), 0x1234u);
}

TEST(Bmp, MalformedFilesAnswerDataError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const std::vector<uint8_t> onePixel = {1, 2, 3, 0};
  // The first 30 bytes of this end inside the info header.
  const std::vector<uint8_t> headerOnly = bmp({}, {});
  const Case cases[] = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(headerOnly.begin(), headerOnly.begin() + 30)},
      {"not BM", bmp({.magic = 0x4142}, onePixel)},
      {"1 bit", bmp({.bits = 1, .colours = 2}, std::vector<uint8_t>(12, 0))},
      {"4 bits", bmp({.bits = 4, .colours = 16}, std::vector<uint8_t>(68, 0))},
      {"12 bits", bmp({.bits = 12}, onePixel)},
      {"RLE8", bmp({.bits = 8, .compression = 1}, std::vector<uint8_t>(1028, 0))},
      {"RLE4", bmp({.bits = 4, .compression = 2}, std::vector<uint8_t>(68, 0))},
      {"JPEG inside", bmp({.compression = 4}, onePixel)},
      {"colour table at 24 bits", bmp({.colours = 1}, {1, 2, 3, 0, 1, 2, 3, 0})},
      {"too many colours", bmp({.bits = 8, .colours = 0x40000000}, onePixel)},
      {"zero width", bmp({.width = 0}, onePixel)},
      {"negative width", bmp({.width = -3}, onePixel)},
      {"zero height", bmp({.height = 0}, onePixel)},
      {"lowest height", bmp({.height = INT32_MIN}, onePixel)},
      {"overflowing size", bmp({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bits = 32}, onePixel)},
      {"huge picture in a small file", bmp({.width = 20000, .height = 20000, .bits = 32}, onePixel)},
      {"colour table cut", bmp({.bits = 8, .colours = 4}, {1, 2, 3})},
      {"masks cut", bmp({.bits = 16, .compression = 3}, {1, 2})},
      {"offset past the end", bmp({.offBits = 5000}, onePixel)},
      {"header size absurd", bmp({.infoSize = 0x7FFFFFFF}, onePixel)},
  };
  for (const Case& c : cases) {
    RaiseLog log;
    // A 1 x 1 image holding 42 is set up before each read, so any change made before the refusal
    // would show.
    imgRowCTy img = makeRow(pel_FMT_P8, 1, 1, {42});
    EXPECT_FALSE(readBmp(img, c.file)) << c.name;
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA}) << c.name;
    // Guards the index when no raise was logged; that failure is already reported by the check
    // above.
    if (!log.entries.empty()) {
      EXPECT_EQ(log.entries[0].arg, "") << c.name;
    }
    // Refused before the image was touched.
    EXPECT_EQ(img.width, 1) << c.name;
    EXPECT_EQ(img.PelAtXY(0, 0), 42u) << c.name;
  }
}

TEST(Bmp, TruncatedRowsRaiseAndReadAsZero) {
  RaiseLog log;
  // 2 × 3 at 24 bits: 8-byte rows; the file ends inside the second row.
  imgRowCTy img;
  // With 2 pixels of 3 bytes plus 2 fill bytes, rows are 8 bytes: the file's first row is whole,
  // and its second has only 7, 8, 9.
  EXPECT_FALSE(readBmp(img, bmp({.width = 2, .height = 3}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9})));
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA});
  ASSERT_EQ(img.height, 3);
  // Top-down in the image: row 0 (the file's missing third row) is zeros, row 1 holds 7, 8, 9 then
  // zeros, row 2 holds 1 to 6.
  EXPECT_EQ(pixelBytes(img), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 7, 8, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Bmp, RaisesInsideAFrameLeaveTheImageUnlocked) {
  imgRowCTy img;
  const std::vector<uint8_t> file = bmp({.width = 2, .height = 3}, {1, 2, 3});
  // The raise leaves through the frame bl_try sets up and comes back as its code; the image must
  // still end up unlocked.
  EXPECT_EQ(bl_try([&] { readBmp(img, file); }), BL_E_DATA);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Bmp, OpenAndCreateFailuresNameTheFile) {
  RaiseLog log;
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 1, 1);
  const std::string missing = workPath("no-such-dir/none.bmp");
  EXPECT_FALSE(img.LoadBMP(missing.c_str()));
  EXPECT_FALSE(img.SaveBMP(missing.c_str()));
  // A load failure raises BL_E_OPEN and a save failure raises BL_E_CREATE, each carrying the full
  // path.
  ASSERT_EQ(log.codes(), (std::vector<int32_t>{BL_E_OPEN, BL_E_CREATE}));
  EXPECT_EQ(log.entries[0].arg, missing);
  EXPECT_EQ(log.entries[1].arg, missing);
}

TEST(Bmp, WriteErrorsAreRaised) {
  const std::string path = workPath("full.bmp");
  // In a child whose files may not grow past 4 KiB, as on a full disk: the
  // 16 KiB picture cannot be written whole.
  const pid_t pid = ::fork();
  // The child's limit keeps the parent process's file size unrestricted.
  if (pid == 0) {
    FileSizeLimit limit(4096);
    RaiseLog log;
    // 64 x 64 pixels of 4 bytes are 16384 bytes, four times the limit.
    imgRowCTy img = makeRow(pel_FMT_A8R8G8B8, 64, 64);
    const bool saved = img.SaveBMP(path.c_str());
    ::_exit(limit.ok() && !saved && log.codes() == std::vector<int32_t>{BL_E_CREATE} && img.pixels == nullptr ? 0
                                                                                                             : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ignored;
  // With the error code given, a missing file yields the largest uintmax_t value rather than
  // throwing, so the check fails instead of aborting.
  EXPECT_EQ(std::filesystem::file_size(path, ignored), 4096u) << "the write stopped at the limit";
}

TEST(Bmp, LoadingIntoAnImageOfAnotherFormatConvertsRowByRow) {
  palCTy pal;
  setEntries(pal, {{0, 0, 0, 255}, {0xFF, 0, 0, 255}, {0, 0, 0xFF, 255}});
  // Index 1 comes out as 0x001F and index 2 as 0xF800, so an entry's first byte is its blue and
  // its third its red.
  imgRowCTy src = makeRow(pel_FMT_P8, 2, 2, {1, 2, 2, 0}, &pal);
  const std::string path = workPath("convert.bmp");
  ASSERT_TRUE(src.SaveBMP(path.c_str()));
  FixedImage surface(pel_FMT_R5G6B5);
  ASSERT_TRUE(surface.LoadBMP(path.c_str()));
  EXPECT_EQ(surface.pelFmt.fmt, uint32_t(pel_FMT_R5G6B5));
  EXPECT_EQ(surface.PelAtXY(0, 0), 0x001Fu);
  EXPECT_EQ(surface.PelAtXY(1, 0), 0xF800u);
  EXPECT_EQ(surface.PelAtXY(0, 1), 0xF800u);
  EXPECT_EQ(surface.PelAtXY(1, 1), 0x0000u);
  // The row fill of the wider surface is not written.
  EXPECT_EQ(surface.store[4], 0xCD);
}

TEST(DepthTxt, ReadsFixedPointValues) {
  const std::string path = workPath("depth.txt");
  writeFile(path, {'2', '\n', '1', '\n', '0', '.', '5', '\n', '0', '\n'});
  imgRowCTy img;
  ASSERT_TRUE(img.LoadDepthTXT(path.c_str()));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_D32));
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 1);
  // Values are fixed point with 16 fraction bits: 0.5 * 65536 = 32768.
  EXPECT_EQ(img.PelAtXY(0, 0), 32768u);
  // A zero value is stored as the same 0x8AD00000 that missing values get below.
  EXPECT_EQ(img.PelAtXY(1, 0), 0x8AD00000u);

  // Values on one line, negative and out of range.
  const std::string spaced = workPath("depth2.txt");
  const std::string text = "3\n1\n-1.5 1e9 -2\n";
  writeFile(spaced, std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(img.LoadDepthTXT(spaced.c_str()));
  // -1.5 * 65536 = -98304, and -2 gives -131072: negative values are kept; only zero is replaced.
  EXPECT_EQ(int32_t(img.PelAtXY(0, 0)), -98304);
  // 1e9 * 65536 does not fit in 32 bits and is clamped to INT32_MAX.
  EXPECT_EQ(int32_t(img.PelAtXY(1, 0)), INT32_MAX);
  EXPECT_EQ(int32_t(img.PelAtXY(2, 0)), -131072);
}

TEST(DepthTxt, BadFilesAreRaised) {
  RaiseLog log;
  imgRowCTy img = makeRow(pel_FMT_P8, 1, 1, {42});
  const std::string missing = workPath("nothing.txt");
  EXPECT_FALSE(img.LoadDepthTXT(missing.c_str()));
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_OPEN});
  EXPECT_EQ(log.entries[0].arg, missing);

  // Empty, not a number, no height, a negative width and 100000 x 100000 pixels are each refused
  // with BL_E_DATA, leaving the image untouched.
  for (std::string text : {"", "x\n", "2\n", "-1\n1\n", "100000\n100000\n"}) {
    log.clear();
    const std::string path = workPath("bad.txt");
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(img.LoadDepthTXT(path.c_str())) << text;
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA}) << text;
    EXPECT_EQ(img.PelAtXY(0, 0), 42u) << text;
  }

  // A file that ends early keeps the far depth where values are missing.
  log.clear();
  const std::string shortFile = workPath("short.txt");
  // A 2 x 2 picture with a single value: the image is still resized and filled, yet the load
  // returns false.
  const std::string text = "2\n2\n1\n";
  writeFile(shortFile, std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_FALSE(img.LoadDepthTXT(shortFile.c_str()));
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA});
  // The one value given, 1, becomes 65536.
  EXPECT_EQ(img.PelAtXY(0, 0), 65536u);
  EXPECT_EQ(img.PelAtXY(1, 1), 0x8AD00000u);
  EXPECT_EQ(img.pixels, nullptr);
}

}  // namespace

namespace {

// Random damage to a valid file: any answer is fine, a crash or a read
// outside the buffers (ASan) is not.
TEST(Bmp, DamagedFilesNeverCrash) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}, {4, 5, 6, 255}});
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t fmt : {pel_FMT_P8, pel_FMT_R5G6B5, pel_FMT_R8G8B8, pel_FMT_X8R8G8B8}) {
    // Same 5 x 3 size in four formats; only P8 gets a palette.
    imgRowCTy img = makeRow(fmt, 5, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, fmt == pel_FMT_P8 ? &pal : nullptr);
    const std::string path = workPath("seed.bmp");
    ASSERT_TRUE(img.SaveBMP(path.c_str()));
    seeds.push_back(readFile(path));
  }
  RaiseLog log;
  // A fixed seed gives the same 3000 damaged files on every run.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    // Drops the low bits, which repeat on short cycles in a generator with a power-of-two modulus.
    return state >> 8;
  };
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> file = seeds[size_t(i) % seeds.size()];
    // One to four changed bytes per file.
    const int edits = 1 + int(next() % 4);
    for (int e = 0; e < edits; ++e) {
      // Mostly the headers, where the sizes and offsets are.
      const size_t at = next() % 2 ? next() % 70 : next() % file.size();
      file[at] = uint8_t(next());
    }
    // One file in four is also cut to a random shorter length, possibly empty.
    if (next() % 4 == 0) file.resize(next() % file.size());
    imgRowCTy img;
    // The result is ignored; only a crash, an out-of-bounds read or a locked image counts as a
    // failure.
    readBmp(img, file);
    EXPECT_EQ(img.pixels, nullptr);
  }
}

}  // namespace
