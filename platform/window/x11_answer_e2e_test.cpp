// Asking an X display whether it answers, with a clock
// (platform/window/x11_answer.h), on servers of the test's own: a real one,
// and fakes that refuse, drop, never answer or answer late, on their
// sockets and over TCP; and a message box on a display that never answers.
#include "platform/window/x11_answer.h"

#include <X11/Xauth.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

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
    case XAnswer::Unreachable: return "unreachable";
    case XAnswer::Refuses: return "refuses";
    case XAnswer::Closes: return "closes";
    case XAnswer::Silent: return "silent";
  }
  return "?";
}

// How a case names the fake server's display: by its sockets (":N"), or
// over TCP by an address or a host's name.
enum class Over { Sockets, Address, HostName };
std::string named(const testx::FakeX& server, Over over) {
  const std::string number = std::to_string(server.number());
  return over == Over::Sockets ? ":" + number : over == Over::Address ? "127.0.0.1:" + number : "localhost:" + number;
}

// A server's reason with bytes a terminal would obey.
constexpr const char* kHostileReason = "go\x1b]0;owned\a away\xc2\x9b\n";

// Waits (bounded) until `done` holds.
template <class Done>
bool within(std::chrono::seconds limit, const Done& done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// What the server did is told apart: nothing listening, a refusal (with
// its reason, as sent), a connection closed, no answer within the bound;
// the same over TCP. Asking prints nothing itself (the X libraries would
// print a refusal's reason raw).
TEST(XAnswerE2E, TheQuestionTellsWhatTheServerDidWithinItsBound) {
  const struct {
    const char* what;
    Over over;
    std::vector<Reply> setups;  // none: nothing listens
    std::chrono::milliseconds late, limit;
    XAnswer expected;
  } cases[] = {
      {"nothing listens", Over::Sockets, {}, 0ms, 5000ms, XAnswer::Unreachable},
      {"the server drops the connection", Over::Sockets, {Reply::Close}, 0ms, 5000ms, XAnswer::Closes},
      {"a refusal within the bound", Over::Sockets, {Reply::LateRefusal}, 100ms, 5000ms, XAnswer::Refuses},
      {"the server never answers", Over::Sockets, {Reply::Silence}, 0ms, 300ms, XAnswer::Silent},
      {"the answer comes after the bound", Over::Sockets, {Reply::LateRefusal}, 1500ms, 300ms, XAnswer::Silent},
      {"nothing listens at the address", Over::Address, {}, 0ms, 5000ms, XAnswer::Unreachable},
      {"a refusal at the address", Over::Address, {Reply::LateRefusal}, 0ms, 5000ms, XAnswer::Refuses},
      {"the host drops the connection", Over::HostName, {Reply::Close}, 0ms, 5000ms, XAnswer::Closes},
      {"the host never answers", Over::HostName, {Reply::Silence}, 0ms, 300ms, XAnswer::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testx::FakeX server(c.setups, c.late, kHostileReason, c.over != Over::Sockets);
    if (server.display().empty()) FAIL() << "no display number was free for the fake X server";
    ::testing::internal::CaptureStderr();
    const plat::XAsked asked = plat::ask_x_display(named(server, c.over), c.limit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(name_of(asked.answer), name_of(c.expected));
    // The reason as the server sent it, its line end dropped: the caller
    // shows it escaped.
    EXPECT_EQ(asked.reason, c.expected == XAnswer::Refuses ? "go\x1b]0;owned\a away\xc2\x9b" : "");
    if (c.setups.empty()) continue;
    EXPECT_EQ(server.connected(), 1);
    // The connection is closed once the server has said anything, by the
    // question's thread left waiting too.
    if (c.setups[0] != Reply::Silence) {
      EXPECT_TRUE(within(10s, [&] { return server.still_open() == 0; })) << server.still_open() << " still open";
    }
  }
}

// An X server resets itself when its last client leaves, and refuses the
// connections that come while it does: the answered connection stays, so
// that the game alone on a server does not leave it empty just before SDL
// opens it. A reset shows as the root's properties gone: one set by a
// client that leaves after the question outlives it.
TEST(XAnswerE2E, TheAnsweredConnectionStaysSoTheServerDoesNotResetBeforeSDLOpensIt) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  ASSERT_STREQ(name_of(plat::ask_x_display(server.display(), 10s).answer), name_of(XAnswer::Answers));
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
  EXPECT_EQ(value, "kept") << "the server reset once the answered connection was gone";
}

// A real server answers with the authorisation the X libraries send (the
// test's Xvfb wants one where xauth is there); a name that names no
// display, or a protocol the X libraries do not know, reaches none.
TEST(XAnswerE2E, ARealServerAnswersAndANameThatNamesNoneIsNotReached) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  EXPECT_STREQ(name_of(plat::ask_x_display(server.display(), 10s).answer), name_of(XAnswer::Answers));
  for (const std::string& name : std::vector<std::string>{"not a display", ":\x1b]0;x\a", "unix:", "dnet/" + server.display()})
    EXPECT_STREQ(name_of(plat::ask_x_display(name, 10s).answer), name_of(XAnswer::Unreachable)) << '"' << name << '"';
}

// One entry of an authority file, as xauth writes them.
struct Key {
  unsigned short family;
  std::string address, number, cookie;
};

// A new authority file `path` holding `keys`.
bool write_keys(const std::string& path, const std::vector<Key>& keys) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const Key& k : keys) {
    std::string name = "MIT-MAGIC-COOKIE-1", address = k.address, number = k.number, cookie = k.cookie;
    Xauth a{};
    a.family = k.family;
    a.address_length = (unsigned short)address.size();
    a.address = address.data();
    a.number_length = (unsigned short)number.size();
    a.number = number.data();
    a.name_length = (unsigned short)name.size();
    a.name = name.data();
    a.data_length = (unsigned short)cookie.size();
    a.data = cookie.data();
    ok &= XauWriteAuth(f, &a) == 1;
  }
  return std::fclose(f) == 0 && ok;
}

