/*
 * Exercises the directory searches, the current directory and the temporary path against a small
 * tree of files that each test builds under the working directory. Searches are checked by
 * gathering every name a pattern yields, and the current directory by a round trip into a
 * subfolder and back.
 */
#include "platform/kernel/kernel_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"

namespace {

// The folder is named after the running test, so each test gets its own tree; mkdir results are
// ignored, so a tree left by an earlier run is reused and its files are rewritten with five bytes
// each.
std::string make_tree() {
  std::string dir = std::string("kdirs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/sub").c_str(), 0755);
  for (const char* name : {"a.bmp", "B.BMP", "c.txt", "noext"}) std::ofstream(dir + "/" + name) << "12345";
  return dir;
}

// Runs a whole search as a set of names, empty when FindFirstFileA finds nothing; a search that
// ends by running out must leave ERROR_NO_MORE_FILES and close cleanly.
std::set<std::string> search(const std::string& pattern) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.insert(data.cFileName);
  while (FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(KernelDirs, SearchMatchesWindowsWildcards) {
  std::string dir = make_tree();
  using S = std::set<std::string>;
  // A backslash separator is accepted, and "*.*" also yields the "." and ".." entries and a name
  // with no dot.
  EXPECT_EQ(search(dir + "\\*.*"), (S{".", "..", "a.bmp", "B.BMP", "c.txt", "noext", "sub"}));
  // Letter case is ignored, so "B.BMP" matches "*.bmp".
  EXPECT_EQ(search(dir + "/*.bmp"), (S{"a.bmp", "B.BMP"}));
  EXPECT_EQ(search(dir + "/?.txt"), (S{"c.txt"}));
  EXPECT_EQ(search(dir + "/noext"), (S{"noext"}));

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((dir + "/sub").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  // A search handle is refused by CloseHandle and stays open, so FindClose must still end it.
  EXPECT_FALSE(CloseHandle(h));  // searches end with FindClose
  EXPECT_TRUE(FindClose(h));
  h = FindFirstFileA((dir + "/c.txt").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);

  EXPECT_EQ(FindFirstFileA((dir + "/*.jpg").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA("kdirs_missing/*.*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(KernelDirs, CurrentDirectoryRoundTrip) {
  std::string dir = make_tree();
  char start[1024];
  DWORD n = GetCurrentDirectoryA(sizeof start, start);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(start));
  // Too small a buffer: the size needed, terminator included.
  char tiny[2] = {'x', 0};
  // Needs 2 bytes more than "x" holds: with a path of length n the answer is n + 1 and the buffer
  // keeps its 'x'.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), n + 1);
  EXPECT_EQ(tiny[0], 'x');

  // Backslashes in the path work as separators, and the reported directory uses "/".
  ASSERT_TRUE(SetCurrentDirectoryA((dir + "\\sub").c_str()));
  char now[1024];
  GetCurrentDirectoryA(sizeof now, now);
  EXPECT_EQ(std::string(now), std::string(start) + "/" + dir + "/sub");
  ASSERT_TRUE(SetCurrentDirectoryA("..\\.."));
  GetCurrentDirectoryA(sizeof now, now);
  EXPECT_EQ(std::string(now), start);

  EXPECT_FALSE(SetCurrentDirectoryA("kdirs_missing"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectoryA(""));
}

TEST(KernelDirs, TemporaryPathEndsWithSeparator) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/var\\tmp", 1);
  char buf[MAX_PATH];
  // The backslash in TMPDIR becomes "/" and a trailing "/" is added: "/var/tmp/" is 9 characters.
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 9u);
  EXPECT_STREQ(buf, "/var/tmp/");
  // With only 5 bytes the answer is the size needed, 9 + 1 for the terminator.
  EXPECT_EQ(GetTempPathA(5, buf), 10u);
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
