/*
 * Exercises _fsopen's share modes, append, fixed read end, FIFO refusal and the directory search
 * against scratch files and directories in the working directory.
 */
#include "platform/kernel/kernel_crt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"

namespace {

std::string scratch(const char* tag) {
  std::string name = std::string("kcrt_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + tag;
  // Clears a file left by an earlier run, so "w" streams start empty and mkfifo does not fail with
  // EEXIST.
  std::remove(name.c_str());
  return name;
}

TEST(KernelCrt, SharedStreamsMeetFileShareModes) {
  std::string name = scratch("log");
  FILE* out = _fsopen(name.c_str(), "wt", _SH_DENYWR);
  ASSERT_NE(out, nullptr);
  std::fputs("line one\n", out);
  // The flush puts "line one" in the file so the reader opened below can see it.
  std::fflush(out);
  // A second writer is refused like a second CreateFileA writer.
  errno = 0;
  // The first stream denies sharing for writing, so any later writer fails with a sharing
  // violation that _fsopen reports as EACCES.
  EXPECT_EQ(_fsopen(name.c_str(), "a", _SH_DENYNO), nullptr);
  EXPECT_EQ(errno, EACCES);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Readers are welcome.
  FILE* in = _fsopen(name.c_str(), "rb", _SH_DENYNO);
  // A reader fits because the writer shares reading and the reader shares writing.
  ASSERT_NE(in, nullptr);
  char buf[32] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  EXPECT_STREQ(buf, "line one\n");
  EXPECT_EQ(std::fclose(in), 0);
  EXPECT_EQ(std::fclose(out), 0);

  // "a+" writes at the end, then after rewind reads the file from its start.
  FILE* app = _fsopen(name.c_str(), "a+", _SH_DENYNO);
  ASSERT_NE(app, nullptr);
  std::fputs("two\n", app);
  std::rewind(app);
  ASSERT_NE(std::fgets(buf, sizeof buf, app), nullptr);
  EXPECT_STREQ(buf, "line one\n");
  ASSERT_NE(std::fgets(buf, sizeof buf, app), nullptr);
  EXPECT_STREQ(buf, "two\n");
  std::fclose(app);

  errno = 0;
  EXPECT_EQ(_fsopen("kcrt_missing", "r", _SH_DENYNO), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_fsopen(name.c_str(), "x", _SH_DENYNO), nullptr);
  // Share flag 0 is none of the _SH_ values and is rejected.
  EXPECT_EQ(_fsopen(name.c_str(), "r", 0), nullptr);
}

// A stream opened to read ends where its file ended at the open, however
// the file grows meanwhile; what is no regular file does not open at all.
TEST(KernelCrt, AReadStreamEndsAtTheLengthItsFileHadWhenOpened) {
  const std::string name = scratch("grows");
  FILE* out = _fsopen(name.c_str(), "wb", _SH_DENYNO);
  ASSERT_NE(out, nullptr);
  std::fputs("first\n", out);
  // Flushing before the reader opens fixes its recorded length at 6 bytes.
  std::fflush(out);
  FILE* in = _fsopen(name.c_str(), "rb", _SH_DENYNO);
  ASSERT_NE(in, nullptr);
  std::fputs("second\n", out);
  std::fclose(out);
  char buf[64] = {};
  // The file has grown to 13 bytes by now, yet only the 6 present at open are read, again after
  // rewind.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in), 6u);
  EXPECT_STREQ(buf, "first\n");
  std::rewind(in);
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in), 6u);
  std::fclose(in);

  const std::string fifo = scratch("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  errno = 0;
  // A FIFO is no regular file, so the open is refused with EACCES.
  EXPECT_EQ(_fsopen(fifo.c_str(), "rb", _SH_DENYNO), nullptr);
  EXPECT_EQ(errno, EACCES);
}

TEST(KernelCrt, DirectorySearch) {
  ::mkdir("kcrt_dir", 0755);
  ::mkdir("kcrt_dir/sub", 0755);
  FILE* f = std::fopen("kcrt_dir/x.cfg", "w");
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  std::fputs("abc", f);
  std::fclose(f);
  _finddata_t data;
  // The backslash separator is accepted and "*.*" matches names without a dot, including ".", ".."
  // and "sub".
  intptr_t h = _findfirst("kcrt_dir\\*.*", &data);
  ASSERT_NE(h, -1);
  std::set<std::string> names;
  do {
    names.insert(data.name);
    if (std::string(data.name) == "sub") {
      EXPECT_EQ(data.attrib & _A_SUBDIR, _A_SUBDIR);
    }
    if (std::string(data.name) == "x.cfg") {
      EXPECT_EQ(data.size, 3u);
    }
  } while (_findnext(h, &data) == 0);
  // The loop leaves when _findnext reports the end with ENOENT.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_findclose(h), 0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "sub", "x.cfg"}));
  EXPECT_EQ(_findfirst("kcrt_dir/*.bmp", &data), -1);
  // The handle is already closed, so closing it again fails.
  EXPECT_EQ(_findclose(h), -1);
}

}  // namespace
