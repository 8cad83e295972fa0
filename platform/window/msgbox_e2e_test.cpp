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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/msgbox.h"
#include "platform/window/x11_box_watch_seams.h"
#include "platform/test/test_namespace.h"
#include "platform/test/test_window.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_box_taker.h"
#include "platform/test/test_wm.h"
#include "platform/test/test_xclient.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

// The viewable window of this title other than `other`, on the root or in
// a window manager's frame, or 0.
Window find_window(Display* dpy, const char* title, Window other = 0) {
  return testx::window_below(dpy, DefaultRootWindow(dpy), 3, [&](Window at) {
    XWindowAttributes a{};
    XTextProperty name{};
    // SDL names its boxes in UTF-8, which XFetchName does not read.
    const bool found = at != other && XGetWindowAttributes(dpy, at, &a) && a.map_state == IsViewable &&
                       XGetWMName(dpy, at, &name) && name.value &&
                       std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
    if (name.value) XFree(name.value);
    return found;
  });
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

  // The box titled `title` (not the window `other`) once it shows; 0 when
  // the child ends first or none shows within 30 s.
  Window box(Display* dpy, const char* title, Window other = 0) {
    Window found = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !found && !ended && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = waitpid(pid, &status, WNOHANG) == pid;
      found = find_window(dpy, title, other);
    }
    return found;
  }
  // Whether the child is still running.
  bool running() {
    if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
    return !ended;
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

// The child's part, as a program's: a box without an owner, its standard
// error into the file `err`.
[[noreturn]] void ask_with_text_into(const std::string& display, const char* title, const std::string& err) noexcept {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || dup2(fd, 2) < 0) _exit(90);
  _exit(MessageBoxA(nullptr, "nobody may answer this box", title, MB_ABORTRETRYIGNORE | MB_ICONHAND));
}

// The child's part, as the game's: a window of its own on the screen, and
// over it a box, its standard error into the file `err`.
[[noreturn]] void ask_over_a_window(const std::string& display, const char* title, const std::string& err) noexcept {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || dup2(fd, 2) < 0) _exit(90);
  if (!plat::video_init()) _exit(95);
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 320, 240);
  if (!w.hwnd || !w.hwnd->sdl) _exit(96);
  for (int i = 0; i < 10; ++i) {
    w.pump();
    SDL_Delay(20);
  }
  _exit(MessageBoxA(w.hwnd, "nobody may answer this box", title, MB_ABORTRETRYIGNORE | MB_ICONHAND));
}

// A window of another program that looks like the box: a dialog of the
// same name, shown before the box.
Window lookalike(Display* dpy, const char* title) {
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 100, 0, 0, 0);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(dpy, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
  XStoreName(dpy, w, title);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  return w;
}

