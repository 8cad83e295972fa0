#include "vorel/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "base/test_file_limit.h"
#include "vorel/test_log.h"

namespace vorel {
namespace {

using test::read_file;
using test::scratch;
using test::write_file;

std::string read_all(AbstractFile& f, uint32_t chunk = 64) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    const int32_t n = f.read(buf.data(), chunk);
    if (n <= 0) return out;
    out.append(buf.data(), static_cast<size_t>(n));
  }
}

TEST(File, OpenModes) {
  struct Case {
    uint32_t mode;
    bool creates;    // opens a missing file
    bool truncates;  // empties an existing one
    bool reads;
    bool writes;
    bool shares_write;  // a second writer may open the file meanwhile
  } cases[] = {
      {om_in, false, false, true, false, true},
      {om_in | om_binary, false, false, true, false, true},
      {om_out, true, false, false, true, false},
      {om_out | om_app, true, false, false, true, false},
      {om_in | om_out, false, false, true, true, false},
      {om_out | om_trunc, true, true, false, true, false},
      {om_in | om_out | om_trunc, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string missing = scratch("f_missing");
    File f;
    EXPECT_EQ(f.open(missing.c_str(), c.mode), c.creates);
    EXPECT_EQ(f.mode(), c.creates ? c.mode : 0u);
    f.close();

    const std::string name = scratch("f_mode");
    write_file(name, "hello");
    ASSERT_TRUE(f.open(name.c_str(), c.mode));
    EXPECT_EQ(f.mode(), c.mode);
    EXPECT_EQ(f.size(), c.truncates ? 0u : 5u);
    char b[8];
    EXPECT_EQ(f.read(b, 5) > 0, c.reads && !c.truncates);

    File reader;
    EXPECT_TRUE(reader.open(name.c_str(), om_in)) << "every mode lets others read";
    File writer;
    EXPECT_EQ(writer.open(name.c_str(), om_out), c.shares_write);
    writer.close();
    reader.close();

    if (c.writes) {
      f.seek(0, seek_begin);
      EXPECT_EQ(f.write_text("AB", 2), 2u);
    }
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.close()) << "closing twice";
    const std::string expect = c.writes ? (c.truncates ? "AB" : (c.mode & om_app) ? "helloAB" : "ABllo") : "hello";
    EXPECT_EQ(read_file(name), expect);
  }
}

TEST(File, ModesOutsideTheTableFailQuietly) {
  const std::string name = scratch("f_badmode");
  write_file(name, "x");
  const std::string before = test::global_log_text();
  for (uint32_t mode : {0u, uint32_t{om_ate}, uint32_t{om_trunc}, uint32_t{om_binary}, uint32_t{om_in | om_trunc},
                        uint32_t{om_in | om_app}, 64u | om_in}) {
    File f;
    EXPECT_FALSE(f.open(name.c_str(), mode)) << mode;
  }
  EXPECT_EQ(test::global_log_text(), before);
}

TEST(File, AteMovesToTheEnd) {
  const std::string name = scratch("f_ate");
  write_file(name, "12345");
  File f;
  ASSERT_TRUE(f.open(name.c_str(), om_in | om_out | om_ate | om_binary));
  EXPECT_EQ(f.seek(0, seek_current), 5);
  EXPECT_EQ(f.write_text("6", 1), 1u);
  f.close();
  EXPECT_EQ(read_file(name), "123456");
}

TEST(File, OpenFailuresAreLoggedOnTheIoChannel) {
  const std::string missing = scratch("f_nofile");
  File f;
  EXPECT_FALSE(f.open(missing.c_str(), om_in | om_binary));
  ASSERT_NE(f.error_info(), nullptr);
  EXPECT_EQ(static_cast<SystemErrorInfo*>(f.error_info())->code, ERROR_FILE_NOT_FOUND);
  // Reading opens log a warning of level 1, writing opens an error.
  EXPECT_NE(test::global_log_text().find("[vorel.io] warning: '" + missing + "' open failed: "), std::string::npos);
  EXPECT_FALSE(f.open("f_no_dir/x.txt", om_out));
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: 'f_no_dir/x.txt' open failed: "), std::string::npos);
}

