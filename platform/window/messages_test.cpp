/*
 * Tests the message queue by pushing SDL events into SDL's own queue, pumping a RecordingWindow
 * and checking the messages logged for it and the key table. The fixture makes one visible popup
 * window, pumps once and clears the log so each test sees only its own messages, and drains the
 * queue on teardown. The cases cover key, mouse and window events, Alt chords, mouse-leave
 * tracking, posting from several threads, WM_QUIT and close requests; the hang-up signal is tested
 * in a child process whose death would show.
 */
#include "platform/window/messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/window/input_seams.h"
#include "platform/test/test_window.h"

namespace {

using testwin::RecordingWindow;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_test_reset();
    w = std::make_unique<RecordingWindow>(WS_POPUP | WS_VISIBLE, 200, 100);
    ASSERT_NE(w->hwnd, nullptr);
    // Creating and showing the window leaves messages of its own; pumping them out here keeps them
    // out of every test's log.
    w->pump();
    w->log.clear();
  }
  void TearDown() override {
    w.reset();
    MSG m;
    // A null filter takes any message, WM_QUIT and window-less ones included, so nothing posted by
    // one test is left for the next.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  std::unique_ptr<RecordingWindow> w;
};

TEST_F(MessagesTest, EachSdlEventBecomesItsMessage) {
  uint32_t id = w->sdl_id();
  w->handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* r) {
    *r = 0;
    return message == WM_CLOSE;  // keep the window for the next cases
  };
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;  // -1: not checked
    bool pump_each = false;  // each event in a pump of its own, as a player's keys come
  } cases[] = {
      {"close", {testwin::window_event(id, SDL_WINDOWEVENT_CLOSE)}, WM_CLOSE, 0, -1},
      {"focus lost", {testwin::window_event(id, SDL_WINDOWEVENT_FOCUS_LOST)}, WM_ACTIVATEAPP, FALSE, -1},
      {"focus gained", {testwin::window_event(id, SDL_WINDOWEVENT_FOCUS_GAINED)}, WM_ACTIVATEAPP, TRUE, -1},
      {"expose", {testwin::window_event(id, SDL_WINDOWEVENT_EXPOSED)}, WM_PAINT, 0, -1},
      {"key down", {testwin::key_event(id, SDL_SCANCODE_A, true)}, WM_KEYDOWN, 'A', -1},
      {"key up", {testwin::key_event(id, SDL_SCANCODE_A, false)}, WM_KEYUP, 'A', -1},
      {"alt+enter",
       {testwin::key_event(id, SDL_SCANCODE_LALT, true), testwin::key_event(id, SDL_SCANCODE_RETURN, true, KMOD_LALT),
        testwin::key_event(id, SDL_SCANCODE_RETURN, false, KMOD_LALT)},
       WM_SYSKEYUP, VK_RETURN, -1},
      {"alt+enter, alt let go first",
       {testwin::key_event(id, SDL_SCANCODE_LALT, true), testwin::key_event(id, SDL_SCANCODE_RETURN, true, KMOD_LALT),
        testwin::key_event(id, SDL_SCANCODE_LALT, false), testwin::key_event(id, SDL_SCANCODE_RETURN, false)},
       WM_SYSKEYUP, VK_RETURN, -1, true},
      {"enter after an alt+enter", {testwin::key_event(id, SDL_SCANCODE_RETURN, true),
       testwin::key_event(id, SDL_SCANCODE_RETURN, false)}, WM_KEYUP, VK_RETURN, -1},
      {"f10 up", {testwin::key_event(id, SDL_SCANCODE_F10, false)}, WM_SYSKEYUP, VK_F10, -1},
      {"left down", {testwin::button_event(id, SDL_BUTTON_LEFT, true, 12, 34)}, WM_LBUTTONDOWN, MK_LBUTTON,
       MAKELPARAM(12, 34)},
      {"left double", {testwin::button_event(id, SDL_BUTTON_LEFT, true, 1, 2, 2)}, WM_LBUTTONDBLCLK, MK_LBUTTON,
       MAKELPARAM(1, 2)},
      {"right up", {testwin::button_event(id, SDL_BUTTON_RIGHT, false, 5, 6)}, WM_RBUTTONUP, 0, MAKELPARAM(5, 6)},
      {"middle down", {testwin::button_event(id, SDL_BUTTON_MIDDLE, true, 0, 0)}, WM_MBUTTONDOWN, MK_MBUTTON, 0},
      {"motion", {testwin::motion_event(id, 150, 90)}, WM_MOUSEMOVE, 0, MAKELPARAM(150, 90)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share one window and one SDL queue, and the first Alt+Enter case leaves Alt held, so
    // the input state and the log are reset before each case.
    input_test_reset();
    w->log.clear();
    for (SDL_Event& e : c.events) {
      testwin::push(e);
      // Pumped one by one, Alt's release comes a pump before Enter's, so Enter's release is a
      // system key only through the pressed_with_alt table in translate_key.
      if (c.pump_each) w->pump();
    }
    w->pump();
    auto got = w->take(c.message);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().wParam, c.wParam);
    if (c.lParam != -1) {
      EXPECT_EQ(got.back().lParam, c.lParam);
    }
    // The last message of each case is the one the case is about.
    ASSERT_FALSE(w->log.empty());
    EXPECT_EQ(w->log.back().message, c.message);
  }
}