// The child's step as the box's watch finds the box's process connected,
// from a connection of its own once the box shows: it destroys the box's
// window, or answers the box (Enter) and waits until the box has taken its
// window away; the watch then learns of the window only when it is gone.
std::string g_unseen_display;
const char* g_unseen_title = nullptr;
bool g_unseen_answered = false;
void take_the_box_unseen() {
  Display* dpy = testx::open_display(g_unseen_display);
  if (!dpy) _exit(92);
  Window box = 0;
  for (auto until = Clock::now() + std::chrono::seconds(20); !box && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    box = find_window(dpy, g_unseen_title);
  }
  if (!box) _exit(93);
  if (g_unseen_answered) {
    press(dpy, box, XK_Return);
    for (auto until = Clock::now() + std::chrono::seconds(20); find_window(dpy, g_unseen_title);) {
      if (Clock::now() > until) _exit(94);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    XDestroyWindow(dpy, box);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// A box whose window another client destroys or unmaps can be answered by
// nobody: it closes with its go-on answer (Ignore here), its text going to
// standard error as where no box can be shown. A window of another program
// that only looks like it, destroyed meanwhile, is not the box's: the box
// waits for a person, whose Enter (Abort) is its answer, though the box
// takes its window away itself as it closes.
TEST(BoxOnAnXServer, ABoxWhoseWindowAnotherClientTakesAwayGivesItsGoOnAnswer) {
  enum class Taken { Destroyed, DestroyedUnseen, AnsweredUnseen, Unmapped, LookalikeDestroyed };
  const struct Case {
    const char* name;
    Taken taken;
    int answer;
  } cases[] = {
      {"the box's window destroyed", Taken::Destroyed, IDIGNORE},
      {"the box's window destroyed before the watch saw it", Taken::DestroyedUnseen, IDIGNORE},
      {"the box answered before the watch saw it", Taken::AnsweredUnseen, IDABORT},
      {"the box's window unmapped", Taken::Unmapped, IDIGNORE},
      {"a lookalike's window destroyed", Taken::LookalikeDestroyed, IDABORT},
  };
  const std::string err = (std::filesystem::current_path() / "taken_box_stderr.txt").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testx::Xvfb server("640x480x24");
    if (server.display().empty()) FAIL() << server.failure();
    Display* dpy = testx::open_display(server.display());
    ASSERT_NE(dpy, nullptr);
    const char* title = "Taken away";
    const Window other = c.taken == Taken::LookalikeDestroyed ? lookalike(dpy, title) : 0;
    // The child takes these itself, before its watch sees the box.
    const bool unseen = c.taken == Taken::DestroyedUnseen || c.taken == Taken::AnsweredUnseen;

    Asker child{fork()};
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      if (unseen) {
        g_unseen_display = server.display();
        g_unseen_title = title;
        g_unseen_answered = c.taken == Taken::AnsweredUnseen;
        x11_box_watch_sees_box_process = take_the_box_unseen;
      }
      ask_with_text_into(server.display(), title, err);
    }
    const Window box = unseen ? 0 : child.box(dpy, title, other);
    ASSERT_TRUE(box || unseen) << "no box was shown";
    switch (c.taken) {
      case Taken::Destroyed: XDestroyWindow(dpy, box); break;
      case Taken::DestroyedUnseen:
      case Taken::AnsweredUnseen: break;
      case Taken::Unmapped: XUnmapWindow(dpy, box); break;
      case Taken::LookalikeDestroyed: XDestroyWindow(dpy, other); break;
    }
    XSync(dpy, False);
    if (c.taken == Taken::LookalikeDestroyed) {
      // A box taken away closes within a second; this one still waits.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_TRUE(child.running()) << "the box closed with its lookalike";
      press(dpy, box, XK_Return);
    }
    EXPECT_TRUE(child.end()) << "the box still waits";
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == c.answer)
        << "status " << child.status << (WIFSIGNALED(child.status) ? " (a signal)" : "") << ", answer " << c.answer
        << " expected";
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.answer == IDIGNORE) {
      EXPECT_NE(said.find("[Taken away]\nnobody may answer this box\n-> Ignore\n"), std::string::npos)
          << "standard error:\n" << said;
    } else {
      EXPECT_EQ(said.find("->"), std::string::npos) << "the person's answer was not the box's; standard error:\n"
                                                    << said;
    }
    XCloseDisplay(dpy);
  }
}

// The desktops a box is taken away on: a bare server, and window managers
// that frame the box as soon as it is mapped, so that what becomes of its
// window is told to the frame and not to the root.
struct Desktop {
  const char* name;
  std::vector<std::string> manager;  // empty: none
};
const Desktop kDesktops[] = {
    {"no window manager", {}},
    {"openbox", {"openbox", "--sm-disable"}},
    {"icewm", {"icewm"}},
    {"fluxbox", {"fluxbox"}},
};

