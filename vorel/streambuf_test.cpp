/*
 * Tests BasicFileBuf, FileBuf and MemBuf through the public std::streambuf calls. MemoryFile is an
 * in-memory binary AbstractFile that counts its reads, so a test can tell when the buffer
 * refilled. MemoryBuf pairs one with a buffer attached under the name "mem". SpreadFacet forces
 * every character through the conversion path. Host-file tests write scratch files with
 * write_file, open them through FileBuf and check the stored bytes with read_file.
 */
#include "vorel/streambuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

#include "base/test_file_limit.h"
#include "vorel/test_log.h"

namespace vorel::io {
namespace {

using test::read_file;
using test::scratch;
using test::write_file;
using traits = std::char_traits<char>;

// A binary file in memory that counts its reads.
class MemoryFile : public AbstractFile {
 public:
  // bytes is the file's whole contents and pos its current offset; reads counts every do_read
  // call, including those at the end that return 0; fail_writes makes every write report 0 bytes.
  explicit MemoryFile(std::string bytes) : bytes(std::move(bytes)) {}
  std::string bytes;
  size_t pos = 0;
  int reads = 0;
  bool fail_writes = false;

 protected:
  bool do_open(const char*, uint32_t) override { return true; }
  bool do_close() override { return true; }
  uint32_t do_size() override { return static_cast<uint32_t>(bytes.size()); }
  bool do_flush() override { return true; }
  int32_t do_read(void* buffer, uint32_t count) override {
    ++reads;
    if (pos >= bytes.size()) return 0;
    // Example: bytes "abc", pos 2, count 10 gives n = 1 and moves pos to 3.
    const size_t n = std::min<size_t>(count, bytes.size() - pos);
    bytes.copy(static_cast<char*>(buffer), n, pos);
    pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t do_write(const void* buffer, uint32_t count) override {
    if (fail_writes) return 0;
    // A position past the end is first padded with NUL bytes. The replace then overwrites at most
    // count existing bytes and inserts the rest, so 3 bytes written at pos 4 of a 5-byte file
    // overwrite one byte and append two.
    if (pos > bytes.size()) bytes.resize(pos);
    bytes.replace(pos, std::min<size_t>(count, bytes.size() - pos), static_cast<const char*>(buffer), count);
    pos += count;
    return static_cast<int32_t>(count);
  }
  int32_t do_seek(int32_t offset, uint32_t whence) override {
    const int64_t base = whence == seek_begin ? 0 : whence == seek_current ? pos : bytes.size();
    // A target before offset 0 is refused and pos stays put; a target past the end is accepted and
    // later reads there return 0.
    if (base + offset < 0) return -1;
    pos = static_cast<size_t>(base + offset);
    return static_cast<int32_t>(pos);
  }
  ErrorInfo* do_error_info() override { return nullptr; }
};

// file is declared before buf, so it is built first and buf is destroyed while file still exists.
struct MemoryBuf {
  explicit MemoryBuf(std::string bytes, uint32_t mode = om_in | om_binary) : file(std::move(bytes)) {
    file.open("mem", mode);
    buf.attach(&file, "mem");
  }
  MemoryFile file;
  BasicFileBuf buf;
};

// Stores every character as `Width` bytes, flipped by 0x20, so that nothing
// passes through unconverted.
template <int Width>
class SpreadFacet : public std::codecvt<char, char, std::mbstate_t> {
 protected:
  // Reporting false here makes the buffer convert, and an encoding of Width says every character
  // takes exactly Width bytes.
  bool do_always_noconv() const noexcept override { return false; }
  int do_encoding() const noexcept override { return Width; }
  int do_max_length() const noexcept override { return Width; }
  result do_out(state_type&, const char* from, const char* from_end, const char*& from_next, char* to,
                char* to_end, char*& to_next) const override {
    // Only whole groups are written: with fewer than Width bytes left in the destination the
    // result is partial.
    while (from < from_end && to_end - to >= Width) {
      for (int i = 0; i < Width; ++i) *to++ = static_cast<char>(*from ^ 0x20);
      ++from;
    }
    from_next = from;
    to_next = to;
    return from == from_end ? ok : partial;
  }
  result do_in(state_type&, const char* from, const char* from_end, const char*& from_next, char* to,
               char* to_end, char*& to_next) const override {
    // A trailing group shorter than Width is left unread and reported as partial.
    while (from_end - from >= Width && to < to_end) {
      *to++ = static_cast<char>(*from ^ 0x20);
      from += Width;
    }
    from_next = from;
    to_next = to;
    return from == from_end ? ok : partial;
  }
  result do_unshift(state_type&, char* to, char*, char*& to_next) const override {
    to_next = to;
    return noconv;
  }
  // Counts whole groups, at most max of them, and answers in bytes: 7 bytes with Width 2 and max
  // 10 give min(3, 10) * 2 = 6.
  int do_length(state_type&, const char* from, const char* end, size_t max) const override {
    return static_cast<int>(std::min<size_t>((end - from) / Width, max) * Width);
  }
};

TEST(FileBuf, TextModeReadsLfAndCountsFilePositions) {
  const std::string name = scratch("sb_text");
  write_file(name, "ab\r\ncd\r\nef");
  FileBuf buf(name.c_str(), om_in);
  EXPECT_TRUE(buf.is_open());
  EXPECT_STREQ(buf.name(), name.c_str());
  std::istream in(&buf);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "ab");
  // a and b stand at 0 and 1, and CR LF at 2 and 3 comes out as one LF, so the next character's
  // offset is 4.
  EXPECT_EQ(in.tellg(), 4) << "the LF delivered stands for CR LF";
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "cd");
  EXPECT_EQ(in.tellg(), 8);
  EXPECT_EQ(buf.pubseekoff(1, std::ios_base::cur), std::streampos(-1)) << "text mode only tells";
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg), 0);
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "ab");
}

