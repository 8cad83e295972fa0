// The frame on the DirectDraw device: start-up opens a real window with a
// real display, each frame's picture reaches the screen, and Alt+Enter
// switches between windowed and full screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/app.h"
#include "engine/frame/cfg.h"
#include "engine/display/gdd.h"
#include "engine/display/surf_dxd.h"
#include "engine/frame/test_frame.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/window/ddraw_seams.h"
#include "platform/window/display_seams.h"
#include "platform/window/messages_seams.h"
#include "platform/test/test_window.h"

namespace {

// The process id in the data folder, config file and window name keeps this process's files apart
// from those of other test processes that share the executable's folder.
const std::string kTag = "dd" + std::to_string(getpid());

// A game stand-in that paints its whole screen in one colour per frame.
class PaintApp : public gaCTy {
 public:
  void SetDefaults() override {
    gaCTy::SetDefaults();
    cfg->SetStr("DATA_DIR", ("DATA_" + kTag).c_str());
    cfg->SetStr("WND_NAME", ("Display test " + kTag).c_str());
  }
  // The config file the test writes, cfg_path, is named after this module name with ".cfg".
  void InitModuleName() override { std::snprintf(module_name, sizeof module_name, "disptest_%s", kTag.c_str()); }
  // Each frame calls the script with the frame's number (the first is 1), then ends the run once
  // max_frames frames have passed.
  void OnFrame() override {
    ++frames;
    if (script) script(frames);
    if (frames >= max_frames) quit = 1;
  }
  // Each frame fills the whole back image with one colour and presents it; without a device or
  // back image it draws nothing and returns 0.
  int32_t OnDraw() override {
    imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
    if (!back) return 0;
    back->Fill(colour, nullptr);
    g_present();
    return 1;
  }
  int frames = 0;
  int max_frames = 40;
  uint32_t colour = 0xF800;
  std::function<void(int)> script;
};

class DisplayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ddraw_test_reset();
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    start_dir = cwd;
    char exe[MAX_PATH + 1] = "";
    // readlink does not terminate its result, and it gives -1 on failure, which leaves an empty
    // path.
    ssize_t n = readlink("/proc/self/exe", exe, MAX_PATH);
    exe[n > 0 ? n : 0] = 0;
    std::string dir = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
    data_path = dir + "DATA_" + kTag;
    std::system(("mkdir -p '" + data_path + "' && touch '" + data_path + "/x'").c_str());
    cfg_path = dir + "disptest_" + kTag + ".cfg";
  }
  void TearDown() override {
    std::system(("rm -rf '" + data_path + "' '" + cfg_path + "'").c_str());
    SetCurrentDirectoryA(start_dir.c_str());
    ddraw_test_reset();
  }
  static uint32_t sdl_id() { return g_app && g_app->window ? g_app->window->sdl_id : 0; }
  static void inject(SDL_Event e) { messages_test_inject(e); }

  // What the screen shows: size and the colour at the centre (0xRRGGBB, each
  // channel cut to its top 4 bits).
  struct Shown {
    int w = 0, h = 0;
    uint32_t centre = 0xFFFFFFFF;
  };
  // A centre of 0xFFFFFFFF means nothing was presented, so it matches no expected colour. Red
  // 0xF800 widens to 0xF8xxxx or 0xFFxxxx, and masking leaves 0xF00000 either way.
  static Shown shown() {
    Shown s;
    std::vector<uint32_t> px;
    if (!display_test_last_presented(&px, &s.w, &s.h) || px.empty()) return s;
    s.centre = px[size_t(s.h / 2) * size_t(s.w) + size_t(s.w / 2)] & 0xF0F0F0;
    return s;
  }

  FrameBoxes boxes;
  std::string start_dir, data_path, cfg_path;
};

gaCTy* g_next = nullptr;
gaCTy* make() { return g_next; }

