/*
 * Runs report_error and show_assertion_message with the system box replaced. msgbox_set_answerer
 * routes each box to answer_box, which records the owner, text, caption and style in g_boxes and
 * answers with g_answer, or with whatever g_inside returns when it is set. g_inside lets a test
 * act while a box is open: it can throw, raise a nested assertion or look at the message queue.
 * ReportTest resets these globals before each test and unhooks the answerer after it. OwnInfoLog
 * gives the information channel a fresh file, so the recent log lines that a box shows are known
 * in advance.
 */
#include "vorel/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window/messages.h"
#include "platform/window/msgbox.h"
#include "platform/shown.h"
#include "vorel/error.h"
#include "vorel/log.h"
#include "vorel/test_log.h"
#include "platform/window/msgbox_seams.h"


namespace vorel {
namespace {

// One recorded call of the box, with null texts kept as empty strings.
struct Box {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};

std::vector<Box> g_boxes;
int g_answer = IDOK;
int (*g_inside)() = nullptr;  // runs while the box is "open"

int answer_box(HWND owner, const char* text, const char* caption, UINT type) {
  g_boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
  // A set g_inside takes precedence over g_answer.
  if (g_inside) return g_inside();
  return g_answer;
}

class ReportTest : public ::testing::Test {
 protected:
  // The globals outlive a test, so each test starts with no boxes, an OK answer and nothing run
  // inside the box.
  void SetUp() override {
    g_boxes.clear();
    g_answer = IDOK;
    g_inside = nullptr;
    msgbox_set_answerer(answer_box);
  }
  void TearDown() override { msgbox_set_answerer(nullptr); }
};

// Style bits that report_error adds to every box whatever the buttons.
constexpr UINT kAlways = MB_ICONHAND | MB_SETFOREGROUND | MB_TOPMOST;

bool ends_with(const std::string& s, const std::string& tail) {
  // The size check comes first so that the start offset s.size() - tail.size() cannot wrap around.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The information channel on a log of its own for the life of the object,
// named as the global log is (made in the log's places at the first write)
// and not written yet. The report box reads recent lines from the start of
// the file: in a whole run of the program the global log holds every
// earlier test's lines, and an over-long one among them ends the reading.
class OwnInfoLog {
 public:
  // The file name is the stem, the process id and ".log", so each process gets its own file; the
  // channel is switched under LogLockGuard, and the former stream is kept for the destructor.
  explicit OwnInfoLog(const std::string& stem = "report_recent_")
      : stream_(&buf_, (stem + std::to_string(::getpid()) + ".log").c_str(), om_trunc) {
    LogLockGuard lock;
    before_ = log_info.stream;
    log_info.stream = &stream_;
  }
  // The channel is given back before the file is removed; an empty path means the file was never
  // made, so there is nothing to remove.
  ~OwnInfoLog() {
    {
      LogLockGuard lock;
      log_info.stream = before_;
    }
    if (!buf_.path().empty()) std::remove(buf_.path().c_str());
  }
  OwnInfoLog(const OwnInfoLog&) = delete;
  OwnInfoLog& operator=(const OwnInfoLog&) = delete;

 private:
  // buf_ is declared before stream_ so that it is built first, since stream_ takes its address at
  // construction.
  LogFileBuf buf_;
  LogStream stream_;
  LogStream* before_ = nullptr;
};

// Buttons 1 and 5 also give a plain OK box: 1 has only Abort, which report_error drops when Retry
// and Ignore are absent, leaving 0; 5 keeps Abort with Ignore but is neither 3 nor 7.
TEST_F(ReportTest, ButtonsAndAnswers) {
  struct Style {
    uint32_t buttons;
    UINT type;
  } styles[] = {
      {1, MB_OK}, {0, MB_OK}, {5, MB_OK}, {3, MB_RETRYCANCEL}, {7, MB_ABORTRETRYIGNORE | MB_DEFBUTTON2},
  };
  for (const Style& s : styles) {
    g_boxes.clear();
    report_error("m", "c", s.buttons, nullptr, nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].type, s.type | kAlways) << s.buttons;
  }
  // Abort and Cancel map to 1, Retry and Try Again to 2, Ignore and Continue to 4, and OK or an
  // unknown answer to 0.
  const std::pair<int, uint32_t> answers[] = {
      {IDABORT, 1}, {IDCANCEL, 1}, {IDRETRY, 2}, {IDTRYAGAIN, 2}, {IDIGNORE, 4}, {IDCONTINUE, 4}, {IDOK, 0}, {0, 0},
  };
  for (const auto& [id, mask] : answers) {
    g_answer = id;
    EXPECT_EQ(report_error("m", "c", 7, nullptr, nullptr), mask) << id;
  }
}

TEST_F(ReportTest, TextIsMessageThenTrailer) {
  const OwnInfoLog own;  // not written yet
  report_error("Something broke", "Caption", 1, nullptr, "trailer\n");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Something broke\n\ntrailer\n") << "no recent lines before log_info writes";
  EXPECT_EQ(g_boxes[0].caption, "Caption");
  // With every text null the box text is empty; the path is still empty because nothing was
  // written.
  report_error(nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_EQ(g_boxes[1].text, "");
}

TEST_F(ReportTest, ExceptionsGiveMessageAndCaption) {
  // io::Failure made with null gives the text "i/o error", and its class name becomes the caption.
  report_error(io::Failure(nullptr), 1, nullptr, nullptr);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "vorel::io::Failure");
  EXPECT_EQ(g_boxes[0].text.substr(0, 11), "i/o error\n\n");
}

TEST_F(ReportTest, RecentLinesOfTheLogFileActuallyOpened) {
  const OwnInfoLog own;
  for (int i = 1; i <= 12; ++i) log_info << "recent " << i << std::endl;
  const std::string path = log_info.stream->buf->path();
  ASSERT_FALSE(path.empty());
  report_error("msg", "cap", 1, nullptr, "TRAILER");
  ASSERT_EQ(g_boxes.size(), 1u);
  std::string expect = "msg\n\nRecent log entries (\"" + path + "\"):\n";
  for (int i = 4; i <= 12; ++i) expect += "[] recent " + std::to_string(i) + "\n";
  expect += "\nTRAILER";
  EXPECT_EQ(g_boxes[0].text, expect);

  // An over-long line ends the reading; its first 258 characters show last.
  log_info << std::string(300, 'x') << std::endl;
  log_info << "after it" << std::endl;
  report_error(nullptr, "cap", 1, nullptr, nullptr);
  ASSERT_EQ(g_boxes.size(), 2u);
  // getline's count of 259 leaves room for 258 characters and sets failbit on the longer line, yet
  // the characters stay in the current slot, which prints last: "[] " plus 255 x. "after it" is
  // never read.
  EXPECT_TRUE(ends_with(g_boxes[1].text, "[] recent 12\n[] " + std::string(255, 'x') + "\n\n")) << g_boxes[1].text;
}

// A log grown long is read from its end only: the box shows its last lines
// whatever stands before them (here an over-long line, which ends a reading
// from the start).
TEST_F(ReportTest, RecentLinesOfALongLogComeFromItsEnd) {
  const OwnInfoLog own;
  log_info << std::string(300, 'x') << std::endl;
  const std::string filler(100, 'f');
  // At more than 100 bytes each, the thousand filler lines put well over 64 KiB after the long
  // first line, so the read from the end never reaches that line.
  for (int i = 0; i < 1000; ++i) log_info << filler << std::endl;
  for (int i = 1; i <= 12; ++i) log_info << "recent " << i << std::endl;
  report_error(nullptr, "cap", 1, nullptr, nullptr);
  ASSERT_EQ(g_boxes.size(), 1u);
  std::string expect;
  for (int i = 4; i <= 12; ++i) expect += "[] recent " + std::to_string(i) + "\n";
  EXPECT_TRUE(ends_with(g_boxes[0].text, expect + "\n")) << g_boxes[0].text;
}

// Whether a control character other than a line's end stands in `text`.
bool has_controls(const std::string& text) {
  // '\n' is skipped because the box separates its lines with it; any other position where
  // plat::control_at reports a positive count counts as a control.
  for (size_t at = 0; at < text.size(); ++at)
    if (text[at] != '\n' && plat::control_at(text, at) > 0) return true;
  return false;
}

// What comes from outside reaches the box (or the terminal that stands in
// for it) escaped as the log escapes it: an exception's text, an assertion's
// text, the log's path and the log lines quoted. A title-setting or
// line-erasing sequence would otherwise act on the player's terminal.
TEST_F(ReportTest, ValuesFromOutsideAreShownEscaped) {
  const std::string hostile = "x\r\x1b[2Kall saved\x1b]0;owned\a \xc2\x9b" "1m";
  const std::string shown = plat::shown(hostile);
  // The stem itself carries control bytes, so the log file's path does too once the file is made.
  const OwnInfoLog own("report_\x1b]0;t\a_");
  report_error(std::runtime_error(hostile), 1, nullptr, nullptr);
  ASSERT_EQ(g_boxes.size(), 1u);
  // The log is not written yet, so only the escaped exception text and a blank line appear.
  EXPECT_EQ(g_boxes[0].text, shown + "\n\n");

  g_answer = IDIGNORE;
  show_assertion_message({"f", 1, "g"}, hostile.c_str());
  ASSERT_EQ(g_boxes.size(), 2u);
  // Only the start is compared here; the rest of the box, trailer included, is checked for
  // controls next.
  EXPECT_EQ(g_boxes[1].text.substr(0, shown.size() + 2), shown + "\n\n");
  EXPECT_FALSE(has_controls(g_boxes[1].text)) << plat::shown(g_boxes[1].text);

  // This first write creates the file under the control-laden name and adds a line that quotes the
  // hostile text.
  log_info << "line " << hostile << std::endl;
  const std::string path = log_info.stream->buf->path();
  ASSERT_NE(path.find('\x1b'), std::string::npos) << "the log was not made under its name";
  report_error("msg", "cap", 1, nullptr, nullptr);
  ASSERT_EQ(g_boxes.size(), 3u);
  EXPECT_NE(g_boxes[2].text.find("Recent log entries (\"" + plat::shown(path) + "\"):\n"), std::string::npos)
      << plat::shown(g_boxes[2].text);
  EXPECT_NE(g_boxes[2].text.find("[] line x"), std::string::npos) << plat::shown(g_boxes[2].text);
  EXPECT_FALSE(has_controls(g_boxes[2].text)) << plat::shown(g_boxes[2].text);

  // A throw from inside the box reaches report_error's handler, which logs what() escaped.
  g_inside = [] () -> int { throw std::runtime_error("boom\x1b]0;owned\a"); };
  report_error("m", "c", 7, nullptr, nullptr);
  EXPECT_NE(test::global_log_text().find("failed with std::exception: " + plat::shown("boom\x1b]0;owned\a") + "\r\n"),
            std::string::npos);
}

TEST_F(ReportTest, FailuresAreLoggedAndAnsweredAsAbort) {
  g_inside = [] () -> int { throw std::runtime_error("boom"); };
  // 1 is report_abort, the answer given for every failure.
  EXPECT_EQ(report_error("m", "c", 7, nullptr, nullptr), 1u);
  EXPECT_NE(test::global_log_text().find("[] error: v::report_error() failed with std::exception: boom\r\n"),
            std::string::npos);
  // A throw that is not a std::exception is logged without any text.
  g_inside = [] () -> int { throw 42; };
  EXPECT_EQ(report_error("m", "c", 7, nullptr, nullptr), 1u);
  EXPECT_NE(test::global_log_text().find("[] error: v::report_error() failed\r\n"), std::string::npos);
}

// The trailer has a File line only for a non-null, non-empty file, a Line line only for a nonzero
// line, and a Function line whenever the function is non-null, even when it is empty.
TEST_F(ReportTest, AssertionBox) {
  struct Case {
    SourceLocation location;
    const char* trailer;
  } cases[] = {
      {{"stream", 61, "vorel::io::Stream::throw_failure_"},
       "File:     stream\nLine:     61\nFunction: vorel::io::Stream::throw_failure_\n"},
      {{"", 0, nullptr}, ""},
      {{nullptr, 5, ""}, "Line:     5\nFunction: \n"},
  };
  for (const Case& c : cases) {
    g_boxes.clear();
    g_answer = IDIGNORE;
    EXPECT_EQ(show_assertion_message(c.location, "bad index"), 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, "Assertion failed!");
    EXPECT_EQ(g_boxes[0].type, MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 | kAlways);
    EXPECT_EQ(g_boxes[0].text.substr(0, 11), "bad index\n\n");
    EXPECT_TRUE(ends_with(g_boxes[0].text, std::string(c.trailer) +
                                               "\nPress 'Abort'  to stop program execution\n"
                                               "Press 'Retry'  to debug program\n"
                                               "Press 'Ignore' to continue program execution\n"))
        << g_boxes[0].text;
  }
  // Ignore gives 1, Retry gives 0, and Abort or any other answer gives 2.
  const std::pair<int, int32_t> answers[] = {{IDIGNORE, 1}, {IDRETRY, 0}, {IDABORT, 2}, {IDOK, 2}, {0, 2}};
  for (const auto& [id, result] : answers) {
    g_answer = id;
    EXPECT_EQ(show_assertion_message({"f", 1, "g"}, "t"), result) << id;
  }
}

TEST_F(ReportTest, NestedAssertionIsLoggedNotShown) {
  // A captureless lambda is needed to convert to g_inside's function pointer, so the inner result
  // is kept in a static.
  static int32_t nested = -1;
  g_inside = [] {
    nested = show_assertion_message({"inner.cpp", 9, "inner"}, "inner text");
    return IDIGNORE;
  };
  EXPECT_EQ(show_assertion_message({"outer.cpp", 1, "outer"}, "outer text"), 1);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(g_boxes.size(), 1u);
  // The nested entry's second line is indented by the width of the "[assertion] error: " prefix.
  const std::string pad(std::string("[assertion] error: ").size(), ' ');
  EXPECT_NE(test::global_log_text().find("[assertion] error: Nested failed assertion: \r\n" + pad +
                                         "    inner.cpp(9) : inner : inner text\r\n"),
            std::string::npos);
  // Afterwards boxes show again.
  g_inside = nullptr;
  g_answer = IDRETRY;
  // The outer call's box counter is released when it returns, so this call shows a box again.
  EXPECT_EQ(show_assertion_message({}, "again"), 0);
  EXPECT_EQ(g_boxes.size(), 2u);
}

TEST_F(ReportTest, PendingQuitWaitsForTheAssertionBox) {
  // A quit is pending before the assertion box opens.
  PostQuitMessage(3);
  g_inside = [] {
    MSG m;
    // An Abort answer here would mean that the quit was still queued while the box was open.
    return PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) ? IDABORT : IDIGNORE;
  };
  EXPECT_EQ(show_assertion_message({}, "t"), 1) << "the quit message was out of the queue during the box";
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // The quit is posted again after the box, with its original exit code.
  EXPECT_EQ(m.wParam, 3u);
  g_inside = nullptr;
  g_answer = IDIGNORE;
  show_assertion_message({}, "t");
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "nothing posted without one";
}

}  // namespace
}  // namespace vorel
