// Picture files by name: what another user may put under a picture's name
// in a folder others may add to is refused as a file that does not open.
#include "engine/image/image_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/picture_file_limit.h"
#include "base/test_planted_files.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_row.h"
#include "engine/image/test_img.h"
#include "img/test_jpeg.h"

namespace {

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A FIFO or a device would wait for ever or answer; a file with holes past
// the limit costs its maker no disk and was read as far as its header
// said, so one that begins as a whole picture loaded. Each loader refuses
// them all before reading a byte (-17 with the name).
TEST(PictureFiles, WhatAnotherUserPutsUnderAPicturesNameIsRefused) {
  imgRowCTy bmp_source = makeRow(pel_FMT_R8G8B8, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(bmp_source.SaveBMP("source.bmp"));
  const std::string bmp = bytes_of(readFile("source.bmp"));
  const std::string tga_file = bytes_of(tga(2, 24, 1, 1, {}, 0, {1, 2, 3}));
  const std::string jpg = bytes_of(vorel::g::test::make_jpeg(8, 8, false, false, 0));
  const uint64_t picture = BL_PICTURE_FILE_MAX_BYTES + 1;
  const struct {
    const char* name;
    std::string head;
    uint64_t past_limit;
    std::function<bool(const char*)> load;
  } loaders[] = {
      {"p.bmp", bmp, picture, [](const char* p) { return imgRowCTy().LoadBMP(p); }},
      {"p.tga", tga_file, picture, [](const char* p) { return imgRowCTy().LoadTGA(p); }},
      {"a.tga", tga_file, picture, [](const char* p) { return imgAlpha().LoadTGA(p); }},
      {"p.jpg", jpg, picture, [](const char* p) { return imgRowCTy().LoadJPG(p); }},
      {"p.txt", "1\n1\n0.5\n", uint64_t{2} << 30, [](const char* p) { return imgRowCTy().LoadDepthTXT(p); }},
      {"s.bmp", bmp, picture,
       [](const char* p) {
         ImgFileStream in(p);
         return imgRowCTy().ReadBMP(in);
       }},
  };
  RaiseLog raises;
  for (const auto& l : loaders) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(planted::put(planted::Kind::holes, l.name, l.head.size(), l.head));
    EXPECT_TRUE(l.load(l.name)) << "the whole file loads";
    for (const planted::Planted& p : planted::all()) {
      SCOPED_TRACE(p.what);
      raises.clear();
      ASSERT_TRUE(planted::put(p.kind, l.name, l.past_limit, l.head));
      EXPECT_FALSE(l.load(l.name));
      // The stream that did not open reads nothing: a file that is no BMP.
      const bool stream = l.name[0] == 's';
      const RaiseLog::Entry none{0, 0, "", ""};
      const RaiseLog::Entry& first = raises.entries.empty() ? none : raises.entries[0];
      EXPECT_EQ(first.code, stream ? BL_E_DATA : BL_E_OPEN);
      EXPECT_EQ(first.arg, stream ? "" : l.name);
    }
  }
}

}  // namespace
