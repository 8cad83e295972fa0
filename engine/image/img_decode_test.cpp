// TGA and JPEG files loaded into engine images.
#include "engine/image/img_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/image/image_files.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"
#include "img/test_jpeg.h"
#include "vorel/archive.h"
#include "vorel/test_zip.h"

namespace {

// Joins the name onto the process's current directory, so a path like "no-such-dir/none.tga" names
// a directory that is never created here.
std::string workPath(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

// 3 x 2 at 24 bits: b, g, r of six pixels.
const std::vector<uint8_t> kRgbRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

TEST(LoadTga, GivesTheFilesFormatAndPixels) {
  const std::string path = workPath("rgb.tga");
  writeFile(path, tga(2, 24, 3, 2, {}, 0, kRgbRows));
  // The image starts 5 x 5 in a 16-bit format; the checks below show that loading replaces both
  // the size and the format with the file's instead of converting into what the image held.
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 5, 5);
  ASSERT_TRUE(img.LoadTGA(path.c_str()));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_R8G8B8));
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  // 3 pixels of 3 bytes in 2 rows make 18 bytes, and they come out in the same order as in
  // kRgbRows.
  EXPECT_EQ(pixelBytes(img), kRgbRows);

  // 32 bits: A8R8G8B8 with the file's alpha.
  writeFile(path, tga(2, 32, 1, 1, {}, 0, {0x10, 0x20, 0x30, 0x40}));
  ASSERT_TRUE(img.LoadTGA(path.c_str()));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
  // The four file bytes read as one little-endian value give 0x40302010: b 0x10, g 0x20, r 0x30
  // and alpha 0x40.
  EXPECT_EQ(img.PelAtXY(0, 0), 0x40302010u);
}

TEST(LoadTga, AColourMappedFileKeepsItsPalette) {
  const std::string path = workPath("mapped.tga");
  // Entries b, g, r: 0 blue, 1 green, 2 red.
  writeFile(path, tga(1, 8, 2, 1, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, 24, {2, 0}));
  imgRowCTy img;
  ASSERT_TRUE(img.LoadTGA(path.c_str()));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_P8));
  ASSERT_NE(img.pelFmt.pal, nullptr);
  ASSERT_EQ(img.pelFmt.pal->count, 3u);
  // PelAtXY gives the stored index, and ColorAtXY looks that index up in the palette.
  EXPECT_EQ(img.PelAtXY(0, 0), 2u);
  const clrCTy red = img.ColorAtXY(0, 0);
  EXPECT_EQ(red.r, 0xFF);
  EXPECT_EQ(red.b, 0);
  EXPECT_EQ(img.pelFmt.pal->entries[3], 255);  // alpha

  // A greyscale file: 256 greys.
  writeFile(path, tga(3, 8, 1, 1, {}, 0, {77}));
  ASSERT_TRUE(img.LoadTGA(path.c_str()));
  ASSERT_NE(img.pelFmt.pal, nullptr);
  // A grey file gets a full ramp, so the stored value 77 reads back as a grey whose green is 77.
  EXPECT_EQ(img.pelFmt.pal->count, 256u);
  EXPECT_EQ(img.ColorAtXY(0, 0).g, 77);
}

TEST(LoadTga, IntoAnImageOfItsOwnFormatConvertsRowByRow) {
  const std::string path = workPath("convert.tga");
  // Red, green / blue, white at 24 bits.
  writeFile(path, tga(2, 24, 2, 2, {}, 0, {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF}));
  // FixedImage keeps its own format, so the loader converts each file pixel into R5G6B5 instead of
  // taking the file's format.
  FixedImage surface(pel_FMT_R5G6B5);
  ASSERT_TRUE(surface.LoadTGA(path.c_str()));
  // File red (b 0, g 0, r 0xFF) keeps all 5 red bits, giving 0xF800; green fills 6 bits for
  // 0x07E0, blue 5 bits for 0x001F, and white sets all of them for 0xFFFF.
  EXPECT_EQ(surface.PelAtXY(0, 0), 0xF800u);
  EXPECT_EQ(surface.PelAtXY(1, 0), 0x07E0u);
  EXPECT_EQ(surface.PelAtXY(0, 1), 0x001Fu);
  EXPECT_EQ(surface.PelAtXY(1, 1), 0xFFFFu);
  // Two 2-byte pixels end at byte 4 of the first row.
  EXPECT_EQ(surface.store[4], 0xCD);  // the row fill is not written
  // The loader leaves the surface unlocked when it returns.
  EXPECT_EQ(surface.pixels, nullptr);
}

