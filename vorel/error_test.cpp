/*
 * Checks the error descriptions and exceptions declared in vorel/error.h through their visible
 * results: the text each format call writes, the count it returns, and the bytes it leaves
 * untouched. Chained descriptions are built on the stack, with each level pointing at its cause,
 * and formatted front to back into one buffer. The system-error cases compare against the English
 * message text for the code, and check that the thread's last error survives the lookup. The
 * exception cases cover the fallback from an empty text to the demangled run-time class name.
 */
#include "vorel/error.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel_error.h"

#include <cstring>
#include <sstream>
#include <string>

namespace vorel {
namespace {

TEST(ErrorInfo, BaseFormatsContextAndCause) {
  char buf[64];
  // " ('abc')" is the space, the parenthesis, two quotes and the three letters: 8 characters.
  EXPECT_EQ(ErrorInfo("abc").format(buf, sizeof buf), 8u);
  EXPECT_STREQ(buf, " ('abc')");
  EXPECT_EQ(ErrorInfo("").format(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ErrorInfo().format(buf, sizeof buf), 0u);

  // A stream failure: the cause's text, then the stream's file name.
  TextualErrorInfo cause("i/o error");
  ErrorInfo chain("data/bkg.jpg", &cause);
  EXPECT_EQ(chain.format(buf, sizeof buf), std::strlen("i/o error ('data/bkg.jpg')"));
  EXPECT_STREQ(buf, "i/o error ('data/bkg.jpg')");

  // Three levels, each appending behind its cause.
  TextualErrorInfo top("outer: ", "ctx", &chain);
  top.format(buf, sizeof buf);
  // The outer text is copied first, then the base format writes the whole inner chain, and "ctx"
  // comes last.
  EXPECT_STREQ(buf, "outer: i/o error ('data/bkg.jpg') ('ctx')");
}

TEST(ErrorInfo, NullBufferOrZeroSizeWritesNothing) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  TextualErrorInfo info("text", "ctx");
  EXPECT_EQ(info.format(nullptr, 10), 0u);
  EXPECT_EQ(info.format(buf, 0), 0u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(ErrorInfo("c").format(buf, 0), 0u);
  EXPECT_EQ(SystemErrorInfo(2).format(buf, 0), 0u);
  EXPECT_EQ(buf[0], 'x');
}

TEST(ErrorInfo, TruncatesAtEveryLevelAndStaysTerminated) {
  char buf[64];
  TextualErrorInfo ten("0123456789");
  // A size of 5 leaves room for 4 characters and the terminator.
  EXPECT_EQ(ten.format(buf, 5), 4u);
  EXPECT_STREQ(buf, "0123");

  TextualErrorInfo cause("cause");
  TextualErrorInfo info("text-", "context", &cause);
  const std::string full = "text-cause ('context')";
  // Every size from 1, where only the terminator fits, to one past the full length is tried; once
  // a level fills the buffer, each later level gets one byte and writes only a NUL.
  for (uint32_t size = 1; size <= full.size() + 1; ++size) {
    std::memset(buf, '#', sizeof buf);
    const uint32_t n = info.format(buf, size);
    ASSERT_EQ(n, size - 1) << size;
    EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << size;
    // The byte at index size lies just outside the buffer the call was given, so it must keep the
    // fill.
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer at size " << size;
  }
  TextualErrorInfo null_text(nullptr, "c");
  null_text.format(buf, sizeof buf);
  EXPECT_STREQ(buf, " ('c')");
}

TEST(ErrorInfo, SystemMessageTrimming) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied."},
      {"\n", "\n"},  // the first character stays
      {"\r\n\r\n", "\r"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_EQ(detail::trim_system_message(buf, sizeof buf), std::strlen(c.out)) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
  // The last byte is forced to NUL even when the lookup left none.
  char full[4] = {'a', 'b', 'c', 'd'};
  // The last byte is overwritten with NUL, so the scan ends at 3.
  EXPECT_EQ(detail::trim_system_message(full, 4), 3u);
  EXPECT_STREQ(full, "abc");
}

TEST(ErrorInfo, SystemErrorTakesCodeOrLastError) {
  EXPECT_EQ(SystemErrorInfo(5).code, 5u);
  SetLastError(ERROR_FILE_NOT_FOUND);
  SystemErrorInfo last;
  EXPECT_EQ(last.code, ERROR_FILE_NOT_FOUND);
  SetLastError(ERROR_ACCESS_DENIED);
  last.set_code(0);
  EXPECT_EQ(last.code, ERROR_ACCESS_DENIED);
  last.set_code(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(last.code, ERROR_SHARING_VIOLATION);
}

TEST(ErrorInfo, SystemErrorText) {
  char buf[256];
  SystemErrorInfo info(ERROR_ACCESS_DENIED);
  info.context = "save.cfg";
  SetLastError(ERROR_DISK_FULL);
  // The lookup saves the last error and restores it, so the ERROR_DISK_FULL set here must survive
  // the call.
  EXPECT_EQ(info.format(buf, sizeof buf), std::strlen("Access is denied. ('save.cfg')"));
  EXPECT_STREQ(buf, "Access is denied. ('save.cfg')");  // CR LF removed
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);  // the lookup leaves the last error alone

  // A code without a text: an empty text, then the context.
  SystemErrorInfo unknown(0xDEAD);
  unknown.context = "x";
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(unknown.format(buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, " ('x')");

  // A text cut by the buffer stays inside it.
  std::memset(buf, '#', sizeof buf);
  // With 8 bytes, the trim forces a NUL at index 7; the context then finds a single byte left and
  // writes only its terminator.
  const uint32_t cut = info.format(buf, 8);
  EXPECT_EQ(cut, 7u);
  EXPECT_STREQ(buf, "Access ");
  EXPECT_EQ(buf[8], '#');
}

TEST(ErrorInfo, StreamInsertion) {
  std::ostringstream out;
  TextualErrorInfo info("bad", "f");
  out << "x " << info << " y";
  EXPECT_EQ(out.str(), "x bad ('f') y");

  std::string longtext(5000, 'a');
  TextualErrorInfo big(longtext.c_str());
  std::ostringstream out2;
  out2 << big;
  // The insertion formats into a 4096-byte local buffer, so at most 4095 characters reach the
  // stream.
  EXPECT_EQ(out2.str().size(), 4095u);
}

struct DerivedFailure : Exception {};

TEST(Exception, Texts) {
  EXPECT_STREQ(Exception("boom").what(), "boom");
  EXPECT_STREQ(io::Failure().what(), "i/o error");
  EXPECT_STREQ(io::Failure("").what(), "i/o error");
  EXPECT_STREQ(io::Failure("read past end").what(), "read past end");

  // Empty text: the class name, made once and kept.
  Exception empty("");
  EXPECT_STREQ(empty.what(), "vorel::Exception");
  const char* first = empty.what();
  // The text is made on the first what() and stored in the mutable member, so later calls return
  // the same pointer.
  EXPECT_EQ(first, empty.what());
  EXPECT_STREQ(Exception(nullptr).what(), "vorel::Exception");
  // The name comes from the dynamic type, so a derived class in the anonymous namespace shows its
  // full demangled path.
  EXPECT_STREQ(DerivedFailure().what(), "vorel::(anonymous namespace)::DerivedFailure");

  std::string long_text(3000, 'z');
  long_text[2046] = 'e';
  Exception big(long_text.c_str());
  EXPECT_EQ(std::strlen(big.what()), 2047u);
  // Index 2046 is the last character that fits before the terminator of the 2048-byte text.
  EXPECT_EQ(big.what()[2046], 'e');

  TextualErrorInfo cause("cause");
  ErrorInfo info("file.bin", &cause);
  EXPECT_STREQ(io::Failure(info).what(), "cause ('file.bin')");
  // An empty description leaves the text empty, so what() falls back to the class name.
  EXPECT_STREQ(Exception(ErrorInfo()).what(), "vorel::Exception");

  // Copies keep the text.
  Exception copy = Exception("copied");
  EXPECT_STREQ(copy.what(), "copied");
}

TEST(Exception, ThrowException) {
  try {
    throw_exception("NOT IMPLEMENTED");
    FAIL() << "did not throw";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
  }
  EXPECT_THROW(throw io::Failure(), Exception);
  // The header promises this demangled, namespace-qualified spelling.
  EXPECT_EQ(class_name(typeid(io::Failure)), "vorel::io::Failure");
}

}  // namespace
}  // namespace vorel
