#include "vorel/log_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_planted_files.h"
#include "vorel/file.h"
#include "vorel/streambuf.h"
#include "vorel/test_log.h"

namespace vorel {
namespace {

constexpr int32_t A = 0x7FFFFFFF;  // everything on

struct Expect {
  const char* name;  // "!" global, "*" default
  int32_t error, warning, info;
};

struct Case {
  const char* text;
  std::vector<Expect> expect;
  std::vector<const char*> absent = {};
};

void check(LogSettingsRegistry& registry, const Case& c) {
  for (const Expect& e : c.expect) {
    const LogSettings* r = registry.find(e.name);
    ASSERT_NE(r, nullptr) << "record " << e.name;
    EXPECT_EQ(r->threshold[0], e.error) << e.name << " error";
    EXPECT_EQ(r->threshold[1], e.warning) << e.name << " warning";
    EXPECT_EQ(r->threshold[2], e.info) << e.name << " info";
  }
  for (const char* name : c.absent) EXPECT_EQ(registry.find(name), nullptr) << name;
}

TEST(LogSettings, Grammar) {
  const Case cases[] = {
      {"", {{"*", A, A, A}, {"!", A, A, A}}},
      {"[vorel.io]\nerror = 0", {{"vorel.io", 0, A, A}}},
      {"[vorel.io]\nerror = -*", {{"vorel.io", -1, A, A}}},
      // A minus sign and a digit, with or without "=", lower to -v - 1.
      {"[x]\nwarning -1", {{"x", A, 0, A}}},
      {"[x]\nwarning = -1", {{"x", A, 0, A}}},
      {"[x]\nwarning -1\nwarning = 5\nwarning = 2", {{"x", A, 5, A}}},
      {"[x]\n= 0\n-3\n+7", {{"x", 7, 7, 7}}},
      {"[x]\n= 0\n*", {{"x", A, A, A}}},
      {"[x]\n-*", {{"x", -1, -1, -1}}},
      {"[x]\n= -\n[y]", {{"x", -1, -1, -1}}},
      {"[x]\n= 0\n= +\n[y]", {{"x", A, A, A}}},
      {"[x]\n= 99999999999", {{"x", A, A, A}}},
      // "=" before a letter is "*": 0 for all three; the letter starts no token.
      {"[x]\n= abc", {{"x", 0, 0, 0}}},
      // Only lower-case e, w and i start severity words.
      {"[x]\nError = 0", {{"x", 0, 0, 0}}},
      {"[x]\nenable = 0", {{"x", 0, A, A}}},
      {"[x]\ninformation = -1", {{"x", A, A, 0}}},
      // A severity word applies only to the value right behind it; comments
      // in between do not count.
      {"[x]\nwarning [y] = 0", {{"x", A, A, A}, {"y", 0, 0, 0}}},
      {"[x]\n= 0\nwarning ; why\n= 5", {{"x", 0, 5, 0}}},
      {"[x]\nwarning /x = 0", {{"x", 0, 0, 0}}},
      // "*" writes into every record, also those set before; later sections refine.
      {"[a]\nerror = 0\n[*]\ninfo = -*\n[b]\nwarning -1",
       {{"a", A, A, -1}, {"b", A, 0, -1}, {"*", A, A, -1}}},
      {"[*]\ninfo -*\n[vorel.io]\nwarning -1", {{"vorel.io", A, 0, -1}}},
      {"[!]\nerror = -*", {{"!", -1, A, A}, {"*", A, A, A}}},
      // Values before any section go to the record of the empty name.
      {"= 0", {{"", 0, 0, 0}}},
      // Section names: quotes, escapes, comments and directives.
      {"[\"my chan\"]\n= 0", {{"my chan", 0, 0, 0}}},
      {"[ 'q' ]\n= 0", {{"q", 0, 0, 0}}},
      {"[a\\]b]\n= 0", {{"a]b", 0, 0, 0}}},
      {"[t\\tu\\\\]\n= 0", {{"t\tu\\", 0, 0, 0}}},
      {"; [x]\n// [y]\n[z] ; c\n= 0", {{"z", 0, 0, 0}}, {"x", "y"}},
      {"#pragma once [y]\n[z]\n= 0", {{"z", 0, 0, 0}}, {"y"}},
      // A directive without an argument ends with its own line.
      {"#define\n[z]\n= 0", {{"z", 0, 0, 0}}},
      // "[]" is the empty name; it does not run on to the next "]".
      {"[]\n= 0\n[y]\nwarning = 0", {{"", 0, 0, 0}, {"y", A, 0, A}}},
      // "+=" and "-=" are unknown tokens: no throw, and reading goes on.
      {"[x]\n= 0\ninfo += 5\nwarning = 4", {{"x", 0, 4, 0}}},
      {"[x]\n= 0\n-= 5\n+7", {{"x", 7, 7, 7}}},
      // A number that ends the file is applied like any other.
      {"[x]\n= 0\ninfo = 3", {{"x", 0, 0, 3}}},
      {"[x]\n= 0\ninfo = 3\n", {{"x", 0, 0, 3}}},
      // A value cut off by the end of the file is not.
      {"[x]\n= 0\ninfo =", {{"x", 0, 0, 0}}},
      {"[x]\n= 0\n+", {{"x", 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogSettingsRegistry registry;
    std::istringstream in(c.text);
    EXPECT_NO_THROW(parse_log_settings(in, registry));
    check(registry, c);
  }
}

TEST(LogSettings, ChangedRecordsAreNoLongerInherited) {
  LogSettingsRegistry registry;
  registry.find_or_create("kept");
  std::istringstream in("[x]\nerror = 0\n[y]");
  parse_log_settings(in, registry);
  EXPECT_EQ(registry.find("x")->inherited, 0);
  EXPECT_EQ(registry.find("y")->inherited, 1);

  // A plain apply reaches inherited records only; a forced one all of them.
  LogSettings pattern;
  pattern.threshold[1] = 9;
  registry.apply_to_all(pattern, false);
  EXPECT_EQ(registry.find("x")->threshold[1], A);
  EXPECT_EQ(registry.find("kept")->threshold[1], 9);
  registry.apply_to_all(pattern, true);
  EXPECT_EQ(registry.find("x")->threshold[1], 9);
  EXPECT_EQ(registry.find("x")->inherited, 1);
}

TEST(LogSettings, NewRecordsCopyTheDefault) {
  LogSettingsRegistry registry;
  EXPECT_EQ(registry.find("nope"), nullptr);
  EXPECT_EQ(registry.find("!"), &registry.global());
  EXPECT_EQ(registry.find("*"), &registry.defaults());
  registry.defaults().threshold[0] = 4;
  LogSettings* r = registry.find_or_create("new");
  EXPECT_EQ(r->threshold[0], 4);
  EXPECT_EQ(r->inherited, 1);
  EXPECT_EQ(registry.find_or_create("new"), r);
}

TEST(LogSettings, EntryDecision) {
  LogSettings open;
  LogSettings errors_only;
  errors_only.threshold[1] = -1;
  errors_only.threshold[2] = -1;
  LogSettings level_two;
  level_two.threshold[0] = 2;
  LogSettings disabled;
  disabled.disable_count = 1;
  struct Case {
    const LogSettings& global;
    const LogSettings& own;
    int32_t severity, level;
    bool passes;
  } cases[] = {
      {open, open, 0, 0, true},
      {open, open, 2, 1000, true},
      {open, errors_only, 1, 0, false},
      {open, errors_only, 0, 5, true},
      {errors_only, open, 2, 0, false},  // the global record limits every channel
      {open, level_two, 0, 2, true},
      {open, level_two, 0, 3, false},
      {open, level_two, 0, -5, true},
      {disabled, open, 0, 0, false},
      {open, disabled, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_passes(c.global, c.own, c.severity, c.level), c.passes) << c.severity << " " << c.level;
  }
}

TEST(LogSettings, ReadFromATextFile) {
  // CR LF line ends and a last number right at the end of the file.
  const std::string name = test::scratch("settings.ini");
  test::write_file(name, "[vorel.io]\r\n; comment\r\nwarning -1\r\n[other]\r\n= 0\r\ninfo = 3");
  io::FileBuf buf(name.c_str(), om_in);
  std::istream in(&buf);
  LogSettingsRegistry registry;
  parse_log_settings(in, registry);
  check(registry, {"", {{"vorel.io", A, 0, A}, {"other", 0, 0, 3}}});
}

// A settings file of "[" and a hole of 3 GiB was read whole into one
// section name until memory ran out. Past the limit nothing is read and
// standard error says so, the name escaped; within it the file reads as
// text, to a ^Z.
TEST(LogSettings, AFilePastTheLimitIsNotReadAndStandardErrorSaysSo) {
  const std::string name = test::scratch("big.log.ini");
  ASSERT_TRUE(planted::put(planted::Kind::holes, name, uint64_t{3} << 30, "["));
  File big;
  ASSERT_TRUE(big.open(name.c_str(), om_in | om_binary));
  LogSettingsRegistry registry;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_log_settings(big, "a\x1b]0;owned\a.ini", registry));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vorel_tests: the log settings 'a\\x1B]0;owned\\x07.ini' are not read: the file is larger than 16384 "
            "bytes; the log keeps its usual settings\n");
  check(registry, {"", {{"*", A, A, A}}});

  const std::string text = test::scratch("text.log.ini");
  test::write_file(text, "[a]\r\n= 0\r\n[b\r\nc] = 0\x1A[d] = 0");
  File file;
  ASSERT_TRUE(file.open(text.c_str(), om_in | om_binary));
  EXPECT_TRUE(read_log_settings(file, text, registry));
  check(registry, {"", {{"a", 0, 0, 0}, {"b\nc", 0, 0, 0}}, {"d"}});
}

}  // namespace
}  // namespace vorel