// Text mode: every position told while reading is the file offset of the
// next character (a delivered LF at its CR), also when a CR LF pair is cut
// by the end of the buffer's read, and seeking there reads that character.
TEST(FileBuf, TextModePositionsStayExactWhereACrLfStraddlesTheBuffer) {
  File probe;  // makes sure the page size is known
  const size_t page = AbstractFile::page_size;
  // A page of 4096 gives 4096; a page of 65536 gives 65536.
  const size_t size = (4096 + page - 1) / page * page;  // characters one refill asks for
  // Lines of text with their CR LF ends, whose last line ends in a CR
  // standing at `cr`; then more lines up to `total` bytes.
  auto text = [](size_t total, std::vector<size_t> crs) {
    std::string s;
    for (size_t i = 0; s.size() < total; ++i) {
      const std::string line = "line " + std::to_string(i) + (i % 3 ? "\r\n" : "");
      if (!crs.empty() && s.size() + line.size() >= crs.front()) {
        s.append(crs.front() - s.size(), 'a');
        s += "\r\n";
        crs.erase(crs.begin());
        continue;
      }
      s += line;
    }
    return s.substr(0, total);
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CR last in the first refill", text(size + 104, {size - 1})},
      {"no CR LF but the cut one", std::string(size - 1, 'x') + "\r\n" + std::string(103, 'y')},
      {"cut in two refills", text(3 * size, {size - 1, 2 * size - 2})},
      {"cut where an unadjusted second refill would end", text(3 * size, {size - 1, 2 * size - 1})},
      {"lines only", text(3 * size, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The characters as delivered and the file offset of each.
    std::string chars;
    std::vector<std::streamoff> offsets;
    // Each CR LF becomes one LF at the CR's offset (i++ skips the LF); a lone CR, or a CR at the
    // very end, is delivered as it stands.
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      if (c.bytes[i] == '\r' && i + 1 < c.bytes.size() && c.bytes[i + 1] == '\n') {
        chars += '\n';
        offsets.push_back(static_cast<std::streamoff>(i++));
        continue;
      }
      chars += c.bytes[i];
      offsets.push_back(static_cast<std::streamoff>(i));
    }

    const std::string name = scratch("sb_straddle");
    write_file(name, c.bytes);
    FileBuf buf(name.c_str(), om_in);
    std::istream in(&buf);
    std::string got;
    int wrong = 0;
    // Every mismatch is counted, but only the first three are reported, to keep the output short.
    for (size_t k = 0; k < offsets.size(); ++k) {
      const std::streamoff told = in.tellg();
      if (told != offsets[k] && ++wrong <= 3) ADD_FAILURE() << "character " << k << " told at " << told << ", stands at " << offsets[k];
      const int ch = in.get();
      if (ch == traits::eof()) break;
      got += static_cast<char>(ch);
    }
    EXPECT_EQ(wrong, 0) << "of " << offsets.size() << " characters";
    EXPECT_EQ(got, chars);
    EXPECT_EQ(in.get(), traits::eof());

    // Back to positions told: the character there comes again.
    in.clear();
    // These are character indices around the refill boundaries; offsets[k] turns each one into a
    // byte offset, and an index past the last character is skipped.
    for (size_t k : {size_t(0), size - 2, size - 1, size, 2 * size - 3, offsets.size() - 1}) {
      if (k >= offsets.size()) continue;
      ASSERT_TRUE(in.seekg(offsets[k])) << k;
      EXPECT_EQ(in.get(), static_cast<unsigned char>(chars[k])) << "character " << k;
    }
  }
}

TEST(FileBuf, SeekInsideTheGetAreaReadsNothingMore) {
  MemoryBuf m("abcdefgh");
  // The first bump fills the get area with all 8 bytes in one read.
  EXPECT_EQ(m.buf.sbumpc(), 'a');
  EXPECT_EQ(m.file.reads, 1);
  // Targets inside the get area only move the get pointer, so reads stays 1.
  EXPECT_EQ(m.buf.pubseekoff(3, std::ios_base::cur, std::ios_base::in), 4);
  EXPECT_EQ(m.file.reads, 1);
  EXPECT_EQ(m.buf.sgetc(), 'e');
  EXPECT_EQ(m.buf.pubseekoff(-2, std::ios_base::cur, std::ios_base::in), 2);
  EXPECT_EQ(m.buf.sgetc(), 'c');
  EXPECT_EQ(m.file.reads, 1);
  // Beyond the get area the file moves and the buffer refills.
  EXPECT_EQ(m.buf.pubseekoff(20, std::ios_base::cur, std::ios_base::in), 22);
  // Offset 22 lies past the 8 bytes, so this refill is the second read and returns 0.
  EXPECT_EQ(m.buf.sgetc(), traits::eof());
  EXPECT_EQ(m.buf.pubseekpos(0), 0);
  EXPECT_EQ(m.buf.sgetc(), 'a');
  EXPECT_EQ(m.file.reads, 3) << "seekpos refills from the start";
}

TEST(FileBuf, InternalBufferIsAPageMultipleOfAtLeast4096) {
  const uint32_t saved = AbstractFile::page_size;
  for (uint32_t page : {4096u, 65536u}) {
    AbstractFile::page_size = page;
    MemoryBuf m(std::string(100000, 'x'));
    m.buf.sgetc();
    // 100000 bytes exceed both page sizes, so the first fill is exactly one page. page_size is
    // static and shared, so it is restored afterwards.
    EXPECT_EQ(m.buf.in_avail(), page);
  }
  AbstractFile::page_size = saved;
}

TEST(FileBuf, Putback) {
  MemoryBuf m("0123456789");
  EXPECT_EQ(m.buf.sbumpc(), '0');
  EXPECT_EQ(m.buf.sbumpc(), '1');
  // Ungetting the same character just steps back in the get area; the different X then overwrites
  // that slot.
  EXPECT_EQ(m.buf.sungetc(), '1');
  EXPECT_EQ(m.buf.sputbackc('X'), 'X') << "a different character is stored in the get area";
  EXPECT_EQ(m.buf.sbumpc(), 'X');

  // At the start of the get area characters go to the putback area: 8 of them.
  MemoryBuf p("abc");
  // The get pointer is at the start of the get area here, so each putback goes to the putback
  // area.
  EXPECT_EQ(p.buf.sgetc(), 'a');
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.buf.sputbackc(static_cast<char>('0' + i)), '0' + i) << i;
  EXPECT_EQ(p.buf.sputbackc('9'), traits::eof());
  std::string got;
  for (int c = p.buf.sbumpc(); c != traits::eof(); c = p.buf.sbumpc()) got += static_cast<char>(c);
  // The putback characters come back in reverse order, followed by the get area. Only two reads
  // happen, the first fill and the one that finds the end, so leaving the putback area rereads
  // nothing.
  EXPECT_EQ(got, "76543210abc");
  EXPECT_EQ(p.file.reads, 2);

  MemoryBuf none("abc");
  EXPECT_EQ(none.buf.sungetc(), traits::eof()) << "nothing read yet";
}

