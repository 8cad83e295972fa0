// Message boxes shown on an X server of the test's own and answered from
// outside, as a person at the keyboard would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/window/msgbox.h"
#include "platform/test/test_namespace.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_xclient.h"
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

// A child that asks for a box, followed from the test.
struct Asker {
  pid_t pid;
  int status = 0;
  bool ended = false;

  // The box titled `title` once it shows; 0 when the child ends first or
  // none shows within 30 s.
  Window box(Display* dpy, const char* title) {
    Window found = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !found && !ended && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = waitpid(pid, &status, WNOHANG) == pid;
      found = find_window(dpy, title);
    }
    return found;
  }
  // Whether the child ended within 30 s; one that did not is killed.
  bool end() {
    for (auto until = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return ended;
  }
};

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
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const char* title = "No thread can start";
  Asker child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) ask_where_no_thread_can_start(server.display(), title);

  const Window box = child.box(dpy, title);
  EXPECT_NE(box, 0u) << "no box was shown";
  if (box) press(dpy, box, XK_Escape);
  EXPECT_TRUE(child.end()) << "the box was not answered";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == IDIGNORE)
      << "status " << child.status << (WIFSIGNALED(child.status) ? " (a signal)" : "");
  XCloseDisplay(dpy);
}

// Hides /proc under an empty file system in a mount namespace of this
// process's own (for a user who is not root, inside a user namespace of its
// own ids), as in a container that has none. False when it cannot.
bool hide_proc() {
  using plat::testing::Namespace;
  return plat::testing::enter_namespace(geteuid() == 0 ? Namespace::Mount : Namespace::UserAndMount,
                                        plat::testing::IdMaps()) &&
         mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") == 0 &&
         access("/proc/self", F_OK) != 0;
}

constexpr int kCannotHideProc = 77;

// The child's part, as a program's: nothing escapes it to the test's runner.
[[noreturn]] void ask_without_proc(const std::string& display, const char* title) noexcept {
  if (!hide_proc()) _exit(kCannotHideProc);
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  // As a program with no window yet: an earlier test's window left this
  // process the window's own handler, which turns SIGTERM into a request
  // the program answers itself rather than its end.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigaction(SIGTERM, &by_default, nullptr);
  _exit(MessageBoxA(nullptr, "a box without /proc", title, MB_ABORTRETRYIGNORE | MB_ICONHAND));
}

// Where there is no /proc (a container without it), the process a box is
// shown from is still found: a request to end closes the box, and the
// signal then ends the program as it would have.
TEST(BoxOnAnXServer, ARequestToEndClosesTheBoxWithoutProc) {
  testx::Xvfb server("640x480x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const char* title = "Without proc";
  Asker child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) ask_without_proc(server.display(), title);

  const Window box = child.box(dpy, title);
  if (child.ended && WIFEXITED(child.status) && WEXITSTATUS(child.status) == kCannotHideProc) {
    XCloseDisplay(dpy);
    GTEST_SKIP() << "no mount namespace in which /proc can be hidden";
  }
  EXPECT_NE(box, 0u) << "no box was shown";
  kill(child.pid, SIGTERM);
  EXPECT_TRUE(child.end()) << "the box stayed and the program ran on after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGTERM) << "status " << child.status;
  XSync(dpy, False);
  EXPECT_EQ(find_window(dpy, title), 0u) << "the box stayed on the screen";
  XCloseDisplay(dpy);
}

// Allocations made by any thread but the one that asks for a box, from the
// moment SDL makes the box's process until the box is answered, counted in
// the child that asks (the sanitizers call this hook at every allocation of
// the program: the asan preset's build has it).
#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> g_counting{false};
std::atomic<int> g_other_allocations{0};
thread_local bool t_asks_for_box = false;
}  // namespace
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t) {
  if (g_counting.load(std::memory_order_relaxed) && !t_asks_for_box) ++g_other_allocations;
}
namespace {

[[noreturn]] void ask_counting_other_allocations(const std::string& display, const char* title) noexcept {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  t_asks_for_box = true;
  // The only fork of this process is SDL's, for the box.
  if (pthread_atfork([] { g_counting = true; }, nullptr, nullptr) != 0) _exit(3);
  const int answer = MessageBoxA(nullptr, "a box", title, MB_ABORTRETRYIGNORE | MB_ICONHAND);
  g_counting = false;
  _exit(answer != IDIGNORE ? 2 : g_other_allocations.load() != 0 ? 1 : 0);
}
#endif

// SDL shows an X11 box from a process it makes by fork(), which takes only
// the asking thread along: a lock another thread holds at that moment (the
// allocator's) stays held in the copy for good, and the box never comes.
// From that moment until the box is answered, no other thread of the
// program allocates: the one that closes the box when the program is asked
// to end has started before and waits for that request.
#if defined(__SANITIZE_ADDRESS__)
TEST(BoxOnAnXServer, NoOtherThreadAllocatesOnceTheBoxsProcessIsMade) {
  testx::Xvfb server("640x480x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const char* title = "Allocations counted";
  Asker child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) ask_counting_other_allocations(server.display(), title);

  const Window box = child.box(dpy, title);
  EXPECT_NE(box, 0u) << "no box was shown";
  // The box waits a while, as for a person, before it is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (box) press(dpy, box, XK_Escape);
  EXPECT_TRUE(child.end()) << "the box was not answered";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 2 && WEXITSTATUS(child.status) != 3)
      << "status " << child.status;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 1)
      << "another thread allocated once the box's process was made";
  XCloseDisplay(dpy);
}
#endif

}  // namespace
