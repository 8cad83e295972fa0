/*
 * Tests the report box through the ScriptedBoxes fixture, which records each box shown (text,
 * caption, style) and supplies scripted answers. Text layout is checked directly through
 * bl_report_text. The other tests go through bl_report, bl_message_box or bl_raise and inspect the
 * recorded boxes, fake cursor and window operations, or the exit status of death-test children.
 * The escaping of a program path is checked by spawning a copy of this test binary from a folder
 * with control bytes in its name, which writes its report text to a file.
 */
#include "base/report.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/test_boxes.h"
#include "platform/window/msgbox.h"
#include "platform/kernel/process.h"
#include "platform/window/msgbox_seams.h"

namespace {

// Mirrors shorten only for plain ASCII paths: over 64 bytes keeps the last 61 behind "...", giving
// 64. It does not step over UTF-8 continuation bytes or escape anything, so the test binary's path
// must need neither.
std::string program_line() {
  char path[1024];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p = path;
  if (p.size() > 64) p = "..." + p.substr(p.size() - 61);
  return "Program     : " + p + "\n";
}

// bl_report_text cuts at size - 1, so 2048 bytes must exceed every text built here.
std::string report_text(const char* file, int32_t line, int32_t code, const char* user) {
  char buf[2048];
  bl_report_text(buf, sizeof buf, file, line, code, user);
  return buf;
}

class ReportTest : public ::testing::Test {
 protected:
  ScriptedBoxes boxes;
  ErrorBlock* block = bl_error_block();
};

TEST_F(ReportTest, ReportTextLayout) {
  // File is null, so line -1 is not shown; -2 is 0xFFFFFFFE and its low 16 bits 0xFFFE read as
  // int16 give -2.
  EXPECT_EQ(report_text(nullptr, -1, -2, "No memory"),
            program_line() + "Error Code  : 0xFFFFFFFE (-2)\n\nNo memory\n\nPress Retry to debug the application");
  // Without a line number the file line is followed by an empty line,
  // whether a code follows or not.
  EXPECT_EQ(report_text("engine/img.cpp", 0, 0, ""),
            program_line() + "File        : engine/img.cpp\n\n\n\nPress Retry to debug the application");
  EXPECT_EQ(report_text("engine/img.cpp", 0, -17, ""),
            program_line() +
                "File        : engine/img.cpp\n\nError Code  : 0xFFFFFFEF (-17)\n\nPress Retry to debug the application");
  EXPECT_EQ(report_text("a.cpp", 12, -17, "x"),
            program_line() +
                "File        : a.cpp\nLine        : 12\nError Code  : 0xFFFFFFEF (-17)\n\nx\n\n"
                "Press Retry to debug the application");
  // A DirectDraw result shows its low 16 bits as a signed number.
  EXPECT_NE(report_text(nullptr, 0, static_cast<int32_t>(0x88760005u), "").find("0x88760005 (5)"),
            std::string::npos);
  // 100 + 9 = 109 ASCII bytes, so shorten keeps the last 61 behind "...", the same as `shown`.
  std::string longname(100, 'd');
  longname += "/file.cpp";
  std::string shown = "..." + longname.substr(longname.size() - 61);
  EXPECT_NE(report_text(longname.c_str(), 0, 0, "").find("File        : " + shown + "\n"),
            std::string::npos);
}

// Any result but IDRETRY or IDABORT maps to Ignore, including 0 (no box) and IDOK.
TEST_F(ReportTest, AnswersMapToCodesAndClearTheFile) {
  const struct {
    int box;
    int32_t answer;
  } cases[] = {{IDRETRY, BL_ANSWER_RETRY}, {IDIGNORE, BL_ANSWER_IGNORE}, {0, BL_ANSWER_IGNORE},
               {IDOK, BL_ANSWER_IGNORE}};
  for (const auto& c : cases) {
    boxes.answer(c.box);
    // Preset so that the check below shows bl_report_v clearing the file.
    block->file = "x.cpp";
    EXPECT_EQ(bl_report("x.cpp", 3, -5, "text %d", 1), c.answer);
    EXPECT_EQ(block->answer, c.answer);
    EXPECT_EQ(block->file, nullptr);
  }
  ASSERT_EQ(boxes.shown.size(), 4u);
  // MB_ABORTRETRYIGNORE has no modality or icon bits, so both defaults are added.
  EXPECT_EQ(boxes.shown[0].style, MB_ABORTRETRYIGNORE | MB_ICONHAND | MB_SYSTEMMODAL | MB_SETFOREGROUND);
  EXPECT_NE(boxes.shown[0].text.find("\ntext 1\n"), std::string::npos);
}

TEST_F(ReportTest, CaptionFollowsSeverity) {
  const struct {
    uint8_t severity;
    const char* caption;
  } cases[] = {{4, "Error Message"}, {2, "Warning Message"}, {0, "Message"}, {6, "Error Message"}};
  for (const auto& c : cases) {
    block->severity = c.severity;
    bl_report(nullptr, 0, 0, "t");
  }
  ASSERT_EQ(boxes.shown.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(boxes.shown[i].caption, cases[i].caption);
}

// vsnprintf reports 2000 bytes needed, more than 512, so 512 are kept and the marker is appended;
// 36 is the trailer's length.
TEST_F(ReportTest, LongUserTextIsCutAndMarked) {
  std::string user(2000, 'u');
  bl_report(nullptr, 0, 0, "%s", user.c_str());
  ASSERT_EQ(boxes.shown.size(), 1u);
  const std::string& t = boxes.shown[0].text;
  EXPECT_NE(t.find(std::string(512, 'u') + "User message too long\n"), std::string::npos);
  EXPECT_EQ(t.find(std::string(513, 'u')), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 36), "Press Retry to debug the application");
}

// A recorded sequence of the hooks and window operations around a box.
std::vector<std::string> g_events;
// Starting at -3, bl_message_box's loop calls show-cursor three times (-2, -1, 0) and stops at 0.
int g_cursor = -3;
HWND fake_window() { return reinterpret_cast<HWND>(uintptr_t{0x1234}); }
int fake_show_cursor(BOOL show) {
  g_cursor += show ? 1 : -1;
  g_events.push_back("cursor " + std::to_string(g_cursor));
  return g_cursor;
}
// Command 0 is the hide value report.cpp passes; anything else is logged as show.
BOOL fake_show_window(HWND w, int cmd) {
  g_events.push_back(std::string(w == fake_window() ? "owner" : "other") + (cmd == 0 ? " hide" : " show"));
  return TRUE;
}
void before_box() { g_events.push_back("before box"); }
void after_box() { g_events.push_back("after box"); }
void before_report() { g_events.push_back("before report"); }
void after_report(int32_t raw) { g_events.push_back("after report " + std::to_string(raw)); }
void on_box() { g_events.push_back("box"); }

TEST_F(ReportTest, HooksOwnerAndCursorAroundTheBox) {
  g_events.clear();
  g_cursor = -3;
  static const MessageBoxWindowOps ops{fake_show_cursor, fake_show_window};
  msgbox_set_window_ops(&ops);
  static const ReportHooks hooks{fake_window, before_box, after_box, before_report, after_report};
  bl_set_report_hooks(&hooks);
  boxes.on_box = on_box;
  boxes.answer(IDRETRY);
  EXPECT_EQ(bl_report(nullptr, 0, -5, "t"), BL_ANSWER_RETRY);
  // before_report runs after the text is built; after_report gets the raw box result, 4 being
  // IDRETRY.
  const std::vector<std::string> want = {
      "before report", "cursor -2", "cursor -1", "cursor 0", "owner hide", "before box",
      "box",           "after box", "owner show", "after report 4"};
  EXPECT_EQ(g_events, want);
}

// Installed as before_box, so it runs while the outer box holds the showing flag; its box takes
// the second-call path and is recorded first, before the outer one.
void report_again() { bl_report(nullptr, 0, -1, "inner"); }

TEST_F(ReportTest, ReportDuringABoxShowsTheSecondCallBox) {
  static const ReportHooks hooks{nullptr, report_again, nullptr, nullptr, nullptr};
  bl_set_report_hooks(&hooks);
  bl_report(nullptr, 0, -5, "outer");
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].caption, "Debug Message - SECOND CALL");
  EXPECT_NE(boxes.shown[0].text.find("inner"), std::string::npos);
  // The second-call style drops MB_TASKMODAL and bits 0x20, 0x40 and 0x80, so MB_ICONHAND is the
  // only icon bit left.
  EXPECT_EQ(boxes.shown[0].style & (MB_TASKMODAL | MB_ICONMASK), MB_ICONHAND);
  EXPECT_TRUE(boxes.shown[0].style & MB_SYSTEMMODAL);
  EXPECT_NE(boxes.shown[1].text.find("outer"), std::string::npos);
  // The guard is released: the next report is a normal box again.
  bl_set_report_hooks(nullptr);
  // With the hooks cleared nothing reenters, and a normal caption shows the flag was reset.
  bl_report(nullptr, 0, -5, "later");
  EXPECT_EQ(boxes.shown.back().caption, "Message");
}