// An X server of the test's own with the desktop's window manager, and the
// test's connection, let go in the order they came.
struct Screen {
  testx::Xvfb server;
  Display* dpy = nullptr;
  std::unique_ptr<testx::WindowManager> manager;
  explicit Screen(const Desktop& desktop, std::vector<std::string> server_arguments = {})
      : server("1024x768x24", std::move(server_arguments)) {
    if (server.display().empty()) return;
    dpy = testx::open_display(server.display());
    if (dpy && !desktop.manager.empty())
      manager = std::make_unique<testx::WindowManager>(dpy, server.display(), desktop.manager);
  }
  ~Screen() {
    manager.reset();
    if (dpy) XCloseDisplay(dpy);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // Why the screen is not ready, for the test's failure; "" when it is.
  std::string failure() const {
    if (server.display().empty()) return server.failure();
    if (!dpy) return "the test cannot connect to its X server";
    return manager && !manager->running() ? manager->failure() : "";
  }
};

// What the child ended with and said, for a box that gave its go-on answer
// (Ignore) once its window was taken from it.
void expect_go_on_answer(Asker& child, const std::string& err) {
  EXPECT_TRUE(child.end()) << "the box still waits";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == IDIGNORE)
      << "status " << child.status << (WIFSIGNALED(child.status) ? " (a signal)" : "") << ", Ignore expected";
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("[Taken away]\nnobody may answer this box\n-> Ignore\n"), std::string::npos)
      << "standard error:\n" << said;
}

// Another client takes the box's window away the moment it shows, as a
// script that closes new dialogs does: at its map, 10 ms or 25 ms after,
// destroyed or unmapped, on a bare server and under window managers that
// frame it first (its DestroyNotify and UnmapNotify then go to the frame).
// The box stands over a window of the program's own, as the game's do.
// Nobody can answer the box any more: it gives its go-on answer.
TEST(BoxOnAnXServer, ABoxTakenAwayAsItShowsGivesItsGoOnAnswer) {
  const struct {
    const char* name;
    testx::Taking how;
  } takings[] = {{"destroyed", testx::Taking::Destroy}, {"unmapped", testx::Taking::Unmap}};
  const std::string err = (std::filesystem::current_path() / "taken_box_stderr.txt").string();
  for (const Desktop& desktop : kDesktops) {
    Screen screen(desktop);
    if (const std::string why = screen.failure(); !why.empty()) FAIL() << desktop.name << ": " << why;
    for (const auto& taking : takings) {
      for (const int after : {0, 10, 25}) {
        SCOPED_TRACE(std::string(desktop.name) + ", " + taking.name + " " + std::to_string(after) +
                     " ms after its map");
        const char* title = "Taken away";
        testx::BoxTaker taker(screen.server.display(), title, taking.how, std::chrono::milliseconds(after));
        ASSERT_TRUE(taker.connected());
        Asker child{fork()};
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) ask_over_a_window(screen.server.display(), title, err);
        taker.Start();
        expect_go_on_answer(child, err);
        EXPECT_EQ(taker.taken(), 1) << "the box's window was not taken as it showed";
      }
    }
  }
}

// Another client puts the box's window inside a window of its own that it
// never shows, at the box's map or once it has been shown a while: nobody
// can see the box, and it gives its go-on answer. icewm takes such a window
// back and shows it on the root: that box can be seen, and stays until a
// person answers it.
TEST(BoxOnAnXServer, ABoxHiddenInsideAnotherClientsWindowGivesItsGoOnAnswer) {
  const std::string err = (std::filesystem::current_path() / "hidden_box_stderr.txt").string();
  for (const Desktop& desktop : kDesktops) {
    Screen screen(desktop);
    if (const std::string why = screen.failure(); !why.empty()) FAIL() << desktop.name << ": " << why;
    const bool shown_again = std::string(desktop.name) == "icewm";
    for (const int after : {0, 300}) {
      SCOPED_TRACE(std::string(desktop.name) + ", hidden " + std::to_string(after) + " ms after its map");
      const char* title = "Taken away";
      testx::BoxTaker taker(screen.server.display(), title, testx::Taking::Hide, std::chrono::milliseconds(after));
      ASSERT_TRUE(taker.connected());
      Asker child{fork()};
      ASSERT_GE(child.pid, 0);
      if (child.pid == 0) ask_over_a_window(screen.server.display(), title, err);
      taker.Start();
      if (!shown_again) {
        expect_go_on_answer(child, err);
        EXPECT_EQ(taker.taken(), 1) << "the box's window was not hidden";
        continue;
      }
      const Window box = child.box(screen.dpy, title);
      ASSERT_NE(box, 0u) << "the box was not shown again";
      for (auto until = Clock::now() + std::chrono::seconds(10); taker.taken() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(taker.taken(), 1) << "the box's window was not hidden";
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_TRUE(child.running()) << "the box that can be seen closed by itself";
      EXPECT_NE(find_window(screen.dpy, title), 0u) << "the box is not shown";
      press(screen.dpy, find_window(screen.dpy, title), XK_Return);
      EXPECT_TRUE(child.end()) << "the box was not answered";
      EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == IDABORT)
          << "status " << child.status << ", the person's Abort expected";
    }
  }
}

