// Requests the X server refuses, under a real server: none of them ends the
// program. One about a window of ours that another client destroyed closes
// that window quietly, whether or not the server names it; any other is
// shown on standard error and the program goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/test_window.h"
#include "platform/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

constexpr const char* kDisplayVariable = "VR_TEST_REFUSED_DISPLAY";
constexpr unsigned long kNoSuchWindow = 0x1FFFFE;  // in the server's own range, never made

// In the death test's child: a window on `display`, then a request the
// server refuses, then the messages. Ends the process with 0 when the
// window was closed exactly when `destroy_first` says.
[[noreturn]] void refused_request(const std::string& display, bool destroy_first) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  if (!video) _exit(10);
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
    Display* other = XOpenDisplay(display.c_str());
    if (!other) _exit(13);
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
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
  // The child runs this test again up to its death test: it takes the
  // parent's server instead of starting one of its own.
  std::unique_ptr<testx::Xvfb> server;
  std::string display;
  if (const char* inherited = std::getenv(kDisplayVariable)) {
    display = inherited;
  } else {
    server = std::make_unique<testx::Xvfb>();
    display = server->display();
    if (display.empty()) GTEST_SKIP() << "no X server could be started (Xvfb missing?)";
    setenv(kDisplayVariable, display.c_str(), 1);
  }
  // About a window that never was: said on standard error, the window stays.
  EXPECT_EXIT(refused_request(display, false), ::testing::ExitedWithCode(0),
              "platform: the X server refused a request \\(BadWindow");
  // About our window, destroyed by another client: closed, nothing said.
  EXPECT_EXIT(refused_request(display, true), ::testing::ExitedWithCode(0), "^$");
  if (server) unsetenv(kDisplayVariable);
}

}  // namespace
