#include "engine/display/gdd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errtab.h"
#include "base/report.h"
#include "engine/display/ddraw_errors.h"
#include "engine/display/g_hooks.h"
#include "engine/display/surf_dxd.h"
#include "engine/frame/test_frame.h"
#include "engine/image/test_img.h"
#include "engine/frame/update.h"
#include "platform/window/ddraw_seams.h"
#include "platform/window/display_seams.h"
#include "platform/window/msgbox_seams.h"
#include "platform/window/msgbox.h"
#include "platform/test/test_window.h"

namespace {

constexpr DWORD kCaptioned = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

DWORD caps(gSurfDxdCTy* s) {
  DDSCAPS2 c{};
  s->surface->GetCaps(&c);
  return c.dwCaps;
}

DDSURFACEDESC2 desc(gSurfDxdCTy* s) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  s->surface->GetSurfaceDesc(&d);
  return d;
}

// Pumps the window's messages: the platform shows the primary then.
void pump(HWND w) {
  MSG m;
  while (PeekMessageA(&m, w, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ddraw_test_reset();
    win = std::make_unique<testwin::RecordingWindow>(kCaptioned, 100, 80);
    ASSERT_NE(win->hwnd, nullptr);
    dev.SetWindow(win->hwnd);
    g_gfx.device = &dev;
    log.clear();
  }
  void TearDown() override {
    dev.Release();
    g_gfx.device = nullptr;
    win.reset();
    ddraw_test_reset();
  }
  HWND hwnd() const { return win->hwnd; }

  RaiseLog log;
  std::unique_ptr<testwin::RecordingWindow> win;
  gDDCTy dev;
};

TEST_F(DeviceTest, WindowedModeSizesTheClientAreaAndPresentsToItsOrigin) {
  SetWindowPos(hwnd(), nullptr, 30, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT before{};
  GetWindowRect(hwnd(), &before);
  dev.SetMode(64, 48, 16, 0, 0);
  ASSERT_NE(dev.primary, nullptr);
  ASSERT_NE(dev.back, nullptr);
  EXPECT_EQ(dev.flags, 0u);
  EXPECT_EQ(dev.screenRect, (rectCTy{0, 0, 64, 48}));
  EXPECT_EQ(dev.coopLevel, DDSCL_NORMAL);
  EXPECT_EQ(g_ddraw, dev.ddraw);

  // The client area is exactly the mode's size; the window did not move and
  // the display mode was left alone.
  RECT client{}, after{};
  GetClientRect(hwnd(), &client);
  GetWindowRect(hwnd(), &after);
  EXPECT_EQ(client.right - client.left, 64);
  EXPECT_EQ(client.bottom - client.top, 48);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_FALSE(hwnd()->fullscreen);

  // A clipper bound to the window; the back surface in system memory.
  ASSERT_NE(dev.clipper, nullptr);
  HWND clipped = nullptr;
  dev.clipper->GetHWnd(&clipped);
  EXPECT_EQ(clipped, hwnd());
  EXPECT_TRUE(caps(dev.back) & DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(dev.back->pelFmt.fmt, pel_FMT_R5G6B5);
  EXPECT_EQ(dev.back->PelAtXY(63, 47), 0u);  // cleared

  // Present copies the whole back surface to the client area.
  const rectCTy corner{0, 0, 10, 10};
  dev.back->Fill(0xF800, &corner);
  const rectCTy last{63, 47, 1, 1};
  dev.back->Fill(0x001F, &last);
  dev.Present();
  EXPECT_EQ(dev.primary->PelAtXY(0, 0), 0xF800u);
  EXPECT_EQ(dev.primary->PelAtXY(10, 10), 0u);
  EXPECT_EQ(dev.primary->PelAtXY(63, 47), 0x001Fu);
  pump(hwnd());
  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(display_test_last_presented(&shown, &w, &h));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  auto rgb = [&](int x, int y) {
    uint32_t p = shown[size_t(y) * 64 + size_t(x)];
    return std::vector<int>{int(p >> 16 & 255) / 16, int(p >> 8 & 255) / 16, int(p & 255) / 16};
  };
  EXPECT_EQ(rgb(0, 0), (std::vector<int>{15, 0, 0}));
  EXPECT_EQ(rgb(63, 47), (std::vector<int>{0, 0, 15}));
  EXPECT_EQ(rgb(20, 20), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, FullScreenPresentsAtTheScreenOriginWithAClipperOnlyWhenAskedFor) {
  for (uint32_t flags : {G_MODE_FULL_SCREEN, G_MODE_FULL_SCREEN | G_MODE_CLIPPER}) {
    dev.SetMode(80, 60, 16, 0, flags);
    ASSERT_NE(dev.primary, nullptr) << flags;
    EXPECT_EQ(dev.coopLevel, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX);
    EXPECT_TRUE(hwnd()->fullscreen);
    EXPECT_EQ(hwnd()->fullscreen_size.cx, 80);
    EXPECT_EQ(desc(dev.primary).dwWidth, 80u);
    EXPECT_EQ(desc(dev.primary).dwBackBufferCount, 0u);
    EXPECT_EQ(dev.clipper != nullptr, (flags & G_MODE_CLIPPER) != 0) << flags;
    const rectCTy first{0, 0, 1, 1};
    dev.back->Fill(0x07E0, &first);
    dev.Present();
    EXPECT_EQ(dev.primary->PelAtXY(0, 0), 0x07E0u);
    EXPECT_EQ(dev.primary->PelAtXY(1, 0), 0u);
  }
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, PageFlippingImpliesFullScreenAndPresentFlips) {
  dev.SetMode(64, 48, 16, 0, G_MODE_FLIP);
  EXPECT_EQ(dev.flags, G_MODE_FLIP | G_MODE_FULL_SCREEN);
  ASSERT_NE(dev.back, nullptr);
  EXPECT_EQ(desc(dev.primary).dwBackBufferCount, 2u);
  EXPECT_EQ(dev.back->ownsSurface, 0u);
  EXPECT_NE(dev.back->surface, dev.primary->surface);
  EXPECT_EQ(dev.clipper, nullptr);
  dev.back->Clear(0x1234);
  dev.back->Lock(nullptr, img_LOCK_RW);  // a lock left over is ended by the present
  dev.Present();
  EXPECT_EQ(dev.primary->PelAtXY(5, 5), 0x1234u);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, SwitchingKeepsTheDirectDrawObjectWithTheRightCooperativeLevel) {
  dev.SetMode(64, 48, 16, 0, 0);
  IDirectDraw7* object = dev.ddraw;
  // Windowed to full screen with page flipping: a flip chain needs the
  // exclusive level, which the object made for a window did not have.
  dev.SetMode(80, 60, 16, 0, G_MODE_FLIP);
  EXPECT_EQ(dev.ddraw, object);
  ASSERT_NE(dev.primary, nullptr);
  EXPECT_EQ(desc(dev.primary).dwBackBufferCount, 2u);
  EXPECT_EQ(dev.coopLevel, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX);
  // Back to a window: the display mode is restored before the window's
  // surfaces are made, so the primary is the client area.
  dev.SetMode(64, 48, 16, 0, 0);
  EXPECT_EQ(dev.ddraw, object);
  EXPECT_FALSE(hwnd()->fullscreen);
  ASSERT_NE(dev.primary, nullptr);
  EXPECT_EQ(desc(dev.primary).dwWidth, 64u);
  EXPECT_EQ(dev.coopLevel, DDSCL_NORMAL);
  EXPECT_NE(dev.clipper, nullptr);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, VideoMemoryIsUsedWhenThereIsSomeAndSystemMemoryOtherwise) {
  dev.SetMode(64, 48, 16, 0, G_MODE_VIDEO_MEMORY);
  EXPECT_TRUE(caps(dev.back) & DDSCAPS_VIDEOMEMORY);
  EXPECT_TRUE(caps(dev.primary) & DDSCAPS_VIDEOMEMORY);
  uint32_t total = 0, free = 0;
  EXPECT_TRUE(dev.VideoMemory(&total, &free));
  EXPECT_LT(free, total);

  ddraw_test_refuse_video_memory(-1);
  dev.SetMode(64, 48, 16, 0, G_MODE_VIDEO_MEMORY);
  ASSERT_NE(dev.back, nullptr);
  EXPECT_TRUE(caps(dev.back) & DDSCAPS_SYSTEMMEMORY);
  EXPECT_TRUE(caps(dev.primary) & DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(bl_error_block()->code, 0);  // the caught errors were cleared
  // Errors raised inside the fallback's frames reach no report.
  for (const auto& e : log.entries) EXPECT_EQ(e.code, DDERR_OUTOFVIDEOMEMORY);
}

TEST_F(DeviceTest, ReleaseAndDestructionGiveEverythingBack) {
  dev.SetMode(64, 48, 16, 0, G_MODE_FULL_SCREEN | G_MODE_CLIPPER);
  dev.Release();
  EXPECT_EQ(g_ddraw, nullptr);
  EXPECT_EQ(dev.ddraw, nullptr);
  EXPECT_EQ(dev.primary, nullptr);
  EXPECT_EQ(dev.back, nullptr);
  EXPECT_EQ(dev.clipper, nullptr);
  EXPECT_FALSE(hwnd()->fullscreen);  // the display mode came back
  dev.Present();                     // nothing to show: nothing happens
  dev.Release();

  // A new object after Release, at the level of its own mode.
  dev.SetMode(64, 48, 16, 0, G_MODE_FULL_SCREEN);
  EXPECT_NE(g_ddraw, nullptr);
  EXPECT_EQ(dev.coopLevel, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX);

  // A device deleted without Release leaks nothing (the leak checker sees to it).
  {
    gDDCTy other;
    other.SetWindow(hwnd());
    other.SetMode(32, 32, 16, 0, G_MODE_FLIP);
    ASSERT_NE(other.back, nullptr);
  }
  EXPECT_EQ(g_ddraw, nullptr);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, AFailedModeLeavesNoHalfMadeDevice) {
  // Reported (the box answered Ignore): the device holds nothing.
  dev.SetMode(64, 48, 8, 0, G_MODE_FULL_SCREEN);
  EXPECT_EQ(log.codes(), (std::vector<int32_t>{DDERR_UNSUPPORTEDMODE}));
  EXPECT_EQ(dev.ddraw, nullptr);
  EXPECT_EQ(g_ddraw, nullptr);
  EXPECT_EQ(dev.primary, nullptr);
  EXPECT_EQ(dev.back, nullptr);
  EXPECT_FALSE(hwnd()->fullscreen);
  dev.Present();
  int32_t bits = 0;
  uint32_t r, g, b;
  EXPECT_FALSE(dev.PrimaryFormat(&bits, &r, &g, &b));

  // Taken by a try frame: the same.
  log.clear();
  EXPECT_EQ(bl_try([&] { dev.SetMode(64, 48, 8, 0, G_MODE_FULL_SCREEN); }), DDERR_UNSUPPORTEDMODE);
  bl_try_catch();
  EXPECT_EQ(dev.ddraw, nullptr);
  EXPECT_EQ(dev.primary, nullptr);

  // Neither video nor system memory can hold the back surface: the error of
  // the last attempt reaches the caller.
  log.clear();
  dev.SetMode(20000, 8, 16, 0, G_MODE_VIDEO_MEMORY);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back().code, DDERR_TOOBIGWIDTH);
  EXPECT_EQ(dev.back, nullptr);
  EXPECT_EQ(dev.ddraw, nullptr);

  // And a good mode works again afterwards.
  log.clear();
  dev.SetMode(64, 48, 16, 0, 0);
  EXPECT_NE(dev.back, nullptr);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(DeviceTest, AFlipChainsBackBufferIsRestoredThroughItsPrimary) {
  dev.SetMode(64, 48, 16, 0, G_MODE_FLIP);
  ddraw_test_lose_all_surfaces();
  EXPECT_EQ(dev.back->Restore(), 1);
  EXPECT_EQ(dev.primary->surface->IsLost(), DD_OK);
  EXPECT_EQ(dev.back->surface->IsLost(), DD_OK);

  // After a mode change the primary cannot come back, nor its back buffer.
  ASSERT_EQ(g_ddraw->SetDisplayMode(32, 32, 16, 0, 0), DD_OK);
  EXPECT_EQ(dev.back->Restore(), 0);
  EXPECT_EQ(dev.primary->surface->IsLost(), DDERR_SURFACELOST);
  EXPECT_NE(dev.back->surface, nullptr);  // never re-created: it belongs to the primary
  // An operation meeting the loss ends without effect.
  dev.back->Clear(5);
  dev.back->Lock(nullptr, img_LOCK_RW);
  EXPECT_EQ(dev.back->pixels, nullptr);
  EXPECT_TRUE(log.entries.empty());
}

// ---- Error texts and report hooks ----

TEST(DDrawErrors, TheTableHoldsEveryCodeWithItsText) {
  ErrorTable* t = g_ddraw_error_table();
  EXPECT_EQ(t->language, 0x3803u);
  EXPECT_EQ(t->flags, 0u);
  EXPECT_EQ(t->callback, nullptr);
  std::vector<int32_t> codes;
  const ErrorEntry* e = t->entries;
  for (; e->code != 0; ++e) {
    EXPECT_EQ(e->flags, 4u) << e->code;
    EXPECT_EQ(e->args, nullptr);
    ASSERT_NE(e->text, nullptr);
    EXPECT_EQ(std::string(e->text).find('\n'), std::string::npos);
    codes.push_back(e->code);
  }
  EXPECT_EQ(e->text, nullptr);
  EXPECT_EQ(codes.size(), 119u);
  EXPECT_EQ(codes.front(), DDERR_ALREADYINITIALIZED);
  EXPECT_EQ(codes.back(), DDERR_NOTINITIALIZED);

  struct Known {
    int32_t code;
    const char* text;
  } known[] = {
      {DDERR_CURRENTLYNOTAVAIL, "Support is currently not available."},
      {DDERR_GENERIC, "Generic failure."},
      {DDERR_NOSTRETCHHW, "Operation could not be carried out because there is no hardware support for stretching"},
      {DDERR_OUTOFMEMORY, "DirectDraw does not have enough memory to perform the operation."},
      {DDERR_OUTOFVIDEOMEMORY, "DirectDraw does not have enough memory to perform the operation."},
      {DDERR_UNSUPPORTED, "Action not supported."},
      {DDERR_WASSTILLDRAWING,
       "Informs DirectDraw that the previous Blt which is transfering information to or from this Surface is "
       "incomplete."},
      {DDERR_WRONGMODE, "This surface can not be restored because it was created in a different mode."},
      {DDERR_IMPLICITLYCREATED, "This surface can not be restored because it is an implicitly created surface."},
  };
  FrameBoxes boxes;
  g_register_ddraw_errors();
  g_register_ddraw_errors();  // once is enough; a second call changes nothing
  for (const Known& k : known) EXPECT_STREQ(bl_error_text(nullptr, nullptr, k.code, 0, nullptr), k.text);
}

// A box answerer that records the owner window of every box.
std::vector<HWND> g_owners;
int record_owner(HWND owner, const char*, const char*, UINT) {
  g_owners.push_back(owner);
  return IDIGNORE;
}

TEST(DDrawErrors, AFailureIsReportedWithItsTextInABoxOwnedByTheGameWindow) {
  ddraw_test_reset();
  FrameBoxes boxes;
  testwin::RecordingWindow win(WS_POPUP | WS_VISIBLE, 64, 48);
  gfxDeviceFactory old = g_set_device_factory(&g_make_dd_device);
  ASSERT_EQ(g_init(win.hwnd, 0, 64, 48, 16), 0);
  auto* dev = dynamic_cast<gDDCTy*>(g_gfx.device);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(g_get_window(), win.hwnd);

  EXPECT_EQ(g_dd_raise(DDERR_SURFACELOST), BL_ANSWER_IGNORE);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("Access to this surface is being refused because the surface is gone"),
            std::string::npos)
      << boxes.texts[0];
  // A code the table lacks falls through to the base library's tables.
  g_dd_raise(static_cast<HRESULT>(0x88760999u));
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_NE(boxes.texts[1].find("Error -2005530215"), std::string::npos) << boxes.texts[1];

  msgbox_set_answerer(&record_owner);
  g_owners.clear();
  dev->back->Clone();  // raises "Support is currently not available."
  EXPECT_EQ(g_owners, (std::vector<HWND>{win.hwnd}));

  g_done();
  EXPECT_EQ(g_get_window(), nullptr);
  g_set_device_factory(old);
  bl_set_report_hooks(nullptr);
}

// ---- The frame on the real device ----

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ddraw_test_reset();
    win = std::make_unique<testwin::RecordingWindow>(kCaptioned, 100, 80);
    old = g_set_device_factory(&g_make_dd_device);
  }
  void TearDown() override {
    g_upd_done();
    g_done();
    g_set_device_factory(old);
    bl_set_report_hooks(nullptr);
    win.reset();
    ddraw_test_reset();
  }
  gDDCTy* start(uint32_t flags) {
    EXPECT_EQ(g_init(win->hwnd, flags, 64, 48, 16), 0);
    g_upd_reset();
    g_upd_draw_fps = 0;
    return dynamic_cast<gDDCTy*>(g_gfx.device);
  }
  FrameBoxes boxes;
  std::unique_ptr<testwin::RecordingWindow> win;
  gfxDeviceFactory old = nullptr;
};

TEST_F(FrontEndTest, TheEndOfTheFrameShowsTheBackSurfaceInEveryMode) {
  for (uint32_t flags : {0u, G_MODE_FULL_SCREEN, G_MODE_FLIP, G_MODE_VIDEO_MEMORY}) {
    gDDCTy* dev = start(flags);
    ASSERT_NE(dev, nullptr) << flags;
    ASSERT_NE(dev->back, nullptr) << flags;
    EXPECT_EQ(g_gfx.bits, 16);
    EXPECT_EQ(g_gfx.tables[0][255], 0xFFFF);  // the lookup tables of the 16-bit layout
    EXPECT_EQ(g_gfx.tables[1][0xFFFF], 0x7BEF);
    imgCTy* back = g_gfx.device->BackImage();
    ASSERT_EQ(back, dev->back);
    back->Fill(0xF81F, nullptr);
    g_present();
    g_end_frame();
    EXPECT_EQ(dev->primary->PelAtXY(0, 0), 0xF81Fu) << flags;
    EXPECT_EQ(dev->primary->PelAtXY(63, 47), 0xF81Fu) << flags;

    // Update rectangles alone reach the window too (copied or flipped).
    back->Fill(0x001F, nullptr);
    g_upd_invalidate_rect(0, 0, 8, 8);
    g_end_frame();
    EXPECT_EQ(dev->primary->PelAtXY(0, 0), 0x001Fu) << flags;
    g_upd_done();
    g_done();
  }
  EXPECT_TRUE(boxes.texts.empty());
}

// Copied or flipped, the screen is presented only when its picture changed
// or the window must be drawn again; the frame-rate line counts only when its
// text changed. A flip shows the whole current picture, also what was drawn
// in one frame only.
TEST_F(FrontEndTest, EveryModePresentsOnlyAChangedPicture) {
  auto text = [](const char* t) {
    g_upd_draw_fps = 1;
    std::snprintf(g_gfx.fps_text, sizeof g_gfx.fps_text, "%s", t);
    g_gfx.fps_frames = 1;  // no new measurement in this frame
  };
  const rectCTy corner{0, 0, 8, 8}, far_corner{56, 40, 8, 8};
  for (uint32_t flags : {0u, G_MODE_FULL_SCREEN, G_MODE_FLIP}) {
    SCOPED_TRACE(flags);
    gDDCTy* dev = start(flags);
    ASSERT_NE(dev, nullptr);
    imgCTy* back = g_gfx.device->BackImage();
    const struct {
      const char* what;
      std::function<void()> draw;
      int presents;
    } frames[] = {
        {"the first picture", [&] { back->Fill(0x1111, nullptr); }, 1},
        {"nothing drawn", [] {}, 0},
        {"the same picture drawn again", [&] { back->Fill(0x1111, nullptr); }, 0},
        {"a change drawn in one frame only", [&] { back->Fill(0xF800, &corner); }, 1},
        {"another change elsewhere", [&] { back->Fill(0x07E0, &far_corner); }, 1},
        {"nothing drawn again", [] {}, 0},
        {"the frame-rate line", [&] { text(" 12 "); }, 1},
        {"the same frame-rate line", [&] { text(" 12 "); }, 0},
        {"the same frame-rate line again", [&] { text(" 12 "); }, 0},
        {"another frame-rate line", [&] { text(" 13 "); }, 1},
        {"an exposed window",
         [&] {
           text(" 13 ");
           testwin::push(testwin::window_event(win->sdl_id(), SDL_WINDOWEVENT_EXPOSED));
         },
         1},
    };
    win->pump();
    for (const auto& f : frames) {
      const int before = display_test_present_count();
      f.draw();
      g_present();
      g_end_frame();
      win->pump();
      EXPECT_EQ(display_test_present_count() - before, f.presents) << f.what;
    }
    g_upd_draw_fps = 0;
    // The screen holds both changes over the first picture.
    EXPECT_EQ(dev->primary->PelAtXY(2, 30), 0x1111u);
    EXPECT_EQ(dev->primary->PelAtXY(2, 2), 0xF800u);
    EXPECT_EQ(dev->primary->PelAtXY(60, 44), 0x07E0u);
    g_upd_done();
    g_done();
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(FrontEndTest, LostSurfacesAreRestoredAtTheEndOfTheFrame) {
  gDDCTy* dev = start(0);
  ASSERT_NE(dev, nullptr);
  ddraw_test_lose_all_surfaces();
  g_end_frame();
  EXPECT_EQ(dev->back->surface->IsLost(), DD_OK);
  EXPECT_EQ(dev->primary->surface->IsLost(), DD_OK);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(FrontEndTest, TextGoesOntoTheBackSurface) {
  gDDCTy* dev = start(0);
  ASSERT_NE(dev, nullptr);
  g_text_out(2, 2, "%s", "WWW");
  int lit = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) lit += dev->back->PelAtXY(x, y) == 0xFFFF;
  EXPECT_GT(lit, 10);
  // A device context that cannot be had skips the text.
  dev->back->Clear(0);
  ddraw_test_fail_get_dc(-1);
  g_text_out(2, 2, "%s", "WWW");
  ddraw_test_fail_get_dc(0);
  EXPECT_EQ(dev->back->PelAtXY(5, 8), 0u);
  EXPECT_EQ(boxes.texts.size(), 1u);
}

}  // namespace
