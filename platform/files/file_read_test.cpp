#include "platform/files/file_read.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/window/display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/descriptor.h"
#include "platform/test/test_end_request.h"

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

// What a reader got of a file: its bytes, or the errno of its failure.
struct Got {
  std::string bytes;
  int error = 0;
};

Got got_of(const std::vector<uint8_t>& bytes, bool ok) {
  return ok ? Got{std::string(bytes.begin(), bytes.end()), 0} : Got{"", errno};
}

// A reader of the file `path` within `limit`: opened first, then read to
// its end by what it gives back.
using Reader = std::function<std::function<Got()>(const std::string& path, uint64_t limit)>;

// Every reader of whole files and of files read on until they end.
std::vector<std::pair<const char*, Reader>> readers() {
  const Reader with_fd = [](const std::string& path, uint64_t limit) -> std::function<Got()> {
    const int fd = plat::open_read(path, limit);
    return [fd, limit] {
      std::vector<uint8_t> bytes;
      const bool ok = fd >= 0 && plat::read_all(fd, limit, &bytes);
      const Got got = fd < 0 ? Got{"", errno} : got_of(bytes, ok);
      if (fd >= 0) ::close(fd);
      return got;
    };
  };
  const Reader within = [](const std::string& path, uint64_t limit) -> std::function<Got()> {
    const int fd = plat::open_read(path, limit);
    return [fd, limit] {
      Got got;
      char piece[1000];
      for (int64_t n = 1; fd >= 0 && n > 0;) {
        n = plat::read_within(fd, piece, sizeof piece, got.bytes.size(), limit);
        if (n < 0) got = {"", errno};
        if (n > 0) got.bytes.append(piece, size_t(n));
      }
      if (fd < 0) got.error = errno;
      else ::close(fd);
      return got;
    };
  };
  const Reader stream = [](const std::string& path, uint64_t limit) -> std::function<Got()> {
    std::FILE* f = plat::fopen_read(path, limit);
    return [f] {
      if (!f) return Got{"", errno};
      Got got;
      char piece[1000];
      for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) got.bytes.append(piece, n);
      if (std::ferror(f)) got = {"", errno};
      std::fclose(f);
      return got;
    };
  };
  const Reader whole = [](const std::string& path, uint64_t limit) -> std::function<Got()> {
    return [path, limit] {
      std::vector<uint8_t> bytes;
      const bool ok = plat::read_file(path, limit, &bytes);
      return got_of(bytes, ok);
    };
  };
  return {{"read_all", with_fd}, {"read_within", within}, {"fopen_read", stream}, {"read_file", whole}};
}

std::string plain_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length a file says it has at the open is only the room taken for it
// at once: a /proc file says 0 and holds more (as may a file of a FUSE file
// system), and a file may grow after the open. A configuration that said 0
// was read as no settings, and the save wrote the game's own over it. Every
// reader reads on to where the file ends, and refuses a file found past its
// limit so, as it refuses one whose length says so.
TEST(FileRead, EveryReadGoesOnToWhereTheFileEndsWithinItsLimit) {
  const std::string says_zero = "/proc/self/limits";
  struct stat st {};
  ASSERT_EQ(::stat(says_zero.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0) << says_zero << " says its length";
  const std::string proc_text = plain_read(says_zero);
  ASSERT_GT(proc_text.size(), 100u);
  const struct Case {
    const char* what;
    std::string path;
    std::string text;  // written before the open; "" for a /proc file
    uint64_t limit;
    std::function<void(const std::string&)> meanwhile;  // between the open and the read
    Got want;
  } cases[] = {
      {"a /proc file, which says 0", says_zero, "", 1 << 16, {}, {proc_text, 0}},
      {"a /proc file past the limit", says_zero, "", 100, {}, {"", plat::kFileTooLarge}},
      {"a file grown since the open", "grown", "abcdef", 100,
       [](const std::string& path) { put(path, "abcdefghijkl"); }, {"abcdefghijkl", 0}},
      {"a file grown past its limit since the open", "grown_past", "abcdef", 10,
       [](const std::string& path) { put(path, "abcdefghijkl"); }, {"", plat::kFileTooLarge}},
      {"a file cut shorter since the open", "cut", "abcdef", 100,
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 3), 0); }, {"abc", 0}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, reader] : readers()) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      if (!c.text.empty()) put(c.path, c.text);
      const auto read = reader(c.path, c.limit);
      if (c.meanwhile) c.meanwhile(c.path);
      const Got got = read();
      EXPECT_EQ(got.bytes, c.want.bytes);
      EXPECT_EQ(got.error, c.want.error) << std::strerror(got.error);
    }
  }
  // A stream's end is where its file was found to end: past the length it
  // had at the open once reading found more.
  put("grown", "abcdef");
  std::FILE* f = plat::fopen_read("grown", 100);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, -2, SEEK_END), 0);
  EXPECT_EQ(std::fgetc(f), 'e');
  put("grown", "abcdefghijkl");
  char rest[32];
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, f), 7u);
  ASSERT_EQ(std::fseek(f, -2, SEEK_END), 0);
  EXPECT_EQ(std::fgetc(f), 'k');
  std::fclose(f);
}

