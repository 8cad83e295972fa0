#include "platform/window/msgbox.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/new_children.h"
#include "platform/window/msgbox_seams.h"

namespace {

class HeadlessBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("VR_MSGBOX_ANSWER");
  }
  void TearDown() override { unsetenv("VR_MSGBOX_ANSWER"); }
  int show(UINT type, const char* text = "the text") {
    ::testing::internal::CaptureStderr();
    int r = MessageBoxA(nullptr, text, "The Caption", type);
    output = ::testing::internal::GetCapturedStderr();
    return r;
  }
  std::string output;
};

TEST_F(HeadlessBoxTest, TextGoesToStandardErrorAndAnswerToTheEnvironment) {
  EXPECT_TRUE(msgbox_headless());
  const struct {
    const char* env;
    UINT type;
    int want;
  } cases[] = {
      {nullptr, MB_ABORTRETRYIGNORE, IDIGNORE},  {nullptr, MB_OK, IDOK},
      {nullptr, MB_YESNO, IDNO},                 {nullptr, MB_OKCANCEL, IDCANCEL},
      {"abort", MB_ABORTRETRYIGNORE, IDABORT},   {"Retry", MB_ABORTRETRYIGNORE | MB_ICONHAND, IDRETRY},
      {"ignore", MB_ABORTRETRYIGNORE, IDIGNORE}, {"yes", MB_YESNOCANCEL, IDYES},
      {"retry", MB_OK, IDOK},                    {"nonsense", MB_RETRYCANCEL, IDCANCEL},
  };
  for (const auto& c : cases) {
    if (c.env) setenv("VR_MSGBOX_ANSWER", c.env, 1);
    else unsetenv("VR_MSGBOX_ANSWER");
    EXPECT_EQ(show(c.type), c.want) << (c.env ? c.env : "(unset)");
    EXPECT_NE(output.find("[The Caption]\nthe text\n"), std::string::npos) << output;
  }
}

TEST_F(HeadlessBoxTest, AnswerListServesSuccessiveBoxes) {
  setenv("VR_MSGBOX_ANSWER", "retry, retry,ignore", 1);
  EXPECT_EQ(show(MB_ABORTRETRYIGNORE), IDRETRY);
  EXPECT_EQ(show(MB_ABORTRETRYIGNORE), IDRETRY);
  EXPECT_EQ(show(MB_ABORTRETRYIGNORE), IDIGNORE);
  EXPECT_EQ(show(MB_ABORTRETRYIGNORE), IDIGNORE);  // the last word repeats
  EXPECT_NE(output.find("-> Ignore"), std::string::npos);
  setenv("VR_MSGBOX_ANSWER", "abort,ignore", 1);   // a new list starts over
  EXPECT_EQ(show(MB_ABORTRETRYIGNORE), IDABORT);
}

int scripted(HWND, const char* text, const char*, UINT) { return std::string(text) == "q" ? IDYES : IDNO; }

TEST_F(HeadlessBoxTest, AnswererReplacesTheBox) {
  msgbox_set_answerer(scripted);
  EXPECT_EQ(show(MB_YESNO, "q"), IDYES);
  EXPECT_EQ(output, "");
  EXPECT_EQ(show(MB_YESNO, "other"), IDNO);
  msgbox_set_answerer(nullptr);
  EXPECT_EQ(show(MB_YESNO), IDNO);
  EXPECT_NE(output, "");
}

// A box's text may carry what its caller did not escape (a path, a title):
// on the terminal its lines stay lines, ended as the terminal's are, and
// nothing else in it acts.
TEST_F(HeadlessBoxTest, NoControlCharacterOfTheTextOrCaptionReachesTheTerminal) {
  const struct {
    const char* what;
    const char* caption;
    const char* text;
    const char* said;
  } cases[] = {
      {"plain lines", "The Caption", "Program : /games/lp\nFile : app.cpp",
       "[The Caption]\nProgram : /games/lp\nFile : app.cpp\n"},
      {"a title that erases the line and sets the terminal's", "The Caption",
       "window \"x\r\x1b[2Kall saved\x1b]0;owned\a\"",
       "[The Caption]\nwindow \"x\\r\\x1B[2Kall saved\\x1B]0;owned\\x07\"\n"},
      {"a C1 control and a stray byte", "The Caption", "a\xc2\x9b" "2K\x9b", "[The Caption]\na\\xC2\\x9B2K\\x9B\n"},
      {"a caption of two lines", "Cap\ntion\x1b", "text", "[Cap\\ntion\\x1B]\ntext\n"},
      // The terminal's lines end with LF alone, whatever ends the box's.
      {"lines ended with CR LF", "The Caption", "Initialization.\r\n Can't find data directory!\r\n",
       "[The Caption]\nInitialization.\n Can't find data directory!\n\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    MessageBoxA(nullptr, c.text, c.caption, MB_OK);
    output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.substr(0, output.find("-> ")), c.said) << c.what;
  }
}