TEST_F(ReportTest, MessageBoxStyleDefaults) {
  // A modality and an icon are already given and MB_OK is 0, so only MB_SETFOREGROUND is added.
  bl_message_box("t", "c", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].style, MB_ICONINFORMATION | MB_TASKMODAL | MB_SETFOREGROUND);
}

void write_marker() { std::fputs("cleanup ran\n", stderr); }

TEST_F(ReportTest, AbortRunsCleanupsAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style re-runs the binary for the child; Abort runs the cleanup, then
  // ExitProcess ends it, so "returned" is never written. A negative code -255..-1 leaves 256 +
  // code as the 8-bit exit status.
  EXPECT_EXIT(
      {
        boxes.answer(IDABORT);
        bl_add_abort_cleanup(write_marker);
        bl_raise(BL_E_DATA);
        std::fputs("returned\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(256 + BL_E_DATA), "cleanup ran");
}

// The same answers from the environment, as a headless run of the game gets them.
TEST_F(ReportTest, HeadlessAnswersFromTheEnvironment) {
  // With no scripted answerer, the answers come from VR_MSGBOX_ANSWER and the box text is written
  // to stderr, as checked below.
  msgbox_set_answerer(nullptr);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // A list the process has not seen yet starts at its first word; the same
  // list again (the test repeated) would go on where it stopped. Spaces
  // count for nothing in it, so each run gets a list of its own.
  static int runs = 0;
  // The first run gets no leading space and a repeated run one more each time, so every run's list
  // string is new.
  setenv("VR_MSGBOX_ANSWER", (std::string(runs++, ' ') + "retry,ignore").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // Each raise takes the next word of the list: retry, then ignore.
  EXPECT_EQ(bl_raise(BL_E_DATA), BL_ANSWER_RETRY);
  EXPECT_EQ(bl_raise(BL_E_NO_MEMORY), BL_ANSWER_IGNORE);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Error Message]\n"), std::string::npos);
  EXPECT_NE(err.find("\nData error\n"), std::string::npos);
  EXPECT_NE(err.find("\nNo memory\n"), std::string::npos);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("VR_MSGBOX_ANSWER", "abort", 1);
  EXPECT_EXIT(
      {
        msgbox_set_answerer(nullptr);
        bl_raise_arg(BL_E_OPEN, "gone.bmp");
        std::exit(0);
      },
      ::testing::ExitedWithCode(256 + BL_E_OPEN), "Can't open file 'gone.bmp'");
  unsetenv("VR_MSGBOX_ANSWER");
}

TEST_F(ReportTest, DefaultReportExitsOnCodeMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // bl_default_report calls std::exit(-1), whose low 8 bits give 255.
  EXPECT_EXIT(bl_raise(-1), ::testing::ExitedWithCode(255), "");
}

// A file's name in a report comes from outside: no byte of it acts on the
// terminal the box may be shown on, and none begins a line of its own.
TEST_F(ReportTest, AFilesNameInTheReportIsShownEscaped) {
  const struct {
    int32_t code;
    const char* said;
  } cases[] = {
      {BL_E_OPEN, "\nCan't open file 'x\\r\\x1B]0;owned\\x07\\xC2\\x9B\\nProgram     : fake.bmp'\n"},
      {BL_E_FILE_LENGTH, "\nBad file 'x\\r\\x1B]0;owned\\x07\\xC2\\x9B\\nProgram     : fake.bmp' length\n"},
  };
  for (const auto& c : cases) {
    boxes.shown.clear();
    // The name holds control bytes, a two-byte C1 character and a newline followed by a copy of
    // the Program label. The expected text shows each of them as an escape on the same line.
    bl_raise_arg(c.code, "x\r\x1b]0;owned\a\xc2\x9b\nProgram     : fake.bmp");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find(c.said), std::string::npos) << boxes.shown[0].text;
  }
}

// Runs only as the program of the test below, under the name that test gave
// it: writes its report's text to the file it is told.
TEST(ReportProgramChild, WritesItsReportText) {
  const char* to = std::getenv("VR_REPORT_TEXT_TO");
  // Without the variable, which only the spawning test sets, the test is skipped in normal runs.
  if (!to) GTEST_SKIP() << "runs only as the program of ReportProgram.ItsPathIsShownEscaped";
  std::ofstream(to) << report_text(nullptr, 0, 0, "");
}

// Whoever put the program where it is named its folders; the report shows
// the path escaped.
TEST(ReportProgram, ItsPathIsShownEscaped) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute("games\x1b]0;owned\a\n");
  fs::create_directories(folder);
  const fs::path program = folder / "base_tests";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::error_code error;
  // A hard link runs the same binary under the new path; a copy is the fallback when linking
  // fails.
  fs::create_hard_link(self, program, error);
  if (error) fs::copy_file(self, program, error);
  ASSERT_FALSE(error) << error.message();
  const std::string text_file = fs::absolute("report.txt").string();

  // The child gets the parent's whole environment plus the output file variable; posix_spawn needs
  // the list null-terminated.
  std::vector<std::string> env{"VR_REPORT_TEXT_TO=" + text_file};
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string(), filter = "--gtest_filter=ReportProgramChild.WritesItsReportText";
  char* argv[] = {path.data(), filter.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::stringstream text;
  text << std::ifstream(text_file).rdbuf();
  EXPECT_NE(text.str().find("Program     : "), std::string::npos) << text.str();
  // Only the tail is matched, because shorten may cut the front of a long absolute path, while
  // this short escaped tail is always kept.
  EXPECT_NE(text.str().find("games\\x1B]0;owned\\x07\\n/base_tests\n"), std::string::npos) << text.str();
  fs::remove_all(folder);
}

}  // namespace
