#include "platform/file_read.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/display.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/descriptor.h"

namespace {

// The test's own folder is its work folder (each test process has one).
void put(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Refusal {
  const char* what;
  std::string name;
  uint64_t limit;
  int error;
};

TEST(FileRead, OnlyARegularFileWithinItsLimitIsOpenedAndNothingWaits) {
  put("ten", "0123456789");
  ::unlink("fifo");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ::unlink("null");
  ASSERT_EQ(::symlink("/dev/null", "null"), 0);
  ::unlink("tty");
  ASSERT_EQ(::symlink("/dev/tty", "tty"), 0);
  ::unlink("to-fifo");
  ASSERT_EQ(::symlink("fifo", "to-fifo"), 0);
  ::mkdir("folder", 0700);
  put("holes", "[");
  ASSERT_EQ(::truncate("holes", off_t(1) << 32), 0);  // 4 GiB, no disk

  const Refusal refused[] = {
      {"a FIFO, which would wait for a writer", "fifo", 100, plat::kNotARegularFile},
      {"a link to a FIFO", "to-fifo", 100, plat::kNotARegularFile},
      {"a device", "null", 100, plat::kNotARegularFile},
      {"the terminal", "tty", 100, plat::kNotARegularFile},
      {"a folder", "folder", 100, EISDIR},
      {"a file past its limit", "ten", 9, plat::kFileTooLarge},
      {"a file with holes past its limit", "holes", 1 << 20, plat::kFileTooLarge},
      {"nothing", "missing", 100, ENOENT},
  };
  for (const Refusal& r : refused) {
    errno = 0;
    uint64_t size = 77;
    EXPECT_EQ(plat::open_read(r.name, r.limit, &size), -1) << r.what;
    EXPECT_EQ(errno, r.error) << r.what;
    EXPECT_EQ(size, 77u) << r.what;
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    errno = 0;
    EXPECT_EQ(plat::open_read_in(here, r.name, r.limit), -1) << r.what;
    EXPECT_EQ(errno, r.error) << r.what;
    ::close(here);
  }

  uint64_t size = 0;
  const int fd = plat::open_read("ten", 10, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 10u);
  EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST(FileRead, WhatIsReadEndsAtTheLengthTheFileHadWhenOpened) {
  put("growing", "abcdef");
  std::FILE* f = plat::fopen_read("growing", 100);
  ASSERT_NE(f, nullptr);
  // Grown after the open: the stream does not follow it.
  {
    std::FILE* w = std::fopen("growing", "ab");
    ASSERT_NE(w, nullptr);
    std::fputs("ghijkl", w);
    std::fclose(w);
  }
  char buffer[32] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 6u);
  EXPECT_STREQ(buffer, "abcdef");
  ASSERT_EQ(std::fseek(f, -2, SEEK_END), 0);
  EXPECT_EQ(std::fgetc(f), 'e');
  EXPECT_EQ(std::ftell(f), 5);
  std::fclose(f);

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(plat::read_file("growing", 100, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefghijkl");

  // A file cut shorter after the open gives what it still has.
  uint64_t size = 0;
  const int fd = plat::open_read("growing", 100, &size);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::truncate("growing", 3), 0);
  ASSERT_TRUE(plat::read_all(fd, size, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  ::close(fd);
}

// The readers of the libraries above read pieces of a file at an offset
// (an archive's members, a picture's rows): what lies there up to the
// file's end, and why a read failed.
TEST(FileRead, ReadAtGivesWhatLiesAtTheOffsetUpToTheEnd) {
  put("pieces", "0123456789");
  uint64_t size = 0;
  const int fd = plat::open_read("pieces", 100, &size);
  ASSERT_GE(fd, 0);
  char buffer[16] = {};
  int error = -1;
  EXPECT_EQ(plat::read_at(fd, buffer, 4, 3, &error), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(plat::read_at(fd, buffer, sizeof buffer, 7, &error), 3u) << "fewer at the end";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(plat::read_at(fd, buffer, sizeof buffer, 20, &error), 0u);
  EXPECT_EQ(error, 0) << "the end is no failure";
  EXPECT_TRUE(plat::close_file(fd));

  const int written = ::open("pieces", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(written, 0);
  EXPECT_EQ(plat::read_at(written, buffer, 4, 0, &error), 0u);
  EXPECT_EQ(error, EBADF) << "a descriptor not open for reading";
  ::close(written);
}

TEST(FileRead, FailuresAreSaidInWords) {
  EXPECT_EQ(plat::read_failure(plat::kNotARegularFile, 10), "not a regular file");
  EXPECT_EQ(plat::read_failure(plat::kFileTooLarge, 65536), "larger than 65536 bytes");
  EXPECT_EQ(plat::read_failure(ENOENT, 10), "No such file or directory");
}

// A read of a regular file is not interrupted by a signal: a file of
// hundreds of megabytes read in one piece kept a SIGTERM waiting for
// seconds. A request to end stops the reading, which then fails with EINTR
// rather than reading on. It runs in a child, as the request stays for the
// life of the process.
TEST(FileRead, ARequestToEndStopsALongRead) {
  const std::string path = "long_read.bin";
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::ftruncate(made, off_t(256) << 20), 0);  // a hole: no disk
  ::close(made);
  const pid_t child = ::fork();
  if (child == 0) {
    plat::signals_start();
    ::raise(SIGTERM);
    uint64_t size = 0;
    const int fd = plat::open_read(path, UINT64_MAX, &size);
    std::vector<uint8_t> bytes;
    const bool whole = fd >= 0 && plat::read_all(fd, size, &bytes);
    const bool stopped = fd >= 0 && !whole && errno == EINTR && bytes.size() < size;
    // A read of one piece (as the configuration's, read again as the game
    // ends) is made whole all the same: cut short, it would pass for a
    // missing file and the save would write over it.
    char into[16];
    const bool into_whole = fd >= 0 && plat::read_into(fd, sizeof into, into) == int64_t(sizeof into);
    ::_exit(stopped && into_whole ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a long read went on after the request to end, or a short one was cut";
  ::unlink(path.c_str());
}

}  // namespace