// The key a display that asks for one gets is the one the X libraries
// would send: the entry for it in the file XAUTHORITY names, by this
// machine's name or for any; a wrong key or none is refused, with the
// server's reason. libxcb, which SDL's Xlib connects through, agrees on
// each: a display asking answers exactly where SDL's connection would be
// taken.
TEST(XAnswerE2E, TheKeyTheXLibrariesWouldSendIsSent) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VR_TEST_WORK_DIR) / ("xauth_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cookie = "0123456789abcdef", wrong = "fedcba9876543210";
  const std::string server_keys = (dir / "server").string();
  ASSERT_TRUE(write_keys(server_keys, {{FamilyWild, "", "", cookie}}));
  testx::Xvfb server("640x480x24", {"-auth", server_keys});
  if (server.display().empty()) FAIL() << server.failure();
  const std::string number = server.display().substr(1);
  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const struct {
    const char* what;
    std::vector<Key> keys;
    XAnswer expected;
    const char* reason;  // the start of the server's
  } cases[] = {
      {"the key for this machine's name", {{FamilyLocal, host, number, cookie}}, XAnswer::Answers, ""},
      {"the key for any machine", {{FamilyWild, "", number, cookie}}, XAnswer::Answers, ""},
      {"the key of another display only", {{FamilyLocal, host, number + "1", cookie}}, XAnswer::Refuses,
       "Authorization required"},
      {"another machine's key", {{FamilyLocal, std::string(host) + "-not", number, cookie}}, XAnswer::Refuses,
       "Authorization required"},
      {"a wrong key", {{FamilyLocal, host, number, wrong}}, XAnswer::Refuses, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {"no file", {}, XAnswer::Refuses, "Authorization required"},
  };
  const char* const before = std::getenv("XAUTHORITY");
  const std::string kept_before = before ? before : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string keys = (dir / ("keys" + std::to_string(&c - cases))).string();
    if (!c.keys.empty()) {
      ASSERT_TRUE(write_keys(keys, c.keys));
    }
    setenv("XAUTHORITY", keys.c_str(), 1);
    const plat::XAsked asked = plat::ask_x_display(server.display(), 10s);
    EXPECT_STREQ(name_of(asked.answer), name_of(c.expected));
    EXPECT_EQ(asked.reason.rfind(c.reason, 0), 0u) << asked.reason;
    ::testing::internal::CaptureStderr();  // libxcb prints a refusal's reason
    xcb_connection_t* by_libxcb = xcb_connect(server.display().c_str(), nullptr);
    const bool taken = xcb_connection_has_error(by_libxcb) == 0;
    xcb_disconnect(by_libxcb);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(taken, c.expected == XAnswer::Answers) << "libxcb's connection was " << (taken ? "" : "not ") << "taken";
  }
  if (before)
    setenv("XAUTHORITY", kept_before.c_str(), 1);
  else
    unsetenv("XAUTHORITY");
  fs::remove_all(dir);
}