TEST(FileBuf, ReadingAndWritingSwitchOnlyThroughASeek) {
  const std::string name = scratch("sb_rw");
  write_file(name, "abcdef");
  FileBuf buf(name.c_str(), om_in | om_out | om_binary);
  EXPECT_EQ(buf.sbumpc(), 'a');
  EXPECT_EQ(buf.sbumpc(), 'b');
  // The two bumps put the buffer in input mode.
  EXPECT_EQ(buf.sputc('X'), traits::eof()) << "input mode takes no writes";
  EXPECT_EQ(buf.pubseekpos(2), 2);
  EXPECT_EQ(buf.sputc('X'), 'X');
  EXPECT_EQ(buf.sputc('Y'), 'Y');
  EXPECT_EQ(buf.sgetc(), traits::eof()) << "output mode takes no reads";
  // X and Y went to offsets 2 and 3, so after the seek writes them out the position is 4.
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur), 4) << "the seek writes the pending characters";
  EXPECT_EQ(buf.sgetc(), 'e');
  EXPECT_EQ(buf.close(), &buf);
  EXPECT_EQ(buf.close(), nullptr) << "already closed";
  EXPECT_EQ(read_file(name), "abXYef");
  // open reuses the closed buffer.
  EXPECT_EQ(buf.open(name.c_str(), om_in | om_binary), &buf);
  EXPECT_EQ(buf.sgetc(), 'a');
}

