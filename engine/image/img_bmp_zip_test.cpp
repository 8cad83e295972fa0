// BMP files read from zip archives that stand in for missing directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "engine/image/image_files.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"
#include "vorel/archive.h"
#include "vorel/test_zip.h"

namespace {

std::string workPath(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

// A 3 x 2 BMP at 24 bits, bottom row first, with two bytes of gap between
// the headers and the pixels.
std::vector<uint8_t> smallBmp() {
  const std::vector<uint8_t> rows = {0xAA, 0xAA, 1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                                     11,   12,   13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  std::vector<uint8_t> v;
  le::append16(v, 0x4D42);
  for (uint32_t x : {uint32_t(54 + rows.size()), 0u, 56u, 40u, 3u, 2u}) le::append32(v, x);
  le::append16(v, 1);
  le::append16(v, 24);
  for (int i = 0; i < 6; ++i) le::append32(v, 0);
  v.insert(v.end(), rows.begin(), rows.end());
  return v;
}

// Writes dir + ".zip" holding the members and makes sure dir itself is missing.
void writeArchive(const std::string& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
  std::filesystem::remove_all(dir);
  const std::string archive = dir + ".zip";
  std::filesystem::remove(archive);
  vorel::test::ZipMembers zipped;
  for (const auto& [name, bytes] : members) zipped.emplace_back(name, std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(vorel::test::make_zip(archive, zipped));
}

TEST(BmpArchive, LoadsAMemberOfAnArchiveNamedAfterTheDirectory) {
  const std::string dir = workPath("pics");
  writeArchive(dir, {{"x.bmp", smallBmp()}});
  vorel::io::ZipFormat zipFormat;  // registered while it lives

  RaiseLog log;
  imgRowCTy img;
  ASSERT_TRUE(img.LoadBMP((dir + "/x.bmp").c_str()));
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_R8G8B8));
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(pixelBytes(img), (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A member the archive lacks is a file that cannot be opened, named by its path.
  const std::string missing = dir + "/none.bmp";
  imgRowCTy other = makeRow(pel_FMT_P8, 1, 1, {42});
  EXPECT_FALSE(other.LoadBMP(missing.c_str()));
  ASSERT_EQ(log.codes(), std::vector<int32_t>{BL_E_OPEN});
  EXPECT_EQ(log.entries[0].arg, missing);
  EXPECT_EQ(other.PelAtXY(0, 0), 42u);
}

// A member moves back by reading again from its start; its size is not known.
TEST(BmpArchive, StreamOverAMemberSkipsBothWays) {
  const std::string dir = workPath("skips");
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  writeArchive(dir, {{"data.bin", bytes}});
  vorel::io::ZipFormat zipFormat;

  ImgArcStream s((dir + "/data.bin").c_str());
  ASSERT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Remaining(), -1);
  uint8_t b[4];
  ASSERT_TRUE(s.Read(b, 4));
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
  ASSERT_TRUE(s.Skip(200));  // at 204
  ASSERT_TRUE(s.Read(b, 1));
  EXPECT_EQ(b[0], bytes[204]);
  ASSERT_TRUE(s.Skip(-104));  // at 101
  ASSERT_TRUE(s.Read(b, 2));
  EXPECT_EQ(b[0], bytes[101]);
  EXPECT_EQ(b[1], bytes[102]);
  EXPECT_FALSE(s.Skip(-1000));
  EXPECT_TRUE(s.Failed());

  // Past the end: the skip fails, and a read there gets zeros.
  ImgArcStream past((dir + "/data.bin").c_str());
  EXPECT_FALSE(past.Skip(301));
  EXPECT_FALSE(past.Read(b, 1));
  EXPECT_EQ(b[0], 0);
  ImgArcStream tail((dir + "/data.bin").c_str());
  ASSERT_TRUE(tail.Skip(298));
  EXPECT_FALSE(tail.Read(b, 4));
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{bytes[298], bytes[299], 0, 0}));
}

// A host file knows its size, so a picture far larger than its file is
// still refused before storage is taken.
TEST(BmpArchive, HostFileStreamKnowsWhatRemains) {
  const std::string path = workPath("host.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("0123456789", 1, 10, f);
  std::fclose(f);
  ImgArcStream s(path.c_str());
  ASSERT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Remaining(), 10);
  ASSERT_TRUE(s.Skip(4));
  EXPECT_EQ(s.Remaining(), 6);
  EXPECT_FALSE(s.Skip(7));
  EXPECT_FALSE(ImgArcStream(workPath("no-such-dir/x.bin").c_str()).IsOpen());
}

}  // namespace