TEST_F(MessagesTest, KeyTableChangesOnlyWhileMessagesArePumped) {
  uint32_t id = w->sdl_id();
  BYTE keys[256];
  testwin::push(testwin::key_event(id, SDL_SCANCODE_LSHIFT, true));
  testwin::push(testwin::key_event(id, SDL_SCANCODE_SPACE, true));
  testwin::push(testwin::button_event(id, SDL_BUTTON_RIGHT, true, 3, 4));
  // The events still wait in SDL's queue; translate_key and the button case change the held keys
  // only when PeekMessageA pumps.
  GetKeyboardState(keys);
  EXPECT_EQ(keys[VK_SPACE] & 0x80, 0);  // queued in SDL, not yet pumped
  w->pump();
  GetKeyboardState(keys);
  EXPECT_NE(keys[VK_SPACE] & 0x80, 0);
  EXPECT_NE(keys[VK_SHIFT] & 0x80, 0);
  EXPECT_NE(keys[VK_LSHIFT] & 0x80, 0);
  EXPECT_NE(keys[VK_RBUTTON] & 0x80, 0);
  EXPECT_EQ(keys[VK_LBUTTON] & 0x80, 0);
  EXPECT_EQ(w->take(WM_KEYDOWN).front().wParam, WPARAM(VK_SHIFT));  // messages use the neutral code

  testwin::push(testwin::key_event(id, SDL_SCANCODE_SPACE, false));
  GetKeyboardState(keys);
  EXPECT_NE(keys[VK_SPACE] & 0x80, 0);
  w->pump();
  GetKeyboardState(keys);
  EXPECT_EQ(keys[VK_SPACE] & 0x80, 0);
  EXPECT_EQ(keys[VK_SPACE] & 0x01, 1);  // toggled by the one press
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
}

TEST_F(MessagesTest, MouseLeaveComesOnceAfterTracking) {
  uint32_t id = w->sdl_id();
  // The hover time is not read: only TME_LEAVE and TME_CANCEL act.
  TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, w->hwnd, 400};
  // Asked while the pointer is outside: the leave comes at once.
  ASSERT_TRUE(TrackMouseEvent(&t));
  // The pointer has not entered, so TrackMouseEvent posted the leave itself and left tracking off.
  w->pump();
  EXPECT_EQ(w->count(WM_MOUSELEAVE), 1);

  // Motion calls pointer_entered, so the next request only arms track_leave and posts nothing.
  testwin::push(testwin::motion_event(id, 10, 10));
  w->pump();
  ASSERT_TRUE(TrackMouseEvent(&t));
  w->pump();
  EXPECT_EQ(w->count(WM_MOUSELEAVE), 1);
  testwin::push(testwin::window_event(id, SDL_WINDOWEVENT_LEAVE));
  testwin::push(testwin::window_event(id, SDL_WINDOWEVENT_ENTER));
  testwin::push(testwin::window_event(id, SDL_WINDOWEVENT_LEAVE));
  // The first LEAVE posts and clears track_leave; ENTER only sets pointer_inside, so the second
  // LEAVE posts nothing and the count goes from 1 to 2.
  w->pump();
  EXPECT_EQ(w->count(WM_MOUSELEAVE), 2);  // tracking ends with the first leave
}