// The size an open gives is where the file ends, found by reading on from
// the length it says, for readers that must know the end before they read
// (a zip archive's directory lies there). A /proc file said 0 and an
// archive there was taken for an empty file; one found past the limit so
// is refused at the open, as one whose length says so.
TEST(FileRead, TheSizeAnOpenGivesIsWhereTheFileEnds) {
  const std::string says_zero = "/proc/self/limits";
  const uint64_t holds = plain_read(says_zero).size();
  ASSERT_GT(holds, 100u);
  put("ten", "0123456789");
  const struct {
    const char* what;
    std::string path;
    uint64_t limit;
    int64_t want;  // the size, or -errno
  } cases[] = {
      {"a /proc file, which says 0", says_zero, 1 << 16, int64_t(holds)},
      {"a /proc file that ends at the limit", says_zero, holds, int64_t(holds)},
      {"a /proc file past the limit", says_zero, holds - 1, -plat::kFileTooLarge},
      {"a file whose length is true", "ten", 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t size = 77;
    errno = 0;
    const int fd = plat::open_read(c.path, c.limit, &size);
    EXPECT_EQ(fd < 0 ? -int64_t(errno) : int64_t(size), c.want);
    if (fd >= 0) ::close(fd);
  }
}

// Sets the request to end, as SIGTERM does, for the life of the object.
using plat::testing::EndRequested;

// A request to end stops only a long read the game makes as it plays. Asked
// for more than the file holds, every read function reads it whole: the
// read that finds where it ends is no interruption. A configuration of 700
// bytes, asked for its limit and one byte more, failed with EINTR, and a
// game ended by a signal lost its save. The save's reads (OnEnd::Finish)
// are not stopped even when long.
TEST(FileRead, ARequestToEndNeverCutsAFileShorterThanAskedNorTheSavesReads) {
  std::string text;
  while (text.size() < 700) text += "best_result = " + std::to_string(text.size()) + "\n";
  put("short_read.cfg", text);
  const uint64_t limit = 1 << 16;
  EndRequested ended;
  for (const auto& [name, reader] : readers()) {
    SCOPED_TRACE(name);
    const Got got = reader("short_read.cfg", limit)();
    EXPECT_EQ(got.bytes, text);
    EXPECT_EQ(got.error, 0) << std::strerror(got.error);
  }
  const int fd = plat::open_read("short_read.cfg", limit);
  ASSERT_GE(fd, 0);
  std::string buffer(limit + 1, '\0');
  for (const plat::OnEnd on_end : {plat::OnEnd::Stop, plat::OnEnd::Finish}) {
    int error = -1;
    EXPECT_EQ(plat::read_at(fd, buffer.data(), buffer.size(), 0, &error, on_end), text.size());
    EXPECT_EQ(buffer.substr(0, text.size()), text);
    EXPECT_EQ(error, 0) << std::strerror(error);
  }
  ::close(fd);

  // Two pieces and more: the game's reads stop, the save's go on.
  const std::string path = "long_for_the_save.bin";
  const uint64_t size = (uint64_t{8} << 20) + 700;
  put(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);  // a hole: no disk
  const int long_fd = plat::open_read(path, UINT64_MAX);
  ASSERT_GE(long_fd, 0);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(plat::read_all(long_fd, UINT64_MAX, &bytes));
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(plat::read_all(long_fd, UINT64_MAX, &bytes, plat::OnEnd::Finish));
  EXPECT_EQ(bytes.size(), size);
  std::vector<uint8_t> into(size + 1);
  int error = -1;
  EXPECT_EQ(plat::read_at(long_fd, into.data(), into.size(), 0, &error, plat::OnEnd::Finish), size);
  EXPECT_EQ(error, 0);
  ::close(long_fd);
  ::unlink(path.c_str());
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
    const bool whole = fd >= 0 && plat::read_all(fd, UINT64_MAX, &bytes);
    const bool stopped = fd >= 0 && !whole && errno == EINTR && bytes.size() < size;
    // A read of one piece (as the configuration's, read again as the game
    // ends) is made whole all the same: cut short, it would pass for a
    // missing file and the save would write over it.
    char into[16];
    int error = -1;
    const bool into_whole = fd >= 0 && plat::read_at(fd, into, sizeof into, 0, &error) == sizeof into && error == 0;
    ::_exit(stopped && into_whole ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a long read went on after the request to end, or a short one was cut";
  ::unlink(path.c_str());
}

}  // namespace