TEST(ReadTga, ReadsAnEngineStream) {
  const std::vector<uint8_t> file = tga(2, 24, 3, 2, {}, 0, kRgbRows);
  // The same file is read once from memory and once from a file stream, and both go through
  // ReadTGA's stream form.
  ImgMemStream mem(file.data(), file.size());
  imgRowCTy img;
  ASSERT_TRUE(img.ReadTGA(mem));
  EXPECT_EQ(pixelBytes(img), kRgbRows);
  const std::string path = workPath("stream.tga");
  writeFile(path, file);
  ImgFileStream f(path.c_str());
  imgRowCTy again;
  ASSERT_TRUE(again.ReadTGA(f));
  EXPECT_EQ(pixelBytes(again), kRgbRows);
}

// A broken or missing file raises as the BMP loader does and leaves the
// image as it was; no exception leaves the loader.
TEST(LoadTga, FailuresAreRaisedNotThrown) {
  const std::string missing = workPath("no-such-dir/none.tga");
  const std::string broken = workPath("broken.tga");
  writeFile(broken, tga(4, 24, 1, 1, {}, 0, {1, 2, 3}));
  const std::string cut = workPath("cut.tga");
  // 3 x 2 at 24 bits needs 18 pixel bytes, and this file holds only 3.
  writeFile(cut, tga(2, 24, 3, 2, {}, 0, {1, 2, 3}));
  const std::string huge = workPath("huge.tga");
  // The header claims 65535 x 65535 at 24 bits, about 12.9 GB, with only 4096 bytes behind it;
  // this must be raised as bad data.
  writeFile(huge, tga(2, 24, 65535, 65535, {}, 0, std::vector<uint8_t>(4096, 7)));
  struct Case {
    std::string path;
    int32_t code;
  } cases[] = {{missing, BL_E_OPEN}, {broken, BL_E_DATA}, {cut, BL_E_DATA}, {huge, BL_E_DATA}};
  for (const auto& c : cases) {
    RaiseLog log;
    // A 1 x 1 image holding 42 shows that a failed load leaves its size and pixel unchanged.
    imgRowCTy img = makeRow(pel_FMT_P8, 1, 1, {42});
    EXPECT_FALSE(img.LoadTGA(c.path.c_str())) << c.path;
    EXPECT_EQ(log.codes(), std::vector<int32_t>{c.code}) << c.path;
    // Only the open failure is checked for carrying the path as its argument.
    if (c.code == BL_E_OPEN && !log.entries.empty()) {
      EXPECT_EQ(log.entries[0].arg, c.path);
    }
    EXPECT_EQ(img.width, 1) << c.path;
    EXPECT_EQ(img.PelAtXY(0, 0), 42u) << c.path;
  }
  const std::vector<uint8_t> bad = tga(2, 24, 3, 2, {}, 0, {1, 2});
  ImgMemStream mem(bad.data(), bad.size());
  imgRowCTy img;
  // The stream form raises the same data code when it gets 2 bytes where 18 are needed.
  EXPECT_EQ(bl_try([&] { img.ReadTGA(mem); }), BL_E_DATA);
}

// ---- JPEG ----

struct Jpeg {
  std::vector<uint8_t> file;
  std::vector<uint8_t> rgb;  // djpeg's pixels, r, g, b
};

// A 20 x 12 picture through cjpeg, and djpeg's reading of it.
Jpeg makeJpeg(const std::string& name) {
  std::string ppm = "P6\n20 12\n255\n";
  // Values are r = x * 12, g = y * 20 and b = (x ^ y) * 9; the largest x ^ y for x < 20 and y < 12
  // is 27, and 27 * 9 = 243 still fits in a byte.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) ppm += {char(x * 12), char(y * 20), char((x ^ y) * 9)};
  writeFile(workPath(name + ".ppm"), std::vector<uint8_t>(ppm.begin(), ppm.end()));
  const std::string base = workPath(name);
  const std::string make = "cjpeg -quality 85 -outfile " + base + ".jpg " + base + ".ppm";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  // The reference decode uses the fast DCT and no dithering, and the loader's pixels are compared
  // with it byte for byte.
  const std::string decode = "djpeg -dct fast -dither none -outfile " + base + ".ref " + base + ".jpg";
  EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
  Jpeg j{readFile(base + ".jpg"), readFile(base + ".ref")};
  const size_t header = std::string("P6\n20 12\n255\n").size();
  // The reference is taken to begin with the same 13-byte header as the input; min stops a short
  // or empty output from being erased past its end.
  j.rgb.erase(j.rgb.begin(), j.rgb.begin() + std::ptrdiff_t(std::min(header, j.rgb.size())));
  return j;
}