TEST_F(MessagesTest, PostingFromOtherThreadsKeepsEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageA(w->hwnd, WM_USER + 20, t, i));
    });
  for (auto& th : threads) th.join();
  w->pump();
  auto got = w->take(WM_USER + 20);
  ASSERT_EQ(got.size(), size_t(kThreads * kEach));
  std::vector<LPARAM> next(kThreads, 0);
  // wParam is the thread's index and lParam its sequence number; threads interleave in the one
  // locked deque, but each thread's posts keep their order, so next[t] must match every one.
  for (const auto& m : got) EXPECT_EQ(m.lParam, next[m.wParam]++);
}

TEST_F(MessagesTest, QuitWaitsForAWindowlessPeekAndKeepsItsCode) {
  PostQuitMessage(7);
  MSG m;
  w->pump();  // window-filtered pumping never takes WM_QUIT
  // PM_NOREMOVE leaves the message in place, so the next peek finds the same WM_QUIT.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, WPARAM(7));
  // The range WM_QUIT..WM_QUIT (0x12) leaves out WM_PAINT (0x0F), so a window waiting to paint
  // cannot answer this peek.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(MessagesTest, AltF4AndTerminationRequestsCloseTheWindow) {
  uint32_t id = w->sdl_id();
  w->handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* r) {
    *r = 0;
    return message == WM_CLOSE;  // keep the window, as the game does
  };
  testwin::push(testwin::key_event(id, SDL_SCANCODE_LALT, true));
  testwin::push(testwin::key_event(id, SDL_SCANCODE_F4, true, KMOD_LALT));
  w->pump();
  // translate_key posts only the key message; the first WM_CLOSE has to come from the window's
  // handling of that system key.
  EXPECT_EQ(w->take(WM_SYSKEYDOWN).back().wParam, WPARAM(VK_F4));
  EXPECT_EQ(w->count(WM_CLOSE), 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  testwin::push(quit);
  w->pump();
  // translate_event posts SDL_QUIT's WM_CLOSE to main_window(), so this count rises only while the
  // test window is the main one.
  EXPECT_EQ(w->count(WM_CLOSE), 2);
}

// A hang-up (the terminal closed) asks the program to end as SIGTERM does:
// the main window gets WM_CLOSE and the program decides; a hang-up ignored
// before the program started (nohup) stays ignored. Run in a child, whose
// death by the signal would show.
[[noreturn]] void hang_up(bool ignored_before) {
  // Set either way: whatever started the tests (nohup) may have left it
  // ignored.
  signal(SIGHUP, ignored_before ? SIG_IGN : SIG_DFL);
  {
    RecordingWindow w(WS_POPUP | WS_VISIBLE, 200, 100);
    w.handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* r) {
      *r = 0;
      return message == WM_CLOSE;  // keep the window, as the game does
    };
    // Each failure has its own exit code (10 no window, 11 a second close, 3 a wrong count), and
    // only 0 passes.
    if (!w.hwnd) _exit(10);
    w.pump();
    // raise delivers to this thread before returning; if SIGHUP was taken, on_termination sets the
    // flags and the next pump turns them into one WM_CLOSE; left ignored, nothing happens and no
    // close comes.
    raise(SIGHUP);
    w.pump();
    const int closes = w.count(WM_CLOSE);
    w.pump();
    // The pump clears g_close_request as it posts, so a further pump must add no WM_CLOSE.
    if (w.count(WM_CLOSE) != closes) _exit(11);  // one request, one WM_CLOSE
    // _exit skips stdio's flushing, so output written so far is flushed by hand.
    std::fflush(nullptr);
    _exit(closes == (ignored_before ? 0 : 1) ? 0 : 3);
  }
}

TEST(MessagesSignals, HangUpClosesTheMainWindow) {
  // In this style each child runs the test binary afresh instead of being forked from a process
  // that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hang_up(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(hang_up(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
