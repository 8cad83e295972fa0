/*
 * Drives polling through a test window: events pushed for the window reach the key table and
 * cursor only after the window is pumped and inp_poll runs. SetUp clears g_input and the input
 * seams, so each test begins before the first poll.
 */
#include "engine/frame/input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/window/input_seams.h"
#include "platform/test/test_window.h"

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_input, 0, sizeof g_input);
    input_test_reset();
  }
  void key(SDL_Scancode sc, bool is_down) { testwin::push(testwin::key_event(w.sdl_id(), sc, is_down)); }
  testwin::RecordingWindow w{WS_POPUP | WS_VISIBLE, 64, 48};
};

TEST_F(InputTest, BeforeTheFirstPollEverythingIsQuiet) {
  for (int vk : {VK_LBUTTON, int('A'), VK_RETURN, 255}) {
    EXPECT_FALSE(inp_key_down(vk));
    EXPECT_FALSE(inp_key_pressed(vk));
    EXPECT_FALSE(inp_key_released(vk));
  }
  // Indexes outside 0 to 255 answer false instead of reading past the table.
  EXPECT_FALSE(inp_key_down(-1));
  EXPECT_FALSE(inp_key_down(256));
  EXPECT_EQ(inp_mouse_x(), 0);
  EXPECT_EQ(inp_mouse_y(), 0);
}

TEST_F(InputTest, EdgesAreTheDifferenceOfTwoPolls) {
  struct Step {
    int action;  // 1 press, -1 release, 2 press and release within one pump, 0 nothing
    bool down, pressed, released;
  } steps[] = {
      {1, true, true, false},   {0, true, false, false},  {0, true, false, false},
      {-1, false, false, true}, {0, false, false, false},
      // A tap is a press for one poll and a release for the next: no press is lost.
      {2, true, true, false},   {0, false, false, true},  {0, false, false, false},
  };
  int n = 0;
  // Each step pushes its events, pumps once and polls once, then checks the three answers against
  // the step's row.
  for (const Step& s : steps) {
    if (s.action == 1 || s.action == 2) key(SDL_SCANCODE_A, true);
    if (s.action == -1 || s.action == 2) key(SDL_SCANCODE_A, false);
    w.pump();
    inp_poll();
    EXPECT_EQ(inp_key_down('A'), s.down) << n;
    EXPECT_EQ(inp_key_pressed('A'), s.pressed) << n;
    EXPECT_EQ(inp_key_released('A'), s.released) << n;
    ++n;
  }
}

TEST_F(InputTest, ButtonsAndCursorComeFromThePoll) {
  testwin::push(testwin::motion_event(w.sdl_id(), 10, 20));
  testwin::push(testwin::button_event(w.sdl_id(), SDL_BUTTON_LEFT, true, 10, 20));
  w.pump();
  inp_poll();
  EXPECT_TRUE(inp_key_pressed(VK_LBUTTON));
  EXPECT_EQ(inp_mouse_x(), 10);
  EXPECT_EQ(inp_mouse_y(), 20);
  testwin::push(testwin::motion_event(w.sdl_id(), 30, 5));
  w.pump();
  inp_poll();
  // No button event arrived, so the button stays down without a new press.
  EXPECT_TRUE(inp_key_down(VK_LBUTTON));
  EXPECT_FALSE(inp_key_pressed(VK_LBUTTON));
  // The previous position is the one from the poll before, which is 10, 20.
  EXPECT_EQ(g_input.prev_x, 10);
  EXPECT_EQ(g_input.prev_y, 20);
  EXPECT_EQ(inp_mouse_x(), 30);
  EXPECT_EQ(inp_mouse_y(), 5);
}

}  // namespace
