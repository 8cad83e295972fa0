/*
 * Checks the process calls of the platform layer on this system: the program's own path as
 * GetModuleFileNameA gives it, DebugBreak and OutputDebugStringA doing nothing when no debugger is
 * attached, and ExitProcess ending with the status it is given.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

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
  // The last 15 characters, "/platform_tests", are the test program's own name.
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

void exit_handler_marker() { std::fputs("exit handlers ran\n", stderr); }

TEST(ProcessTest, ExitProcessEndsAtOnceWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected output "^$" is empty, which shows the atexit handler never ran.
  EXPECT_EXIT(
      {
        std::atexit(exit_handler_marker);
        ExitProcess(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