TEST(File, TextModeReading) {
  struct Case {
    std::string bytes;
    uint32_t chunk;
    std::string text;
  } cases[] = {
      {"a\r\nb", 64, "a\nb"},
      {"\r\r\n", 64, "\r\n"},
      {"ab\r", 64, "ab\r"},          // a CR that ends the file stays
      {"a\rb", 64, "a\rb"},
      {"ab\r\ncd", 3, "ab\ncd"},     // the CR ends a read: the LF is peeked at
      {"a\r\nb\r\n", 1, "a\nb\n"},   // one byte at a time over CR LF
      {"ab\x1a" "cd", 64, "ab"},      // ^Z ends the data
      {"\x1a", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string name = scratch("f_text");
    write_file(name, c.bytes);
    File f;
    ASSERT_TRUE(f.open(name.c_str(), om_in));
    EXPECT_EQ(read_all(f, c.chunk), c.text);
    EXPECT_EQ(read_all(f, c.chunk), "") << "every later read ends there too";
  }
}

TEST(File, OneByteReadOverCrLfDoesNotLookLikeTheEnd) {
  const std::string name = scratch("f_crlf1");
  write_file(name, "\r\nz");
  File f;
  ASSERT_TRUE(f.open(name.c_str(), om_in));
  char c = 0;
  EXPECT_EQ(f.read(&c, 1), 1);
  EXPECT_EQ(c, '\n');
  EXPECT_EQ(f.read(&c, 1), 1);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(f.read(&c, 1), 0);
}

// After every text-mode read the file stands right behind the bytes whose
// characters were delivered, so that the delivered characters (each LF as
// the CR LF it came from) lead back to the file position. A CR LF cut by
// the end of a read is left whole in the file for the next one.
TEST(File, TextReadsLeaveTheFileBehindWhatTheyDelivered) {
  struct Read {
    std::string text;
    int32_t position;
  };
  struct Case {
    std::string bytes;
    uint32_t chunk;
    std::vector<Read> reads;
  } cases[] = {
      {"ab\r\ncd", 3, {{"ab", 2}, {"\nc", 5}, {"d", 6}}},
      {"ab\r\n", 3, {{"ab", 2}, {"\n", 4}}},
      {"\r\r\n", 2, {{"\r", 1}, {"\n", 3}}},
      {"a\r\nb\r\n", 1, {{"a", 1}, {"\n", 3}, {"b", 4}, {"\n", 6}}},
      {"ab\rx", 3, {{"ab\r", 3}, {"x", 4}}},  // a CR without LF is delivered at once
      {"ab\r", 3, {{"ab\r", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes + " by " + std::to_string(c.chunk));
    const std::string name = scratch("f_textpos");
    write_file(name, c.bytes);
    File f;
    ASSERT_TRUE(f.open(name.c_str(), om_in));
    std::vector<char> buf(c.chunk);
    int32_t before = 0;
    for (const Read& r : c.reads) {
      const int32_t n = f.read(buf.data(), c.chunk);
      const std::string got(buf.data(), static_cast<size_t>(std::max(n, 0)));
      EXPECT_EQ(got, r.text);
      EXPECT_EQ(f.seek(0, seek_current), r.position);
      EXPECT_EQ(f.external_size(got.data(), got.data() + got.size()), static_cast<uint32_t>(r.position - before))
          << "the characters delivered lead back to the position";
      before = r.position;
    }
    EXPECT_EQ(f.read(buf.data(), c.chunk), 0);
  }
}

TEST(File, EndMarkLeavesThePositionOnIt) {
  const std::string name = scratch("f_ctrlz");
  write_file(name, "ab\x1a" "cd");
  File f;
  ASSERT_TRUE(f.open(name.c_str(), om_in));
  char b[16];
  EXPECT_EQ(f.read(b, sizeof b), 2);
  EXPECT_EQ(f.seek(0, seek_current), 2);
  EXPECT_EQ(f.read(b, sizeof b), 0);
  EXPECT_EQ(f.seek(0, seek_current), 2);
}

// A pipe whose read end stands in for standard input while the object
// lives: the standard-input handle is the one way to a handle over a pipe.
// A writer thread feeds it piece by piece, each piece only once the reader
// has taken everything before it, so that every piece boundary is also the
// end of a read.
class PipeOnStdin {
 public:
  PipeOnStdin() {
    saved_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    if (fds[0] != 0) {
      dup2(fds[0], 0);
      close(fds[0]);
    }
    write_fd_ = fds[1];
  }
  ~PipeOnStdin() {
    stop_writer();
    if (write_fd_ >= 0) close(write_fd_);
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    } else {
      close(0);
    }
  }

  bool ready() const { return write_fd_ >= 0; }

  // Writes `bytes` in pieces of the given sizes (the last size repeats) and
  // then closes the pipe.
  void start_writer(const std::string& bytes, const std::vector<size_t>& pieces) {
    writer_ = std::thread([this, bytes, pieces] {
      size_t at = 0;
      for (size_t i = 0; at < bytes.size() && !stop_; ++i) {
        int pending = 0;
        while (!stop_ && ioctl(write_fd_, FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
        const size_t piece = std::min(pieces[std::min(i, pieces.size() - 1)], bytes.size() - at);
        for (size_t done = 0; done < piece;) {
          const ssize_t n = write(write_fd_, bytes.data() + at + done, piece - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
        at += piece;
      }
      close(write_fd_);
      write_fd_ = -1;
    });
  }
  // Ends the writer early (a reader that stopped at ^Z leaves bytes behind).
  void stop_writer() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }

 private:
  int saved_ = -1;
  int write_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// CR LF as the regular-file reading does it: each CR right before an LF goes.
std::string lf_text(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0x1a) break;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

// A handle that cannot move back (a pipe) must give the same text as a
// regular file: a CR cut by the end of a read, or by the end of what the
// writer has written so far, may be neither lost nor let its LF through.
TEST(File, TextReadThroughAPipeMatchesTheRegularFile) {
  std::string many;
  std::minstd_rand random(7);
  while (many.size() < 20000) {
    const unsigned r = random() % 10;
    many += r < 2 ? std::string("\r\n") : r == 2 ? std::string("\r") : std::string(1, static_cast<char>('a' + r));
  }
  std::vector<size_t> uneven;
  for (size_t i = 0; i < 5000; ++i) uneven.push_back(1 + (i * 7) % 9);

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<size_t> pieces;
  } cases[] = {
      {"one piece", "ab\r\ncd", {64}},
      {"split between CR and LF", "ab\r\ncd\r\n", {3, 64}},
      {"lone CR pieces", "\r\nx\r\r\ny\r\n", {1, 1, 2, 1, 2, 1}},
      {"CR without LF", "a\rb\r\rc\r", {2, 2, 1, 64}},
      {"ends with a lone CR", "ab\r\ncd\r", {64}},
      {"ends with a lone CR piece", "ab\r\ncd\r", {6, 1}},
      {"^Z ends the data", "ab\r\n\x1a" "cd\r\nef", {3, 2, 64}},
      {"20000 bytes in uneven pieces", many, uneven},
  };
  for (const Case& c : cases) {
    const std::string file = scratch("f_pipe");
    write_file(file, c.bytes);
    const std::string want = lf_text(c.bytes);
    for (uint32_t chunk = 1; chunk <= 7; ++chunk) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
      File regular;
      ASSERT_TRUE(regular.open(file.c_str(), om_in));
      EXPECT_EQ(read_all(regular, chunk), want);

      PipeOnStdin pipe;
      ASSERT_TRUE(pipe.ready());
      HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
      ASSERT_TRUE(in != INVALID_HANDLE_VALUE && in != nullptr);
      pipe.start_writer(c.bytes, c.pieces);
      File f;
      ASSERT_TRUE(f.attach(in, om_in));
      const std::string got = read_all(f, chunk);
      char b[8];
      EXPECT_EQ(f.read(b, chunk), 0) << "the end stays the end";
      pipe.stop_writer();
      EXPECT_EQ(got.size(), want.size()) << "characters lost or gained";
      if (got != want) {
        const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                                              got.begin());
        ADD_FAILURE() << "first difference at " << at << ": " << testing::PrintToString(got.substr(at, 8))
                      << " where the text has " << testing::PrintToString(want.substr(at, 8));
      }
    }
  }
}

// The shell's printf 'ab\r\ncd' piped in and read three bytes at a time.
TEST(File, TextReadThroughAPipeKeepsTheCrLfCutByARead) {
  PipeOnStdin pipe;
  ASSERT_TRUE(pipe.ready());
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(in != INVALID_HANDLE_VALUE && in != nullptr);
  pipe.start_writer("ab\r\ncd", {64});
  File f;
  ASSERT_TRUE(f.attach(in, om_in));
  EXPECT_EQ(read_all(f, 3), "ab\ncd");
  EXPECT_EQ(f.seek(0, seek_current), -1) << "a pipe has no position";
  EXPECT_TRUE(f.close());
}

TEST(File, WriteText) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += i % 7 ? 'x' : '\n';
  std::string many_crlf;
  for (char c : many) many_crlf += c == '\n' ? "\r\n" : std::string(1, c);
  struct Case {
    uint32_t mode;
    std::string in;
    std::string stored;
  } cases[] = {
      {om_out | om_trunc, "x\ny", "x\r\ny"},
      {om_out | om_trunc | om_binary, "x\ny", "x\ny"},
      {om_out | om_trunc, "\n\n", "\r\n\r\n"},
      {om_out | om_trunc, many, many_crlf},
  };
  for (const Case& c : cases) {
    const std::string name = scratch("f_wtext");
    File f;
    ASSERT_TRUE(f.open(name.c_str(), c.mode));
    EXPECT_EQ(f.write_text(c.in.data(), static_cast<uint32_t>(c.in.size())), c.in.size());
    f.close();
    EXPECT_EQ(read_file(name), c.stored);
  }
}

TEST(File, ExternalSize) {
  File text;
  File binary;
  const std::string name = scratch("f_ext");
  ASSERT_TRUE(text.open(name.c_str(), om_out | om_trunc));
  ASSERT_TRUE(binary.open(scratch("f_ext2").c_str(), om_out | om_trunc | om_binary));
  const char bytes[] = "a\n\n";
  EXPECT_EQ(text.external_size(bytes, bytes + 3), 5u);
  EXPECT_EQ(binary.external_size(bytes, bytes + 3), 3u);
}

TEST(File, Seeking) {
  const std::string name = scratch("f_seek");
  write_file(name, "01234");
  File f;
  ASSERT_TRUE(f.open(name.c_str(), om_in | om_binary));
  struct Case {
    int32_t offset;
    uint32_t whence;
    int32_t result;
  } cases[] = {
      {3, seek_begin, 3}, {-1, seek_current, 2}, {-1, seek_end, 4}, {-5, seek_end, 0},
      {-10, seek_end, -1}, {-1, seek_begin, -1}, {1, 8, -1}, {0, 0, -1}, {7, seek_begin, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(f.seek(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
  EXPECT_EQ(f.size(), 5u);
}

TEST(File, AttachBorrowsTheHandle) {
  const std::string name = scratch("f_attach");
  write_file(name, "abc");
  File f;
  EXPECT_FALSE(f.attach(INVALID_HANDLE_VALUE, om_in));
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(f.attach(h, om_in | om_binary));
  EXPECT_FALSE(f.attach(h, om_in)) << "already open";
  EXPECT_EQ(read_all(f), "abc");
  EXPECT_TRUE(f.close());
  // The handle is still the caller's.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char b[3];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, b, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST(File, WriteFailureIsLoggedAndRecorded) {
  const std::string name = scratch("f_full");
  // A file that may not grow is a full disk to the writer (a limit the log
  // itself stays under).
  constexpr rlim_t kLimit = 1 << 20;
  write_file(name, std::string(kLimit, 'x'));
  EXPECT_TRUE(with_file_size_limit(kLimit, [&] {
    File f;
    return f.open(name.c_str(), om_out | om_app | om_binary) && f.write_text("data", 4) == 0u && f.error_info() &&
           static_cast<SystemErrorInfo*>(f.error_info())->code == ERROR_DISK_FULL &&
           test::global_log_text().find("[vorel.io] error: writing failed: ") != std::string::npos;
  }));
}

TEST(File, WriteLoopStopsWhenNoByteIsTaken) {
  const char data[] = "abcdef";
  int calls = 0;
  // Takes two bytes, then reports success without taking any.
  const char* end = detail::write_all(data, data + 6, [&](const char*, uint32_t n, uint32_t* written) {
    *written = ++calls == 1 ? std::min(n, 2u) : 0;
    return true;
  });
  EXPECT_EQ(end, data + 2);
  EXPECT_EQ(calls, 2);
  calls = 0;
  end = detail::write_all(data, data + 6, [&](const char*, uint32_t n, uint32_t* written) {
    *written = std::min(n, 4u);
    return ++calls < 2;
  });
  EXPECT_EQ(end, data + 6) << "a failing call still counts what it wrote";
}

TEST(File, FileExists) {
  EXPECT_TRUE(file_exists("."));
  const std::string name = scratch("f_exists");
  EXPECT_FALSE(file_exists(name.c_str()));
  write_file(name, "");
  EXPECT_TRUE(file_exists(name.c_str()));
}

TEST(File, PageSizeIsKnown) {
  File f;
  EXPECT_GE(AbstractFile::page_size, 4096u);
}

}  // namespace
}  // namespace vorel
