// Bitmap fonts: atlas packing with its "+1" column rules, measuring, the
// shared font list, loading from files (and refusing broken ones), text
// drawing, and text sprites with their alignment.
#include "engine/frame/fnt.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/le.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "base/test_planted_files.h"
#include "platform/test/test_changed_at_read.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_row.h"
#include "engine/frame/spr_text.h"
#include "engine/image/test_img.h"

bool operator==(const FontGlyph& a, const FontGlyph& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

namespace {

// A glyph image whose every pixel tells where it came from: (y << 8) | x,
// never 0, so copied pixels are told apart from the atlas's fill.
imgRowCTy glyph_image(int32_t w, int32_t h) {
  imgRowCTy img;
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  img.SetSize(w, h, &fmt);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) le::put16(img.buffer + 2 * (size_t(y) * w + x), uint16_t(((y << 8) | x) + 1));
  return img;
}

// Frees the atlas a packed test record got.
struct AtlasOwner {
  FontData& font;
  ~AtlasOwner() { delete font.image; }
};

uint32_t src_pel(int x, int y) { return uint32_t(((y << 8) | x) + 1); }

// A font record whose glyphs all share the default glyph but those given.
FontData make_font(int32_t def_code, FontGlyph def, const std::map<int, FontGlyph>& own, int32_t spacing = 1) {
  FontData f{};
  f.magic = FNT_MAGIC;
  f.def_code = def_code;
  f.spacing = spacing;
  f.space_width = 7;
  f.line_height = 12;
  for (FontGlyph& g : f.glyphs) g = def;
  for (const auto& [code, g] : own) f.glyphs[code] = g;
  return f;
}

TEST(FontAtlas, PacksGlyphsWithOneColumnMoreAndCutsAtTheRightEdge) {
  imgRowCTy src = glyph_image(100, 10);
  FontData f = make_font(0, {0, 0, 5, 8},
                         {{'A', {10, 0, 9, 8}},
                          {'B', {20, 1, 4, 6}},
                          {'C', {95, 0, 4, 8}},   // x + w + 1 reaches the last column: cut
                          {'x', {0, 2, 7, 7}}});  // starts at the default's x: shows the default
  AtlasOwner owner{f};
  ASSERT_TRUE(fnt_pack_atlas(&f, &src));
  ASSERT_NE(f.image, nullptr);
  EXPECT_EQ(f.image, f.image2);
  // Widths fit in 32, so the first attempt is 64 wide; one row of height 8.
  EXPECT_EQ(f.image->width, 64);
  EXPECT_EQ(f.image->height, 8);
  EXPECT_EQ(f.glyphs[0], (FontGlyph{0, 0, 5, 8}));
  EXPECT_EQ(f.glyphs['A'], (FontGlyph{6, 0, 9, 8}));
  EXPECT_EQ(f.glyphs['B'], (FontGlyph{16, 0, 4, 6}));
  EXPECT_EQ(f.glyphs['C'], (FontGlyph{21, 0, 3, 8}));
  EXPECT_EQ(f.glyphs['x'], (FontGlyph{0, 0, 5, 8}));
  EXPECT_EQ(f.glyphs[255], (FontGlyph{0, 0, 5, 8}));

  // Each copy takes the glyph's advance in columns: one more than its width.
  imgCTy* a = f.image;
  struct {
    FontGlyph src;
    int32_t columns;
    int32_t at_x, at_y;
  } copies[] = {{{0, 0, 5, 8}, 6, 0, 0}, {{10, 0, 9, 8}, 10, 6, 0}, {{20, 1, 4, 6}, 5, 16, 0}, {{95, 0, 4, 8}, 4, 21, 0}};
  for (const auto& c : copies)
    for (int y = 0; y < c.src.h; ++y)
      for (int x = 0; x < c.columns; ++x)
        ASSERT_EQ(a->PelAtXY(c.at_x + x, c.at_y + y), src_pel(c.src.x + x, c.src.y + y)) << c.at_x << " " << x << "," << y;
  EXPECT_EQ(a->PelAtXY(25, 0), 0u) << "the atlas is filled with 0 beyond the glyphs";
  EXPECT_EQ(a->PelAtXY(16, 6), 0u) << "below the shorter glyph";
}

TEST(FontAtlas, WidthGrowsForWideGlyphsRowsAndTallGlyphs) {
  struct Case {
    const char* what;
    int32_t src_w, src_h;
    FontGlyph def;
    std::map<int, FontGlyph> own;
    int32_t atlas_w, atlas_h;
    std::map<int, FontGlyph> packed;
  } cases[] = {
      {"a glyph wider than 32 doubles the start",
       100, 10, {0, 0, 3, 5}, {{'w', {10, 0, 40, 5}}}, 128, 5, {{'w', {4, 0, 40, 5}}}},
      {"a glyph that would reach the width starts a row",
       200, 10, {0, 0, 3, 5},
       {{'a', {10, 0, 20, 6}}, {'b', {40, 0, 20, 7}}, {'c', {70, 0, 20, 4}}},
       64, 11, {{'a', {4, 0, 20, 6}}, {'b', {25, 0, 20, 7}}, {'c', {0, 7, 20, 4}}}},
      {"more than four widths high doubles again",
       10, 300, {0, 0, 1, 300}, {}, 128, 300, {{'a', {0, 0, 1, 300}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgRowCTy src = glyph_image(c.src_w, c.src_h);
    FontData f = make_font(0, c.def, c.own);
    AtlasOwner owner{f};
    ASSERT_TRUE(fnt_pack_atlas(&f, &src));
    EXPECT_EQ(f.image->width, c.atlas_w);
    EXPECT_EQ(f.image->height, c.atlas_h);
    for (const auto& [code, g] : c.packed) EXPECT_EQ(f.glyphs[code], g) << code;
  }
}

TEST(FontAtlas, RefusesRectanglesOutsideTheGlyphImage) {
  const FontGlyph bad[] = {{-1, 0, 3, 3}, {0, -1, 3, 3}, {0, 0, -2, 3}, {0, 0, 3, -1},
                           {8, 0, 3, 3},  {0, 8, 3, 3},  {9, 0, 1, 3},  {0x7FFFFFF0, 0, 0x7FFFFFF0, 3}};
  for (const FontGlyph& g : bad) {
    imgRowCTy src = glyph_image(10, 10);
    FontData f = make_font(0, {0, 0, 3, 3}, {{'q', g}});
    EXPECT_FALSE(fnt_pack_atlas(&f, &src)) << g.x << "," << g.y << " " << g.w << "x" << g.h;
    EXPECT_EQ(f.image, nullptr);
    EXPECT_EQ(f.glyphs['q'], g) << "left as it was";
  }
}

TEST(FontMeasure, AdvancesAndTextWidths) {
  imgRowCTy src = glyph_image(100, 10);
  FontData f = make_font(0, {0, 0, 5, 8}, {{'1', {10, 0, 9, 8}}, {'2', {20, 0, 9, 6}}});
  AtlasOwner owner{f};
  ASSERT_TRUE(fnt_pack_atlas(&f, &src));
  EXPECT_EQ(fnt_char_width(&f, '1'), 10);
  EXPECT_EQ(fnt_char_width(&f, ' '), 7);
  EXPECT_EQ(fnt_char_width(&f, '\t'), 1);
  EXPECT_EQ(fnt_char_width(&f, 'z'), 6) << "the default glyph";
  EXPECT_EQ(fnt_glyph_height(&f, '2'), 6);
  EXPECT_EQ(fnt_text_width(&f, "121"), 32) << "three advances of 10 and two spacings";
  EXPECT_EQ(fnt_text_width(&f, "1 \t"), 10 + 7 + 1 + 2);
  EXPECT_EQ(fnt_text_width(&f, ""), 0);
  EXPECT_EQ(fnt_text_width(&f, nullptr), 0);
  EXPECT_EQ(fnt_text_width(nullptr, "1"), 0);
  // A glyph whose advance would pass the atlas's right edge is cut.
  f.glyphs['3'] = {f.image->width - 4, 0, 5, 8};
  EXPECT_EQ(fnt_char_width(&f, '3'), 3);
}

TEST(FontAtlas, GlyphsWithAlphaGoIntoAnAlphaRunAtlasThatBlends) {
  // Glyph '1' of 3 x 2: opaque red, half-transparent green, transparent;
  // then a row of opaque blue. The default glyph is transparent.
  imgRowCTy src;
  const pelFmtCTy argb(pel_FMT_A8R8G8B8);
  src.SetSize(12, 2, &argb);
  src.Fill(0, nullptr);
  const uint32_t px[2][3] = {{0xFFFF0000, 0x8000FF00, 0x00000000}, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) le::put32(src.buffer + 4 * (size_t(y) * 12 + 5 + x), px[y][x]);
  const pelFmtCTy display(pel_FMT_R5G6B5);
  for (const pelFmtCTy* colours : {static_cast<const pelFmtCTy*>(nullptr), &display}) {
    SCOPED_TRACE(colours ? "display colours" : "own colours");
    *fnt_alpha_format() = colours;
    FontData f = make_font(0, {0, 0, 2, 2}, {{'1', {5, 0, 2, 2}}});
    AtlasOwner owner{f};
    ASSERT_TRUE(fnt_pack_atlas(&f, &src, true));
    *fnt_alpha_format() = nullptr;
    auto* atlas = dynamic_cast<imgAlpha*>(f.image);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->pelFmt.fmt, uint32_t(pel_FMT_A8R8G8B8));
    EXPECT_EQ(atlas->colorFormat, colours ? uint32_t(pel_FMT_R5G6B5) : uint32_t(pel_FMT_R8G8B8));
    EXPECT_EQ(f.glyphs['1'], (FontGlyph{3, 0, 2, 2}));
    fnt_set_key(&f);

    imgRowCTy target = makeRow(pel_FMT_R5G6B5, 8, 3);
    target.Fill(0x0000, nullptr);
    fnt_draw_string(&f, "1", 1, 1, rectCTy{0, 0, 10, 10}, &target);
    EXPECT_EQ(target.PelAtXY(1, 1), 0xF800u) << "opaque red";
    const uint32_t half = target.PelAtXY(2, 1);
    EXPECT_GT(half & 0x07E0, 0x0100u) << "about half the green";
    EXPECT_LT(half & 0x07E0, 0x0600u);
    EXPECT_EQ(target.PelAtXY(3, 1), 0u) << "transparent";
    EXPECT_EQ(target.PelAtXY(1, 2), 0x001Fu);
    EXPECT_EQ(target.PelAtXY(3, 2), 0x001Fu) << "the column after the glyph is drawn too";
    EXPECT_EQ(target.PelAtXY(4, 2), 0u);
  }
}

// ---------------------------------------------------------------- files

std::vector<uint8_t> fda_bytes(const FontData& f, size_t size = FNT_FILE_SIZE) {
  std::vector<uint8_t> b(FNT_FILE_SIZE, 0);
  le::put32(&b[0], f.magic);
  le::put32(&b[4], uint32_t(f.def_code));
  le::put32(&b[8], uint32_t(f.spacing));
  le::put32(&b[12], uint32_t(f.space_width));
  le::put32(&b[16], uint32_t(f.line_height));
  le::put32(&b[24], 0xDEADBEEF);  // stored image references are replaced
  for (int c = 0; c < 256; ++c) {
    uint8_t* p = &b[28 + 16 * size_t(c)];
    le::put32(p, uint32_t(f.glyphs[c].x));
    le::put32(p + 4, uint32_t(f.glyphs[c].y));
    le::put32(p + 8, uint32_t(f.glyphs[c].w));
    le::put32(p + 12, uint32_t(f.glyphs[c].h));
  }
  le::put32(&b[4124], 0xDEADBEEF);
  b.resize(size);
  return b;
}

// The digits font of these tests: glyphs '0' to '9' of 6 x 8 in a 100 x 8
// image whose pixel (0, 0) (inside the default glyph) is the transparent 0.
FontData digits_font() {
  std::map<int, FontGlyph> own;
  for (int d = 0; d < 10; ++d) own['0' + d] = {8 + 8 * d, 0, 6, 8};
  return make_font(0, {0, 0, 5, 8}, own);
}

imgRowCTy digits_image() {
  imgRowCTy img = glyph_image(100, 8);
  // A transparent frame around each digit: column 0 and row 0 of each cell.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 100; ++x)
      if (x % 8 == 0 || y == 0 || x < 8) le::put16(img.buffer + 2 * (size_t(y) * 100 + x), 0);
  return img;
}

std::string work(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

void write_font(const std::string& name, const FontData& f, imgRowCTy* image, const char* ext = ".bmp") {
  writeFile(work(name + ".fda"), fda_bytes(f));
  for (const char* e : {".fnt", ".bmp", ".tga"}) std::remove(work(name + e).c_str());
  if (image) {
    ASSERT_TRUE(image->SaveBMP(work(name + ext).c_str()));
  }
}

class FontFiles : public ::testing::Test {
 protected:
  void SetUp() override { fnt_system_init(); }
  void TearDown() override { fnt_system_done(); }
  RaiseLog raises;
};

TEST_F(FontFiles, SharedByNameInAnyCaseAndFreedWithTheLastReference) {
  FontData f = digits_font();
  imgRowCTy img = digits_image();
  write_font("Digits", f, &img, ".fnt");
  FontData* a = fnt_acquire("%s", work("Digits").c_str());
  ASSERT_NE(a, nullptr) << (raises.entries.empty() ? "" : raises.entries[0].text);
  FontData* b = fnt_acquire("%s", work("DIGITS").c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(fnt_list_count(), 1u);
  EXPECT_EQ(fnt_ref_count(a), 2);
  EXPECT_EQ(fnt_default(), a);

  EXPECT_EQ(a->spacing, 1);
  EXPECT_EQ(a->line_height, 12);
  EXPECT_EQ(a->image, a->image2);
  EXPECT_EQ(a->image->ClassName(), std::string("imgRowCTy"));
  EXPECT_EQ(a->image->pelFmt.fmt, uint32_t(pel_FMT_R5G6B5));
  EXPECT_EQ(a->image->keyOn, 1u) << "keyed by its pixel at (0, 0)";
  EXPECT_EQ(a->image->keyPel, 0u);
  EXPECT_EQ(fnt_char_width(a, '5'), 7);
  EXPECT_EQ(a->glyphs['0'], (FontGlyph{6, 0, 6, 8}));

  fnt_release(a);
  EXPECT_EQ(fnt_ref_count(a), 1);
  fnt_release(b);
  EXPECT_EQ(fnt_list_count(), 0u);
  EXPECT_TRUE(raises.entries.empty());
  EXPECT_EQ(fnt_acquire(nullptr), nullptr);
}

TEST_F(FontFiles, GlyphImageNamesAreTriedInOrder) {
  FontData f = digits_font();
  imgRowCTy img = digits_image();
  write_font("order", f, &img, ".bmp");
  // A broken ".fnt" beside it shows that it is tried first.
  FontData* font = fnt_acquire("%s", work("order").c_str());
  ASSERT_NE(font, nullptr);
  fnt_release(font);
  writeFile(work("order.fnt"), {'n', 'o'});
  EXPECT_EQ(fnt_acquire("%s", work("order").c_str()), nullptr);
  EXPECT_FALSE(raises.entries.empty());
  EXPECT_EQ(fnt_list_count(), 0u);
}

TEST_F(FontFiles, BrokenFontsAreRefusedWithTheirMessage) {
  imgRowCTy img = digits_image();
  const FontData good = digits_font();
  FontData bad_magic = good, bad_default = good, bad_glyph = good;
  bad_magic.magic = 0x02746E66;
  bad_default.def_code = 256;
  bad_glyph.glyphs['7'] = {95, 0, 8, 8};
  const std::string dir = std::filesystem::current_path().string();
  struct {
    const char* name;
    std::vector<uint8_t> fda;
    bool image;
    std::string message;
  } cases[] = {
      {"nofda", {}, true, "Font's file not found : " + dir + "/nofda.fda"},
      {"magic", fda_bytes(bad_magic), true, "Wrong font's version : " + dir + "/magic"},
      {"short", fda_bytes(good, FNT_FILE_SIZE - 1), true, "Broken font's file : " + dir + "/short.fda"},
      {"long", fda_bytes(good, FNT_FILE_SIZE + 1), true,
       "Broken font's file : " + dir + "/long.fda: larger than 4128 bytes"},
      {"tiny", {1, 2}, true, "Broken font's file : " + dir + "/tiny.fda"},
      {"default", fda_bytes(bad_default), true, "Broken font's file : " + dir + "/default.fda"},
      {"glyph", fda_bytes(bad_glyph), true, "Broken font's file : " + dir + "/glyph.fda"},
      {"noimage", fda_bytes(good), false, "Font's file not found : " + dir + "/noimage.fnt, .bmp or .tga"},
      // The name holds the data folder's, a configuration value.
      {"x\r\x1b]0;owned\a\xc2\x9b\n", {}, true,
       "Font's file not found : " + dir + "/x\\r\\x1B]0;owned\\x07\\xC2\\x9B\\n.fda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raises.clear();
    for (const char* e : {".fda", ".fnt", ".bmp", ".tga"}) std::remove(work(std::string(c.name) + e).c_str());
    if (!c.fda.empty()) writeFile(work(std::string(c.name) + ".fda"), c.fda);
    if (c.image) {
      ASSERT_TRUE(img.SaveBMP(work(std::string(c.name) + ".bmp").c_str()));
    }
    EXPECT_EQ(fnt_acquire("%s", work(c.name).c_str()), nullptr);
    ASSERT_EQ(raises.entries.size(), 1u);
    EXPECT_EQ(raises.entries[0].severity, BL_SEVERITY_ERROR);
    EXPECT_EQ(raises.entries[0].text, c.message);
    EXPECT_EQ(fnt_list_count(), 0u);
  }
}

// A font's files in a folder others may add names to: the description
// and the glyph image under a name tried before the shipped one. What is
// not a regular file, or is longer than its limit, is refused before a
// byte is read, as a broken file is.
TEST_F(FontFiles, WhatAnotherUserPutsUnderAFontsNamesIsRefused) {
  imgRowCTy img = digits_image();
  const std::vector<uint8_t> fda = fda_bytes(digits_font());
  write_font("planted", digits_font(), &img, ".bmp");
  ASSERT_TRUE(img.SaveBMP(work("whole.bmp").c_str()));
  const std::vector<uint8_t> bmp = readFile(work("whole.bmp"));
  for (const planted::Planted& p : planted::all()) {
    SCOPED_TRACE(p.what);
    const bool holes = p.kind == planted::Kind::holes;
    raises.clear();
    ASSERT_TRUE(planted::put(p.kind, work("planted.fda"), FNT_FILE_SIZE + 1, std::string(fda.begin(), fda.end())));
    EXPECT_EQ(fnt_acquire("%s", work("planted").c_str()), nullptr);
    ASSERT_EQ(raises.entries.size(), 1u);
    EXPECT_EQ(raises.entries[0].text, "Broken font's file : " + work("planted.fda") + ": " +
                                          (holes ? "larger than 4128 bytes" : "not a regular file"));

    std::remove(work("planted.fda").c_str());
    writeFile(work("planted.fda"), fda);
    raises.clear();
    ASSERT_TRUE(planted::put(p.kind, work("planted.fnt"), BL_PICTURE_FILE_MAX_BYTES + 1,
                             std::string(bmp.begin(), bmp.end())));
    EXPECT_EQ(fnt_acquire("%s", work("planted").c_str()), nullptr);
    ASSERT_FALSE(raises.entries.empty());
    EXPECT_EQ(raises.entries[0].code, BL_E_OPEN);
    EXPECT_EQ(raises.entries[0].arg, work("planted.fnt"));
    std::remove(work("planted.fnt").c_str());
    EXPECT_EQ(fnt_list_count(), 0u);
  }
}

// A font's files are read on to where they end, whatever length they said
// at the open, which is only where reading begins to look for the end:
// another who may write them may lengthen them after the open, and a file
// of a FUSE file system may hold more than it says. One found past its
// limit so is refused as one whose length says so. A description read only
// as far as its length at the open was refused as broken, and a glyph
// picture found past the picture file limit was read all the same.
TEST_F(FontFiles, EachFileIsReadToWhereItEndsWithinItsLimit) {
  imgRowCTy img = digits_image();
  const struct {
    const char* what;
    const char* ext;
    uint64_t limit;
    bool description;  // refused with the description's words, else as a picture that does not open
  } files[] = {
      {"the description", ".fda", FNT_FILE_SIZE, true},
      {"the glyph picture", ".fnt", BL_PICTURE_FILE_MAX_BYTES, false},
  };
  int n = 0;
  for (const auto& f : files) {
    for (const bool past : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (past ? ", grown past its limit since the open" : ", grown since the open"));
      raises.clear();
      // A name of its own each time: a font loaded once is found by name.
      const std::string name = "grown" + std::to_string(n++), path = work(name + f.ext);
      write_font(name, digits_font(), &img, ".fnt");
      const std::vector<uint8_t> whole = readFile(path);
      writeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
      const plat::testing::ChangedAtFirstRead grown(path, [&] {
        if (past) std::filesystem::resize_file(path, f.limit + 1);
        else writeFile(path, whole);
      });
      if (!grown.unavailable().empty()) GTEST_SKIP() << grown.unavailable();
      FontData* font = fnt_acquire("%s", work(name).c_str());
      if (!past) {
        EXPECT_NE(font, nullptr) << (raises.entries.empty() ? "" : raises.entries[0].text);
        EXPECT_TRUE(raises.entries.empty());
        if (font) fnt_release(font);
        continue;
      }
      EXPECT_EQ(font, nullptr);
      ASSERT_FALSE(raises.entries.empty());
      if (f.description) {
        EXPECT_EQ(raises.entries[0].text, "Broken font's file : " + path + ": larger than 4128 bytes");
      } else {
        EXPECT_EQ(raises.entries[0].code, BL_E_OPEN);  // as a picture whose length says so
        EXPECT_EQ(raises.entries[0].arg, path);
      }
    }
  }
}

// Runs `work` on this thread without root's power to read what a file's
// mode forbids (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH); for another user,
// who has no such power, it just runs it.
void without_reading_past_modes(const std::function<void()>& work) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct had[2]{}, now[2]{};
  const bool got = syscall(SYS_capget, &header, had) == 0;
  std::memcpy(now, had, sizeof now);
  now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  const bool dropped = got && syscall(SYS_capset, &header, now) == 0;
  work();
  if (dropped) syscall(SYS_capset, &header, had);
}

// A description that is there but cannot be read is no missing file: the
// box says why (no permission, or a link that another user put in a
// folder others may write, which is not followed).
TEST_F(FontFiles, ADescriptionThatCannotBeReadSaysWhy) {
  imgRowCTy img = digits_image();
  std::remove(work("unreadable.fda").c_str());
  write_font("unreadable", digits_font(), &img, ".bmp");
  ASSERT_EQ(::chmod(work("unreadable.fda").c_str(), 0), 0);
  without_reading_past_modes([&] { EXPECT_EQ(fnt_acquire("%s", work("unreadable").c_str()), nullptr); });
  ASSERT_EQ(raises.entries.size(), 1u);
  EXPECT_EQ(raises.entries[0].text, "Font's file cannot be read : " + work("unreadable.fda") + ": Permission denied");
  std::remove(work("unreadable.fda").c_str());
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
  const std::string shared = work("fonts_shared");
  std::filesystem::remove_all(shared);
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  write_font("fonts_shared/real", digits_font(), &img, ".bmp");
  ASSERT_EQ(::symlink("real.fda", (shared + "/linked.fda").c_str()), 0);
  ASSERT_EQ(::lchown((shared + "/linked.fda").c_str(), 65534, 65534), 0);
  raises.clear();
  EXPECT_EQ(fnt_acquire("%s", (shared + "/linked").c_str()), nullptr);
  ASSERT_EQ(raises.entries.size(), 1u);
  EXPECT_EQ(raises.entries[0].text,
            "Font's file cannot be read : " + shared + "/linked.fda: a link that is not followed");
  std::filesystem::remove_all(shared);
}

TEST_F(FontFiles, AtlasesPastThePictureSizeLimitAreRefusedBeforeTheyAreMade) {
  // The atlas follows from the glyph rectangles: twice the widest glyph's
  // width rounded up to a power of two, and a row for each glyph that does
  // not fit beside the one before. Glyphs 8192 wide give 16384 columns, one
  // glyph a row; one more column, or one more row, is past the limit.
  imgRowCTy img = glyph_image(8194, 17);
  std::map<int, FontGlyph> rows;  // 255 glyphs of 16 rows, each in a row of its own
  for (int c = 1; c < 256; ++c) rows[c] = {1, 0, 8192, 16};
  struct {
    const char* name;
    FontData font;
    int32_t atlas_w, atlas_h;  // 0: refused
  } cases[] = {
      {"wide_at", make_font(0, {0, 0, 8192, 1}, {}), 16384, 1},
      {"wide_past", make_font(0, {0, 0, 8193, 1}, {}), 0, 0},
      {"rows_at", make_font(0, {0, 0, 8192, 16}, rows), 16384, 4096},
      {"rows_past", make_font(0, {0, 0, 8192, 17}, rows), 0, 0},
  };
  static size_t largest;
  const AllocHookTable saved = AllocHooks;
  AllocHooks.malloc = [](size_t n) {
    largest = n > largest ? n : largest;
    return bl_default_alloc_hooks().malloc(n);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_font(c.name, c.font, &img);
    raises.clear();
    largest = 0;
    FontData* font = fnt_acquire("%s", work(c.name).c_str());
    if (c.atlas_w) {
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->image->width, c.atlas_w);
      EXPECT_EQ(font->image->height, c.atlas_h);
      EXPECT_TRUE(raises.entries.empty());
      fnt_release(font);
      continue;
    }
    EXPECT_EQ(font, nullptr);
    ASSERT_EQ(raises.entries.size(), 1u);
    EXPECT_EQ(raises.entries[0].text, "Broken font's file : " + work(std::string(c.name) + ".fda") +
                                          ": " BL_PICTURE_LIMIT_TEXT);
    EXPECT_LT(largest, size_t{1} << 20) << "only the glyph image is read";
  }
  AllocHooks = saved;
}

TEST_F(FontFiles, ATgaGlyphImageGivesAnAlphaRunAtlas) {
  // A 32-bit TGA, top row first: transparent black but for glyph '1' at
  // x 4..5, opaque white.
  const int w = 10, h = 4;
  std::vector<uint8_t> tga(18 + 4 * w * h, 0);
  tga[2] = 2;
  le::put16(&tga[12], w);
  le::put16(&tga[14], h);
  tga[16] = 32;
  tga[17] = 0x28;
  for (int y = 0; y < h; ++y)
    for (int x = 4; x < 6; ++x) le::put32(&tga[18 + 4 * size_t(y * w + x)], 0xFFFFFFFF);
  FontData f = make_font(0, {0, 0, 2, 4}, {{'1', {4, 0, 2, 4}}});
  write_font("alpha", f, nullptr);
  writeFile(work("alpha.tga"), tga);
  FontData* font = fnt_acquire("%s", work("alpha").c_str());
  if (!font && !raises.entries.empty() && raises.entries[0].code == BL_E_NOT_IMPLEMENTED)
    FAIL() << "a TGA picture was refused as not implemented: the font's alpha picture did not load";
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->image->ClassName(), std::string("imgAlpha"));
  EXPECT_EQ(font->glyphs['1'], (FontGlyph{3, 0, 2, 4}));
  imgRowCTy target = makeRow(pel_FMT_R5G6B5, 8, 6);
  fnt_draw_string(font, "1", 2, 1, rectCTy{0, 0, 10, 10}, &target);
  EXPECT_EQ(target.PelAtXY(2, 1), 0xFFFFu);
  EXPECT_EQ(target.PelAtXY(4, 1), 0u);
  fnt_release(font);
}

TEST_F(FontFiles, FontsFreedAtShutdownAreNotReleasedAgain) {
  FontData f = digits_font();
  imgRowCTy img = digits_image();
  write_font("late", f, &img);
  auto text = std::make_unique<sprDfStrCTy>();
  EXPECT_EQ(text->AddFont(work("late").c_str()), 0);
  ASSERT_NE(text->CurrentFont(), nullptr);
  fnt_system_done();  // the frame shuts fonts down before static sprites die
  text.reset();       // releases a font that is gone: nothing happens
  EXPECT_EQ(fnt_list_count(), 0u);
}

// ---------------------------------------------------------------- drawing

class FontDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    font = digits_font();
    ASSERT_TRUE(fnt_pack_atlas(&font, &src));
    fnt_set_key(&font);
    const pelFmtCTy fmt(pel_FMT_R5G6B5);
    target.SetSize(60, 20, &fmt);
    target.Fill(0xFFFF, nullptr);
  }
  void TearDown() override { delete font.image; }
  // The glyph image's pixel that lands on target (x, y) when digit d is
  // drawn with its cell at (cx, cy); 0 is transparent.
  uint32_t glyph_pel(int d, int cx, int cy, int x, int y) {
    const int gx = 8 + 8 * d + (x - cx), gy = y - cy;
    if (gx % 8 == 0 || gy == 0) return 0;
    return src_pel(gx, gy);
  }
  imgRowCTy src = digits_image();
  FontData font{};
  imgRowCTy target;
};

