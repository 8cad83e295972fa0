#include "platform/window/input.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/window/input_seams.h"
#include "platform/test/test_window.h"

namespace {

TEST(Input, ShowCursorKeepsTheWin32Counter) {
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 40, 40);
  input_test_reset();
  const struct {
    BOOL show;
    int count;
    bool visible;
  } steps[] = {{FALSE, -1, false}, {FALSE, -2, false}, {TRUE, -1, false},
               {TRUE, 0, true},    {TRUE, 1, true},    {FALSE, 0, true}};
  for (const auto& s : steps) {
    EXPECT_EQ(ShowCursor(s.show), s.count);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, s.visible) << s.count;
  }
}

TEST(Input, ScancodesMapToVirtualKeys) {
  const struct {
    SDL_Scancode sc;
    int vk;
  } cases[] = {{SDL_SCANCODE_A, 'A'},       {SDL_SCANCODE_Z, 'Z'},        {SDL_SCANCODE_0, '0'},
               {SDL_SCANCODE_9, '9'},       {SDL_SCANCODE_F1, VK_F1},     {SDL_SCANCODE_F12, VK_F12},
               {SDL_SCANCODE_LEFT, VK_LEFT}, {SDL_SCANCODE_DOWN, VK_DOWN}, {SDL_SCANCODE_RETURN, VK_RETURN},
               {SDL_SCANCODE_ESCAPE, VK_ESCAPE}, {SDL_SCANCODE_SPACE, VK_SPACE},
               {SDL_SCANCODE_RSHIFT, VK_RSHIFT}, {SDL_SCANCODE_LCTRL, VK_LCONTROL},
               {SDL_SCANCODE_RALT, VK_RMENU}, {SDL_SCANCODE_UNKNOWN, 0}};
  for (const auto& c : cases) EXPECT_EQ(platform_vk_from_scancode(c.sc), c.vk) << SDL_GetScancodeName(c.sc);
}

TEST(Input, CursorPositionIsInClientCoordinatesOfThePicture) {
  // A captioned window away from the origin: positions still start at the client's corner.
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE | WS_CAPTION, 200, 150);
  SetWindowPos(w.hwnd, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  input_test_reset();
  POINT p{-1, -1};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  testwin::push(testwin::motion_event(w.sdl_id(), 17, 23));
  EXPECT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 0);  // not pumped yet
  w.pump();
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 17);
  EXPECT_EQ(p.y, 23);

  // In full screen the window shows a smaller logical picture, scaled up:
  // the position comes back in the picture's own coordinates.
  plat::window_enter_fullscreen(w.hwnd, 100, 75);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.hwnd->sdl, &ww, &wh);
  testwin::push(testwin::motion_event(w.sdl_id(), ww / 2, wh / 2));
  w.pump();
  GetCursorPos(&p);
  EXPECT_NEAR(p.x, 50, 1);
  EXPECT_NEAR(p.y, 37, 1);
  plat::window_leave_fullscreen(w.hwnd);
}

// A press and its release are each seen by exactly one frame, whether they
// arrive in one pump (a tap) or in separate pumps. Each step pushes events
// into SDL's queue, pumps once as the main loop does, and reads the table.
TEST(Input, EveryPressIsSeenByOneFrame) {
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 40, 40);
  w.pump();
  const uint32_t id = w.sdl_id();
  auto press = [&](bool down) { return testwin::button_event(id, SDL_BUTTON_LEFT, down, 5, 5); };
  auto key = [&](SDL_Scancode sc, bool down) { return testwin::key_event(id, sc, down); };
  struct Case {
    const char* name;
    int vk;
    std::vector<std::vector<SDL_Event>> pumps;  // the events of each pump
    std::vector<bool> down;                     // the key after each pump
  };
  const SDL_Scancode f5 = SDL_SCANCODE_F5, ls = SDL_SCANCODE_LSHIFT;
  const Case cases[] = {
      {"tap", VK_LBUTTON, {{press(true), press(false)}, {}, {}}, {true, false, false}},
      {"press and release apart", VK_LBUTTON, {{press(true)}, {}, {press(false)}, {}}, {true, true, false, false}},
      {"tap then press in one pump", VK_LBUTTON, {{press(true), press(false), press(true)}, {}, {press(false)}},
       {true, true, false}},
      {"release, then a tap", VK_LBUTTON, {{press(true)}, {press(false), press(true), press(false)}, {}},
       {true, true, false}},
      {"key tap", VK_F5, {{key(f5, true), key(f5, false)}, {}}, {true, false}},
      {"side key tap moves the neutral code", VK_SHIFT, {{key(ls, true), key(ls, false)}, {}}, {true, false}},
  };
  for (const Case& c : cases) {
    input_test_reset();
    for (size_t i = 0; i < c.pumps.size(); ++i) {
      for (const SDL_Event& e : c.pumps[i]) testwin::push(e);
      w.pump();
      EXPECT_EQ((GetKeyState(c.vk) & 0x8000) != 0, c.down[i]) << c.name << ", pump " << i;
    }
  }

  // The messages tell the device's state: a tap's button-up carries no
  // MK_LBUTTON although the table still shows the button down.
  input_test_reset();
  w.log.clear();
  testwin::push(press(true));
  testwin::push(press(false));
  w.pump();
  ASSERT_EQ(w.count(WM_LBUTTONDOWN), 1);
  ASSERT_EQ(w.count(WM_LBUTTONUP), 1);
  EXPECT_EQ(w.take(WM_LBUTTONUP)[0].wParam & MK_LBUTTON, 0u);
  EXPECT_NE(GetKeyState(VK_LBUTTON) & 0x8000, 0);
  w.pump();
}

}  // namespace
