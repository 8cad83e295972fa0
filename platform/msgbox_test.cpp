#include "platform/msgbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "platform/display.h"
#include "platform/new_children.h"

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

// The process a box is shown from is ended through a handle on it, never by
// its number: by the time a number from the scan of /proc is used, the box's
// process may have ended and been reaped and the number be another's. Here
// the scan reports, beside a child of ours, a process that is not ours (a
// stand-in for the one that took a number over): only the child is ended.
TEST(BoxProcesses, OnlyAChildOfOursIsEnded) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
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
    found.Look();
    found.Kill();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  const char other_state = process_state(other);
  EXPECT_TRUE(other_state != 0 && other_state != 'Z') << "the process that is not ours was ended";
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