TEST_F(FontDraw, GlyphsLandAtTheirAdvancesWithTheirTransparentPixelsSkipped) {
  fnt_draw_string(&font, "1 2", 3, 4, rectCTy{0, 0, 100, 100}, &target);
  // '1' at pen 0, ' ' at 8 (advance 7 + spacing), '2' at 16.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) {
      uint32_t want = 0xFFFF;
      if (y >= 4 && y < 12) {
        if (x >= 3 && x < 10 && glyph_pel(1, 3, 4, x, y)) want = glyph_pel(1, 3, 4, x, y);
        if (x >= 19 && x < 26 && glyph_pel(2, 19, 4, x, y)) want = glyph_pel(2, 19, 4, x, y);
      }
      ASSERT_EQ(target.PelAtXY(x, y), want) << x << "," << y;
    }
}

TEST_F(FontDraw, TheClipSkipsWholeCharactersAndCutsTheFirstDrawn) {
  // Clip from text x 10: '1' (0..6) is skipped, '2' (8..14) is cut at 10,
  // '3' (16..22) is cut at the right edge 19, '4' is never reached.
  fnt_draw_string(&font, "1234", 0, 0, rectCTy{10, 2, 9, 4}, &target);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) {
      uint32_t want = 0xFFFF;
      if (y >= 2 && y < 6 && x >= 10 && x < 19) {
        const int d = x < 16 ? 2 : 3, cx = x < 16 ? 8 : 16;
        if (x - cx < 7 && glyph_pel(d, cx, 0, x, y)) want = glyph_pel(d, cx, 0, x, y);
      }
      ASSERT_EQ(target.PelAtXY(x, y), want) << x << "," << y;
    }
}

