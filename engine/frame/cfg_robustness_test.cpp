// Robustness of the configuration file: a broken file must load what it can
// and raise its error, never crash; what was loaded must save and read back
// as itself; a save after a malformed line keeps the lines not read. (A save
// that fails midway is tried with the folder situations in cfg_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/test_mutate.h"
#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"

namespace {

using vr_test::Bytes;

// Loads inside a try frame, as start-up does; the code raised or 0.
int32_t load(cfgCTy& cfg, const char* name) {
  const int32_t code = bl_try([&] { cfg.Load(name); });
  bl_try_catch();
  return code;
}

// The saved store reads back with the same names and values in order.
void expect_round_trip(const cfgCTy& cfg, const std::string& what) {
  // One name per test (they run side by side in one directory).
  // Replacing a file by renaming waits for the disk on some file systems:
  // thousands of saves go faster onto a name that is free.
  const std::string saved =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_saved.cfg";
  std::remove(saved.c_str());
  ASSERT_TRUE(cfg.Save(saved.c_str())) << what;
  cfgCTy back;
  EXPECT_EQ(load(back, saved.c_str()), 0) << what;
  ASSERT_EQ(back.Count(), cfg.Count()) << what;
  for (uint32_t i = 0; i < cfg.Count(); ++i) {
    EXPECT_STREQ(back.At(i)->name, cfg.At(i)->name) << what;
    EXPECT_STREQ(back.At(i)->value, cfg.At(i)->value) << what;
  }
}

TEST(CfgRobustness, BrokenFilesLoadWhatTheyCanAndSaveBackAsLoaded) {
  FrameBoxes boxes;
  const std::string valid =
      "FULL_SCREEN = 1 -- on\nWND_NAME = Rorez = Evozu\n\nQ = \"a \\x07 \\\"b\\\" -- c \"\n"
      "-- comment\nEMPTY =\nbest_result = 1234\n";
  vr_test::MutationPlan plan;
  plan.header = valid.size();
  plan.random_mutants = 300;
  vr_test::for_each_mutant(Bytes(valid.begin(), valid.end()), plan, [&](const Bytes& mutant, const std::string& label) {
    std::remove("robust.cfg");  // a new file: truncating one waits for the disk
    write_file("robust.cfg", std::string(mutant.begin(), mutant.end()));
    cfgCTy cfg;
    cfg.SetInt("FULL_SCREEN", 0);
    load(cfg, "robust.cfg");
    expect_round_trip(cfg, label);
  });
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgRobustness, LongValuesSaveAsLinesThatReadBack) {
  FrameBoxes boxes;
  // Each loads from a line of the longest length read as one; saved with
  // blanks around "=" (or escapes) it was once longer and read back as two
  // lines, the second ending the reading with everything after it.
  const std::string plain(CFG_LINE_MAX - 1 - 9, 'v');
  const std::string escaped = "\"" + std::string(CFG_LINE_MAX - 1 - 15, 'e') + "\\x01\"";
  for (const std::string& line : {"WND_NAME=" + plain, "WND_NAME=" + escaped}) {
    ASSERT_EQ(line.size(), CFG_LINE_MAX - 1);
    write_file("long.cfg", line + "\nbest_result = 77\n");
    cfgCTy cfg;
    ASSERT_EQ(load(cfg, "long.cfg"), 0);
    ASSERT_EQ(cfg.GetInt("best_result"), 77);
    expect_round_trip(cfg, line.substr(0, 12));
  }
  // A value set while running that no line can hold keeps the part that
  // fits: the variables after it stay readable.
  cfgCTy cfg;
  cfg.SetStr("HUGE", std::string(3000, 'h').c_str());
  cfg.SetStr("CTRL", std::string(2000, '\x01').c_str());
  cfg.SetInt("best_result", 99);
  ASSERT_TRUE(cfg.Save("huge.cfg"));
  cfgCTy back;
  EXPECT_EQ(load(back, "huge.cfg"), 0);
  EXPECT_EQ(back.GetInt("best_result"), 99);
  EXPECT_EQ(std::string(back.GetStr("HUGE")), std::string(std::strlen(back.GetStr("HUGE")), 'h'));
  EXPECT_GT(std::strlen(back.GetStr("HUGE")), 1000u);
  EXPECT_GT(std::strlen(back.GetStr("CTRL")), 200u);
  EXPECT_TRUE(boxes.texts.empty());
}

// The value a line "name=" + `form` gives back, or "(none)" when the line
// does not read as one pair.
std::string value_read_from(const std::string& name, const std::string& form) {
  std::string line = name + "=" + form + "\n";
  FILE* f = fmemopen(line.data(), line.size(), "r");
  char n[CFG_LINE_MAX], v[CFG_LINE_MAX];
  std::string out = "(none)";
  if (bl_try([&] {
        if (cfg_next_pair(f, n, v) && name == n) out = v;
      }) != 0)
    bl_try_catch();
  std::fclose(f);
  return out;
}

// The longest prefix of `value` that some line of at most CFG_LINE_MAX - 1
// characters gives back: written as it stands, or in double quotes with only
// the backslash, the quote and the line end escaped (every other form is
// longer). The reader is the judge of what reads back.
size_t longest_prefix_that_fits(const std::string& name, const std::string& value) {
  for (size_t n = value.size(); n > 0; --n) {
    const std::string prefix = value.substr(0, n);
    std::string quoted = "\"";
    for (char c : prefix) quoted += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
    quoted += '"';
    for (const std::string& form : {prefix, quoted})
      if (name.size() + 1 + form.size() <= CFG_LINE_MAX - 1 && value_read_from(name, form) == prefix) return n;
  }
  return 0;
}

TEST(CfgRobustness, AValueTooLongForALineKeepsItsLongestPrefixThatFits) {
  FrameBoxes boxes;
  // Shapes of values a program may set, each repeated to the length asked.
  const struct {
    const char* what;
    std::string unit;
  } shapes[] = {
      {"plain", "v"},
      {"words", "a b "},
      {"a leading blank", " word"},
      {"quotes", "say \"hi\" "},
      {"a leading quote", "\"q"},
      {"backslashes", "C:\\dir"},
      {"dashes", "a--b"},
      {"control characters", std::string("x\x01y\x1B\x7F")},
      {"tabs and line ends", "t\tl\nr\r"},
      {"control characters and quotes", std::string("\x02\"\x03\\")},
  };
  const std::string name = "WND_NAME";
  const size_t room = CFG_LINE_MAX - 1 - name.size() - 1;  // characters after "name="
  for (const auto& shape : shapes) {
    for (size_t length : {room - 2, room, room + 1, room + 3, size_t(903), size_t(1200), size_t(3000)}) {
      std::string value;
      while (value.size() < length) value += shape.unit;
      value.resize(length);
      const std::string what = std::string(shape.what) + ", " + std::to_string(length) + " characters";
      cfgCTy cfg;
      cfg.SetStr(name.c_str(), value.c_str());
      cfg.SetInt("best_result", 7);
      std::remove("prefix.cfg");
      ASSERT_TRUE(cfg.Save("prefix.cfg")) << what;
      const std::string text = read_file("prefix.cfg");
      for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << what;
        ASSERT_LE(end - at, CFG_LINE_MAX - 1) << what;
      }
      cfgCTy back;
      ASSERT_EQ(load(back, "prefix.cfg"), 0) << what;
      EXPECT_EQ(back.GetInt("best_result"), 7) << what;
      const std::string kept = back.GetStr(name.c_str());
      ASSERT_EQ(kept, value.substr(0, kept.size())) << what << ": not a prefix";
      EXPECT_EQ(kept.size(), longest_prefix_that_fits(name, value)) << what;
    }
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgRobustness, ControlCharactersReadAsTheyStoodSaveAsTheyStood) {
  FrameBoxes boxes;
  // Found by fuzzing: a value of raw control characters reads from one line;
  // escaped, each of them took four characters and the value no longer fit a
  // line, so the save cut it. Written as it stood, it reads back whole.
  std::string line = "KEY = a";
  line.append(300, '\x06');
  line += " = b";
  line.append(200, '\x1B');
  line += "z\n";
  ASSERT_LT(line.size(), CFG_LINE_MAX);
  // A value that starts with a quote but is not a quoted value reads as it
  // stands too.
  std::string quote = "KEY = \"";
  quote.append(300, '\x0C');
  quote += "\"";
  quote.append(204, 'q');
  quote += "\n";
  // A quoted value with raw control characters and leading blanks: written
  // quoted again, with only the escapes a quoted value needs.
  std::string quoted = "KEY = \"  z";
  quoted.append(503, '\x0C');
  quoted += "\"\n";
  for (const std::string& text : {line, line + "best_result = 5\n", quote, quoted}) {
    write_file("control.cfg", text);
    cfgCTy cfg;
    ASSERT_EQ(load(cfg, "control.cfg"), 0);
    ASSERT_EQ(std::strlen(cfg.GetStr("KEY")), 506u);
    expect_round_trip(cfg, "control characters");
  }
  // Short enough to escape, it is still escaped.
  cfgCTy cfg;
  cfg.SetStr("KEY", "a\x06" "b");
  ASSERT_TRUE(cfg.Save("control.cfg"));
  EXPECT_EQ(read_file("control.cfg"), "KEY = \"a\\x06b\"\n");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgRobustness, SaveAfterAMalformedLineKeepsTheLinesNotRead) {
  FrameBoxes boxes;
  const std::string old_text = "A = 1\nBROKEN LINE\nbest_result = 4321\n";
  write_file("cut.cfg", old_text);
  std::remove("cut.cfg.bak");
  cfgCTy cfg;
  EXPECT_NE(load(cfg, "cut.cfg"), 0);
  EXPECT_EQ(cfg.Find("best_result"), nullptr);  // the reading ended at the bad line
  cfg.SetInt("best_result", 10);
  ASSERT_TRUE(cfg.Save("cut.cfg"));
  EXPECT_EQ(read_file("cut.cfg.bak"), old_text);
  EXPECT_EQ(read_file("cut.cfg"), "A = 1\nbest_result = 10\n");
  // Once kept is enough: a later save leaves the copy alone.
  cfg.SetInt("best_result", 11);
  ASSERT_TRUE(cfg.Save("cut.cfg"));
  EXPECT_EQ(read_file("cut.cfg.bak"), old_text);
  // A file read to its end keeps no copy.
  std::remove("cut.cfg.bak");
  cfgCTy fine;
  EXPECT_EQ(load(fine, "cut.cfg"), 0);
  ASSERT_TRUE(fine.Save("cut.cfg"));
  EXPECT_NE(::access("cut.cfg.bak", F_OK), 0);
  EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
