#include "engine/display/g_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/frame/fnt.h"
#include "engine/display/gdd.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_row.h"
#include "engine/display/surf_dxd.h"
#include "engine/image/test_img.h"
#include "platform/window/ddraw_seams.h"
#include "platform/test/test_window.h"

namespace {

constexpr uint16_t kInk = 0xFFFF;

// Text is drawn onto the back surface of a windowed display.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ddraw_test_reset();
    win = std::make_unique<testwin::RecordingWindow>(WS_POPUP | WS_VISIBLE, 64, 48);
    device.SetWindow(win->hwnd);
    device.SetMode(64, 48, 16, 0, 0);
    ASSERT_NE(device.back, nullptr);
    back = device.back;

    // Glyph image 9 x 3 in the display's format: 'A' is columns 1-2, 'B'
    // columns 4-5, the rest is the key colour 0.
    pelFmtCTy fmt(pel_FMT_R5G6B5);
    glyphs.SetSize(9, 3, &fmt);
    glyphs.Fill(0, nullptr);
    const rectCTy a{1, 0, 2, 3}, b{4, 0, 2, 3};
    glyphs.Fill(kInk, &a);
    glyphs.Fill(0x07E0, &b);
    glyphs.SetColorKeyPel(0);
    font.image = &glyphs;
    font.spacing = 1;
    font.space_width = 4;
    font.glyphs[uint8_t('A')] = FontGlyph{1, 0, 2, 3};
    font.glyphs[uint8_t('B')] = FontGlyph{4, 0, 2, 3};
  }
  void TearDown() override {
    fnt_set_default(nullptr);
    device.Release();
    win.reset();
    ddraw_test_reset();
  }
  // Row y of the back surface from x0 on: '#' ink, 'g' green, '.' anything else.
  std::string row(int32_t y, int32_t x0 = 8, int32_t n = 16) {
    std::string s;
    for (int32_t x = x0; x < x0 + n; ++x) {
      uint32_t p = back->PelAtXY(x, y);
      s += p == kInk ? '#' : p == 0x07E0 ? 'g' : '.';
    }
    return s;
  }

  RaiseLog log;
  std::unique_ptr<testwin::RecordingWindow> win;
  gDDCTy device;
  gSurfDxdCTy* back = nullptr;
  imgRowCTy glyphs;
  FontData font{};
};

TEST_F(TextTest, GlyphsLandAtThePenAndAreCutByTheClip) {
  struct Case {
    const char* text;
    rectCTy clip;
    const char* row;  // back surface row 5, x 8 to 23; the text starts at x 10
  } cases[] = {
      {"AB", {0, 0, 7, 3}, "..##..gg........"},
      {"AB", {1, 0, 6, 3}, "...#..gg........"},    // the first glyph cut at text x 1
      {"AB", {3, 0, 6, 3}, "......gg........"},    // 'A' ends at the clip's left edge
      {"AB", {0, 0, 5, 3}, "..##..g........."},    // cut on the right
      {"AB", {0, 0, 3, 3}, "..##............"},    // drawing stops past the clip's right edge
      {"A B", {0, 0, 40, 3}, "..##.......gg..."},  // space: 4 + spacing, nothing drawn
      {"A\tB", {0, 0, 40, 3}, "..##....gg......"},  // tab: 1 + spacing
      {"", {0, 0, 40, 3}, "................"},
  };
  for (const Case& c : cases) {
    back->Clear(0);
    g_draw_string(&font, c.text, 10, 5, &c.clip, back);
    EXPECT_EQ(row(5), c.row) << c.text << " clip.x " << c.clip.x << " w " << c.clip.w;
    EXPECT_EQ(row(4), std::string(16, '.'));
  }
  // Rows of the glyph height; clipped in y as well.
  back->Clear(0);
  const rectCTy rows{0, 1, 40, 1};
  g_draw_string(&font, "A", 10, 5, &rows, back);
  EXPECT_EQ(row(5), std::string(16, '.'));
  EXPECT_EQ(row(6), "..##............");
  EXPECT_EQ(row(7), std::string(16, '.'));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(TextTest, NullFontAndNullClip) {
  // A null clip restricts nothing, and is never read through.
  g_draw_string(&font, "BA", 10, 5, nullptr, back);
  EXPECT_EQ(row(7), "..gg..##........");
  // A null font is the default font; without one nothing is drawn.
  back->Clear(0);
  g_draw_string(nullptr, "A", 10, 5, nullptr, back);
  EXPECT_EQ(row(5), std::string(16, '.'));
  fnt_set_default(&font);
  g_draw_string(nullptr, "A", 10, 5, nullptr, back);
  EXPECT_EQ(row(5), "..##............");
  // Parameters of the caller's own: opAdd adds the glyph to what is there.
  back->Clear(0x0800);
  DrawParams add;
  add.mode = opAdd;
  g_draw_string_ex(&font, "B", 10, 5, nullptr, back, &add);
  EXPECT_EQ(back->PelAtXY(10, 5), 0x0FE0u);
  EXPECT_EQ(back->PelAtXY(12, 5), 0x0800u);  // the cell's spare column is keyed
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(TextTest, AlphaGlyphsBlendOntoTheSurface) {
  // One glyph 'A' of 2 x 1: opaque white, then half-transparent white.
  imgAlpha alpha;
  pelFmtCTy argb(pel_FMT_A8R8G8B8);
  alpha.SetSize(3, 1, &argb);
  const uint8_t px[] = {255, 255, 255, 255, 255, 255, 255, 128, 0, 0, 0, 0};
  alpha.Encode(px);
  FontData f{};
  f.image = &alpha;
  f.glyphs[uint8_t('A')] = FontGlyph{0, 0, 2, 1};
  back->Clear(0);
  g_draw_string(&f, "A", 20, 9, nullptr, back);
  EXPECT_EQ(back->PelAtXY(20, 9), 0xFFFFu);
  const uint32_t half = back->PelAtXY(21, 9);
  EXPECT_NEAR(int(half >> 11), 16, 1);  // about half of full red
  EXPECT_EQ(back->PelAtXY(22, 9), 0u);
  EXPECT_TRUE(log.entries.empty());
}

}  // namespace
