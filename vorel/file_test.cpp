#include "vorel/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel.h"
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
  File f;
  ASSERT_TRUE(f.open("/dev/full", om_out | om_binary));
  EXPECT_EQ(f.write_text("data", 4), 0u);
  ASSERT_NE(f.error_info(), nullptr);
  EXPECT_EQ(static_cast<SystemErrorInfo*>(f.error_info())->code, ERROR_DISK_FULL);
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: writing failed: "), std::string::npos);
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
