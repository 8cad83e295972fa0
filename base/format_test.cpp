/*
 * Runs formatting through F, which formats into a 1024-byte stack buffer with bl_vsprintf and so
 * also gets CR LF translation. Each test starts and ends with a zeroed ErrorBlock for this thread,
 * so a code left by one test cannot show up in another. The tests cover conversions and flags,
 * failures, array argument lists, the shared buffer and bounded forms, the digit helpers, code
 * page 866 case mapping and the process-wide mode word.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "base/error.h"

namespace {

// bl_vsprintf does not bound a caller's buffer, so the 1024 bytes must hold every text formatted
// here.
std::string F(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  bl_vsprintf(buf, format, ap);
  va_end(ap);
  return buf;
}

// minus17 returns -17 cut to 32 bits, which "%^d" reads back as signed; a_name returns the address
// of a literal for "%^s".
uintptr_t minus17(uint32_t) { return static_cast<uint32_t>(-17); }
uintptr_t a_name(uint32_t) { return reinterpret_cast<uintptr_t>("name.tga"); }

class FormatTest : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown keeps each test's error checks independent of run order.
  void SetUp() override { *bl_error_block() = ErrorBlock{}; }
  void TearDown() override { *bl_error_block() = ErrorBlock{}; }
};

TEST_F(FormatTest, Conversions) {
  const int nine = 9;
  const int64_t big = -5000000000LL;
  // For "%#s" the ALT flag reads a second argument as the end pointer, so text to text + 3 gives
  // "abc".
  const char* text = "abcdef";
  const char* pointed = "via address";
  // counted starts at -1 so that ending at 2 proves "%n" stored the count of characters already
  // written ("ab").
  int32_t counted = -1;
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {F("%5d|", -42), "  -42|"},
      {F("%05d", -42), "-0042"},
      {F("%+d %+d", 7, -7), "+7 -7"},
      {F("% d", 7), " 7"},
      {F("%-5d|", 3), "3    |"},
      {F("%*d|%*d|", 4, 7, -4, 7), "   7|7   |"},
      {F("%=7s|", "ab"), "  ab   |"},
      {F("%#x %x %X", 255, 0xabc, 0xabc), "0xFF abc ABC"},
      {F("%#x", 0), "0"},
      {F("%#o %o", 8, 8), "010 10"},
      {F("%b", 5), "101"},
      {F("%u", 4294967295u), "4294967295"},
      {F("%d", INT32_MIN), "-2147483648"},
      {F("%lp", reinterpret_cast<void*>(uintptr_t{4660})), "0000:00001234"},
      {F("%P", reinterpret_cast<void*>(uintptr_t{0xbeef})), "BEEF"},
      {F("%8p", reinterpret_cast<void*>(uintptr_t{0xbeef})), "0000beef"},
      {F("%Ld %I64u", big, UINT64_MAX), "-5000000000 18446744073709551615"},
      {F("%.3s|%.5s", "abcdef", "ab"), "abc|   ab"},
      {F("%s", static_cast<const char*>(nullptr)), "NULL"},
      {F("%c%c", 'x', 26), "x<eof>"},
      {F("%.3c", 'a'), "aaa"},
      {F("[% s][% s]", "  hi  ", "   "), "[ hi ][  ]"},
      {F("%\"s %'5s", "x", "y"), "\"x\"     \"y\""},
      {F("%^d", minus17), "-17"},
      {F("%^s", a_name), "name.tga"},
      {F("%&d", &nine), "9"},
      {F("%&s", &pointed), "via address"},
      {F("%Ns", "near"), "near"},
      {F("%#s", text, text + 3), "abc"},
      {F("%ws", u"wide"), "wide"},
      {F("%S %C", "abc\xa0\xaf\xe0\xef", 'q'), "ABC\x80\x8f\x90\x9f Q"},
      {F("%5%|"), "    %|"},
      {F("%3q|"), "   |"},
      {F("%*d", 3, 1), "  1"},
      {F("%.*s", 2, "xyz"), "xy"},
      {F("%.*s", -1, "xyz"), "xyz"},
      {F("ab%ncd", &counted), "abcd"},
      {F("a\nb"), "a\r\nb"},
      {F("a\r\nb"), "a\r\nb"},
      {F("%s", "a\nb"), "a\nb"},  // only the format's own line feeds are translated
      {F("%*d", 3, 1), "  1"},
  };
  // Every case was formatted when the array was built; the code must still be 0 after all of them.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(bl_error_block()->code, 0);
}

TEST_F(FormatTest, FailuresStopConversionsButNotLiterals) {
  ErrorBlock* b = bl_error_block();
  // A bad format (an unknown conversion, a lone "%", or a width with no conversion) ends the
  // output: "cd" is dropped.
  EXPECT_EQ(F("ab%fcd"), "ab");
  EXPECT_EQ(b->code, BL_E_FORMAT);
  b->code = 0;
  EXPECT_EQ(F("ab%"), "ab");
  EXPECT_EQ(b->code, BL_E_FORMAT);
  b->code = 0;
  EXPECT_EQ(F("ab%5"), "ab");
  EXPECT_EQ(b->code, BL_E_FORMAT);
  b->code = 0;
  // A null address skips its conversion and every later one, but literals still go out, so 5 is
  // never printed.
  EXPECT_EQ(F("x%&dy%dz", static_cast<int*>(nullptr), 5), "xyz");
  EXPECT_EQ(b->code, BL_E_NULL_POINTER);
  b->code = 0;
  EXPECT_EQ(F("x%^dy", static_cast<BlGetter>(nullptr)), "xy");
  EXPECT_EQ(b->code, BL_E_NULL_POINTER);
  b->code = 0;

  char buf[64];
  // A null list makes each conversion a missing argument, which records -73.
  bl_sprintf_array(buf, "a%db%sc", nullptr);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(b->code, BL_E_END_OF_DATA);

  // A caller's pending error survives, whether the run fails or not.
  b->code = BL_E_DATA;
  EXPECT_EQ(F("%d", 1), "1");
  EXPECT_EQ(b->code, BL_E_DATA);
  // A failing run does not overwrite the caller's pending code with its own.
  EXPECT_EQ(F("%f", 1.0), "");
  EXPECT_EQ(b->code, BL_E_DATA);
}

TEST_F(FormatTest, ArrayArguments) {
  // The constructors choose the kind for each item: -3 for "%d", a pointer for "%s", a getter for
  // "%^d", and 2^40 = 1099511627776 for "%Lu".
  const BlArg items[] = {BlArg(int32_t{-3}), BlArg("str"), BlArg(&minus17), BlArg(uint64_t{1} << 40)};
  const BlArgList list{items, 4};
  char buf[64];
  bl_sprintf_array(buf, "%d %s %^d %Lu", &list);
  EXPECT_STREQ(buf, "-3 str -17 1099511627776");
  // Reading past the list is a missing argument, not a stray read.
  bl_sprintf_array(buf, "%d %s %^d %Lu <%d>", &list);
  EXPECT_STREQ(buf, "-3 str -17 1099511627776 <>");
  EXPECT_EQ(bl_error_block()->code, BL_E_END_OF_DATA);
}

TEST_F(FormatTest, SharedBufferAndBoundedFormsAreCut) {
  std::string longer(700, 'x');
  char* end = bl_sprintf(nullptr, "%s", longer.c_str());
  // 700 characters are cut to 511 (BL_MESSAGE_SIZE - 1), and end points at the zero in slot 511.
  EXPECT_EQ(end - bl_message_buffer(), 511);
  EXPECT_EQ(std::string(bl_message_buffer()), std::string(511, 'x'));

  char small[8];
  EXPECT_EQ(bl_snprintf(small, sizeof small, "%d-%s", 12, "abc"), 6u);
  EXPECT_STREQ(small, "12-abc");
  // "abcdefghij\n" becomes 10 + 2 = 12 characters with CR LF, so 12 is returned while only 7 and a
  // zero are stored.
  EXPECT_EQ(bl_snprintf(small, sizeof small, "%s\n", "abcdefghij"), 12u);
  EXPECT_STREQ(small, "abcdefg");
  // A null buffer with size 0 stores nothing, yet the full padded length 5 comes back.
  EXPECT_EQ(bl_snprintf(nullptr, 0, "%5d", 1), 5u);
  char guard[4] = {'#', '#', '#', '#'};
  bl_snprintf(guard, 1, "abc");
  EXPECT_EQ(guard[0], '\0');
  EXPECT_EQ(guard[1], '#');
}

TEST_F(FormatTest, NumberDigitsEndBeforeTheGivenEnd) {
  char buf[80];
  char* end = buf + sizeof buf;
  char* d = bl_format_number(end, 255, 16, 0);
  EXPECT_STREQ(d, "ff");
  EXPECT_EQ(end[-1], '\0');
  EXPECT_STREQ(bl_format_number(end, 255, 16, BL_FF_UPPER), "FF");
  EXPECT_STREQ(bl_format_number(end, 0, 2, 0), "0");
  uint64_t v = UINT64_MAX;
  // 64 bits in octal are 1 + 21 × 3, so the result is a 1 followed by 21 sevens.
  EXPECT_STREQ(bl_format_number64(end, &v, 8, 0), "1777777777777777777777");
}

TEST_F(FormatTest, CodePage866CaseMapping) {
  EXPECT_EQ(bl_to_upper(0xA0), 0x80);
  EXPECT_EQ(bl_to_upper(0xE5), 0x95);
  EXPECT_EQ(bl_to_upper('z'), 'Z');
  EXPECT_EQ(bl_to_upper(0xF0), 0xF0);
  EXPECT_EQ(bl_to_lower(0xF0), 0xF0);
  EXPECT_EQ(bl_to_lower(0x80), 0xA0);
  EXPECT_EQ(bl_to_lower(0x9F), 0xEF);
  EXPECT_EQ(bl_to_lower('Q'), 'q');
  // Each character that upper-casing changes must map back under lower-casing, so the two mappings
  // stay inverse on letters.
  for (int c = 0; c < 256; ++c) {
    if (bl_to_upper(static_cast<uint8_t>(c)) != c) {
      EXPECT_EQ(bl_to_lower(bl_to_upper(static_cast<uint8_t>(c))), c) << c;
    }
  }
  char text[] = "ABC\x80\x9Fxyz";
  EXPECT_STREQ(bl_str_lower(text), "abc\xa0\xefxyz");
}

TEST_F(FormatTest, ModeWordTranslatesCodePages) {
  ASSERT_EQ(bl_format_mode_get(), 0u);
  EXPECT_EQ(bl_format_mode_set(BL_FMT_CP866_TO_1251), 0u);
  std::string to1251 = F("%s", "\x80\xa0\xe0\xf1\xb3");
  EXPECT_EQ(bl_format_mode_set(BL_FMT_CP1251_TO_866), BL_FMT_CP866_TO_1251);
  // In this mode the format's own literal bytes are translated, not only the arguments.
  std::string to866 = F("\xc0\xe0\xf0\xb8");
  // The mode word is process-wide, so it goes back to 0 before any check that could fail.
  bl_format_mode_set(0);
  EXPECT_EQ(to1251, "\xc0\xe0\xf0\xb8|");
  EXPECT_EQ(to866, "\x80\xa0\xe0\xf1");
}

}  // namespace