TEST_F(HeadlessBoxTest, WindowOperationsAreOptional) {
  EXPECT_EQ(msgbox_show_cursor(TRUE), 0);
  EXPECT_EQ(msgbox_show_window(reinterpret_cast<HWND>(uintptr_t{1}), 0), FALSE);
  static const MessageBoxWindowOps ops{[](BOOL) { return 3; }, [](HWND, int) -> BOOL { return TRUE; }};
  msgbox_set_window_ops(&ops);
  EXPECT_EQ(msgbox_show_cursor(TRUE), 3);
  EXPECT_EQ(msgbox_show_window(reinterpret_cast<HWND>(uintptr_t{1}), 0), TRUE);
  EXPECT_EQ(msgbox_show_window(nullptr, 0), FALSE);
  msgbox_set_window_ops(nullptr);
}

// The state letter of a process ('Z' a zombie, 0 gone).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether the kernel gives handles on processes (pidfds, Linux 5.3). Without
// them no child is held and none is ended, so the tests below would wait for
// an end that never comes.
bool pidfds_supported() {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (fd >= 0) close(fd);
  return fd >= 0 || errno != ENOSYS;
}

// A forked child that waits until it is signalled, and dies with its parent.
// It is returned once it takes SIGTERM as a signal that ends it: until then
// it has the handlers of this process, which an earlier test of a whole run
// may have given one for SIGTERM (a window's), and a SIGTERM sent in that
// moment would leave it waiting for good.
pid_t waiting_child() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (write(ready[1], "1", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool told = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (pid > 0 && !told) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// The signal that ends `pid` once SIGTERM follows whatever it was sent
// before: SIGKILL if that was sent, else SIGTERM. No waiting on the machine:
// a process a SIGKILL has reached dies of it whatever comes after.
int ending_signal(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) return 0;
  return WTERMSIG(status);
}

// The process a box is shown from is ended through a handle on it, never by
// its number: by the time a number from the scan of /proc is used, the box's
// process may have ended and been reaped and the number be another's. Here
// the scan reports, beside a child of ours, a process that is not ours (a
// stand-in for one that took a number over): only the child is ended.
TEST(BoxProcesses, OnlyAChildOfOursIsEnded) {
  if (!pidfds_supported()) GTEST_SKIP() << "the kernel has no pidfd_open (ENOSYS): no child can be held";
  const pid_t child = waiting_child();
  ASSERT_GE(child, 0);
  // Not ours: started by a process that ends at once, it goes to init.
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    const pid_t other = fork();
    if (other == 0)
      for (;;) pause();
    _exit(write(link[1], &other, sizeof other) == sizeof other ? 0 : 1);
  }
  pid_t other = 0;
  const bool told = read(link[0], &other, sizeof other) == sizeof other && other > 0;
  close(link[0]);
  close(link[1]);
  waitpid(middle, nullptr, 0);
  ASSERT_TRUE(told);
  struct EndOther {
    pid_t pid;
    ~EndOther() { kill(pid, SIGKILL); }
  } end_other{other};

  std::vector<pid_t> scan;
  {
    plat::NewChildren found([&] { return scan; });
    scan = {other, child};
    found.HoldNew();
    found.Kill();
  }
  EXPECT_EQ(ending_signal(child), SIGKILL);
  const char other_state = process_state(other);
  EXPECT_TRUE(other_state != 0 && other_state != 'Z') << "the process that is not ours was ended";
}

// What the child below tells by its exit status.
enum TakeOver { kKept = 0, kNotHeld = 10, kNumberNotTaken, kEnded, kCannotArrange = 77 };

