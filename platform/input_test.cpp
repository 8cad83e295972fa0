/*
 * Tests the Win32-style input calls that sit over SDL: the ShowCursor counter, the mapping from
 * SDL scancodes to virtual keys, and GetCursorPos in client and logical-picture coordinates. The
 * tests that depend on input state call input_test_reset first, so each one starts from a known
 * counter and position.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include "platform/test_window.h"

namespace {

TEST(Input, ShowCursorKeepsTheWin32Counter) {
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 40, 40);
  // From 0 the counter runs -1, -2, -1, 0, 1, 0, and the cursor is shown only while the count is 0
  // or more.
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
  // An unknown scancode maps to 0.
  for (const auto& c : cases) EXPECT_EQ(platform_vk_from_scancode(c.sc), c.vk) << SDL_GetScancodeName(c.sc);
}

TEST(Input, CursorPositionIsInClientCoordinatesOfThePicture) {
  // A captioned window away from the origin: positions still start at the client's corner.
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE | WS_CAPTION, 200, 150);
  SetWindowPos(w.hwnd, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  input_test_reset();
  // Filled with -1 so that a read of 0 proves the call wrote the point.
  POINT p{-1, -1};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  testwin::push(testwin::motion_event(w.sdl_id(), 17, 23));
  EXPECT_TRUE(GetCursorPos(&p));
  // The pushed motion takes effect only once the window pumps its events.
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
  // Back to a normal window, so later code does not see the full-screen scaling.
  plat::window_leave_fullscreen(w.hwnd);
}

}  // namespace