// b, g, r rows of djpeg's r, g, b pixels.
std::vector<uint8_t> bgr(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  // Red and blue are swapped within each pixel; the test i + 2 < size keeps only whole pixels and
  // drops a trailing part.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  return out;
}

TEST(LoadJpg, GivesR8G8B8AsDjpegDecodes) {
  const Jpeg j = makeJpeg("picture");
  // The image starts as a 2 x 2 palette image, and the checks below show that the load leaves it
  // with no palette.
  imgRowCTy img = makeRow(pel_FMT_P8, 2, 2);
  ASSERT_TRUE(img.LoadJPG(workPath("picture.jpg").c_str()));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_R8G8B8));
  EXPECT_EQ(img.pelFmt.pal, nullptr);
  ASSERT_EQ(img.width, 20);
  ASSERT_EQ(img.height, 12);
  EXPECT_EQ(pixelBytes(img), bgr(j.rgb));
}

// A path whose directory is missing is read from a zip archive named after
// the directory; a member reads forward only.
TEST(LoadJpg, ReadsAMemberOfAnArchive) {
  const Jpeg j = makeJpeg("zipped");
  const std::string dir = workPath("pictures");
  // With the directory gone, the path can only be read through pictures.zip.
  std::filesystem::remove_all(dir);
  const std::string archive = dir + ".zip";
  ASSERT_TRUE(vorel::test::make_zip(archive, {{"bkg.jpg", std::string(j.file.begin(), j.file.end())}}));

  vorel::io::ZipFormat zipFormat;  // registered while it lives, as the program keeps it
  FixedImage surface(pel_FMT_R8G8B8);
  ASSERT_TRUE(surface.LoadJPG((dir + "/bkg.jpg").c_str()));
  ASSERT_EQ(surface.width, 20);
  const std::vector<uint8_t> want = bgr(j.rgb);
  // Each row holds 60 bytes of data (20 x 3), while the surface's rows lie 69 bytes apart, so each
  // row is compared at its own offset and the bytes between rows are skipped.
  for (int y = 0; y < 12; ++y)
    EXPECT_TRUE(std::equal(want.begin() + y * 60, want.begin() + (y + 1) * 60, surface.store.begin() + y * 69))
        << "row " << y;
}

TEST(LoadJpg, BrokenFilesAreRaised) {
  const Jpeg j = makeJpeg("whole");
  const std::string cut = workPath("cut.jpg");
  // The first half of a valid JPEG, so the file ends in the middle of its data.
  writeFile(cut, std::vector<uint8_t>(j.file.begin(), j.file.begin() + std::ptrdiff_t(j.file.size() / 2)));
  const std::string text = workPath("text.jpg");
  writeFile(text, {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
  const std::string empty = workPath("empty.jpg");
  writeFile(empty, {});
  // Refused by its header: it claims a picture past the size limit.
  const std::string tall = workPath("tall.jpg");
  writeFile(tall, vorel::g::test::tall_arithmetic_jpeg());
  for (const std::string& path : {cut, text, empty, tall}) {
    RaiseLog log;
    imgRowCTy img = makeRow(pel_FMT_P8, 1, 1, {42});
    EXPECT_FALSE(img.LoadJPG(path.c_str())) << path;
    // Each broken file raises the data code exactly once and leaves the pixel holding 42.
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA}) << path;
    EXPECT_EQ(img.PelAtXY(0, 0), 42u) << path;
  }
  RaiseLog log;
  imgRowCTy img;
  EXPECT_FALSE(img.LoadJPG(workPath("no-such-dir/none.jpg").c_str()));
  // The directory is missing and no archive is named after it, so the open code is raised.
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_OPEN});
}

}  // namespace