TEST_F(DisplayAppTest, WindowedAndFullScreenStartUpsShowEveryFrame) {
  struct Case {
    const char* cfg;
    uint32_t flags;
  } cases[] = {
      {"", G_MODE_VIDEO_MEMORY},
      {"FULL_SCREEN = 1\n", G_MODE_FULL_SCREEN | G_MODE_VIDEO_MEMORY},
      {"FULL_SCREEN = 1\nNEED_FLIP = 1\nUSE_VID_MEM = 0\n", G_MODE_FULL_SCREEN | G_MODE_FLIP},
  };
  // The window stays windowed when FULL_SCREEN is unset, and video memory is the default.
  // USE_VID_MEM = 0 drops that flag, and NEED_FLIP adds flipping to full screen.
  for (const Case& c : cases) {
    write_file(cfg_path, std::string("SCR_LX = 320\nSCR_LY = 240\nNEED_DRAW_FPS = 0\n") + c.cfg);
    auto* app = new PaintApp;
    app->max_frames = 12;
    uint32_t flags = 0;
    RECT client{};
    Shown red, green;
    app->script = [&](int frame) {
      if (frame == 1) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_GAINED));
      // At frame 5 the red picture has been shown. The device's flags, the client size and the
      // screen are noted, and then the colour turns green (0x07E0), which frame 10 should show as
      // 0x00F000.
      if (frame == 5) {
        flags = g_gfx.device->Flags();
        GetClientRect(g_app->window, &client);
        red = shown();
        app->colour = 0x07E0;
      }
      if (frame == 10) green = shown();
    };
    g_next = app;
    EXPECT_EQ(app_main(&make, nullptr, nullptr, SW_SHOWNORMAL), 0) << c.cfg;
    EXPECT_EQ(flags, c.flags) << c.cfg;
    EXPECT_EQ(client.right - client.left, 320) << c.cfg;
    EXPECT_EQ(client.bottom - client.top, 240) << c.cfg;
    // Only a windowed display is checked for 320 x 240 presented pixels.
    if (!(c.flags & G_MODE_FULL_SCREEN)) {
      EXPECT_EQ(red.w, 320) << c.cfg;  // full screen shows the mode scaled to the whole output
      EXPECT_EQ(red.h, 240) << c.cfg;
    }
    EXPECT_EQ(red.centre, 0xF00000u) << c.cfg;
    EXPECT_EQ(green.centre, 0x00F000u) << c.cfg;
    // Release clears g_ddraw, so a null here means shutdown gave the DirectDraw object back.
    EXPECT_EQ(g_ddraw, nullptr);  // shutdown released the display
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DisplayAppTest, AltEnterSwitchesTheRealDisplayBothWays) {
  write_file(cfg_path, "SCR_LX = 320\nSCR_LY = 240\nNEED_DRAW_FPS = 0\nENABLE_ALT_ENTER = 1\n");
  auto* app = new PaintApp;
  app->max_frames = 16;
  // Alt goes down, Return goes down and up with Alt held, then Alt goes up.
  auto alt_enter = [] {
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, true));
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_RETURN, true, KMOD_LALT));
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_RETURN, false, KMOD_LALT));
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, false));
  };
  std::vector<uint32_t> flags;
  std::vector<bool> full;
  std::vector<uint32_t> centres;
  app->script = [&](int frame) {
    if (frame == 1) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_GAINED));
    // Samples are taken a frame before each switch at 5 and 10, and the colour alternates after
    // each sample. So frame 4 shows red, frame 9 full-screen blue (0x0000F0), and frame 14 red
    // again.
    if (frame == 4 || frame == 9 || frame == 14) {
      flags.push_back(g_gfx.device->Flags());
      full.push_back(g_app->window->fullscreen);
      centres.push_back(shown().centre);
      app->colour = app->colour == 0xF800 ? 0x001F : 0xF800;
    }
    if (frame == 5 || frame == 10) alt_enter();
  };
  g_next = app;
  EXPECT_EQ(app_main(&make, nullptr, nullptr, SW_SHOWNORMAL), 0);
  // The video-memory flag carries through both switches; only the full-screen flag toggles.
  EXPECT_EQ(flags, (std::vector<uint32_t>{G_MODE_VIDEO_MEMORY, G_MODE_VIDEO_MEMORY | G_MODE_FULL_SCREEN,
                                          G_MODE_VIDEO_MEMORY}));
  EXPECT_EQ(full, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(centres, (std::vector<uint32_t>{0xF00000, 0x0000F0, 0xF00000}));
  EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