// ---------------------------------------------------------------- text sprites

class TextSprite : public FontFiles {
 protected:
  void SetUp() override {
    FontFiles::SetUp();
    FontData f = digits_font();
    imgRowCTy img = digits_image();
    write_font("score", f, &img);
    scene.SetSize(64, 32);
  }
  std::vector<rectCTy> due() {
    scene.grid.Collect();
    std::vector<rectCTy> out(scene.grid.rects, scene.grid.rects + scene.grid.count);
    scene.grid.count = 0;
    return out;
  }
  sprsCTy scene;
};

TEST_F(TextSprite, AlignmentPlacesTheLaidOutTextOnThePosition) {
  sprDfStrCTy t;
  EXPECT_EQ(t.align, SPR_ALIGN_CENTRE);
  EXPECT_EQ(t.GetRect(), (rectCTy{0, 0, 0, 0}));
  t.AddFont(work("score").c_str());
  t.x = 40;
  t.y = 5;
  // "0123" measures 4 * 7 + 3 = 31; with one more spacing the sprite is 32
  // wide; "0 0 0" is 3 * 7 + 2 * 7 + 4 + 1 = 40; the default glyph ('z')
  // advances 6 and a tab 1.
  struct {
    const char* text;
    int32_t align;
    rectCTy rect;
  } cases[] = {{"0123", SPR_ALIGN_LEFT, {40, 5, 32, 12}},
               {"0123", SPR_ALIGN_CENTRE, {24, 5, 32, 12}},
               {"0123", SPR_ALIGN_RIGHT, {8, 5, 32, 12}},
               {"0000", SPR_ALIGN_CENTRE, {24, 5, 32, 12}},
               {"0 0 0", SPR_ALIGN_CENTRE, {20, 5, 40, 12}},
               {"01234", SPR_ALIGN_CENTRE, {20, 5, 40, 12}},
               // 33 wide and centred: the left edge lies 16 to the left.
               {"000z\t", SPR_ALIGN_CENTRE, {24, 5, 33, 12}}};
  for (const auto& c : cases) {
    t.SetAlign(c.align);
    t.SetText("%s", c.text);
    EXPECT_EQ(t.GetRect(), c.rect) << c.text << " " << c.align;
  }
  t.SetText("%d", 12345);
  EXPECT_STREQ(t.Text(), "12345");
  t.SetText(nullptr);
  EXPECT_EQ(t.Text(), nullptr);
  EXPECT_EQ(t.width, 0);
}

