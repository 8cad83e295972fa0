// Requests the X server refuses, under a real server: none of them ends the
// program. One about a window of ours that another client destroyed closes
// that window quietly, whether or not the server names it; any other is
// shown on standard error and the program goes on.
// And the window's place, under openbox and on a bare server: a window
// placed right after it is created appears there, GetWindowRect and
// SetWindowPos speak of the same corner (the frame's, under a window
// manager), and full screen and back leaves it where it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/window/display_seams.h"
#include "platform/window/window_x11_seams.h"
#include "platform/test/test_window.h"
#include "platform/test/test_xvfb.h"
#include "platform/window/ddraw.h"
#include "platform/window/msgbox.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/test/test_openbox.h"
#include "platform/test/test_xclient.h"

namespace {

constexpr const char* kDisplayVariable = "VR_TEST_REFUSED_DISPLAY";
constexpr unsigned long kNoSuchWindow = 0x1FFFFE;  // in the server's own range, never made

// In a death test's child: SDL's video on `display`, which may take a
// moment to accept its first client.
bool video_on(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  for (int i = 0; i < 50; ++i) {
    if (plat::video_init()) return true;
    SDL_Delay(100);
  }
  return false;
}

// Another client destroys `window`, as a window manager's kill does.
bool destroyed_by_another_client(const std::string& display, Window window) {
  Display* other = XOpenDisplay(display.c_str());
  if (!other) return false;
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);
  return true;
}

// In the death test's child: a window on `display`, then a request the
// server refuses, then the messages. Ends the process with 0 when the
// window was closed exactly when `destroy_first` says.
[[noreturn]] void refused_request(const std::string& display, bool destroy_first) {
  if (!video_on(display)) _exit(10);
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  if (!w.hwnd || !w.hwnd->sdl) _exit(11);
  w.pump();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w.hwnd->sdl, &info) || info.subsystem != SDL_SYSWM_X11) _exit(12);
  Display* ours = info.info.x11.display;
  const Window window = info.info.x11.window;
  Window about = kNoSuchWindow;
  if (destroy_first) {
    // Another client destroys it; our next request about it fails before
    // its DestroyNotify has been read.
    if (!destroyed_by_another_client(display, window)) _exit(13);
    about = window;
  }
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(ours, about, DefaultRootWindow(ours), 0, 0, &x, &y, &child);
  for (int i = 0; i < 20; ++i) {
    w.pump();
    SDL_Delay(10);
  }
  const bool closed = w.count(WM_CLOSE) == 1;
  std::fflush(nullptr);
  _exit(closed == destroy_first ? 0 : 3);
}

TEST(WindowX11E2E, RefusedRequestsNeverEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  // About a window that never was: said on standard error, the window stays.
  EXPECT_EXIT(refused_request(display, false), ::testing::ExitedWithCode(0),
              "platform: the X server refused a request \\(BadWindow");
  // About our window, destroyed by another client: closed, nothing said.
  EXPECT_EXIT(refused_request(display, true), ::testing::ExitedWithCode(0), "^$");
  if (server) unsetenv(kDisplayVariable);
}

// In the death test's child: a window of 640 x 480 showing the primary
// surface on `display`; another client destroys it, and a frame is drawn
// and presented before any pump has read the DestroyNotify (as when it comes
// while the game works out its frame). Ends the process with 0 when it lived
// through that and the next pump closed the window.
[[noreturn]] void present_after_destroy(const std::string& display) {
  if (!video_on(display)) _exit(10);
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 640, 480);
  if (!w.hwnd || !w.hwnd->sdl) _exit(11);
  IDirectDraw7* dd = nullptr;
  if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) != DD_OK ||
      dd->SetCooperativeLevel(w.hwnd, DDSCL_NORMAL) != DD_OK)
    _exit(12);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  if (dd->CreateSurface(&d, &primary, nullptr) != DD_OK) _exit(13);
  const int first = display_test_present_count();
  for (int i = 0; i < 100 && display_test_present_count() == first; ++i) {
    plat::display_mark_changed();
    w.pump();
    SDL_Delay(10);
  }
  if (display_test_present_count() == first) _exit(14);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w.hwnd->sdl, &info) || info.subsystem != SDL_SYSWM_X11) _exit(15);
  if (!destroyed_by_another_client(display, info.info.x11.window)) _exit(16);

  for (DWORD colour : {0xF800u, 0x07E0u, 0x001Fu}) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = colour;
    primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    plat::display_present_now();
  }
  for (int i = 0; i < 20 && w.count(WM_CLOSE) == 0; ++i) {
    w.pump();
    SDL_Delay(10);
  }
  const bool closed = w.count(WM_CLOSE) == 1;
  std::fflush(nullptr);
  _exit(closed ? 0 : 5);
}

