// TGA pictures loaded into alpha-run images: 32-bit files keep their alpha,
// files without alpha come out opaque, and broken files leave the image as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/image/image_files.h"
#include "engine/image/img_alpha.h"
#include "engine/image/test_img.h"
#include "img/test_resident.h"

namespace {

std::string workPath(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

struct Storage {
  std::vector<uint16_t> runs;
  std::vector<uint8_t> alphas, colors;
  bool operator==(const Storage&) const = default;
};
Storage storage(const imgAlpha& a) {
  return {std::vector<uint16_t>(a.runs, a.runs + a.runCount), std::vector<uint8_t>(a.alphas, a.alphas + a.alphaCount),
          std::vector<uint8_t>(a.colors, a.colors + a.colorCount * draw::alphaColorBytes(a.colorFormat))};
}

std::vector<uint8_t> decoded(imgAlpha& img) {
  img.Lock(nullptr, img_LOCK_READ);
  if (!img.pixels) return {};
  std::vector<uint8_t> out(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
  img.Unlock();
  return out;
}

// 2 x 2 at 32 bits (b, g, r, a): transparent, translucent / opaque, opaque.
const std::vector<uint8_t> kArgbRows = {1, 2, 3, 0, 0x10, 0x20, 0x30, 128, 0x40, 0x50, 0x60, 255, 0x70, 0x80, 0x90, 255};
const Storage kArgbStorage{{1 << 2 | 0, 1 << 2 | 1, 2 << 2 | 2},
                           {128},
                           {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}};

}  // namespace

TEST(ImgAlphaTga, ThirtyTwoBitsKeepTheirAlphaFromFileAndStream) {
  const std::vector<uint8_t> file = tga(2, 32, 2, 2, {}, 0, kArgbRows);
  const std::string path = workPath("alpha32.tga");
  writeFile(path, file);

  imgAlpha fromFile;
  ASSERT_TRUE(fromFile.LoadTGA(path.c_str()));
  EXPECT_EQ(fromFile.width, 2);
  EXPECT_EQ(fromFile.height, 2);
  EXPECT_EQ(fromFile.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
  EXPECT_EQ(storage(fromFile), kArgbStorage);
  EXPECT_EQ(fromFile.GetBoundRect(), (rectCTy{0, 0, 2, 2}));
  // Decoded again: the transparent pixel takes the key colour, alpha 0.
  std::vector<uint8_t> want = kArgbRows;
  want[0] = want[1] = want[2] = 0;
  EXPECT_EQ(decoded(fromFile), want);

  ImgMemStream mem(file.data(), file.size());
  imgAlpha fromStream;
  ASSERT_TRUE(fromStream.ReadTGA(mem));
  EXPECT_EQ(storage(fromStream), kArgbStorage);

  // The colour-data format chosen beforehand is kept and used; a smaller
  // picture replaces the old one whole.
  imgAlpha font;
  const pelFmtCTy f565(pel_FMT_R5G6B5);
  font.SetColorFormat(&f565);
  ASSERT_TRUE(font.LoadTGA(path.c_str()));
  EXPECT_EQ(font.colorFormat, uint32_t(pel_FMT_R5G6B5));
  EXPECT_EQ(font.colorCount, 3u);
  EXPECT_EQ(storage(font).colors.size(), 6u);
  writeFile(path, tga(2, 32, 1, 1, {}, 0, {0, 0, 0xFF, 0}));
  ASSERT_TRUE(font.LoadTGA(path.c_str()));
  EXPECT_EQ(font.width, 1);
  EXPECT_EQ(storage(font), (Storage{{1 << 2 | 0}, {}, {}}));
  EXPECT_EQ(font.GetBoundRect(), (rectCTy{0, 0, 1, 1}));
}

// Pictures without alpha (colour-mapped, grey, 24 bits) load opaque with
// their colours; a colour key makes its colour transparent.
TEST(ImgAlphaTga, PicturesWithoutAlphaLoadOpaque) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> colors;  // b, g, r of both pixels
  } cases[] = {
      // Entries b, g, r: 0 blue, 1 green, 2 red.
      {"mapped", tga(1, 8, 2, 1, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}, 24, {2, 0}), {0, 0, 0xFF, 0xFF, 0, 0}},
      {"grey", tga(3, 8, 2, 1, {}, 0, {77, 200}), {77, 77, 77, 200, 200, 200}},
      {"rgb", tga(2, 24, 2, 1, {}, 0, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    const std::string path = workPath(std::string(c.name) + ".tga");
    writeFile(path, c.file);
    imgAlpha img;
    ASSERT_TRUE(img.LoadTGA(path.c_str())) << c.name;
    EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8)) << c.name;
    EXPECT_EQ(storage(img), (Storage{{2 << 2 | 2}, {}, c.colors})) << c.name;
  }

  imgAlpha keyed;
  const clrCTy key{0, 0, 0xFF, 255};  // red
  keyed.SetColorKey(&key);
  const std::vector<uint8_t> mapped = cases[0].file;
  ImgMemStream mem(mapped.data(), mapped.size());
  ASSERT_TRUE(keyed.ReadTGA(mem));
  EXPECT_EQ(storage(keyed), (Storage{{1 << 2 | 0, 1 << 2 | 2}, {}, {0xFF, 0, 0}}));
  EXPECT_EQ(keyed.GetBoundRect(), (rectCTy{1, 0, 1, 1}));
}