TEST_F(TextSprite, SettingTheSameTextStillRedrawsIt) {
  sprDfStrCTy t;
  scene.Add(&t);
  t.SetPos(32, 10);
  t.SetZ(-1);
  t.Show();
  t.AddFont(work("score").c_str());
  t.SetText("%d", 7);
  due();
  scene.grid.SetSize(64, 32);
  t.SetText("%d", 7);
  EXPECT_FALSE(due().empty());
}

TEST_F(TextSprite, DrawsItsTextCentredOnItsPosition) {
  sprDfStrCTy t;
  scene.Add(&t);
  t.AddFont(work("score").c_str());
  t.SetPos(30, 10);
  t.SetZ(-1);
  t.Show();
  t.SetText("12");
  // Width 7 + 1 + 7 + 1 = 16, so the text starts at x 22.
  imgRowCTy target;
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  target.SetSize(64, 32, &fmt);
  target.Fill(0xFFFF, nullptr);
  scene.Redraw(&target);
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t p = target.PelAtXY(x, y);
      if (p == 0xFFFF) continue;
      ++drawn;
      ASSERT_TRUE(x >= 22 && x < 37 && y >= 10 && y < 18) << x << "," << y;
      const int pen = x < 30 ? 22 : 30, d = x < 30 ? 1 : 2;
      EXPECT_EQ(p, src_pel(8 + 8 * d + (x - pen), y - 10)) << x << "," << y;
    }
  EXPECT_EQ(drawn, 2 * 6 * 7);

  // Without a font it measures nothing and draws nothing.
  sprDfStrCTy none;
  scene.Add(&none);
  none.AddFont(work("missing").c_str());
  none.SetText("12");
  EXPECT_EQ(none.GetRect().w, 0);
}

}  // namespace
