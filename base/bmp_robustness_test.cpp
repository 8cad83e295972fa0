// Broken BMP files: every mutant of a few small valid files either loads
// into a consistent DIB or answers -5, with the sanitizers watching.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/bmp.h"
#include "base/dib_internal.h"
#include "base/error.h"
#include "base/mapfile.h"
#include "base/test_bmp.h"
#include "base/test_boxes.h"
#include "base/test_mutate.h"

namespace {

using vr_test::Bytes;

std::vector<std::string> rows_of(int w, int h, int bytes_per_pixel) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string r;
    for (int x = 0; x < w * bytes_per_pixel; ++x) r.push_back(static_cast<char>(y * 31 + x * 7));
    rows.push_back(r);
  }
  return rows;
}

BmpSpec spec(int32_t w, int32_t h, uint16_t bits, uint32_t compression, std::vector<uint32_t> table) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.bits = bits;
  s.compression = compression;
  s.table = std::move(table);
  const int rows = h < 0 ? -h : h;
  const int bytes = bits >= 8 ? bits / 8 : 1;
  s.rows = rows_of(bits >= 8 ? w : (w * bits + 7) / 8, rows, bits >= 8 ? bytes : 1);
  return s;
}

// Reads every byte of the block so that the sanitizer sees a short one.
uint32_t touch(const BITMAPINFOHEADER* dib) {
  const auto* p = reinterpret_cast<const uint8_t*>(dib);
  const size_t n = 40 + bl_dib_palette_size(dib) + dib->biSizeImage;
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

TEST(BmpRobustness, MutantsLoadConsistentlyOrAnswerDataError) {
  ScriptedBoxes boxes;
  BmpSpec gap = spec(3, 2, 8, BI_RGB, {1, 2, 3});
  gap.colours_used = 3;
  gap.gap = 6;
  struct Case {
    const char* label;
    BmpSpec spec;
  } cases[] = {
      {"8 bits, 4 colours, bottom-up", [] {
         BmpSpec s = spec(5, 3, 8, BI_RGB, {1, 2, 3, 4});
         s.colours_used = 4;
         return s;
       }()},
      {"8 bits with a gap before the pixels", gap},
      {"4 bits", spec(7, 2, 4, BI_RGB, std::vector<uint32_t>(16, 7))},
      {"16 bits with masks", spec(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F})},
      {"24 bits, top-down", spec(3, -3, 24, BI_RGB, {})},
  };
  vr_test::MutationPlan plan;
  plan.header = 58;  // the headers and the first table entry
  plan.flips = {0xFF, 0x01};
  plan.fields = {{2, 4}, {10, 4}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}, {30, 4}, {34, 4}, {46, 4}, {50, 4}};
  plan.random_mutants = 80;
  plan.random_truncations = 8;
  const std::string name = "bmp_robustness_mutant.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string valid = make_bmp(c.spec);
    uint32_t loaded = 0, refused = 0, count = 0;
    vr_test::for_each_mutant(Bytes(valid.begin(), valid.end()), plan, [&](const Bytes& m, const std::string& how) {
      // A new file each time: rewriting one in place makes ext4 flush it on close.
      std::remove(name.c_str());
      write_bytes(name, std::string(m.begin(), m.end()));
      // The whole picture, or a rectangle inside it, by turns.
      const int32_t r = int32_t(++count % 2);
      BITMAPINFOHEADER* dib = nullptr;
      const int32_t code = bl_try([&] { dib = bl_load_bmp(name.c_str(), r, r, 1 << 20, 2); });
      bl_try_catch();
      if (code) {
        EXPECT_EQ(code, BL_E_DATA) << how;
        ++refused;
        return;
      }
      if (!dib) return;  // the rectangle lies outside the picture
      ++loaded;
      EXPECT_TRUE(bl_detail::header_is_usable(*dib)) << how;
      EXPECT_GE(uint64_t{dib->biSizeImage}, bl_detail::rows_extent(*dib)) << how;
      touch(dib);
      AllocHooks.free(dib);
    });
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
  }
  EXPECT_EQ(bl_file_open_list(), nullptr);
  std::remove(name.c_str());
}

}  // namespace
