// The look at an X display with a clock (platform/window/x11_answer.h), on
// servers of the test's own: a real one, and fakes that refuse, drop, never
// answer or answer late; and a message box on a display that never answers.
#include "platform/window/x11_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/window/msgbox.h"
#include "platform/test/test_fake_x.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include "platform/test/test_xclient.h"

namespace {

using namespace std::chrono_literals;
using plat::XAnswer;
using testx::Reply;

const char* name_of(XAnswer a) {
  switch (a) {
    case XAnswer::Answers: return "answers";
    case XAnswer::Refuses: return "refuses";
    case XAnswer::Silent: return "silent";
  }
  return "?";
}

// Waits (bounded) until `done` holds.
template <class Done>
bool within(std::chrono::seconds limit, const Done& done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(XAnswerE2E, TheLookTellsWhatTheServerDidWithinItsBound) {
  const struct {
    const char* what;
    std::vector<Reply> setups;  // none: nothing listens
    std::chrono::milliseconds late, limit;
    XAnswer expected;
  } cases[] = {
      {"nothing listens", {}, 0ms, 5000ms, XAnswer::Refuses},
      {"the server drops the connection", {Reply::Close}, 0ms, 5000ms, XAnswer::Refuses},
      {"a refusal within the bound", {Reply::LateRefusal}, 100ms, 5000ms, XAnswer::Refuses},
      {"the server never answers", {Reply::Silence}, 0ms, 300ms, XAnswer::Silent},
      {"the answer comes after the bound", {Reply::LateRefusal}, 1500ms, 300ms, XAnswer::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testx::FakeX server(c.setups, c.late);
    if (server.display().empty()) FAIL() << "no display number was free for the fake X server";
    EXPECT_STREQ(name_of(plat::look_at_x_display(server.display(), c.limit)), name_of(c.expected));
    if (c.setups.empty()) continue;
    EXPECT_EQ(server.connected(), 1);
    // The look's connection is closed once the server has said anything,
    // by the look's thread left waiting too.
    if (c.setups[0] != Reply::Silence) {
      EXPECT_TRUE(within(10s, [&] { return server.still_open() == 0; })) << server.still_open() << " still open";
    }
  }
}

// An X server resets itself when its last client leaves, and refuses the
// connections that come while it does: the look's connection stays, so
// that the game alone on a server does not leave it empty just before SDL
// opens it. A reset shows as the root's properties gone: one set by a
// client that leaves after the look outlives it.
TEST(XAnswerE2E, TheAnsweredConnectionStaysSoTheServerDoesNotResetBeforeSDLOpensIt) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  ASSERT_STREQ(name_of(plat::look_at_x_display(server.display(), 10s)), name_of(XAnswer::Answers));
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  const Atom mark = XInternAtom(dpy, "VR_TEST_MARK", False);
  const unsigned char kept[] = "kept";
  XChangeProperty(dpy, DefaultRootWindow(dpy), mark, XA_STRING, 8, PropModeReplace, kept, 4);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  // Long enough for the server to see the client gone, and reset if that
  // was its last.
  std::this_thread::sleep_for(500ms);
  dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  const Atom found = XInternAtom(dpy, "VR_TEST_MARK", True);
  std::string value;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (found != None &&
      XGetWindowProperty(dpy, DefaultRootWindow(dpy), found, 0, 16, False, XA_STRING, &type, &format, &items,
                         &after, &data) == Success &&
      data)
    value.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  XCloseDisplay(dpy);
  EXPECT_EQ(value, "kept") << "the server reset once the look's connection was gone";
}

TEST(XAnswerE2E, ARealServerAnswersAndANameThatNamesNoneRefuses) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  EXPECT_STREQ(name_of(plat::look_at_x_display(server.display(), 10s)), name_of(XAnswer::Answers));
  for (const char* name : {"not a display", ":\x1b]0;x\a", "unix:"})
    EXPECT_STREQ(name_of(plat::look_at_x_display(name, 10s)), name_of(XAnswer::Refuses)) << '"' << name << '"';
}

constexpr int kThreadsStart = 92;  // the child's status where the limit holds no thread back

// The child's part: the look where no thread can start (its user at
// RLIMIT_NPROC; another user's when the test runs as root, whom the limit
// does not hold), its answer as the status.
[[noreturn]] void look_where_no_thread_can_start(const std::string& display) noexcept {
  if (geteuid() == 0 && !plat::testing::become({65534, 65534})) _exit(90);
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(91);
  try {
    std::thread([] {}).join();
    _exit(kThreadsStart);
  } catch (const std::system_error&) {
  }
  _exit(int(plat::look_at_x_display(display, 500ms)));
}

// Where no thread can start the look still has its clock: it sets the
// connection up by hand and waits for the first byte of the answer. Its
// setup carries no authorisation, so a refusal is an answer there.
TEST(XAnswerE2E, WhereNoThreadCanStartTheLookStillHasItsBound) {
  const struct {
    const char* what;
    bool real;                  // a real server, else a fake one
    std::vector<Reply> setups;  // the fake's; none: nothing listens
    XAnswer expected;
  } cases[] = {
      {"a real server", true, {}, XAnswer::Answers},
      {"nothing listens", false, {}, XAnswer::Refuses},
      {"the server drops the connection", false, {Reply::Close}, XAnswer::Refuses},
      {"the server never answers", false, {Reply::Silence}, XAnswer::Silent},
      {"the server refuses at once", false, {Reply::LateRefusal}, XAnswer::Answers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testx::Xvfb> real;
    std::unique_ptr<testx::FakeX> fake;
    std::string display;
    if (c.real) {
      real = std::make_unique<testx::Xvfb>();
      display = real->display();
    } else {
      fake = std::make_unique<testx::FakeX>(c.setups, 0ms);
      display = fake->display();
    }
    if (display.empty()) FAIL() << (real ? real->failure() : std::string("no display number was free for the fake X server"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) look_where_no_thread_can_start(display);
    int status = 0;
    const bool ended = within(30s, [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the look did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kThreadsStart) GTEST_SKIP() << "the process limit does not stop a thread here";
    ASSERT_LT(WEXITSTATUS(status), 3) << "the child could not be set up: status " << WEXITSTATUS(status);
    EXPECT_STREQ(name_of(XAnswer(WEXITSTATUS(status))), name_of(c.expected));
  }
}

// A box that comes before any window (a missing DATA folder) on a display
// that never answers: SDL would show it through a copy of the program that
// opens the display and waits for good. Its text goes to standard error
// with the answer that goes on instead, and the display is looked at once.
TEST(XAnswerE2E, ABoxOnADisplayThatNeverAnswersGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The server is the parent's (the child runs this test again up to the
  // death test), and counts the connections made to it.
  constexpr const char* kFakeDisplay = "VR_TEST_BOX_FAKE_DISPLAY";
  std::unique_ptr<testx::FakeX> server;
  const std::string display = testx::fake_display_shared_with_children(kFakeDisplay, server, {Reply::Silence});
  if (display.empty()) FAIL() << "no display number was free for the fake X server";
  EXPECT_EXIT(
      {
        alarm(30);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VR_MSGBOX_ANSWER");
        setenv("DISPLAY", display.c_str(), 1);
        const int first = MessageBoxA(nullptr, "Nobody sees this.", "Lost", MB_OKCANCEL);
        const int second = MessageBoxA(nullptr, "Nor this.", "Lost again", MB_YESNO);
        std::_Exit(first == IDCANCEL && second == IDNO ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("[Lost]\nNobody sees this.\n-> Cancel\n"),
                       ::testing::HasSubstr("[Lost again]\nNor this.\n-> No\n")));
  if (!server) return;
  unsetenv(kFakeDisplay);
  EXPECT_EQ(server->connected(), 1);
}

}  // namespace