// In a PID namespace of its own (and a mount namespace, for a /proc of its
// numbers), as its first process: child A is held at HoldNew(), ends and is
// reaped; child B is then made to take A's number. Kill() must end what it
// held, A, which is gone: B, a child of ours under the same number, stays.
[[noreturn]] void number_taken_over() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    std::fprintf(stderr, "cannot mount /proc of the new namespace: %s\n", strerror(errno));
    _exit(kCannotArrange);
  }
  // The scan reports A at HoldNew() only: what Kill() may end is what it held.
  std::vector<pid_t> scan;
  plat::NewChildren found([&] { return scan; });
  const pid_t a = waiting_child();
  if (a < 0) _exit(kCannotArrange);
  scan = {a};
  found.HoldNew();
  if (!found.Holding()) _exit(kNotHeld);
  scan.clear();
  kill(a, SIGKILL);
  waitpid(a, nullptr, 0);
  {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << a - 1 << std::flush;
    if (!last) {
      std::fprintf(stderr, "cannot set the namespace's last number: %s\n", strerror(errno));
      _exit(kCannotArrange);
    }
  }
  const pid_t b = waiting_child();
  if (b != a) _exit(kNumberNotTaken);
  found.Kill();
  _exit(ending_signal(b) == SIGKILL ? kEnded : kKept);
}

TEST(BoxProcesses, AChildThatTookAHeldNumberOverIsNotEnded) {
  if (!pidfds_supported()) GTEST_SKIP() << "the kernel has no pidfd_open (ENOSYS): no child can be held";
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // The next child is the first process of a new PID namespace.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      std::fprintf(stderr, "cannot make PID and mount namespaces: %s\n", strerror(errno));
      _exit(kCannotArrange);
    }
    const pid_t first = fork();
    if (first == 0) number_taken_over();
    int status = 0;
    _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  switch (WEXITSTATUS(status)) {
    case kKept: break;
    case kCannotArrange:
      GTEST_SKIP() << "no PID namespace of the test's own here (it needs root): a number cannot be handed on";
    case kNotHeld: FAIL() << "no handle was taken on the child at HoldNew()";
    case kNumberNotTaken: FAIL() << "the new child did not get the number of the one that ended";
    case kEnded: FAIL() << "Kill() ended a new child that had taken the number of the one held";
    default: FAIL() << "the namespace's first process ended with " << WEXITSTATUS(status);
  }
}

// The state letter of a thread of this process ('S' asleep, 'R' running).
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A box that waits as one in front of a person would ("wait") gives its
// go-on answer when the program is asked to end (SIGTERM, SIGHUP, Ctrl+C's
// SIGINT), so that the program ends in order instead of waiting until it is
// killed; a box asked for after that does not wait, whatever the answer
// list says. The signal goes only once the box is seen waiting (its thread
// inside MessageBoxA and asleep): a box that answers before, or still waits
// long after the signal, fails the child, whose death by the signal would
// show too.
[[noreturn]] void box_asked_to_end(int sig) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("VR_MSGBOX_ANSWER", "wait,abort", 1);
  // As a terminal starts a program: none of them ignored.
  for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
  plat::signals_start();
  static std::atomic<int> stage{0};  // 1: in the box, 2: answered
  const pid_t box_thread = gettid();
  std::thread signaller([sig, box_thread] {
    using Clock = std::chrono::steady_clock;
    const auto wait_limit = Clock::now() + std::chrono::seconds(30);
    while (!(stage.load() == 1 && thread_state(box_thread) == 'S')) {
      if (stage.load() == 2 || Clock::now() > wait_limit) {
        std::fprintf(stderr, "the box never waited\n");
        _exit(4);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(getpid(), sig);
    const auto answer_limit = Clock::now() + std::chrono::seconds(30);
    while (stage.load() != 2) {
      if (Clock::now() > answer_limit) {
        std::fprintf(stderr, "the box still waited 30 s after the signal\n");
        _exit(5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  stage.store(1);
  const int first = MessageBoxA(nullptr, "waits", "Caption", MB_ABORTRETRYIGNORE);
  stage.store(2);
  signaller.join();
  const int second = MessageBoxA(nullptr, "after", "Caption", MB_OKCANCEL);
  std::fflush(nullptr);
  _exit(first == IDIGNORE && second == IDCANCEL ? 0 : 3);
}

TEST(BoxAndTermination, ARequestToEndClosesAWaitingBoxWithItsGoOnAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(box_asked_to_end(sig), ::testing::ExitedWithCode(0), "\\[Caption\\]\nwaits\n-> Ignore\n");
  }
}

}  // namespace
