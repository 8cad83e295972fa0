#include "engine/frame/cfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/frame/test_frame.h"
#include "platform/kernel_path.h"
#include "vorel/log.h"

namespace {

struct Pair {
  std::string name, value;
  bool operator==(const Pair&) const = default;
};

// Every pair of `text`, and the error text that ended the reading ("" when
// it reached the end), read inside a try frame as start-up does.
std::vector<Pair> pairs_of(const std::string& text, std::string* error) {
  // Tests of this program run side by side in one directory: one file each.
  const std::string path =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".cfg";
  write_file(path.c_str(), text);
  std::vector<Pair> out;
  FILE* f = cfg_open_read(path.c_str());
  EXPECT_NE(f, nullptr);
  int32_t code = bl_try([&] {
    char name[CFG_LINE_MAX], value[CFG_LINE_MAX];
    while (cfg_next_pair(f, name, value)) out.push_back({name, value});
  });
  cfg_close(f);
  *error = code ? bl_error_block()->text : "";
  bl_try_catch();
  return out;
}

TEST(CfgFile, GrammarOfOneLine) {
  FrameBoxes boxes;
  struct Case {
    const char* line;
    std::vector<Pair> pairs;
    const char* error;
  } cases[] = {
      {"Full_Screen = 1 -- comment\n", {{"Full_Screen", "1"}}, ""},
      {"\t  Full_Screen\t=\t1\t--comment\n", {{"Full_Screen", "1"}}, ""},
      {"WND_NAME = My Game = 2\n", {{"WND_NAME", "My Game = 2"}}, ""},
      {"WND_NAME = a--b\n", {{"WND_NAME", "a"}}, ""},
      {"NAME =\n", {{"NAME", ""}}, ""},
      {"NAME=   -- nothing\n", {{"NAME", ""}}, ""},
      {"two words = x y \n", {{"two words", "x y"}}, ""},
      {"NAME\n", {}, "Invalid line"},
      {"NAME -- = 5\n", {}, "Invalid line"},
      {"= 5\n", {}, "Empty variable name"},
      {"  = 5\n", {}, "Empty variable name"},
      {"\n   \n-- just a comment\n\t\n", {}, ""},
      {"A = 1\r\nB = two words\r\nC =\r\n", {{"A", "1"}, {"B", "two words"}, {"C", ""}}, ""},
      {"A = 1\nB\nC = 3\n", {{"A", "1"}}, "Invalid line"},
      {"LAST = no line end", {{"LAST", "no line end"}}, ""},
      // A value that only starts with a quote reads as it stands.
      {"Q = \"half\n", {{"Q", "\"half"}}, ""},
      {"Q = \"a\" b\n", {{"Q", "\"a\" b"}}, ""},
      {"Q = \" a -- b \" -- note\n", {{"Q", " a -- b "}}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(pairs_of(c.line, &error), c.pairs) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgFile, LongLinesAreReadInPieces) {
  FrameBoxes boxes;
  std::string value(1023 - 4, 'v');  // "A = " + value: exactly 1023 characters
  std::string error;
  EXPECT_EQ(pairs_of("A = " + value + "\nB = 2\n", &error), (std::vector<Pair>{{"A", value}, {"B", "2"}}));
  EXPECT_EQ(error, "");
  // One character more: the rest of the line is a line of its own.
  EXPECT_EQ(pairs_of("A = " + value + "x=y\n", &error), (std::vector<Pair>{{"A", value}, {"x", "y"}}));
  EXPECT_EQ(pairs_of("A = " + value + "xy\n", &error), (std::vector<Pair>{{"A", value}}));
  EXPECT_EQ(error, "Invalid line");
}

TEST(CfgFile, ErrorWithoutFrameGoesToTheReportBox) {
  FrameBoxes boxes;
  write_file("bad.cfg", "A = 1\n= 2\nB = 3\n");
  cfgCTy cfg;
  cfg.Load("bad.cfg");
  EXPECT_STREQ(cfg.GetStr("A"), "1");
  EXPECT_EQ(cfg.Find("B"), nullptr);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("Empty variable name"), std::string::npos);
  EXPECT_EQ(cfg_next_pair(nullptr, nullptr, nullptr), 0);
}

TEST(CfgStore, VariablesAndNumbers) {
  FrameBoxes boxes;
  cfgCTy cfg;
  EXPECT_STREQ(cfg.GetStr("missing"), "");
  EXPECT_EQ(cfg.GetInt("missing"), 0);
  cfg.UpdateInt("missing", 5);
  EXPECT_EQ(cfg.Find("missing"), nullptr);

  cfg.SetInt("FULL_SCREEN", 0);
  cfg.SetStr("full_screen", "1");
  EXPECT_EQ(cfg.Count(), 1u);
  EXPECT_STREQ(cfg.At(0)->name, "FULL_SCREEN");
  cfg.UpdateInt("Full_Screen", -42);
  EXPECT_STREQ(cfg.GetStr("FULL_SCREEN"), "-42");
  EXPECT_EQ(cfg.Add("FULL_SCREEN"), cfg.At(0));

  struct {
    const char* text;
    int32_t value;
  } numbers[] = {
      {"12abc", 12},       {"abc", 0},          {"  -7", -7},         {"+8", 8},
      {"", 0},             {"-", 0},            {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},                {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},               {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& n : numbers) {
    cfg.SetStr("N", n.text);
    EXPECT_EQ(cfg.GetInt("N"), n.value) << n.text;
  }
}

TEST(CfgStore, LoadFindsExistingNamesAndLaterLinesWin) {
  FrameBoxes boxes;
  write_file("load.cfg", "full_screen = 1 -- on\nNEW = a\nnew = b\n");
  cfgCTy cfg;
  cfg.SetInt("FULL_SCREEN", 0);
  cfg.Load("load.cfg");
  cfg.Load("no such file.cfg");
  ASSERT_EQ(cfg.Count(), 2u);
  EXPECT_STREQ(cfg.At(0)->name, "FULL_SCREEN");
  EXPECT_STREQ(cfg.At(0)->value, "1");
  EXPECT_STREQ(cfg.At(1)->name, "NEW");
  EXPECT_STREQ(cfg.At(1)->value, "b");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgStore, SavedFileReadsBackAsItWas) {
  FrameBoxes boxes;
  cfgCTy cfg;
  const char* values[][2] = {
      {"FULL_SCREEN", "0"},
      {"WND_NAME", "Rorez Evozu Veza"},
      {"EMPTY", ""},
      {"DASHES", "a--b -- c"},
      {"PADDED", "  both ends\t"},
      {"LINES", "one\ntwo\r\nthree"},
      {"QUOTED", "\"quoted\" \\ back\\slash"},
      {"PATH", "C:\\games\\data"},
      {"CONTROL", "bell\x07"},
      {"EQUALS", "a = b"},
  };
  for (auto& v : values) cfg.SetStr(v[0], v[1]);
  ASSERT_TRUE(cfg.Save("round.cfg"));
  EXPECT_EQ(read_file("round.cfg").substr(0, 35), "FULL_SCREEN = 0\nWND_NAME = Rorez Ev");
  EXPECT_NE(read_file("round.cfg").find("PATH = C:\\games\\data\n"), std::string::npos);

  cfgCTy back;
  back.Load("round.cfg");
  ASSERT_EQ(back.Count(), cfg.Count());
  for (uint32_t i = 0; i < cfg.Count(); ++i) {
    EXPECT_STREQ(back.At(i)->name, cfg.At(i)->name);
    EXPECT_STREQ(back.At(i)->value, cfg.At(i)->value) << cfg.At(i)->name;
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(CfgStore, FailedSaveKeepsTheOldFileAndSaysSo) {
  FrameBoxes boxes;
  write_file("keep.cfg", "OLD = 1\n");
  cfgCTy cfg;
  cfg.SetStr("NEW", "2");
  EXPECT_FALSE(cfg.Save("no/such/dir/keep.cfg"));
  // A directory in the way of the temporary file: the old file stays whole.
  std::system("mkdir -p keep.cfg.tmp");
  EXPECT_FALSE(cfg.Save("keep.cfg"));
  EXPECT_EQ(read_file("keep.cfg"), "OLD = 1\n");
  std::system("rmdir keep.cfg.tmp");
  EXPECT_TRUE(cfg.Save("keep.cfg"));
  EXPECT_EQ(read_file("keep.cfg"), "NEW = 2\n");
  EXPECT_TRUE(boxes.texts.empty());
}

// What this process has written to its log file so far.
std::string own_log() {
  vorel::flush_global_log();
  vorel::LogStream* log = vorel::global_log();
  return log->buf->path().empty() ? std::string() : read_file(platform::native_path(log->buf->path().c_str()));
}

// A save that cannot be written, in ways that stop root as well as anyone:
// the caller learns why through errno, the log names the configuration file
// with that reason, and an old file stays byte for byte.
TEST(CfgStore, FailedSaveTellsWhyAndNamesTheFile) {
  namespace fs = std::filesystem;
  FrameBoxes boxes;
  const fs::path dir = fs::absolute("failed_saves");
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file((dir / "plain_file").string(), "not a directory\n");
  fs::create_directories(dir / "is_a_dir.cfg" / "inside");
  fs::create_directories(dir / "taken.cfg.tmp" / "inside");
  fs::create_symlink("/dev/full", dir / "full.cfg.tmp");
  const fs::path gone = dir / "gone";
  fs::create_directories(gone);
  fs::remove(gone);
  const struct Case {
    const char* what;
    fs::path file;
    int error;
  } cases[] = {
      {"its directory is missing", dir / "no" / "such" / "dir.cfg", ENOENT},
      {"its directory is a file", dir / "plain_file" / "x.cfg", ENOTDIR},
      {"its directory was removed", gone / "x.cfg", ENOENT},
      {"its name is a directory", dir / "is_a_dir.cfg", EISDIR},
      {"the temporary file's name is a directory", dir / "taken.cfg", EISDIR},
      {"the disk is full", dir / "full.cfg", ENOSPC},
  };
  cfgCTy cfg;
  cfg.SetStr("best_result", "1234");
  cfg.SetStr("WND_NAME", "Rorez Evozu Veza");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.file.string();
    const bool had_old = fs::is_regular_file(c.file) || !fs::exists(c.file);
    if (had_old && fs::exists(c.file.parent_path())) write_file(name, "best_result = 7\n");
    const bool old_written = fs::is_regular_file(c.file);
    errno = 0;
    EXPECT_FALSE(cfg.Save(name.c_str()));
    const int error = errno;
    EXPECT_EQ(error, c.error) << std::strerror(error);
    const std::string said = "cannot save the configuration to '" + name + "': " + std::strerror(c.error);
    EXPECT_NE(own_log().find(said), std::string::npos) << said << " not in the log";
    if (old_written) {
      EXPECT_EQ(read_file(name), "best_result = 7\n");
    }
  }
  // What stood in the way is left alone.
  EXPECT_TRUE(fs::is_directory(dir / "is_a_dir.cfg" / "inside"));
  EXPECT_TRUE(fs::is_directory(dir / "taken.cfg.tmp" / "inside"));
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(dir);
}

}  // namespace