// Mesa's software OpenGL (what a server without a graphics card gives,
// Xvfb too) draws into a destroyed window with a size it never got, which
// ends the program when a window manager's kill comes between two frames.
// The platform draws with SDL's software renderer there instead: frames
// drawn after another client destroyed the window end nothing, and the
// window is closed.
TEST(WindowX11E2E, AFrameDrawnAfterAnotherClientDestroyedTheWindowEndsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  for (int run = 0; run < 5; ++run) EXPECT_EXIT(present_after_destroy(display), ::testing::ExitedWithCode(0), "");
  if (server) unsetenv(kDisplayVariable);
}

// In the death test's child: a window on `display` that another client
// destroys, its loss learnt from a pump (the program has its WM_CLOSE),
// then a box asked for over it, as the game's start may still raise one.
// Ends with 0 when the box gave its go-on answer without waiting.
[[noreturn]] void box_over_a_lost_window(const std::string& display) {
  alarm(20);  // a box shown to nobody would wait for good
  if (!video_on(display)) _exit(10);
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  if (!w.hwnd || !w.hwnd->sdl) _exit(11);
  // As the game's: a close ends the loop, the window stays until the end.
  w.handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* r) {
    *r = 0;
    return message == WM_CLOSE;
  };
  w.pump();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w.hwnd->sdl, &info) || info.subsystem != SDL_SYSWM_X11) _exit(12);
  if (!destroyed_by_another_client(display, info.info.x11.window)) _exit(13);
  for (int i = 0; i < 100 && w.count(WM_CLOSE) == 0; ++i) {
    w.pump();
    SDL_Delay(10);
  }
  if (w.count(WM_CLOSE) != 1) _exit(14);
  const int answer = MessageBoxA(w.hwnd, "The font is damaged.", "Error Message", MB_ABORTRETRYIGNORE);
  std::fflush(nullptr);
  _exit(answer == IDIGNORE ? 0 : 3);
}

// A box asked for over a window another client destroyed has nobody in
// front of it: once the program knows the window is gone, the box is not
// shown (without its window it would stand alone, waiting for a person who
// has left), and gives its go-on answer, its text on standard error.
TEST(WindowX11E2E, ABoxOverAWindowAnotherClientDestroyedGivesItsGoOnAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  EXPECT_EXIT(box_over_a_lost_window(display), ::testing::ExitedWithCode(0),
              "\\[Error Message\\]\nThe font is damaged.\n-> Ignore");
  if (server) unsetenv(kDisplayVariable);
}

// ---- The window changed by another client after its state was asked, before SDL's call ----

