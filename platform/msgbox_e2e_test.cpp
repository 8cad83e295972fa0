// Message boxes shown on an X server of the test's own and answered from
// outside, as a person at the keyboard would.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/msgbox.h"
#include "platform/test_other_user.h"
#include "platform/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test_xclient.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

// The viewable top-level window of this title, or 0.
Window find_window(Display* dpy, const char* title) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a{};
    XTextProperty name{};
    // SDL names its boxes in UTF-8, which XFetchName does not read.
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XGetWMName(dpy, children[i], &name) && name.value &&
        std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title)
      found = children[i];
    if (name.value) XFree(name.value);
  }
  if (children) XFree(children);
  return found;
}

// A key pressed and released on the window.
void press(Display* dpy, Window w, KeySym key) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = dpy;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(dpy, key);
    XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(dpy);
}

// The child's part, as a program's: nothing escapes it to the test's runner.
[[noreturn]] void ask_where_no_thread_can_start(const std::string& display, const char* title) noexcept {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  if (geteuid() == 0 && !plat::testing::become({65534, 65534})) _exit(90);
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(91);
  _exit(MessageBoxA(nullptr, "a box without threads", title, MB_ABORTRETRYIGNORE | MB_ICONHAND));
}

// Where the process can start no more threads (its user at RLIMIT_NPROC,
// just when an error is likely to be reported), a box is still shown and
// answered: Escape gives its go-on answer. Asked for in a child, as another
// user when the test runs as root (whom the limit does not hold).
TEST(BoxOnAnXServer, ShownAndAnsweredWhereNoThreadCanStart) {
  testx::Xvfb server("640x480x24");
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (Xvfb missing?)";
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const char* title = "No thread can start";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) ask_where_no_thread_can_start(server.display(), title);

  int status = 0;
  bool ended = false;
  Window box = 0;
  for (auto until = Clock::now() + std::chrono::seconds(30); !box && !ended && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = waitpid(child, &status, WNOHANG) == child;
    box = find_window(dpy, title);
  }
  EXPECT_NE(box, 0u) << "no box was shown";
  if (box) press(dpy, box, XK_Escape);
  for (auto until = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the box was not answered";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == IDIGNORE)
      << "status " << status << (WIFSIGNALED(status) ? " (a signal)" : "");
  XCloseDisplay(dpy);
}

}  // namespace
