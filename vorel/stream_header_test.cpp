/*
 * Tests the serialised-stream header reader on real scratch files. Cases build their bytes with
 * helpers for legacy headers and zlib-packed payloads, open them with IFStream or IArcStream, and
 * check the installed registry type, state bits, recorded header code, position, base offset and
 * what is left to read. With mask 0 the outcomes stay in the state; with mask 5 the test checks
 * the thrown Failure's text and the error log. The last tests cover buffers that cannot seek or
 * are missing, and the formatting of Stream::Error and ZipError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "base/le.h"
#include "vorel/archive.h"
#include "vorel/registry.h"
#include "vorel/stream.h"
#include "vorel/test_log.h"
#include "vorel/test_zip.h"
#include "vorel/test_bytes.h"

namespace vorel::io {
namespace {

// Short names for the state bits the cases expect.
constexpr uint32_t kEof = Stream::eofbit, kFail = Stream::failbit;

using vorel::test::u32;
using vorel::test::zpack;

// A legacy header is the four magic bytes and five little-endian u32 fields with reserved 0, 24
// bytes in all. That is why plain legacy content starts at position 24.
std::string legacy(char version, uint32_t flags, uint32_t packer, uint32_t packed, uint32_t unpacked) {
  return std::string("rw") + version + '\0' + u32(flags) + u32(packer) + u32(0) + u32(packed) + u32(unpacked);
}


// The announced sizes are the real ones; the packed size is that of the zlib payload.
std::string packed_stream(char version, const std::string& content, uint32_t packer = 1) {
  const std::string payload = zpack(content);
  return legacy(version, 1, packer, static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(content.size())) +
         payload;
}

const std::string kContent = "the content of the stream, long enough to be worth packing; the content again";
const std::string kSignature = "vorel::io::Stream";

// Runs f and returns the Failure's text, or a marker when nothing was thrown, so a missing throw
// shows up in the comparison.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Everything left; the stream ends up at its end with mask 0.
std::string rest_of(IStream& s) {
  // Mask 0 lets the final empty read set eof and fail without throwing; the loop stops at the
  // first read_some that returns 0.
  s.exceptions(0);
  std::string out;
  char buf[64];
  for (uint32_t n; (n = s.read_some(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

class Header : public ::testing::Test {
 protected:
  std::string file(const std::string& bytes) {
    // The counter gives each call its own file, so cases in one test never share a path.
    const std::string path = test::scratch("header") + "_" + std::to_string(counter_++);
    test::write_file(path, bytes);
    return path;
  }
  int counter_ = 0;
};

// Positions after the header: 24 for plain legacy (magic plus five fields) and 21 for native (17
// signature bytes plus the options). Packed content is at 0 because it is read from the start of
// its memory buffer. A failed stream is at -1, since tellg reports that whenever fail is set.
// "short", the two "vore" inputs and a signature followed by only "ab" all fall back to
// headerless, with the stream back at 0.
TEST_F(Header, Outcomes) {
  const std::string junk(40, 'j');
  // "truncated header" keeps 14 bytes, so the reserved field gets 2 of its 4 bytes and code 1 is
  // recorded. "truncated payload" records code 0 because the cut payload sets eof and fail itself.
  // "payload larger than any file" reads one 1 MiB step before its 40 bytes run out. An unpacked
  // size of 0xFFFFFFFF is capped at the packed size times 1032 plus 64.
  const struct Case {
    const char* what;
    std::string bytes;
    const std::type_info* registry;
    uint32_t state;
    int64_t position;  // after the header
    std::string content;
    uint32_t code;
  } cases[] = {
      {"BMP", "BM and the rest", &typeid(Registry1), 0, 0, "BM and the rest", 0},
      {"empty", "", &typeid(Registry1), 0, 0, "", 0},
      {"short", "rw", &typeid(Registry1), 0, 0, "rw", 0},
      {"rw1 plain", legacy('1', 0, 1, 0, 0) + "body", &typeid(G1RwRegistry1), 0, 24, "body", 0},
      {"rw2 plain", legacy('2', 0, 1, 0, 0) + "body", &typeid(G1RwRegistry2), 0, 24, "body", 0},
      {"rw2 packed", packed_stream('2', kContent), &typeid(G1RwRegistry2), 0, 0, kContent, 0},
      {"rw1 packed", packed_stream('1', kContent), &typeid(G1RwRegistry1), 0, 0, kContent, 0},
      // More than the payload can hold is not believed; the real size is.
      {"unpacked size too large",
       legacy('1', 1, 1, static_cast<uint32_t>(zpack(kContent).size()), 0xFFFFFFFF) + zpack(kContent),
       &typeid(G1RwRegistry1), 0, 0, kContent, 0},
      {"corrupt payload", legacy('2', 1, 1, 40, 100) + junk, &typeid(G1RwRegistry2), kFail, -1, "", 5},
      {"encrypted", legacy('1', 2, 1, 0, 0), &typeid(G1RwRegistry1), kFail, -1, "", 3},
      {"encrypted before the packer", legacy('1', 3, 9, 40, 100) + junk, &typeid(G1RwRegistry1), kFail, -1, "", 3},
      {"dkpack", legacy('1', 1, 0, 40, 100) + junk, &typeid(G1RwRegistry1), kFail, -1, "", 2},
      {"unknown packer", legacy('1', 1, 7, 40, 100) + junk, &typeid(G1RwRegistry1), kFail, -1, "", 4},
      {"truncated header", legacy('1', 0, 1, 0, 0).substr(0, 14), &typeid(G1RwRegistry1), kEof | kFail, -1, "", 1},
      {"truncated payload", legacy('1', 1, 1, 100, 200) + junk, &typeid(G1RwRegistry1), kEof | kFail, -1, "", 0},
      {"payload larger than any file", legacy('1', 1, 1, 0xFFFFFFF0, 0xFFFFFFF0) + junk, &typeid(G1RwRegistry1),
       kEof | kFail, -1, "", 0},
      {"native", kSignature + u32(5) + "body", &typeid(Registry1), 0, 21, "body", 0},
      {"native without its options", kSignature + "ab", &typeid(Registry1), 0, 0, kSignature + "ab", 0},
      {"begins like the signature", "vore and something else", &typeid(Registry1), 0, 0, "vore and something else",
       0},
      {"only the signature's first word", "vore", &typeid(Registry1), 0, 0, "vore", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mask 0 keeps every header failure in the state instead of throwing.
    IFStream s(file(c.bytes).c_str(), om_in, 0);
    // Every case, failed or not, ends with a registry installed.
    ASSERT_NE(s.registry(), nullptr);
    EXPECT_EQ(typeid(*s.registry()), *c.registry);
    EXPECT_EQ(s.state(), c.state);
    EXPECT_EQ(s.header_error(), c.code);
    EXPECT_EQ(s.tellg(), c.position);
    // Content is compared only where the header left the stream good.
    if (c.state == 0) {
      EXPECT_EQ(rest_of(s), c.content);
    }
  }
}

TEST_F(Header, OptionsAndOffsets) {
  // The stored options 5 drop opt_keep_own and are joined with the stream's 2: (5 & ~1) | 2 = 6.
  // The base offset of 21 is the 17 signature bytes plus four option bytes.
  IFStream native(file(kSignature + u32(5) + "x").c_str(), om_in, 5);
  EXPECT_EQ(native.options(), 6u);  // bit 0 of the stored options is not taken over
  EXPECT_EQ(native.base_offset(), 21);

  // Legacy and headerless both clear opt_positioned, the only option set before the header, so
  // options end at 0. The plain legacy base offset is tellg after its 24 header bytes.
  IFStream plain(file(legacy('1', 0, 1, 0, 0)).c_str(), om_in, 5);
  EXPECT_EQ(plain.options(), 0u);  // legacy streams lose bit 2
  EXPECT_EQ(plain.base_offset(), 24);

  IFStream none(file("BM").c_str(), om_in, 5);
  EXPECT_EQ(none.options(), 0u);
  EXPECT_EQ(none.base_offset(), 0);
}

// The payload is unpacked into a MemBuf that replaces the file buffer, so ext_buffer is null and
// reads come from memory. The file buffer meanwhile stands past the payload, at "tail".
TEST_F(Header, PackedPayloadReplacesTheBufferUntilReleased) {
  const std::string path = file(packed_stream('2', kContent) + "tail");
  IFStream s(path.c_str(), om_in, 5);
  EXPECT_EQ(s.ext_buffer(), nullptr);
  EXPECT_NE(dynamic_cast<MemBuf*>(s.rdbuf()), nullptr);
  // Asking for 200 bytes of the shorter unpacked content ends short, and mask 5 throws.
  char data[200];
  // A short read names the payload buffer's class.
  EXPECT_EQ(failure_text([&] { s.read(data, 200); }), "i/o error ('vorel::io::MemBuf')");

  // release puts the file buffer back, and clear drops the eof and fail of the short read.
  s.release();
  EXPECT_NE(s.ext_buffer(), nullptr);
  s.clear();
  EXPECT_EQ(rest_of(s), "tail");
}

// With mask 5 every failure throws from the constructor. Coded failures carry the header's Error,
// whose text starts with a space and the code's text, and are logged. Truncated inputs throw "i/o
// error" from the short read itself, before any code is recorded or logged, so their log entry is
// empty. A signature followed by only two bytes throws here, although mask 0 treats it as
// headerless.
TEST_F(Header, FailuresThrowWithTheDefaultMask) {
  const std::string junk(40, 'j');
  const struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // the start of the failure's text
    std::string log;   // an entry of the log ("" for none)
  } cases[] = {
      {"corrupt", legacy('2', 1, 1, 40, 100) + junk, " z_uncompress() failed while opening g1rw stream",
       "[vorel.io] error: z_uncompress() failed while opening g1rw stream: data error.\r\n"},
      {"encrypted", legacy('1', 2, 1, 0, 0), " Encrypted g1rw streams are not supported",
       "[vorel.io] error: Encrypted g1rw streams are not supported\r\n"},
      {"dkpack", legacy('1', 1, 0, 40, 100) + junk, " g1rw streams packed with dkpack are not supported",
       "[vorel.io] error: g1rw streams packed with dkpack are not supported\r\n"},
      {"unknown packer", legacy('1', 1, 7, 40, 100) + junk, " Unknown g1rw stream packer type",
       "[vorel.io] error: Unknown g1rw stream packer type\r\n"},
      {"truncated header", legacy('1', 0, 1, 0, 0).substr(0, 10), "i/o error", ""},
      {"truncated payload", legacy('1', 1, 1, 100, 200) + junk, "i/o error", ""},
      {"truncated native options", kSignature + "ab", "i/o error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file(c.bytes);
    // The stream is built and dropped inside the lambda, so the throw comes from the header read
    // in the constructor.
    const std::string text = failure_text([&] { IFStream s(path.c_str(), om_in, 5); });
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << text;
    // Cases with no log entry are not checked against the log.
    if (!c.log.empty()) {
      EXPECT_NE(test::global_log_text().find(c.log), std::string::npos);
    }
  }
  // zlib's own words for its failure end the text; a file that has not
  // failed adds nothing.
  const std::string corrupt = file(legacy('2', 1, 1, 40, 100) + junk);
  EXPECT_EQ(failure_text([&] { IFStream s(corrupt.c_str(), om_in, 5); }),
            " z_uncompress() failed while opening g1rw stream: data error");

  // Without fail in the mask a truncated header is logged.
  IFStream quiet(file(legacy('1', 0, 1, 0, 0).substr(0, 10)).c_str(), om_in, 0);
  // Cut at 10 bytes, the packer field gets 2 of its 4 bytes. Mask 0 leaves eof and fail in the
  // state, and code 1 is recorded and logged.
  EXPECT_EQ(quiet.state(), kEof | kFail);
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: reading rw1 header failed\r\n"), std::string::npos);
}

// opt_no_header makes open skip the header reader, so the registry stays the null one attach gave
// and the magic is read as content.
TEST_F(Header, NoHeaderOptionKeepsTheRegistry) {
  ZipFormat zip;
  const std::string path = file(legacy('1', 0, 1, 0, 0));
  IArcStream s;
  // The options are set before open, which checks them right after the buffer opens.
  s.set_options(Stream::opt_positioned | Stream::opt_no_header);
  s.open(path.c_str(), om_in, 5);
  EXPECT_EQ(s.registry(), nullptr);
  char magic[4];
  ASSERT_EQ(s.read(magic, 4), 4u);
  EXPECT_EQ(std::string(magic, 4), std::string("rw1\0", 4));
}

// The archive objects.zip stands in for the missing directory objects, so objects/a.rw opens as
// its member and its packed header unpacks as it would from a host file.
TEST_F(Header, PackedStreamInsideAnArchive) {
  ZipFormat zip;
  const std::string dir = test::scratch_dir("header_zip");
  ASSERT_TRUE(test::make_zip(dir + "/objects.zip", {{"a.rw", packed_stream('1', kContent)},
                                                    {"bad.rw", legacy('1', 2, 1, 0, 0)}}));
  IArcStream s;
  s.open((dir + "/objects/a.rw").c_str(), om_in, 5);
  EXPECT_EQ(typeid(*s.registry()), typeid(G1RwRegistry1));
  EXPECT_EQ(rest_of(s), kContent);

  // A member has no failure description, so the header's own text stands.
  IArcStream bad;
  EXPECT_EQ(failure_text([&] { bad.open((dir + "/objects/bad.rw").c_str(), om_in, 5); }),
            " Encrypted g1rw streams are not supported");
}

// The default std::streambuf seekoff returns -1, so the start is unknown and opt_positioned is
// cleared.
TEST_F(Header, StreamsWithoutAKnownPosition) {
  // A buffer that cannot tell its position cannot go back to its start.
  struct Unseekable : std::streambuf {
    char data[2] = {'B', 'M'};
    Unseekable() { setg(data, data, data + 2); }
  } buf;
  IStream s(&buf);
  // Mask 0 keeps the fallback's fail in the state. The short probe of the two bytes set eof and
  // fail, but the probe's bits are dropped, so only fail remains.
  s.exceptions(0);
  s.read_stream_header();
  EXPECT_EQ(s.state(), kFail);
  EXPECT_EQ(s.options() & Stream::opt_positioned, 0u);
  // loud reads the same buffer, now exhausted, keeps mask 5 and throws from the same fallback.
  // "Failed to open legacy stream." is 29 characters, and with " ('" it makes the first 32.
  IStream loud(&buf);
  // The buffer has no file name: its class names it.
  const std::string text = failure_text([&] { loud.read_stream_header(); });
  EXPECT_EQ(text.substr(0, 32), "Failed to open legacy stream. ('") << text;
  EXPECT_NE(text.find("Unseekable')"), std::string::npos) << text;

  // Without a buffer the reader throws whatever the mask.
  IStream none(nullptr);
  // The mask is 0, yet the missing buffer throws, because the reader throws on bad before it
  // clears the mask for the probe. With no buffer there is no context after "i/o error".
  none.exceptions(0);
  EXPECT_EQ(failure_text([&] { none.read_stream_header(); }), "i/o error");
}

// Code 0 with a textual file failure gives just that text, 18 characters. Code 3 first adds a
// space and its text, and the context closes the text as " ('file')". With 10 bytes the text is
// cut to 9 characters plus the terminator; a null buffer writes nothing and returns 0.
TEST(StreamError, TextOfTheCodeThenTheFilesFailure) {
  struct Described : StreamBufEx {
    TextualErrorInfo info{"; the disk is gone"};
    // This description is not a SystemErrorInfo, so it is appended whatever it says.
    ErrorInfo* error_info() override { return &info; }
  } buf;
  IStream s(&buf);
  Stream::Error error(&s);
  char text[128];
  EXPECT_EQ(error.format(text, sizeof text), 18u);
  EXPECT_STREQ(text, "; the disk is gone");
  error.code = 3;
  error.context = "file";
  error.format(text, sizeof text);
  EXPECT_STREQ(text, " Encrypted g1rw streams are not supported; the disk is gone ('file')");
  // Cut to the buffer, always terminated.
  EXPECT_EQ(error.format(text, 10), 9u);
  EXPECT_STREQ(text, " Encrypte");
  EXPECT_EQ(error.format(nullptr, 10), 0u);

  // ZipError puts ": " before zlib's text for the code.
  ZipError zip(Z_DATA_ERROR);
  zip.format(text, sizeof text);
  EXPECT_STREQ(text, ": data error");
}

}  // namespace
}  // namespace vorel::io