TEST(FileBuf, TextModeWritingStoresCrLf) {
  const std::string name = scratch("sb_wtext");
  {
    FileBuf buf(name.c_str(), om_out | om_trunc);
    std::ostream out(&buf);
    out << "one\ntwo\n";
  }
  EXPECT_EQ(read_file(name), "one\r\ntwo\r\n");

  // Unbuffered: every character goes straight to the file.
  const std::string raw = scratch("sb_unbuf");
  FileBuf buf(raw.c_str(), om_out | om_trunc | om_binary);
  // With no buffer, each sputc reaches the file at once, so read_file sees q while buf is still
  // open.
  buf.pubsetbuf(nullptr, 0);
  EXPECT_EQ(buf.sputc('q'), 'q');
  EXPECT_EQ(read_file(raw), "q");
}

TEST(FileBuf, WriteFailureEntersErrorModeUntilASeek) {
  const std::string full = scratch("sb_full");
  constexpr rlim_t kLimit = 1 << 20;
  // The file already holds kLimit bytes, so appending one byte under that limit has to fail.
  write_file(full, std::string(kLimit, 'x'));
  EXPECT_TRUE(with_file_size_limit(kLimit, [&] {
    FileBuf buf(full.c_str(), om_out | om_app | om_binary);
    std::ostream out(&buf);
    out << "x" << std::flush;
    // Error mode: nothing more is taken.
    return out.bad() && buf.sputc('y') == traits::eof() && buf.error_info() != nullptr;
  }));

  MemoryBuf m("", om_out | om_binary);
  m.file.fail_writes = true;
  // The failed write refuses the character and enters error mode.
  EXPECT_EQ(m.buf.sputc('x'), traits::eof());
  m.file.fail_writes = false;
  EXPECT_EQ(m.buf.sputc('x'), traits::eof()) << "error mode";
  EXPECT_EQ(m.buf.sgetc(), traits::eof()) << "error mode";
  EXPECT_EQ(m.buf.pubseekoff(0, std::ios_base::beg), 0);
  EXPECT_EQ(m.buf.sputc('y'), 'y') << "the seek ended error mode";
  // The refused x never reached the file.
  EXPECT_EQ(m.file.bytes, "y");
}

TEST(FileBuf, ShowmanycAndAClosedBuffer) {
  MemoryBuf m("12345");
  // Before any read, in_avail still reports all 5 bytes.
  EXPECT_EQ(m.buf.in_avail(), 5);
  m.buf.sbumpc();
  EXPECT_EQ(m.buf.in_avail(), 4);

  FileBuf closed;
  EXPECT_FALSE(closed.is_open());
  EXPECT_EQ(closed.in_avail(), -1);
  EXPECT_EQ(closed.sgetc(), traits::eof());
  EXPECT_EQ(closed.pubseekoff(0, std::ios_base::beg), std::streampos(-1));
  EXPECT_EQ(closed.close(), nullptr);
}

