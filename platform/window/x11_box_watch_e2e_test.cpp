// The box watch on an X server of the test's own, with a process of the
// test's standing for the box's: it connects, makes its window and takes it
// away step by step as the test tells it, so that the watch meets each
// moment in a known order. The box's process SDL makes does the same
// (one connection, one window on the root, withdrawn and destroyed as a
// person answers), only at moments nobody chooses.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/x11_box_watch.h"
#include "platform/test/test_namespace.h"
#include "platform/test/test_xvfb.h"

#include <xcb/record.h>
#include <xcb/xcb.h>

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_xclient.h"
#include <X11/Xutil.h>

namespace {

using plat::X11Watch;

// A byte through a pipe, each way, with a bound: a step the other side took.
bool send_step(int fd, char step) { return write(fd, &step, 1) == 1; }
bool step_came(int fd, char expected) {
  pollfd p{fd, POLLIN, 0};
  char got = 0;
  return poll(&p, 1, 20000) == 1 && read(fd, &got, 1) == 1 && got == expected;
}

// What the stand-in for the box's process does after it connected, once the
// test lets it go on.
enum class Then { ShowsAndWaits, ShowsIsAnsweredAndWaits };

// The stand-in: it connects and says so ('c'), waits for the test ('g'),
// makes its window on the root and shows it as SDL's box does; answered, it
// withdraws its window (with the message to the root ICCCM asks for) and
// destroys it. It says so ('s') and then waits, a loaded machine's box that
// has not ended yet, until it is killed.
[[noreturn]] void stand_for_the_box(const std::string& display, Then then, int to_test, int from_test) noexcept {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy || !send_step(to_test, 'c') || !step_came(from_test, 'g')) _exit(2);
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 100, 0, 0, 0);
  XStoreName(dpy, w, "The box");
  XMapRaised(dpy, w);
  XSync(dpy, False);
  if (then == Then::ShowsIsAnsweredAndWaits) {
    XWithdrawWindow(dpy, w, DefaultScreen(dpy));
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
  }
  send_step(to_test, 's');
  for (;;) pause();
}

// The stand-in's process, ended with the object.
struct StandIn {
  pid_t pid = -1;
  int from = -1, to = -1;
  StandIn(const std::string& display, Then then) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      stand_for_the_box(display, then, up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    from = up[0];
    to = down[1];
  }
  ~StandIn() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (from >= 0) close(from);
    if (to >= 0) close(to);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
};

// A server that keeps a record of who connected and what each made
// (RECORD), and one that keeps none: the watch asks who made a window of
// both.
struct Server {
  const char* name;
  bool record;
  std::vector<std::string> arguments;
};
const Server kServers[] = {{"WithRecord", true, {}}, {"WithoutRecord", false, {"-extension", "RECORD"}}};

class X11BoxWatchOnServersE2E : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_FAIL() << server_.failure();
    // Held to the row's end: a server whose last client leaves starts anew.
    asking_ = xcb_connect(server_.display().c_str(), nullptr);
    const xcb_query_extension_reply_t* record = xcb_get_extension_data(asking_, &xcb_record_id);
    ASSERT_EQ(record && record->present, GetParam().record) << "the server is not the one the row is about";
  }
  void TearDown() override { xcb_disconnect(asking_); }
  testx::Xvfb server_{"640x480x24", GetParam().arguments};
  xcb_connection_t* asking_ = nullptr;
};

// The watch's news within `ms` milliseconds, as the watcher asks for it:
// turn by turn.
X11Watch news_within(plat::X11BoxWatch& watch, int ms) {
  X11Watch news = X11Watch::Watching;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       news == X11Watch::Watching && std::chrono::steady_clock::now() < until;)
    news = watch.Wait(20);
  return news;
}

// A person's answer withdraws the box's window and destroys it, and the
// box's process then ends by itself, which on a loaded machine takes a
// while: the withdrawal, told before the watch knew which window was the
// box's, is the box's once it does, so that the process gets the time a
// person's answer is given to end.
TEST_P(X11BoxWatchOnServersE2E, AWithdrawalToldBeforeTheBoxsWindowWasKnownIsKept) {
  const testx::Xvfb& server = server_;
  if (server.display().empty()) FAIL() << server.failure();
  plat::X11BoxWatch watch(server.display());
  StandIn box(server.display(), Then::ShowsIsAnsweredAndWaits);
  ASSERT_GT(box.pid, 0);
  ASSERT_TRUE(step_came(box.from, 'c'));
  watch.SetBoxProcess(box.pid);
  // The watch finds the process connected; it reads the rest only once the
  // window is gone.
  ASSERT_EQ(watch.Wait(0), X11Watch::Watching);
  ASSERT_TRUE(send_step(box.to, 'g') && step_came(box.from, 's'));
  EXPECT_EQ(news_within(watch, 5000), X11Watch::Gone);
  EXPECT_TRUE(watch.Withdrawn()) << "the person's answer was taken for another client's doing";
}