// A missing, unknown or cut-short file is raised, answers false and leaves
// the stored picture as it was.
TEST(ImgAlphaTga, BrokenFilesLeaveTheImageAsItWas) {
  const std::string good = workPath("keep.tga");
  writeFile(good, tga(2, 32, 2, 2, {}, 0, kArgbRows));
  const std::string broken = workPath("unknown-type.tga");
  writeFile(broken, tga(4, 24, 1, 1, {}, 0, {1, 2, 3}));
  const std::string cut = workPath("cut-alpha.tga");
  writeFile(cut, tga(2, 32, 3, 2, {}, 0, {1, 2, 3, 4}));
  const std::string empty = workPath("empty.tga");
  writeFile(empty, {});
  struct Case {
    std::string path;
    int32_t code;
  } cases[] = {{workPath("no-such-dir/none.tga"), BL_E_OPEN}, {broken, BL_E_DATA}, {cut, BL_E_DATA}, {empty, BL_E_DATA}};
  for (const Case& c : cases) {
    imgAlpha img;
    ASSERT_TRUE(img.LoadTGA(good.c_str()));
    RaiseLog log;
    EXPECT_FALSE(img.LoadTGA(c.path.c_str())) << c.path;
    EXPECT_EQ(log.codes(), std::vector<int32_t>{c.code}) << c.path;
    EXPECT_EQ(img.width, 2) << c.path;
    EXPECT_EQ(storage(img), kArgbStorage) << c.path;
  }
  const std::vector<uint8_t> bad = tga(2, 32, 3, 2, {}, 0, {1, 2});
  ImgMemStream mem(bad.data(), bad.size());
  imgAlpha img;
  RaiseLog log;
  EXPECT_FALSE(img.ReadTGA(mem));
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA});
  EXPECT_EQ(img.runCount, 0u);
}

// A large picture: the decoded picture and the storage it becomes are all
// that is held at once. The storage is counted before it is allocated, so
// no list grows by doubling or is copied into its array, and no 32-bit copy
// of the whole picture is made on the way (the encoder takes it a strip at
// a time).
TEST(ImgAlphaTga, ALargePictureHoldsThePictureAndItsStorageOnly) {
  const struct {
    const char* label;
    uint8_t type, depth;
    uint16_t w, h;
    std::vector<uint8_t> pixel;  // as stored
    std::vector<uint8_t> color;  // b, g, r as stored in the runs
    uint8_t alpha;
  } cases[] = {
      {"colour-mapped, run-length", 9, 8, 8192, 4096, {1}, {40, 50, 60}, 255},
      {"32 bits, translucent, run-length", 10, 32, 4096, 4096, {10, 20, 30, 128}, {10, 20, 30}, 128},
  };
  constexpr double kMb = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t pixels = size_t(c.w) * c.h;
    std::vector<uint8_t> packets;
    packets.reserve(pixels / 128 * (1 + c.pixel.size()));
    for (size_t i = 0; i < pixels / 128; ++i) {
      packets.push_back(0xFF);
      packets.insert(packets.end(), c.pixel.begin(), c.pixel.end());
    }
    const std::vector<uint8_t> map = c.type == 9 ? std::vector<uint8_t>{0, 0, 0, 40, 50, 60} : std::vector<uint8_t>{};
    const std::vector<uint8_t> file = tga(c.type, c.depth, c.w, c.h, map, c.type == 9 ? 24 : 0, packets);
    packets = {};
    ImgMemStream mem(file.data(), file.size());
    imgAlpha img;
    const vorel::g::test::ResidentPeak peak;
    ASSERT_TRUE(peak.ok());
    ASSERT_TRUE(img.ReadTGA(mem));
    const bool translucent = c.alpha != 255;
    const double decoded = double(pixels * c.pixel.size()) / kMb;
    // Colours and alpha bytes; the row index: a weight of two bytes for every
    // translucent pixel, a mark of four bytes for every 8 columns.
    const double storage = double(pixels * (3 + (translucent ? 3 : 0)) + pixels / 8 * 4) / kMb;
    EXPECT_LE(peak.grown_mb(), 1.2 * (decoded + storage) + 16)
        << "decoded " << decoded << " MB, storage " << storage << " MB";

    ASSERT_EQ(img.width, c.w);
    ASSERT_EQ(img.height, c.h);
    EXPECT_EQ(img.runCount, (pixels + draw::kAlphaRunMax - 1) / draw::kAlphaRunMax);
    EXPECT_EQ(img.runs[0], uint16_t(draw::kAlphaRunMax << 2 | (translucent ? 1 : 2)));
    EXPECT_EQ(img.colorCount, pixels);
    EXPECT_EQ(img.alphaCount, translucent ? pixels : 0u);
    EXPECT_EQ(std::vector<uint8_t>(img.colors + (pixels - 1) * 3, img.colors + pixels * 3), c.color);
    if (translucent) {
      EXPECT_EQ(img.alphas[pixels - 1], c.alpha);
    }
    EXPECT_EQ(img.GetBoundRect(), (rectCTy{0, 0, c.w, c.h}));
  }
}
