/*
 * Tests pin how the vorel stream classes behave over in-memory, refusing, plain-file and
 * zip-member buffers. They check which state bits each read, write and seek sets, when the
 * exception mask turns those bits into a thrown Failure, what its text says, and who owns an
 * attached registry. Table rows each build a fresh stream, clearing the mask before setting the
 * starting state. File tests share a scratch directory holding a short file and a two-member zip,
 * both made in SetUp.
 */
#include "vorel/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "vorel/archive.h"
#include "vorel/registry.h"
#include "vorel/test_log.h"
#include "vorel/test_zip.h"

namespace vorel::io {
namespace {

// A MemBuf holding a copy of the bytes.
std::unique_ptr<MemBuf> mem_buf(const std::string& bytes) {
  // assign gets a length equal to the capacity, so all four bytes of "abcd" are readable and the
  // put position starts right after them.
  auto buf = std::make_unique<MemBuf>();
  char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(block, bytes.data(), bytes.size());
  buf->assign(block, bytes.size(), bytes.size());
  return buf;
}

// A buffer that takes no byte.
class FullBuf : public std::streambuf {
 protected:
  // With no put area set, every character reaches overflow, which refuses it, so any write on this
  // buffer fails.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Runs f and returns the what() text of a Failure it throws, or the marker string when f returns
// normally; other exception types pass through.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Short names for the three state bits, so the tables below can combine them.
constexpr uint32_t kBad = Stream::badbit, kEof = Stream::eofbit, kFail = Stream::failbit;

TEST(IStream, StateBitsAndExceptionMask) {
  enum Op { kRead, kReadSome, kTryRead };
  const struct Case {
    Op op;
    uint32_t before;  // state before the call
    uint32_t mask;
    uint32_t count;  // of 4 bytes left
    // Expected return value, compared only when no throw is expected.
    uint32_t result;
    // Expected state after the call, compared whether or not it threw.
    uint32_t after;
    bool throws;
  } cases[] = {
      {kRead, 0, 0, 10, 4, kEof | kFail, false},
      {kRead, 0, 5, 10, 4, kEof | kFail, true},
      {kRead, 0, 5, 4, 4, 0, false},
      {kRead, kEof, 0, 2, 2, kEof, false},  // reads whatever the state
      {kReadSome, 0, 5, 10, 4, kEof, false},
      {kReadSome, 0, 2, 10, 4, kEof, true},  // eof in the mask
      {kReadSome, 0, 0, 0, 0, 0, false},
      {kTryRead, 0, 5, 3, 3, 0, false},
      {kTryRead, kEof, 5, 3, 0, kEof | kFail, true},
      {kTryRead, kEof, 0, 3, 0, kEof | kFail, false},
  };
  // Each row gets its own buffer and stream, so no state carries over between rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " before " << c.before << " mask " << c.mask);
    auto buf = mem_buf("abcd");
    IStream s(buf.get());
    // The mask is cleared before the starting state is set and put back after, since setting a
    // mask that meets the state can throw, as the empty-buffer check below shows.
    s.exceptions(0);
    s.clear(c.before);
    s.exceptions(c.mask);
    char data[16];
    // 99 stays in place when the call throws, and is then not compared.
    uint32_t result = 99;
    bool threw = false;
    try {
      result = c.op == kRead ? s.read(data, c.count) : c.op == kReadSome ? s.read_some(data, c.count)
                                                                         : s.try_read(data, c.count);
    } catch (const Failure&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    if (!threw) {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(s.state(), c.after);
  }

  // Nothing left: read_some fails as well.
  auto buf = mem_buf("");
  IStream s(buf.get());
  s.exceptions(0);
  char data[4];
  EXPECT_EQ(s.read_some(data, 4), 0u);
  EXPECT_EQ(s.state(), kEof | kFail);
  // Setting a mask that includes a bit already in the state throws at once.
  EXPECT_NE(failure_text([&] { s.exceptions(kFail); }), "(nothing thrown)");

  // No buffer: bad from the start; every read adds eof and fail.
  IStream none(nullptr);
  EXPECT_EQ(none.state(), kBad);
  none.exceptions(0);
  EXPECT_EQ(none.read(data, 4), 0u);
  EXPECT_EQ(none.state(), kBad | kEof | kFail);
  EXPECT_EQ(none.tellg(), -1);
}

TEST(IStream, TellAndSeek) {
  auto buf = mem_buf("0123456789");
  IStream s(buf.get());
  char c;
  s.read(&c, 1);
  EXPECT_EQ(s.tellg(), 1);
  EXPECT_EQ(s.seekg(7), 7);
  s.read(&c, 1);
  EXPECT_EQ(c, '7');
  EXPECT_EQ(s.state(), 0u);

  // A move that fails is a failure, like a short read.
  s.exceptions(0);
  EXPECT_EQ(s.seekg(-1), -1);
  EXPECT_EQ(s.state(), kFail);
  EXPECT_EQ(s.tellg(), -1);  // failed: position unknown
  EXPECT_EQ(s.seekg(3), -1);  // a failed stream does not move
  // clear() with no argument drops the fail bit, after which seeking works again.
  s.clear();
  EXPECT_EQ(s.seekg(3), 3);
  s.exceptions(5);
  EXPECT_EQ(failure_text([&] { s.seekg(-1); }), "i/o error ('vorel::io::MemBuf')");
}

TEST(OStream, WritesAndTheirFailures) {
  MemBuf buf;
  OStream out(&buf);
  // write_u32 and write_u16 return the stream, so they chain; the byte check below shows they
  // store the low byte first.
  out.write_u32(0x04030201).write_u16(0x0605);
  EXPECT_TRUE(out.write("xy", 2));
  // A zero-length write with a null pointer counts as success.
  EXPECT_TRUE(out.write(nullptr, 0));
  EXPECT_EQ(std::string(buf.data(), 8), std::string("\x01\x02\x03\x04\x05\x06xy", 8));

  FullBuf full;
  OStream refused(&full);
  refused.exceptions(0);
  EXPECT_FALSE(refused.write("ab", 2));
  EXPECT_EQ(refused.state(), kEof | kFail);
  // A stream that is not good writes nothing and changes nothing.
  MemBuf other;
  OStream quiet(&other);
  quiet.clear(kEof);
  quiet.try_write("ab", 2).write_u32(7);
  EXPECT_EQ(quiet.state(), kEof);
  // Capacity zero shows the MemBuf never grew, so no character reached its overflow.
  EXPECT_EQ(other.capacity(), 0u);
  // With the default mask a refused write throws.
  OStream loud(&full);
  // A buffer without a file name is named by its class.
  EXPECT_EQ(failure_text([&] { loud.write_u32(1); }), "i/o error ('vorel::io::(anonymous namespace)::FullBuf')");
}

// set_own_registry hands the stream a heap registry that the stream deletes; set_registry lends
// one that the caller keeps.
TEST(IStream, RegistryOwnership) {
  auto buf = mem_buf("");
  IStream s(buf.get());
  auto* first = new Registry1;
  s.set_own_registry(first);
  EXPECT_EQ(s.registry(), first);
  auto* second = new Registry1;
  s.set_own_registry(second);  // the first one is deleted (the leak checker watches)
  EXPECT_EQ(s.registry(), second);
  Registry1 borrowed;
  s.set_registry(&borrowed);
  EXPECT_EQ(s.registry(), &borrowed);
  // borrowed is destroyed before s at the end of the test, so the stream is left holding no
  // pointer to it.
  s.set_registry(nullptr);
}

class StreamFiles : public ::testing::Test {
 protected:
  // Each test gets a scratch directory holding a four-byte file, plus arc.zip with a copy of that
  // file and a member that starts with two magic bytes.
  void SetUp() override {
    dir = test::scratch_dir("streams");
    test::write_file(dir + "/short.bin", "abcd");
    ASSERT_TRUE(test::make_zip(dir + "/arc.zip", {{"short.bin", "abcd"}, {"pic.bmp", "BM66rest"}}));
  }
  std::string dir;
  ZipFormat zip;
};

TEST_F(StreamFiles, ShortReadTextsNameTheFileWhenTheBufferKnowsIt) {
  char data[10];
  IFStream file((dir + "/short.bin").c_str(), om_in);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(failure_text([&] { file.read(data, 10); }), "i/o error");

  IArcStream host;
  // The third argument is the exception mask; the IFStream above takes its default.
  host.open((dir + "/short.bin").c_str(), om_in, 5);
  EXPECT_EQ(failure_text([&] { host.read(data, 10); }), "i/o error ('" + dir + "/short.bin')");

  IArcStream member;
  // A path through arc/ reaches the member inside arc.zip; its failure text carries no file name.
  member.open((dir + "/arc/short.bin").c_str(), om_in, 5);
  ASSERT_TRUE(member.is_open());
  EXPECT_EQ(failure_text([&] { member.read(data, 10); }), "i/o error");
}

TEST_F(StreamFiles, OpeningAMissingFile) {
  const std::string path = dir + "/missing.bin";
  IArcStream quiet;
  EXPECT_EQ(quiet.state(), kBad);
  quiet.open(path.c_str(), om_in, 0);
  // A failed open leaves only the fail bit: the bad bit of the unopened stream is gone.
  EXPECT_EQ(quiet.state(), kFail);
  EXPECT_EQ(quiet.registry(), nullptr);  // no header was read

  IArcStream loud;
  const std::string text = failure_text([&] { loud.open(path.c_str(), om_in, 5); });
  const std::string tail = " ('" + path + "')";
  ASSERT_GT(text.size(), tail.size() + 5) << text;  // the system's text comes first
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  IFStream file(path.c_str(), om_in, 0);
  EXPECT_EQ(file.state(), kFail);
  // An IFStream opened without a mask throws from its constructor, with the same text IArcStream
  // gave.
  const std::string file_text = failure_text([&] { IFStream thrown(path.c_str(), om_in); });
  EXPECT_EQ(file_text, text);
}

TEST_F(StreamFiles, AHeaderlessFileInAnArchiveIsReadFromItsStart) {
  // The header reader reads ahead and must get back to the first byte.
  for (uint32_t mask : {0u, 5u}) {
    IArcStream s;
    // The test expects the upper-case name to find the member pic.bmp.
    s.open((dir + "/arc/PIC.BMP").c_str(), om_in, mask);
    ASSERT_EQ(s.state(), 0u);
    // A Registry1 is attached after the header check, even though this member has no header.
    EXPECT_NE(dynamic_cast<Registry1*>(s.registry()), nullptr);
    char magic[2];
    ASSERT_EQ(s.read(magic, 2), 2u);
    EXPECT_EQ(std::string(magic, 2), "BM");
    // Position 4 skips "66" and lands on "rest".
    EXPECT_EQ(s.seekg(4), 4);
    char rest[4];
    ASSERT_EQ(s.read(rest, 4), 4u);
    EXPECT_EQ(std::string(rest, 4), "rest");
  }
}

TEST_F(StreamFiles, ReopeningReplacesTheBuffer) {
  IArcStream s;
  s.open((dir + "/short.bin").c_str(), om_in, 5);
  // The second open replaces the host file's buffer, so reading starts at the member's first byte.
  s.open((dir + "/arc/pic.bmp").c_str(), om_in, 5);
  char magic[2];
  ASSERT_EQ(s.read(magic, 2), 2u);
  EXPECT_EQ(std::string(magic, 2), "BM");

  IFStream f((dir + "/short.bin").c_str(), om_in);
  // Reopening the file that is already open must still read from its start.
  f.open((dir + "/short.bin").c_str(), om_in, 5);
  char four[4];
  ASSERT_EQ(f.read(four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), "abcd");
}

}  // namespace
}  // namespace vorel::io