namespace changed_before_call {

constexpr const char* kDisplayVariable = "VR_TEST_CHANGED_BEFORE_CALL_DISPLAY";

// What another client does to the window in the step between the
// server's answer about the window's state and SDL's call.
enum class Change { Unmap, Destroy };

Display* g_other = nullptr;
Change g_change = Change::Unmap;
bool g_changed = false;

// Another client changes the window and sends the request, once. Held, the
// server carries it out when the call is over; else at once (the pause
// lets it, before SDL asks again).
void change_the_window(unsigned long window) {
  if (g_changed) return;
  g_changed = true;
  if (g_change == Change::Unmap)
    XUnmapWindow(g_other, window);
  else
    XDestroyWindow(g_other, window);
  XFlush(g_other);
  SDL_Delay(200);
}

Window x_window_of(HWND w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.window : 0;
}

// The other client as a window manager that answers nothing: a window SDL
// maps itself is never mapped.
void become_a_silent_manager() {
  XSelectInput(g_other, DefaultRootWindow(g_other), SubstructureRedirectMask);
  XSync(g_other, False);
}

void pump_a_while(testwin::RecordingWindow& w) {
  for (int i = 0; i < 20; ++i) {
    w.pump();
    SDL_Delay(10);
  }
}

struct Case {
  const char* what;
  Change change;
  // Sets the window up, puts the step in, and makes the call.
  void (*run)(testwin::RecordingWindow& w);
};

const Case kCases[] = {
    // SDL's border change waits, on a shown window, until the server says
    // it is viewable: unmapped, it waits for good.
    {"a border change, unmapped meanwhile", Change::Unmap,
     [](testwin::RecordingWindow& w) {
       UpdateWindow(w.hwnd);
       pump_a_while(w);
       x11_test_before_call = change_the_window;
       SetWindowLongA(w.hwnd, GWL_STYLE, LONG(WS_POPUP | WS_CAPTION | WS_SYSMENU));
     }},
    // SDL's show maps a window it finds unmapped and waits for its
    // MapNotify: a manager that does not map it keeps it waiting for good.
    // (SDL's queue holds no MapNotify of the window here, as after SDL took
    // one with the ReparentNotify a manager's framing sends.)
    {"a show, unmapped meanwhile under a manager that maps nothing", Change::Unmap,
     [](testwin::RecordingWindow& w) {
       ShowWindow(w.hwnd, SW_SHOW);  // the window is made for its renderer now
       become_a_silent_manager();
       const Window ours = x_window_of(w.hwnd);
       XMapWindow(g_other, ours);  // a manager's own map is its own
       XSync(g_other, False);
       SDL_SysWMinfo info;
       SDL_VERSION(&info.version);
       if (!SDL_GetWindowWMInfo(w.hwnd->sdl, &info)) _exit(21);
       XSync(info.info.x11.display, False);
       XEvent taken;
       if (!XCheckTypedWindowEvent(info.info.x11.display, ours, MapNotify, &taken)) _exit(22);
       x11_test_before_call = change_the_window;
       UpdateWindow(w.hwnd);
     }},
    // SDL's restore shows the window as its show does.
    {"a restore, unmapped meanwhile under a manager that maps nothing", Change::Unmap,
     [](testwin::RecordingWindow& w) {
       UpdateWindow(w.hwnd);
       pump_a_while(w);
       become_a_silent_manager();
       ShowWindow(w.hwnd, SW_MINIMIZE);
       // The manager minimises it (unmaps it) and SDL hears of it; then
       // the manager maps it again, which SDL has not heard of yet.
       XUnmapWindow(g_other, x_window_of(w.hwnd));
       XSync(g_other, False);
       pump_a_while(w);
       if (!(SDL_GetWindowFlags(w.hwnd->sdl) & SDL_WINDOW_MINIMIZED)) _exit(20);
       XMapWindow(g_other, x_window_of(w.hwnd));
       XSync(g_other, False);
       x11_test_before_call = change_the_window;
       ShowWindow(w.hwnd, SW_RESTORE);
     }},
    // SDL's hide of a shown window waits for its UnmapNotify, which the
    // window's destruction sends: this one needs no hold.
    {"a hide, destroyed meanwhile", Change::Destroy,
     [](testwin::RecordingWindow& w) {
       UpdateWindow(w.hwnd);
       pump_a_while(w);
       x11_test_before_call = change_the_window;
       ShowWindow(w.hwnd, SW_HIDE);
     }},
    {"a destruction, destroyed meanwhile", Change::Destroy,
     [](testwin::RecordingWindow& w) {
       UpdateWindow(w.hwnd);
       pump_a_while(w);
       x11_test_before_call = change_the_window;
       DestroyWindow(w.hwnd);
     }},
};

// In the death test's child: the case's call on a window of ours, with
// the change put between the question about its state and the call. Ends
// with 0 when the call came back and the change was made; a wait that does
// not end is ended by the alarm.
[[noreturn]] void call_with_a_change_between(const std::string& display, const Case& c) {
  if (!video_on(display)) _exit(10);
  g_other = testx::open_display(display);
  if (!g_other) _exit(11);
  g_change = c.change;
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  if (!w.hwnd || !w.hwnd->sdl) _exit(12);
  alarm(10);
  c.run(w);
  alarm(0);
  x11_test_before_call = nullptr;
  std::fflush(nullptr);
  _exit(g_changed ? 0 : 4);
}

}  // namespace changed_before_call

