/*
 * Runs the graphics front end against a FakeDevice installed through the factory. Each test starts
 * with g_init and g_upd_reset. It ends with g_upd_done, g_done, the old factory and a zeroed
 * g_gfx, so no state crosses from one test to the next. The checks follow what reaches the device:
 * modes, pixel layout, the frame-rate line, copied rectangles, presents and overlay draws.
 */
#include "engine/frame/gfx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/frame/test_frame.h"
#include "engine/frame/update.h"
#include "platform/window/gdi.h"
#include "platform/kernel/kernel_thread.h"

namespace {

class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override { old = g_set_device_factory(&FakeDevice::make); }
  // Zeroing g_gfx also clears the 5-6-5 defaults; the next start restores them through g_set_mode.
  void TearDown() override {
    g_upd_done();
    g_done();
    g_set_device_factory(old);
    std::memset(&g_gfx, 0, sizeof g_gfx);
  }
  // Expects g_init to succeed and returns the device the factory made last.
  FakeDevice* start(uint32_t flags, int32_t w = 640, int32_t h = 480, int32_t bits = 16) {
    EXPECT_EQ(g_init(nullptr, flags, w, h, bits), 0);
    g_upd_reset();
    return FakeDevice::last;
  }
  FrameBoxes boxes;
  gfxDeviceFactory old = nullptr;
};

TEST_F(GfxTest, WithoutADisplayDeviceStartUpFails) {
  // With no factory there is no device, so the result is -1, not ready, and exactly one error box.
  g_set_device_factory(nullptr);
  EXPECT_EQ(g_init(nullptr, 0, 640, 480, 16), -1);
  EXPECT_FALSE(g_gfx.ready);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("No display device"), std::string::npos);
}

TEST_F(GfxTest, ModeAndPixelLayout) {
  FakeDevice* d = start(G_MODE_VIDEO_MEMORY);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->modes.size(), 1u);
  EXPECT_EQ(d->modes[0].width, 640);
  EXPECT_EQ(d->modes[0].bits, 16);
  EXPECT_EQ(d->modes[0].flags, G_MODE_VIDEO_MEMORY);
  EXPECT_EQ(g_gfx.bytes, 2);
  EXPECT_EQ(g_make_color(RGB(255, 0, 0)), 0xF800);
  EXPECT_EQ(g_make_color(RGB(0, 255, 0)), 0x07E0);
  EXPECT_EQ(g_make_color(RGB(0, 0, 255)), 0x001F);
  // 8 >> 3, 4 >> 2 and 8 >> 3 are each 1, giving 0x0800 | 0x0020 | 0x0001.
  EXPECT_EQ(g_make_color(RGB(8, 4, 8)), 0x0821);

  // A 5-5-5 surface moves red to 0x7C00 and leaves green 5 bits wide at shift 5, with loss 3.
  d->use_555 = true;
  g_set_mode(0, 800, 600, 16);
  EXPECT_EQ(g_make_color(RGB(255, 0, 0)), 0x7C00);
  EXPECT_EQ(g_gfx.green_loss, 3);
  EXPECT_EQ(g_gfx.green_shift, 5);
  EXPECT_EQ(g_gfx.width, 800);
  EXPECT_EQ(g_gfx.text_color, RGB(255, 255, 255));

  // 32 bits: the 16-bit layout keeps its 5-6-5 defaults.
  g_set_mode(0, 800, 600, 32);
  EXPECT_EQ(g_gfx.bits, 32);
  EXPECT_EQ(g_gfx.bytes, 4);
  EXPECT_EQ(g_make_color(RGB(255, 0, 0)), 0xF800);

  g_done();
  EXPECT_EQ(FakeDevice::last, nullptr);
  EXPECT_FALSE(g_gfx.ready);
}

TEST_F(GfxTest, FrameRateLineChangesEveryElevenFrames) {
  start(0);
  // Calls 1 to 11 see fps_frames 0 to 10, so the line stays empty; Sleep keeps the 12th call's
  // elapsed time above zero.
  for (int i = 0; i < 11; ++i) {
    g_draw_fps(10, 10);
    EXPECT_STREQ(g_gfx.fps_text, "") << i;
  }
  Sleep(2);
  g_draw_fps(10, 10);
  EXPECT_NE(std::strstr(g_gfx.fps_text, "V_M = 600 mou("), nullptr) << g_gfx.fps_text;
}

// Takes and clears the recorded copies, so each check sees only one frame's rectangles.
std::vector<rectCTy> copied(FakeDevice* d) {
  std::vector<rectCTy> out;
  for (auto& c : d->copies) out.push_back(c.rect);
  d->copies.clear();
  return out;
}

