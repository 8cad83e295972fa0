#include "platform/window/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/messages_seams.h"
#include "platform/window/display.h"
#include "platform/test/test_fake_x.h"
#include "platform/test/test_window.h"

namespace {

using testwin::RecordingWindow;

constexpr DWORD kCaptioned = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

TEST(Window, ClassesAreRegisteredOnceByName) {
  WNDCLASSA cls{};
  cls.lpfnWndProc = DefWindowProcA;
  cls.lpszClassName = "OnceOnly";
  EXPECT_NE(RegisterClassA(&cls), 0);
  cls.lpszClassName = "ONCEONLY";  // names ignore letter case
  EXPECT_EQ(RegisterClassA(&cls), 0);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_TRUE(UnregisterClassA("OnceOnly", nullptr));
}

TEST(Window, AdjustedRectangleGivesExactlyTheRequestedClientArea) {
  struct Case {
    DWORD style, ex;
  } cases[] = {{WS_POPUP, 0}, {kCaptioned, WS_EX_APPWINDOW}, {kCaptioned, WS_EX_CLIENTEDGE},
               {WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.style);
    // Created with the outer size, as the frame does, then sized the way the display device does it.
    RecordingWindow w(c.style, 640, 480, "", c.ex);
    ASSERT_NE(w.hwnd, nullptr);
    RECT r;
    GetWindowRect(w.hwnd, &r);
    r.right = r.left + 320;
    r.bottom = r.top + 200;
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(w.hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(w.hwnd, GWL_EXSTYLE)));
    ASSERT_TRUE(SetWindowPos(w.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOMOVE));
    RECT client;
    GetClientRect(w.hwnd, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    RECT outer;
    GetWindowRect(w.hwnd, &outer);
    EXPECT_EQ(outer.left, 0);  // not moved
    EXPECT_EQ(outer.top, 0);
    // The client's screen origin sits inside the frame.
    POINT o{0, 0};
    ClientToScreen(w.hwnd, &o);
    RECT probe{0, 0, 0, 0};
    AdjustWindowRectEx(&probe, c.style, FALSE, c.ex);
    EXPECT_EQ(o.x, outer.left - probe.left);
    EXPECT_EQ(o.y, outer.top - probe.top);
  }
}

TEST(Window, ShowHideMinimiseAndActivation) {
  RecordingWindow w(kCaptioned & ~WS_VISIBLE, 100, 80);
  ASSERT_NE(w.hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(ShowWindow(w.hwnd, SW_SHOWNORMAL));  // answers the old visibility
  EXPECT_TRUE(IsWindowVisible(w.hwnd));
  EXPECT_EQ(GetForegroundWindow(), w.hwnd);
  ASSERT_EQ(w.count(WM_ACTIVATEAPP), 1);
  EXPECT_EQ(w.take(WM_ACTIVATEAPP)[0].wParam, WPARAM(TRUE));

  EXPECT_TRUE(ShowWindow(w.hwnd, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(w.hwnd));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  ASSERT_EQ(w.count(WM_ACTIVATEAPP), 2);
  EXPECT_EQ(w.take(WM_ACTIVATEAPP)[1].wParam, WPARAM(FALSE));

  EXPECT_TRUE(SetForegroundWindow(w.hwnd));  // restores and activates
  EXPECT_FALSE(IsIconic(w.hwnd));
  EXPECT_EQ(GetForegroundWindow(), w.hwnd);
  EXPECT_EQ(w.count(WM_ACTIVATEAPP), 3);

  ShowWindow(w.hwnd, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST(Window, PlacementKeepsTheNormalPositionWhileMinimised) {
  RecordingWindow w(kCaptioned, 200, 150);
  SetWindowPos(w.hwnd, HWND_TOP, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOOWNERZORDER);
  ShowWindow(w.hwnd, SW_MINIMIZE);
  SetWindowPos(w.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
  WINDOWPLACEMENT p{};
  p.length = sizeof(p);
  ASSERT_TRUE(GetWindowPlacement(w.hwnd, &p));
  EXPECT_EQ(p.rcNormalPosition.left, 40);
  EXPECT_EQ(p.rcNormalPosition.top, 30);
  EXPECT_EQ(p.rcNormalPosition.right, 240);
  EXPECT_EQ(p.rcNormalPosition.bottom, 180);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));
}

TEST(Window, StyleChangesKeepVisibilityAndTopMostFollowsTheInsertAfterHandle) {
  RecordingWindow w(kCaptioned, 200, 150);
  SetWindowLongA(w.hwnd, GWL_STYLE, static_cast<LONG>(WS_POPUP));
  EXPECT_TRUE(IsWindowVisible(w.hwnd));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w.hwnd, GWL_STYLE)), WS_POPUP | WS_VISIBLE);
  RECT client;
  GetClientRect(w.hwnd, &client);
  EXPECT_EQ(client.right, 200);  // a popup has no frame
  SetWindowPos(w.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongA(w.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SetWindowPos(w.hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLongA(w.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST(Window, PaintMessagesComeUntilThePaintIsValidated) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, 100, 100);
  w.pump();
  w.log.clear();
  RECT a{10, 10, 20, 20}, b{50, 5, 60, 15};
  InvalidateRect(w.hwnd, &a, FALSE);
  InvalidateRect(w.hwnd, &b, FALSE);
  RECT u;
  ASSERT_TRUE(GetUpdateRect(w.hwnd, &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.top, 5);
  EXPECT_EQ(u.right, 60);
  EXPECT_EQ(u.bottom, 20);

  // Without validation the paint stays pending.
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, w.hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  ASSERT_TRUE(PeekMessageA(&m, w.hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  DispatchMessageA(&m);  // the default procedure validates
  EXPECT_FALSE(GetUpdateRect(w.hwnd, &u, FALSE));
  EXPECT_FALSE(PeekMessageA(&m, w.hwnd, 0, 0, PM_REMOVE));

  // UpdateWindow paints at once, and only when something is invalid.
  w.log.clear();
  UpdateWindow(w.hwnd);
  EXPECT_EQ(w.count(WM_PAINT), 0);
  InvalidateRect(w.hwnd, nullptr, TRUE);
  UpdateWindow(w.hwnd);
  EXPECT_EQ(w.count(WM_PAINT), 1);
  EXPECT_FALSE(GetUpdateRect(w.hwnd, &u, FALSE));
}

TEST(Window, CloseThroughTheDefaultProcedureDestroysTheWindow) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, 50, 50);
  HWND h = w.hwnd;
  // Alt+F4 as a system key (context bit 29) becomes WM_CLOSE, whose default destroys.
  SendMessageA(h, WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29);
  EXPECT_EQ(w.count(WM_CLOSE), 1);
  EXPECT_EQ(w.count(WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(h));
  RECT r;
  EXPECT_FALSE(GetWindowRect(h, &r));
  EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
}

TEST(Window, WorkAreaAndScreen) {
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_GT(area.right - area.left, 0);
  EXPECT_GT(area.bottom - area.top, 0);
  EXPECT_GE(GetSystemMetrics(SM_CXSCREEN), area.right - area.left);
}

// A stored place may be any number a configuration holds, up to the ends of
// the range: every rectangle call keeps the window's size there, with no
// edge wrapped round to the other end of the numbers.
TEST(Window, RectanglesAtTheFarEndsOfTheNumbersKeepTheirSize) {
  constexpr LONG kMax = INT32_MAX, kMin = INT32_MIN;
  const RECT frame = [] {
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, kCaptioned, FALSE, 0);
    return r;
  }();
  const struct Case {
    const char* what;
    int x, y, cx, cy;  // SetWindowPos's place and size
    RECT want;         // GetWindowRect after it
    bool on_screen;
  } cases[] = {
      {"the greatest place", kMax, kMax, 200, 150, {kMax - 200, kMax - 150, kMax, kMax}, false},
      {"the least place", kMin, kMin, 200, 150, {kMin, kMin, kMin + 200, kMin + 150}, false},
      {"the greatest size at the greatest place", kMax, kMax, kMax, kMax, {0, 0, kMax, kMax}, true},
      {"the greatest size at the least place", kMin, kMin, kMax, kMax, {kMin, kMin, -1, -1}, false},
      {"a size below nothing", 10, 20, kMin, kMin, {10, 20, 10, 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWindow w(kCaptioned, 200, 150);
    ASSERT_NE(w.hwnd, nullptr);
    ASSERT_TRUE(SetWindowPos(w.hwnd, nullptr, c.x, c.y, c.cx, c.cy, SWP_NOZORDER | SWP_NOACTIVATE));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(w.hwnd, &r));
    EXPECT_TRUE(r.left == c.want.left && r.top == c.want.top && r.right == c.want.right && r.bottom == c.want.bottom)
        << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    ASSERT_TRUE(GetWindowPlacement(w.hwnd, &p));
    EXPECT_TRUE(p.rcNormalPosition.left == r.left && p.rcNormalPosition.top == r.top &&
                p.rcNormalPosition.right == r.right && p.rcNormalPosition.bottom == r.bottom);
    // The client area lies inside the frame, wherever the frame stands.
    RECT client{};
    ASSERT_TRUE(GetClientRect(w.hwnd, &client));
    EXPECT_EQ(int64_t(client.right), std::max<int64_t>(0, int64_t(r.right) - r.left - (frame.right - frame.left)));
    POINT o{0, 0};
    ASSERT_TRUE(ClientToScreen(w.hwnd, &o));
    EXPECT_EQ(int64_t(o.x), std::min<int64_t>(kMax, int64_t(r.left) - frame.left));
    // A point at an end of the numbers, taken either way across the client
    // origin, stops at that end rather than wrapping round to the other.
    for (const POINT end : {POINT{kMax, kMax}, POINT{kMin, kMin}, POINT{kMin, kMax}}) {
      POINT on_screen = end, in_client = end;
      ASSERT_TRUE(ClientToScreen(w.hwnd, &on_screen));
      ASSERT_TRUE(ScreenToClient(w.hwnd, &in_client));
      EXPECT_EQ(int64_t(on_screen.x), std::clamp<int64_t>(int64_t(end.x) + o.x, kMin, kMax));
      EXPECT_EQ(int64_t(on_screen.y), std::clamp<int64_t>(int64_t(end.y) + o.y, kMin, kMax));
      EXPECT_EQ(int64_t(in_client.x), std::clamp<int64_t>(int64_t(end.x) - o.x, kMin, kMax));
      EXPECT_EQ(int64_t(in_client.y), std::clamp<int64_t>(int64_t(end.y) - o.y, kMin, kMax));
    }
    // A window off the screen is on no display; the nearest one is the screen.
    EXPECT_EQ(MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr, c.on_screen);
    EXPECT_NE(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), nullptr);
    // Moved there by the system (a window manager's report), it keeps its size too.
    messages_test_inject(testwin::window_event(w.sdl_id(), SDL_WINDOWEVENT_MOVED, c.x, c.y));
    ASSERT_TRUE(GetWindowRect(w.hwnd, &r));
    EXPECT_EQ(int64_t(r.right) - r.left, c.want.right - int64_t(c.want.left));
    EXPECT_EQ(int64_t(r.bottom) - r.top, c.want.bottom - int64_t(c.want.top));
  }

  // A window created there.
  RecordingWindow far(WS_POPUP | WS_VISIBLE, 0, 0);
  const HWND made = CreateWindowExA(0, far.class_name().c_str(), "far", WS_POPUP, kMax, kMax, 300, 200, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(made, &r));
  EXPECT_TRUE(r.left == kMax - 300 && r.top == kMax - 200 && r.right == kMax && r.bottom == kMax);
  DestroyWindow(made);

  // The frame round a client rectangle at either end; elsewhere, and for an
  // inverted rectangle, plain sums as ever.
  const struct Adjusted {
    const char* what;
    RECT client, want;
  } adjusted[] = {
      {"at the least place", {kMin, kMin, kMin + 100, kMin + 80},
       {kMin, kMin, kMin + 100 + frame.right - frame.left, kMin + 80 + frame.bottom - frame.top}},
      {"at the greatest place", {kMax - 100, kMax - 80, kMax, kMax},
       {kMax - 100 - (frame.right - frame.left), kMax - 80 - (frame.bottom - frame.top), kMax, kMax}},
      {"every number", {kMin, kMin, kMax, kMax}, {kMin, kMin, kMax, kMax}},
      {"on the screen", {10, 40, 110, 120}, {10 + frame.left, 40 + frame.top, 110 + frame.right, 120 + frame.bottom}},
      {"inverted", {110, 120, 10, 40}, {110 + frame.left, 120 + frame.top, 10 + frame.right, 40 + frame.bottom}},
  };
  for (const Adjusted& a : adjusted) {
    SCOPED_TRACE(a.what);
    RECT got = a.client;
    ASSERT_TRUE(AdjustWindowRectEx(&got, kCaptioned, FALSE, 0));
    EXPECT_TRUE(got.left == a.want.left && got.top == a.want.top && got.right == a.want.right &&
                got.bottom == a.want.bottom)
        << got.left << "," << got.top << " - " << got.right << "," << got.bottom;
  }
}

// A desktop of three displays: a wide primary, a smaller one to its right
// and lower down, and one above and left of the primary, corner to corner.
TEST(Window, AWindowsMonitorIsTheOneItCoversMostElseTheNearest) {
  const std::vector<RECT> displays = {{0, 0, 1920, 1080}, {1920, 200, 3200, 1224}, {-1280, -1024, 0, 0}};
  constexpr DWORD kNull = MONITOR_DEFAULTTONULL, kPrimary = MONITOR_DEFAULTTOPRIMARY,
                  kNearest = MONITOR_DEFAULTTONEAREST;
  const struct Case {
    const char* what;
    RECT rect;
    DWORD flags;
    int want;
  } cases[] = {
      {"inside the primary", {100, 100, 900, 700}, kNull, 0},
      {"inside the second", {2000, 300, 2800, 900}, kNull, 1},
      {"across two, more of it on the second", {1800, 300, 2600, 900}, kNull, 1},
      {"across two, more of it on the first", {1500, 300, 2000, 900}, kNull, 0},
      {"across the corner the primary and the third share", {-300, -200, 500, 400}, kNull, 0},
      {"as much on either: the first", {1820, 300, 2020, 500}, kNull, 0},
      {"far right, off all", {4000, 400, 4800, 1000}, kNearest, 1},
      {"far below the primary, off all", {100, 2000, 900, 2600}, kNearest, 0},
      {"far above and left, off all", {-3000, -3000, -2200, -2400}, kNearest, 2},
      {"left of the primary, just under the third", {-800, 100, -200, 500}, kNearest, 2},
      {"above the second, right of the primary: the primary's corner is nearer", {1930, 0, 2000, 10}, kNearest, 0},
      {"touching the second's edge, a little below the primary", {1900, 1100, 1920, 1150}, kNearest, 1},
      {"off all, the primary asked for", {4000, 400, 4800, 1000}, kPrimary, 0},
      {"off all, none asked for", {4000, 400, 4800, 1000}, kNull, -1},
      {"an empty rectangle inside a display is on none", {500, 500, 500, 500}, kNull, -1},
      {"an empty rectangle inside a display: that one is nearest", {2500, 500, 2500, 500}, kNearest, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat::monitor_from_rect(c.rect, displays, c.flags), c.want);
  }
  EXPECT_EQ(plat::monitor_from_rect(RECT{0, 0, 10, 10}, {}, kNearest), -1);
  // Displays and windows at the far ends of the numbers: the gaps between
  // them are measured whole.
  const std::vector<RECT> far_apart = {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, {0, 0, 1280, 1024}};
  EXPECT_EQ(plat::monitor_from_rect(RECT{INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MIN + 10}, far_apart, kNearest),
            1);
  EXPECT_EQ(plat::monitor_from_rect(RECT{INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MIN + 1}, far_apart, kNearest), 1);
  EXPECT_EQ(plat::monitor_from_rect(RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, far_apart, kNull), 1);

  // The one display here: its rectangle is the screen's, its work area
  // SystemParametersInfo's, and it is the primary.
  const RECT far_off{5000, 5000, 5800, 5600};
  EXPECT_EQ(MonitorFromRect(&far_off, kNull), nullptr);
  const HMONITOR monitor = MonitorFromRect(&far_off, kNearest);
  ASSERT_NE(monitor, nullptr);
  MONITORINFO info{};
  EXPECT_FALSE(GetMonitorInfoA(monitor, &info)) << "cbSize unset";
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(info.rcWork.left == work.left && info.rcWork.top == work.top && info.rcWork.right == work.right &&
              info.rcWork.bottom == work.bottom);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(MonitorFromRect(&info.rcMonitor, kNull), monitor);
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(uintptr_t(99)), &info));
}

// SDL's reason names what the environment asked for (a driver, a display):
// the terminal is shown it escaped. Each case in a process of its own, as
// the first display the process looks for.
TEST(WindowNoDisplay, TheReasonIsShownEscaped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::HasSubstr;
  using ::testing::Not;
  const struct {
    const char* what;
    const char* driver;  // SDL_VIDEODRIVER, or none
    const char* display;
    const char* said;
  } cases[] = {
      {"a driver that is not there", "no\x1b]0;owned\a\xc2\x9b", ":0",
       "platform: no display can be opened: no\\x1B]0;owned\\x07\\xC2\\x9B not available\n"},
      {"a display whose name names none", nullptr, ":\x1b]0;owned\a\xc2\x9b",
       "platform: no display can be opened: the display \":\\x1B]0;owned\\x07\\xC2\\x9B\" cannot be reached\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
          else unsetenv("SDL_VIDEODRIVER");
          setenv("DISPLAY", c.display, 1);
          unsetenv("WAYLAND_DISPLAY");
          std::_Exit(plat::video_init() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(HasSubstr(c.said), Not(HasSubstr("\x1b")), Not(HasSubstr("\a")), Not(HasSubstr("\xc2\x9b"))));
  }
}

// SDL opens an X display only once it has answered: one that never
// answers fails video_init within seconds, and every later call at once,
// without a connection of its own; one that refuses, closes the connection
// or has nothing listening is asked again at each call, as it may be there
// later. Each is said as what it did, a refusal's reason escaped; none
// ends the program by a signal (a server that closes the connection makes
// a write fail). A list of drivers goes on past X to the next it names.
// Each case in a process of its own, as the first display the process
// asks; an alarm ends a child that waits. The server is the parent's, and
// counts the connections made to it.
constexpr const char* kFakeDisplay = "VR_TEST_FAKE_DISPLAY";

TEST(WindowNoDisplay, ADisplayThatDoesNotAnswerIsNotWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::HasSubstr;
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    std::vector<testx::Reply> setups;  // none: nothing listens
    std::chrono::milliseconds late;    // a refusal's
    const char* driver;                // SDL_VIDEODRIVER, or none
    const char* up_on;                 // the driver that came up, or none
    int connections;                   // the display's after two calls
    const char* said;                  // of the display, where no driver came up
  } cases[] = {
      {"never answers", {testx::Reply::Silence}, 40s, nullptr, nullptr, 1, "does not answer"},
      {"answers long after", {testx::Reply::LateRefusal}, 40s, "x11", nullptr, 1, "does not answer"},
      {"never answers, a driver named after X", {testx::Reply::Silence}, 40s, "x11,dummy", "dummy", 1, ""},
      {"drops every connection", {testx::Reply::Close}, 40s, nullptr, nullptr, 2,
       "closes the connection without an answer"},
      {"refuses every connection, with a reason of its own", {testx::Reply::LateRefusal}, 0ms, nullptr, nullptr, 2,
       "refuses the connection: no\\x1B]0;owned\\x07 entry\\xC2\\x9B\\nfor you"},
      {"nothing listens", {}, 0ms, nullptr, nullptr, 0, "cannot be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testx::FakeX> server;
    const std::string display = testx::fake_display_shared_with_children(kFakeDisplay, server, c.setups, c.late,
                                                                          "no\x1b]0;owned\a entry\xc2\x9b\nfor you\n");
    if (display.empty()) FAIL() << "no display number was free for the fake X server";
    EXPECT_EXIT(
        {
          alarm(30);
          if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
          else unsetenv("SDL_VIDEODRIVER");
          setenv("DISPLAY", display.c_str(), 1);
          unsetenv("WAYLAND_DISPLAY");
          const bool first = plat::video_init();
          const bool second = plat::video_init();
          const char* driver = SDL_GetCurrentVideoDriver();
          std::fprintf(stderr, "video: %s\n", driver ? driver : "none");
          const bool as_asked = c.up_on ? first && second : !first && !second;
          std::_Exit(as_asked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        c.up_on ? HasSubstr(std::string("video: ") + c.up_on + "\n")
                : HasSubstr("platform: no display can be opened: the display \"" + display + "\" " + c.said + "\n"));
    if (!server) continue;
    unsetenv(kFakeDisplay);
    EXPECT_EQ(server->connected(), c.connections);
  }
}

}  // namespace