// Each call that SDL makes with a wait on the server, with the window
// unmapped or destroyed by another client between the platform's question
// about its state and the call: the call comes back. The server is held through those
// whose wait would otherwise never end.
TEST(WindowX11E2E, ACallAboutTheWindowEndsWhateverAnotherClientDidToItSinceItsStateWasAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(changed_before_call::kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  for (const changed_before_call::Case& c : changed_before_call::kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(changed_before_call::call_with_a_change_between(display, c), ::testing::ExitedWithCode(0), "");
  }
  if (server) unsetenv(changed_before_call::kDisplayVariable);
}

// ---- A restore decided by the server, not by what SDL has heard ----

namespace restore {

constexpr const char* kDisplayVariable = "VR_TEST_RESTORE_DISPLAY";

// A window manager of the test's own, on a thread and a connection of its
// own: it minimises (unmaps) a window that asks to be iconic, and maps one
// that asks to be mapped, as managers do.
class Manager {
 public:
  explicit Manager(const std::string& display) : dpy_(testx::open_display(display)) {
    if (!dpy_) return;
    change_state_ = XInternAtom(dpy_, "WM_CHANGE_STATE", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~Manager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool running() const { return dpy_ != nullptr; }

 private:
  void run() {
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == MapRequest) XMapWindow(dpy_, e.xmaprequest.window);
        if (e.type == ClientMessage && e.xclient.message_type == change_state_ && e.xclient.data.l[0] == IconicState)
          XUnmapWindow(dpy_, e.xclient.window);
        XFlush(dpy_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  Display* dpy_;
  Atom change_state_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool mapped(Display* dpy, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) && a.map_state != IsUnmapped;
}

// In the death test's child: a shown window minimised, and restored before
// SDL has heard that the manager unmapped it (no pump between). Ends with
// 0 when it is mapped again.
[[noreturn]] void restored_unheard(const std::string& display) {
  alarm(30);  // a wait on the server that never ends fails the test
  if (!video_on(display)) _exit(10);
  Display* observer = testx::open_display(display);
  if (!observer) _exit(11);
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  if (!w.hwnd || !w.hwnd->sdl) _exit(12);
  UpdateWindow(w.hwnd);
  for (int i = 0; i < 20; ++i) {
    w.pump();
    SDL_Delay(10);
  }
  const Window ours = w.hwnd->x_window;
  if (!mapped(observer, ours)) _exit(13);
  Manager manager(display);
  if (!manager.running()) _exit(14);
  ShowWindow(w.hwnd, SW_MINIMIZE);
  for (int i = 0; i < 500 && mapped(observer, ours); ++i) SDL_Delay(10);
  if (mapped(observer, ours)) _exit(15);  // the manager did not minimise it
  ShowWindow(w.hwnd, SW_RESTORE);
  const bool back = mapped(observer, ours) && !IsIconic(w.hwnd);
  XCloseDisplay(observer);
  std::fflush(nullptr);
  _exit(back ? 0 : 5);
}

}  // namespace restore

// SW_RESTORE maps a minimised window whatever SDL has heard of it so far,
// waits for the manager with a bound, and then restores it.
TEST(WindowX11E2E, ARestoreMapsTheWindowEvenBeforeSDLHeardItWasMinimised) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(restore::kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  EXPECT_EXIT(restore::restored_unheard(display), ::testing::ExitedWithCode(0), "");
  if (server) unsetenv(restore::kDisplayVariable);
}

// ---- The window's place, with and without a window manager ----

namespace place {

constexpr const char* kDisplayVariable = "VR_TEST_PLACE_DISPLAY";

bool corner(Display* dpy, Window w, POINT& at) {
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(dpy, w, &a)) return false;
  at = POINT{a.x, a.y};
  return true;
}

// Says what went wrong and goes on: the child's exit status counts them.
int g_failures = 0;
void fail(const char* what, POINT a, POINT b) {
  std::fprintf(stderr, "%s: (%ld, %ld) against (%ld, %ld)\n", what, long(a.x), long(a.y), long(b.x), long(b.y));
  ++g_failures;
}

bool same(POINT a, POINT b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; }

POINT rect_corner(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return POINT{r.left, r.top};
}

// In the death test's child: a captioned window created visible at (0, 0)
// and placed at once, as a program places its main window; then moved by
// another client, put back where GetWindowRect says, and taken to full
// screen and back. Ends with 0 when it stood still through all of it, else with the
// number of faults found, each said on standard error.
[[noreturn]] void keeps_its_place(const std::string& display, bool framed) {
  alarm(120);  // a wait on the server that never ends fails the test
  if (!video_on(display)) _exit(10);
  Display* watcher = XOpenDisplay(display.c_str());
  if (!watcher) _exit(11);
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  XSync(watcher, False);

  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 326, 269);
  if (!w.hwnd || !w.hwnd->x_window) _exit(12);
  SetWindowPos(w.hwnd, nullptr, 198, 144, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOOWNERZORDER);
  UpdateWindow(w.hwnd);

  // Where each top-level window was, from the server's reports in order:
  // where ours was when it was first mapped, and whether it moved after.
  std::map<Window, POINT> at;
  Window ours = 0;
  POINT mapped{};
  bool moved_after = false;
  auto settle = [&](int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      w.pump();
      while (XPending(watcher)) {
        XEvent e;
        XNextEvent(watcher, &e);
        if (e.type == CreateNotify) at[e.xcreatewindow.window] = POINT{e.xcreatewindow.x, e.xcreatewindow.y};
        if (e.type == ConfigureNotify) {
          const POINT p{e.xconfigure.x, e.xconfigure.y};
          if (e.xconfigure.window == ours && !same(p, at[ours])) moved_after = true;
          at[e.xconfigure.window] = p;
        }
        if (e.type == MapNotify && !ours && testx::top_level(watcher, w.hwnd->x_window) == e.xmap.window) {
          ours = e.xmap.window;
          mapped = at[ours];
        }
      }
      SDL_Delay(10);
    }
  };
  settle(1000);
  POINT now{};
  if (!ours || !corner(watcher, ours, now)) _exit(13);
  if (!same(mapped, now) || moved_after) fail("first mapped elsewhere, then moved", mapped, now);
  if (framed && !same(now, POINT{198, 144})) fail("the frame's corner is not the place asked for", now, {198, 144});
  if (!same(rect_corner(w.hwnd), POINT{198, 144}))
    fail("GetWindowRect does not say the place asked for", rect_corner(w.hwnd), {198, 144});

  // Another client moves it (a player dragging the frame): GetWindowRect
  // follows, and SetWindowPos there leaves it where it is.
  XMoveWindow(watcher, w.hwnd->x_window, 300, 200);
  XSync(watcher, False);
  settle(600);
  POINT moved{};
  if (!corner(watcher, ours, moved)) _exit(14);
  const POINT said = rect_corner(w.hwnd);
  if (framed && !same(said, moved)) fail("GetWindowRect is not the frame's corner", said, moved);
  SetWindowPos(w.hwnd, nullptr, said.x, said.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  settle(600);
  if (!corner(watcher, ours, now) || !same(now, moved)) fail("put back where it said it was, it moved", now, moved);
  if (!same(rect_corner(w.hwnd), said)) fail("GetWindowRect changed", rect_corner(w.hwnd), said);

  // Full screen and back.
  plat::window_enter_fullscreen(w.hwnd, 326, 269);
  settle(600);
  plat::window_leave_fullscreen(w.hwnd);
  settle(800);
  if (!corner(watcher, ours, now) || !same(now, moved)) fail("full screen and back moved it", now, moved);
  if (!same(rect_corner(w.hwnd), said)) fail("full screen and back changed GetWindowRect", rect_corner(w.hwnd), said);
  XCloseDisplay(watcher);
  std::fflush(nullptr);
  _exit(std::min(g_failures, 100));
}

}  // namespace place

// Runs keeps_its_place in a child on a server of the test's own, with
// openbox on it when `framed`.
void keeps_its_place_on_a_server(bool framed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again up to its death test: it takes the
  // parent's server (and window manager) instead of starting its own.
  std::unique_ptr<testx::Xvfb> server;
  std::unique_ptr<testx::Openbox> wm;
  Display* dpy = nullptr;
  std::string display;
  if (const char* inherited = std::getenv(place::kDisplayVariable)) {
    display = inherited;
  } else {
    server = std::make_unique<testx::Xvfb>("1024x768x24");
    display = server->display();
    if (display.empty()) FAIL() << server->failure();
    for (int i = 0; i < 100 && !(dpy = XOpenDisplay(display.c_str())); ++i) SDL_Delay(50);
    ASSERT_NE(dpy, nullptr);
    if (framed) {
      wm = std::make_unique<testx::Openbox>(dpy, display);
      if (!wm->running()) {
        XCloseDisplay(dpy);
        FAIL() << wm->failure();
      }
    }
    setenv(place::kDisplayVariable, display.c_str(), 1);
  }
  EXPECT_EXIT(place::keeps_its_place(display, framed), ::testing::ExitedWithCode(0), "^$");
  if (server) unsetenv(place::kDisplayVariable);
  wm.reset();
  if (dpy) XCloseDisplay(dpy);
}

TEST(WindowX11E2E, TheWindowKeepsItsPlaceInAFrame) { keeps_its_place_on_a_server(true); }

TEST(WindowX11E2E, TheWindowKeepsItsPlaceWithoutAWindowManager) { keeps_its_place_on_a_server(false); }

}  // namespace