TEST(FileBuf, ConvertingFacets) {
  MemoryBuf one("HELLO", om_in | om_out | om_binary);
  one.buf.pubimbue(std::locale(std::locale::classic(), new SpreadFacet<1>));
  std::istream in(&one.buf);
  std::string word;
  in >> word;
  // Each byte of HELLO flipped by 0x20 gives hello.
  EXPECT_EQ(word, "hello");
  one.buf.pubseekpos(0);
  one.buf.sputn("abc", 3);
  one.buf.pubsync();
  // abc is stored flipped as ABC over the first three bytes, and the pubsync pushes it to the
  // file; the LO stays.
  EXPECT_EQ(one.file.bytes, "ABCLO");

  // Two bytes per character: offsets and positions count bytes.
  MemoryBuf two("AABBCCDD");
  two.buf.pubimbue(std::locale(std::locale::classic(), new SpreadFacet<2>));
  EXPECT_EQ(two.buf.sbumpc(), 'a');
  EXPECT_EQ(two.buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in), 2);
  // Positions are in bytes, but the offset 1 counts one character of two bytes: 2 + 2 = 4, where
  // 'c' starts.
  EXPECT_EQ(two.buf.pubseekoff(1, std::ios_base::cur, std::ios_base::in), 4);
  EXPECT_EQ(two.buf.sbumpc(), 'c');
  // Two characters of two bytes each: 8 - 2 = 6, where 'd' starts.
  EXPECT_EQ(two.buf.pubseekoff(-1, std::ios_base::end), 6);
  EXPECT_EQ(two.buf.sbumpc(), 'd');
}

TEST(MemBuf, ReadsTheBlockAndFindsTheEndBeyondIt) {
  MemBuf buf;
  char* block = static_cast<char*>(std::malloc(5));
  std::memcpy(block, "abcde", 5);
  buf.assign(block, 5, 5);
  std::string got;
  for (int c = buf.sbumpc(); c != traits::eof(); c = buf.sbumpc()) got += static_cast<char>(c);
  EXPECT_EQ(got, "abcde");
  // A read position past the 5-byte block is accepted and remembered; reading there finds the end.
  EXPECT_EQ(buf.pubseekpos(9, std::ios_base::in), 9);
  EXPECT_EQ(buf.sgetc(), traits::eof());
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in), 9);
  EXPECT_EQ(buf.pubseekpos(-1, std::ios_base::in), std::streampos(-1));
  // 5 - 2 = 3, where 'd' stands.
  EXPECT_EQ(buf.pubseekoff(-2, std::ios_base::end, std::ios_base::in), 3);
  EXPECT_EQ(buf.sgetc(), 'd');
  // An empty openmode names neither side, so the seek fails.
  EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur, std::ios_base::openmode()), std::streampos(-1));
}

TEST(MemBuf, GrowsWhileWritingAndReadsBackWhatWasWritten) {
  MemBuf buf;
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
  EXPECT_EQ(buf.sputn(data.data(), 4096), 4096);
  EXPECT_EQ(buf.capacity(), 4096u);
  EXPECT_EQ(buf.sputn(data.data() + 4096, 904), 904);
  // The first 4096 bytes fill the block exactly; 904 more make it grow to 8192.
  EXPECT_EQ(buf.capacity(), 8192u);
  std::string back(5000, '\0');
  // Of the 6000 bytes asked for, only the 5000 written come back, not the rest of the 8192-byte
  // block.
  EXPECT_EQ(buf.sgetn(back.data(), 6000), 5000);
  EXPECT_EQ(back, data);
  // A write position beyond the block makes room for it.
  EXPECT_EQ(buf.pubseekpos(9000, std::ios_base::out), 9000);
  EXPECT_EQ(buf.sputc('z'), 'z');
  EXPECT_GE(buf.capacity(), 9001u);
  EXPECT_EQ(buf.data()[9000], 'z');
}

}  // namespace
}  // namespace vorel::io
