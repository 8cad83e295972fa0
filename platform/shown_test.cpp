/*
 * Tests shown, control_at and shown_lines against tables of input and expected output, each case
 * carrying a name that is printed when it fails.
 */
#include "platform/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
  const char* what;
  std::string text;
  std::string shown;
};

TEST(Shown, EscapesEveryByteThatATerminalTakesAsAControl) {
  // Each expected string is written with C escapes, so "\\x1B" in it stands for the four
  // characters the output holds.
  const ShownCase cases[] = {
      {"plain ASCII", "linepuzzle.cfg", "linepuzzle.cfg"},
      {"the backslash", "a\\b", "a\\\\b"},
      {"line ends and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"ESC, BEL and DEL", "x\x1b]0;owned\a\x7f", "x\\x1B]0;owned\\x07\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"a C1 control in UTF-8 (CSI)", "a\xc2\x9b" "2Kb", "a\\xC2\\x9B2Kb"},
      {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"the first character past C1", "\xc2\xa0", "\xc2\xa0"},
      {"letters of other scripts", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb2", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb2"},
      {"a lone 8-bit C1 byte", "a\x9b" "b", "a\\x9Bb"},
      {"a cut character at the end", "a\xe6\x97", "a\\xE6\\x97"},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"past Unicode's end", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const ShownCase& c : cases) EXPECT_EQ(plat::shown(c.text), c.shown) << c.what;
}

TEST(Shown, ControlAtGivesTheLengthOfTheWholeControl) {
  // Bytes: 'a' at 0, ESC at 1, the C1 control U+0085 at 2 and 3, é at 4 and 5, and at 6 the byte
  // 0xFF, which never begins UTF-8.
  const std::string text = "a\x1b\xc2\x85\xc3\xa9\xff";
  EXPECT_EQ(plat::control_at(text, 0), 0u);
  EXPECT_EQ(plat::control_at(text, 1), 1u);
  EXPECT_EQ(plat::control_at(text, 2), 2u);
  // Position 4 begins é, a valid two-byte character, so no control is there.
  EXPECT_EQ(plat::control_at(text, 4), 0u);
  EXPECT_EQ(plat::control_at(text, 6), 1u);
  // At the text's size, past its end, the answer is 0.
  EXPECT_EQ(plat::control_at(text, 7), 0u);
}

TEST(Shown, ALinesTextKeepsItsLineEndsAndBackslashesAndEscapesEveryOtherControl) {
  // These inputs stand for texts already put together, so the backslashes in them stay while stray
  // controls are escaped.
  const ShownCase cases[] = {
      {"own lines", "Program : /games/lp\nFile : app.cpp\n", "Program : /games/lp\nFile : app.cpp\n"},
      {"the log's line ends", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"a value shown already", "Program : /games/x\\x1B]0;owned\\x07", "Program : /games/x\\x1B]0;owned\\x07"},
      {"a value that was not", "x\r\x1b[2Kall saved\x1b]0;owned\a\n", "x\\r\\x1B[2Kall saved\\x1B]0;owned\\x07\n"},
      {"a lone CR at the end", "a\r", "a\\r"},
      {"C1 controls and stray bytes", "a\xc2\x9b" "2K\x9b\xe6\x97", "a\\xC2\\x9B2K\\x9B\\xE6\\x97"},
      {"letters of other scripts", "caf\xc3\xa9\n\xe6\x97\xa5", "caf\xc3\xa9\n\xe6\x97\xa5"},
  };
  for (const ShownCase& c : cases) EXPECT_EQ(plat::shown_lines(c.text), c.shown) << c.what;
}

}  // namespace