// A client that made a window on the root and left, just before the box's
// process connected, left it its place: the server gives the box's process
// the same client number, and names it as the maker of any id of that
// number, the window of the client that left included. That window, made
// and gone before the box's process was found connected, is not the box's:
// the box's own comes after, and the watch follows it.
TEST_P(X11BoxWatchOnServersE2E, TheWindowOfAClientWhosePlaceTheBoxTookIsNotTheBoxs) {
  const testx::Xvfb& server = server_;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  plat::X11BoxWatch watch(server.display());

  Display* left = XOpenDisplay(server.display().c_str());
  ASSERT_NE(left, nullptr);
  const Window gone_by = XCreateSimpleWindow(left, DefaultRootWindow(left), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(left, gone_by);
  XSync(left, False);
  XCloseDisplay(left);

  StandIn box(server.display(), Then::ShowsAndWaits);
  ASSERT_GT(box.pid, 0);
  ASSERT_TRUE(step_came(box.from, 'c'));
  watch.SetBoxProcess(box.pid);
  ASSERT_EQ(watch.Wait(0), X11Watch::Watching) << "the window of the client that left was taken for the box's";
  ASSERT_TRUE(send_step(box.to, 'g') && step_came(box.from, 's'));
  const Window shown = testx::window_named(dpy, DefaultRootWindow(dpy), "The box");
  ASSERT_NE(shown, 0u);
  // The case this row is about: the box's process took the place, and the
  // ids of its number.
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  const bool connected = xcb_connection_has_error(c) == 0;
  const unsigned long client_part = connected ? ~static_cast<unsigned long>(xcb_get_setup(c)->resource_id_mask) : 0;
  xcb_disconnect(c);
  ASSERT_TRUE(connected);
  ASSERT_EQ(shown & client_part, gone_by & client_part)
      << "the box's process did not take the place of the client that left " << std::hex << shown << " " << gone_by;
  EXPECT_EQ(news_within(watch, 1000), X11Watch::Watching) << "the untouched box was taken for gone";
  XDestroyWindow(dpy, shown);
  XSync(dpy, False);
  EXPECT_EQ(news_within(watch, 5000), X11Watch::Gone) << "the box's own window was not followed";
  XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Servers, X11BoxWatchOnServersE2E, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

// A box's window that another client takes away the moment it shows, on a
// machine so loaded that the watch asks who made it only afterwards; before
// the box's process connected, a client that made a window of the same id
// left the place it took. The server's record places the question after the
// box's window, made by the client the box's process still is, and after
// the other client left: the box's window is the box's, and gone.
TEST(X11BoxWatchRecordE2E, AWindowTakenAwayBeforeTheWatchAskedWhoMadeItIsTheBoxs) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  int opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(dpy, "RECORD", &opcode, &event, &error)) << "the server has no RECORD";
  plat::X11BoxWatch watch(server.display());
  Display* left = XOpenDisplay(server.display().c_str());
  ASSERT_NE(left, nullptr);
  const Window gone_by = XCreateSimpleWindow(left, DefaultRootWindow(left), 0, 0, 50, 50, 0, 0, 0);
  XSync(left, False);
  XCloseDisplay(left);
  StandIn box(server.display(), Then::ShowsAndWaits);
  ASSERT_GT(box.pid, 0);
  ASSERT_TRUE(step_came(box.from, 'c'));
  ASSERT_TRUE(send_step(box.to, 'g') && step_came(box.from, 's'));
  const Window shown = testx::window_named(dpy, DefaultRootWindow(dpy), "The box");
  ASSERT_EQ(shown, gone_by) << "the box's window did not take the id of the window of the client that left";
  XDestroyWindow(dpy, shown);
  XSync(dpy, False);
  watch.SetBoxProcess(box.pid);
  EXPECT_EQ(news_within(watch, 5000), X11Watch::Gone);
  EXPECT_FALSE(watch.Withdrawn());
  XCloseDisplay(dpy);
}

constexpr int kNoPidNamespace = 77;

// In a PID namespace of the process's own (a container), the server names
// other numbers than the process's for its connections: the watch takes
// none of its words on makers, and is off.
[[noreturn]] void watch_from_another_pid_namespace(const std::string& display) noexcept {
  const int flags = geteuid() == 0 ? CLONE_NEWPID : CLONE_NEWUSER | CLONE_NEWPID;
  plat::testing::IdMaps maps;
  if (unshare(flags) != 0) _exit(kNoPidNamespace);
  if (!(flags & CLONE_NEWUSER) || (plat::testing::write_file("/proc/self/setgroups", "deny") &&
                                   plat::testing::write_file("/proc/self/uid_map", maps.uid) &&
                                   plat::testing::write_file("/proc/self/gid_map", maps.gid))) {
    const pid_t inside = fork();
    if (inside == 0) {
      plat::X11BoxWatch watch(display);
      watch.SetBoxProcess(getpid());
      _exit(watch.Wait(100) == X11Watch::Off ? 0 : 1);
    }
    int status = 0;
    if (inside > 0 && waitpid(inside, &status, 0) == inside && WIFEXITED(status)) _exit(WEXITSTATUS(status));
  }
  _exit(kNoPidNamespace);
}

TEST(X11BoxWatchE2E, AServerThatNamesOtherProcessNumbersLeavesTheWatchOff) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) watch_from_another_pid_namespace(server.display());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == kNoPidNamespace) GTEST_SKIP() << "no PID namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the watch took the server's word on makers";
}

}  // namespace
