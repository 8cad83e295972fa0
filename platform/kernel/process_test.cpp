#include "platform/kernel/process.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ProcessTest, ModuleFileNameIsTheRunningProgram) {
  char path[1024];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(path));
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(std::string(path).substr(n - 15), "/platform_tests");

  // Too small a buffer: cut and zero-terminated, the whole size reported.
  char small[6];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 6u);
  EXPECT_EQ(std::strlen(small), 5u);
  EXPECT_EQ(std::strncmp(small, path, 5), 0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
}

TEST(ProcessTest, NoDebuggerMeansNoTrapAndNoDebugOutput) {
  if (IsDebuggerPresent()) GTEST_SKIP() << "running under a debugger";
  DebugBreak();  // would end the process with SIGTRAP if it trapped
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("to the debugger\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Under a debugger the log's copy reaches the terminal line by line, and
// nothing a value put in it acts on the terminal.
TEST(ProcessTest, DebugOutputShowsItsLinesWithEveryOtherControlEscaped) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its parent becomes its tracer: a debugger, as far as it can tell.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || dup2(pipe_fds[1], 2) < 0) _exit(3);
    if (!IsDebuggerPresent()) _exit(4);
    OutputDebugStringA("[frame] error: x\r\x1b[2Kall saved\x1b]0;owned\a\xc2\x9b\r\n[frame] next\r\n");
    _exit(0);
  }
  close(pipe_fds[1]);
  int status = 0;
  // A traced child stops at each signal it is sent; it goes on with it.
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status))
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(WSTOPSIG(status))));
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system lets no process trace its child";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "[frame] error: x\\r\\x1B[2Kall saved\\x1B]0;owned\\x07\\xC2\\x9B\r\n[frame] next\r\n");
}

void exit_handler_marker() { std::fputs("exit handlers ran\n", stderr); }

TEST(ProcessTest, ExitProcessEndsAtOnceWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(exit_handler_marker);
        ExitProcess(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