TEST_F(GfxTest, UpdateRegionsReachTheWindowAsRectangles) {
  FakeDevice* d = start(G_MODE_FULL_SCREEN);
  g_upd_draw_fps = 0;
  // A 1 x 1 repaint at a cell's last pixel also flags the cells past it.
  g_upd_invalidate_rect(31, 23, 1, 1);
  g_end_frame();
  // Cells are 32 x 24 here. Each row of flagged cells goes out as one rectangle, and without
  // g_present nothing is presented.
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{0, 0, 64, 24}, {0, 24, 64, 24}}));
  EXPECT_EQ(d->presents, 0);

  g_upd_invalidate_rect(0, 0, 640, 480);  // activation
  g_end_frame();
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{0, 0, 640, 480}}));

  g_upd_draw_fps = 1;
  g_end_frame();
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{0, 0, 416, 24}, {0, 24, 416, 24}}));
  g_upd_draw_fps = 0;

  // A mode switch (Alt+Enter keeps the regions) brings new, empty surfaces:
  // the whole screen goes to the window, as after activation.
  g_set_mode(G_MODE_FULL_SCREEN, 640, 480, 16);
  g_end_frame();
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{0, 0, 640, 480}}));
  EXPECT_EQ(d->restores, 4);
}

TEST_F(GfxTest, PartialCellsAtTheEdgesAreFlagged) {
  FakeDevice* d = start(G_MODE_FULL_SCREEN, 650, 490);
  g_upd_draw_fps = 0;
  // 650 / 32 and 490 / 24 both round up to 21, so partial cells at the edges count; their copies
  // are cut at the screen's edge.
  EXPECT_EQ(g_upd.cols, 21);
  EXPECT_EQ(g_upd.rows, 21);
  g_upd_invalidate_rect(645, 485, 5, 5);
  g_end_frame();
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{640, 480, 10, 10}}));
  g_upd_invalidate_rect(0, 0, 650, 490);
  g_end_frame();
  EXPECT_EQ(copied(d), (std::vector<rectCTy>{{0, 0, 650, 490}}));
}

TEST_F(GfxTest, EachFramePresentsOnce) {
  FakeDevice* d = start(G_MODE_FULL_SCREEN);
  g_upd_draw_fps = 1;
  g_upd_invalidate_rect(100, 100, 10, 10);
  g_present();  // the game's draw step
  g_end_frame();
  // A requested present replaces the copies; the next frame, with nothing asked, copies the
  // regions instead.
  EXPECT_EQ(d->presents, 1);
  EXPECT_TRUE(d->copies.empty());
  g_end_frame();  // nothing asked: only the regions are copied
  EXPECT_EQ(d->presents, 1);
  EXPECT_FALSE(d->copies.empty());

  // Page flipping: the device presents once per frame, whatever was asked
  // (a flip, which it makes only for a changed picture).
  g_done();
  d = start(G_MODE_FLIP);
  g_present();
  g_end_frame();
  EXPECT_EQ(d->presents, 1);
  EXPECT_TRUE(d->copies.empty());
  // With page flipping the whole screen stays flagged for the next frame's collection.
  g_upd_collect();
  EXPECT_EQ(g_upd.count, 1);
  EXPECT_EQ(g_upd.rects[0], (rectCTy{0, 0, 640, 480}));
  g_upd_draw_fps = 0;
}

TEST_F(GfxTest, OverlaysDrawOverTheRectangles) {
  start(G_MODE_FULL_SCREEN);
  g_upd_draw_fps = 0;
  static std::vector<rectCTy> drawn;
  drawn.clear();
  OverlayItem item{};
  item.flags = 1;
  item.x = 100;
  item.y = 50;
  item.w = 64;
  item.h = 48;
  item.rect_frame = -1;
  item.clip = {0, 0, 640, 480};
  item.draw = [](OverlayItem*, int32_t, int32_t, const rectCTy* r, imgCTy*) { drawn.push_back(*r); };
  g_overlay_items = &item;
  g_upd_invalidate_rect(96, 48, 1, 1);  // cell (3, 2): 96..128 x 48..72
  g_end_frame();
  // The cell 96..128 x 48..72 meets the item's 100..164 x 50..98 in 28 x 22, given relative to the
  // item.
  EXPECT_EQ(drawn, (std::vector<rectCTy>{{0, 0, 28, 22}}));
  drawn.clear();
  item.redraw_whole = 1;
  g_end_frame();
  EXPECT_EQ(drawn, (std::vector<rectCTy>{{0, 0, 64, 48}}));
  // Cleared so that no later test draws through this local item.
  g_overlay_items = nullptr;
}

}  // namespace