constexpr int kThreadsStart = 92;  // the child's status where the limit holds no thread back

// The child's part: the question where no thread can start (its user at
// RLIMIT_NPROC; another user's when the test runs as root, whom the limit
// does not hold), its answer as the status.
[[noreturn]] void ask_where_no_thread_can_start(const std::string& display) noexcept {
  if (geteuid() == 0 && !plat::testing::become({65534, 65534})) _exit(90);
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(91);
  try {
    std::thread([] {}).join();
    _exit(kThreadsStart);
  } catch (const std::system_error&) {
  }
  _exit(int(plat::ask_x_display(display, 500ms).answer));
}

// Where no thread can start, asking still has its clock, on the display's
// sockets and over TCP (a host given by its address, or by a name that the
// machine's own files resolve), and tells what the server did as a thread
// would.
TEST(XAnswerE2E, WhereNoThreadCanStartTheQuestionStillHasItsBound) {
  const struct {
    const char* what;
    bool real;                  // a real server, else a fake one
    Over over;                  // the fake's
    std::vector<Reply> setups;  // the fake's; none: nothing listens
    XAnswer expected;
  } cases[] = {
      {"a real server", true, Over::Sockets, {}, XAnswer::Answers},
      {"nothing listens", false, Over::Sockets, {}, XAnswer::Unreachable},
      {"the server drops the connection", false, Over::Sockets, {Reply::Close}, XAnswer::Closes},
      {"the server never answers", false, Over::Sockets, {Reply::Silence}, XAnswer::Silent},
      {"the server refuses at once", false, Over::Sockets, {Reply::LateRefusal}, XAnswer::Refuses},
      {"nothing listens at the address", false, Over::Address, {}, XAnswer::Unreachable},
      {"the address never answers", false, Over::Address, {Reply::Silence}, XAnswer::Silent},
      {"the host never answers", false, Over::HostName, {Reply::Silence}, XAnswer::Silent},
      {"the host refuses at once", false, Over::HostName, {Reply::LateRefusal}, XAnswer::Refuses},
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
      fake = std::make_unique<testx::FakeX>(c.setups, 0ms, kHostileReason, c.over != Over::Sockets);
      if (!fake->display().empty()) display = named(*fake, c.over);
    }
    if (display.empty()) FAIL() << (real ? real->failure() : std::string("no display number was free for the fake X server"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ask_where_no_thread_can_start(display);
    int status = 0;
    const bool ended = within(30s, [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the question did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kThreadsStart) GTEST_SKIP() << "the process limit does not stop a thread here";
    ASSERT_LT(WEXITSTATUS(status), 90) << "the child could not be set up: status " << WEXITSTATUS(status);
    EXPECT_STREQ(name_of(XAnswer(WEXITSTATUS(status))), name_of(c.expected));
  }
}

// A box that comes before any window (a missing DATA folder) on a display
// that never answers: SDL would show it through a copy of the program that
// opens the display and waits for good. Its text goes to standard error
// with the answer that goes on instead, and the display is asked once.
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