// The child's part, as a program's with no window yet: a box without an
// owner, which a request to end closes.
[[noreturn]] void ask_until_asked_to_end(const std::string& display, const char* title) noexcept {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  // An earlier test's window left this process the window's own handler,
  // which turns SIGTERM into a request the program answers itself.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigaction(SIGTERM, &by_default, nullptr);
  _exit(MessageBoxA(nullptr, "a box on a server that names no makers", title, MB_ABORTRETRYIGNORE | MB_ICONHAND));
}

// A server without X-Resource cannot say which client made a window, so no
// window is taken for the box's: a box whose window another client destroys
// is not seen gone, and waits, as for a person, until the program is asked
// to end (a box over a window of the program's own still closes with that
// window).
TEST(BoxOnAnXServer, OnAServerThatNamesNoMakersABoxTakenAwayWaitsForARequestToEnd) {
  Screen screen(kDesktops[0], {"-extension", "X-Resource"});
  if (const std::string why = screen.failure(); !why.empty()) FAIL() << why;
  int opcode = 0, event = 0, error = 0;
  ASSERT_FALSE(XQueryExtension(screen.dpy, "X-Resource", &opcode, &event, &error)) << "the server has X-Resource";

  const char* title = "Taken away";
  Asker child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) ask_until_asked_to_end(screen.server.display(), title);
  const Window box = child.box(screen.dpy, title);
  ASSERT_NE(box, 0u) << "no box was shown";
  XDestroyWindow(screen.dpy, box);
  XSync(screen.dpy, False);
  // A box taken away where makers are named closes within a second.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(child.running()) << "the box closed by itself";
  kill(child.pid, SIGTERM);
  EXPECT_TRUE(child.end()) << "the box stayed and the program ran on after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGTERM) << "status " << child.status;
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

// Allocations made by any thread but the one that asks for a box while SDL
// makes the box's process (from the fork's preparation in this process to
// its end here), counted in the child that asks (the sanitizers call this
// hook at every allocation of the program: the asan preset's build has it).
#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> g_counting{false};
std::atomic<int> g_forks{0};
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
  // The only fork of this process is SDL's, for the box. These handlers
  // come before the program's own (its first box registers them): the
  // count ends before the program learns that the fork is over.
  const auto prepare = [] {
    ++g_forks;
    g_counting = true;
  };
  if (pthread_atfork(prepare, [] { g_counting = false; }, nullptr) != 0) _exit(3);
  const int answer = MessageBoxA(nullptr, "a box", title, MB_ABORTRETRYIGNORE | MB_ICONHAND);
  _exit(answer != IDIGNORE ? 2 : g_forks.load() == 0 ? 4 : g_other_allocations.load() != 0 ? 1 : 0);
}
#endif

// SDL shows an X11 box from a process it makes by fork(), which takes only
// the asking thread along: a lock another thread holds at that moment (the
// allocator's) stays held in the copy for good, and the box never comes.
// While SDL forks, no other thread of the program allocates: the one that
// closes the box has started before, and waits without taking a lock until
// the fork is over (it watches the X server only from then on).
#if defined(__SANITIZE_ADDRESS__)
TEST(BoxOnAnXServer, NoOtherThreadAllocatesWhileTheBoxsProcessIsMade) {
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
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 4) << "SDL made no process for the box";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) != 1)
      << "another thread allocated while the box's process was made";
  XCloseDisplay(dpy);
}
#endif

}  // namespace
