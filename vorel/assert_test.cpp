/*
 * Tests the assertion hook with answer_box, set through msgbox_set_answerer, answering the message
 * box, so no window opens. The tests check the exact log entry, that a box is shown only while the
 * switch is on, that the answer decides the break, that Abort raises SIGABRT, and the layout
 * write_location gives. The two tests that run in this process put the switch and the answerer
 * back at their end, while the death test changes them only inside its child.
 */
#include "vorel/assert.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/window/msgbox.h"
#include "vorel/error.h"
#include "vorel/log.h"
#include "vorel/test_log.h"
#include "platform/window/msgbox_seams.h"

namespace vorel {
namespace {

// The search goes on from at + 1, so matches that overlap are counted: "aaa" holds "aa" twice.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// g_boxes counts the boxes asked, and g_answer is what each of them answers.
int g_boxes = 0;
int g_answer = 0;
int answer_box(HWND, const char*, const char*, UINT) {
  ++g_boxes;
  return g_answer;
}

TEST(Assert, HookLogsOneEntryAndLetsTheThrowGoAhead) {
  EXPECT_FALSE(show_assertion_box);
  msgbox_set_answerer(answer_box);
  g_boxes = 0;
  const std::string before = test::global_log_text();
  Exception e("Unknown TGA Image Type");
  EXPECT_FALSE(assertion_failed({"TgaDecoder", 41, "vorel::g::TgaDecoder::do_open"}, e));
  EXPECT_EQ(g_boxes, 0) << "no box while the switch is off";
  // Every line after an entry's first is led by blanks as wide as the "[exception] error: "
  // prefix, then by indent's four spaces, and lines end in \r\n.
  const std::string pad(std::string("[exception] error: ").size(), ' ');
  const std::string entry = "[exception] error: vorel::Exception\r\n" + pad +
                            "    TgaDecoder(41) : vorel::g::TgaDecoder::do_open : \r\n" + pad +
                            "    Unknown TGA Image Type\r\n";
  const std::string after = test::global_log_text();
  // Only the text added since `before` is compared, so entries made by earlier tests do not
  // matter; the next check makes sure exactly one entry was added.
  EXPECT_EQ(after.substr(before.size()), entry);
  EXPECT_EQ(count_of(after, "[exception]"), count_of(before, "[exception]") + 1);
  msgbox_set_answerer(nullptr);
}

TEST(Assert, TheBoxDecidesWhetherToBreak) {
  msgbox_set_answerer(answer_box);
  show_assertion_box = true;
  io::Failure e(nullptr);
  g_boxes = 0;
  g_answer = IDIGNORE;
  EXPECT_FALSE(assertion_failed({"stream", 61, "f"}, e));
  g_answer = IDRETRY;
  EXPECT_TRUE(assertion_failed({"stream", 61, "f"}, e));
  EXPECT_EQ(g_boxes, 2);
  EXPECT_NE(test::global_log_text().find("[exception] error: vorel::io::Failure\r\n"), std::string::npos);
  show_assertion_box = false;
  msgbox_set_answerer(nullptr);
}

TEST(AssertDeathTest, AbortRaisesSigabrt) {
  // The threadsafe style runs the statement in a child of its own, so the switch and the answerer
  // set there never reach this process. std::exit(0) is reached only if the raise did not kill the
  // child, which fails the expectation.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        msgbox_set_answerer([](HWND, const char*, const char*, UINT) { return IDABORT; });
        show_assertion_box = true;
        assertion_failed({"f", 1, "g"}, Exception("fatal"));
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Assert, WriteLocation) {
  // An empty file name drops the "file(line)" part and an empty function drops the function. A
  // line of 0 is still written when there is a file name.
  struct Case {
    SourceLocation loc;
    const char* out;
  } cases[] = {
      {{"stream", 61, "vorel::io::Stream::throw_failure_"},
       "stream(61) : vorel::io::Stream::throw_failure_ : "},
      {{"", 61, "f"}, "f : "},
      {{nullptr, 0, nullptr}, ""},
      {{"file", 0, ""}, "file(0) : "},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    write_location(out, c.loc);
    EXPECT_EQ(out.str(), c.out);
  }
  std::ostringstream out;
  out << indent << "x";
  EXPECT_EQ(out.str(), "    x");
}

}  // namespace
}  // namespace vorel
