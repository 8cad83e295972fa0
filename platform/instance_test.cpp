#include "platform/instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/test_window.h"

extern char** environ;

namespace {

// Runs this test program again as a second "instance" that looks for the
// window by class and title and asks it to come forward. Its exit code says
// whether it found the window: 0 found, 1 not found.
int run_second_instance(const std::string& cls, const std::string& title) {
  std::string filter = "--gtest_filter=Instance.SecondProgram";
  std::string env_cls = "VR_FIND_CLASS=" + cls, env_title = "VR_FIND_TITLE=" + title;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(env_cls.data());
  env.push_back(env_title.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Instance, SecondProgram) {
  const char* cls = std::getenv("VR_FIND_CLASS");
  const char* title = std::getenv("VR_FIND_TITLE");
  if (!cls || !title) GTEST_SKIP() << "runs only as the second program of Instance.FindsTheFirstProgram";
  HWND w = FindWindowA(cls, title);
  if (!w) std::_Exit(1);
  std::_Exit(SetForegroundWindow(w) ? 0 : 2);
}

TEST(Instance, FindsTheFirstProgramAndAsksItToComeForward) {
  std::string title = "Instance test " + std::to_string(getpid());
  testwin::RecordingWindow first(WS_POPUP | WS_VISIBLE, 50, 50, title);
  ASSERT_NE(first.hwnd, nullptr);
  EXPECT_EQ(FindWindowA(first.class_name().c_str(), title.c_str()), first.hwnd);  // our own, directly
  ShowWindow(first.hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(first.hwnd));

  EXPECT_EQ(run_second_instance(first.class_name(), title + " other"), 1);  // another title does not count
  EXPECT_EQ(run_second_instance("OtherClass", title), 1);
  EXPECT_EQ(instance_test_raise_requests(first.hwnd), 0);

  // Class names compare without regard to letter case.
  std::string upper = first.class_name();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_EQ(run_second_instance(upper, title), 0);
  first.pump();  // the request arrives through the message pump
  EXPECT_EQ(instance_test_raise_requests(first.hwnd), 1);
  EXPECT_FALSE(IsIconic(first.hwnd));
  EXPECT_EQ(GetForegroundWindow(), first.hwnd);

  // Once the window is gone, so is the lock.
  std::string cls = first.class_name();
  DestroyWindow(first.hwnd);
  EXPECT_EQ(run_second_instance(cls, title), 1);
}

}  // namespace
