// The program itself, headless, ending in two ways that could lose the best
// score without a word: a folder it cannot write its configuration to
// (another user's install), and a termination request while a report box
// waits for an answer (a damaged score font raises one before the board).
// Either way the program says what became of the score.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_other_user.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// The folder the game runs from cannot be written by it: run as another
// user than the folder's owner (root passes any permission bits), or as
// the owner with the folder and the configuration made read-only (a
// configuration its player may write is written in place). The log beside
// the program cannot be written either, so standard error is where the
// player learns that the best score was not kept.
TEST(Endings, AConfigurationThatCannotBeSavedIsSaidAndTheOldFileKept) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = geteuid() == 0 ? plat::testing::unreachable_by(65534, 65534, VR_TEST_WORK_DIR) : "";
      !why.empty())
    GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("unwritable", "WND_NAME = Unwritable " + std::to_string(getpid()) +
                                        "\nbest_result = 41\nmusic = 0\n",
                      at));
  const std::string old_cfg = slurp(at.cfg);
  const fs::path presents = at.work / "presents.txt";
  // Standard error goes to a folder that stays writable when the game's is
  // made read-only: the test's user makes it when starting the game.
  const fs::path out = at.work / "out";
  fs::create_directories(out);
  const fs::path err = out / "stderr.txt";
  // The game writes only a file of its own user's: the one it runs as.
  std::ofstream(presents).flush();
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(presents.c_str(), 65534, 65534), 0);
  }
  // The program keeps its own name and process: the starter replaces itself.
  const fs::path starter = at.work / "start.sh";
  std::ofstream(starter) << "#!/bin/sh\nexec "
                         << (geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") << "'"
                         << at.program.string() << "'\n";
  fs::permissions(starter, fs::perms(0755));
  if (geteuid() != 0) fs::permissions(at.cfg, fs::perms(0444));
  fs::permissions(at.work, fs::perms(geteuid() == 0 ? 0755 : 0555));

  Program game(starter, at.work, headless_environment(presents), err);
  ASSERT_GT(game.pid, 0);
  const ::testing::AssertionResult drawn = first_frame(game, presents, err);
  if (!drawn) fs::permissions(at.work, fs::perms(0755));
  ASSERT_TRUE(drawn);

  kill(game.pid, SIGTERM);
  const bool ended = game.WaitEnd(std::chrono::seconds(30));
  fs::permissions(at.work, fs::perms(0755));
  ASSERT_TRUE(ended) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1)
      << "status " << game.status << "; stderr:\n" << slurp(err);
  const std::string said = "cannot save the configuration to '" + at.cfg.string() + "': Permission denied";
  EXPECT_NE(slurp(err).find(said), std::string::npos) << said << " not on standard error:\n" << slurp(err);
  EXPECT_EQ(slurp(at.cfg), old_cfg) << "the old configuration was not kept whole";
  fs::remove_all(at.work);
}

// A configuration the game does not read: one past its limit (a player's
// own with 1,100 comment lines), one the player cannot read, and a link
// that another user put in a folder others may write. The game runs with
// its own settings and says so at the start, in a notice the player
// dismisses to play on (a player who starts it from a desktop sees no
// terminal) and on standard error: why, and that this game's best score
// will not be kept. A request to end while the box waits for the player
// ends the game as at any other time. At the end the file keeps every byte.
enum class Kind { Long, Unreadable, Planted };
struct Unread {
  const char* name;
  Kind kind;
  const char* why;
  bool ended_at_the_box;  // SIGTERM while the box waits, not on the board
};
const Unread kUnread[] = {
    {"long", Kind::Long, "it is larger than 65536 bytes", false},
    {"long_ended_while_the_box_waits", Kind::Long, "it is larger than 65536 bytes", true},
    {"unreadable", Kind::Unreadable, "it could not be read: Permission denied", false},
    {"another_users_link", Kind::Planted,
     "it is reached through a link that another user owns in a folder that others may write", false},
};
void PrintTo(const Unread& c, std::ostream* out) { *out << c.name; }

class SettingsNotRead : public ::testing::TestWithParam<Unread> {};
INSTANTIATE_TEST_SUITE_P(Endings, SettingsNotRead, ::testing::ValuesIn(kUnread),
                         [](const ::testing::TestParamInfo<Unread>& info) { return std::string(info.param.name); });

TEST_P(SettingsNotRead, AreSaidInABoxAtTheStartAndTheFileKept) {
  const Unread& c = GetParam();
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  if (c.kind == Kind::Planted && geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
  Installed at;
  ASSERT_TRUE(install("unread", "WND_NAME = Unread " + std::to_string(getpid()) + "\nbest_result = 41\nmusic = 0\n",
                      at));
  fs::path file = at.cfg;  // the file that must keep every byte
  if (c.kind == Kind::Long) {
    std::ofstream out(at.cfg, std::ios::app);
    for (int line = 0; line < 1100; ++line)
      out << "-- " << line << ": a note of the player's own, kept beside the settings for the next game\n";
  } else if (c.kind == Kind::Planted) {
    file = at.work / "private" / "real.cfg";
    fs::create_directories(file.parent_path());
    fs::rename(at.cfg, file);
    fs::create_symlink(file, at.cfg);
    ASSERT_EQ(lchown(at.cfg.c_str(), 65534, 65534), 0);
    fs::permissions(at.work, fs::perms(01777));
  }
  const std::string kept = slurp(file);
  if (c.kind == Kind::Long) {
    ASSERT_GT(kept.size(), 80000u);
  }
  if (c.kind == Kind::Unreadable) fs::permissions(file, fs::perms::none);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Root reads any file: the game runs without that power, the program
  // keeping its own name and process.
  const fs::path starter = at.work / "start.sh";
  std::ofstream(starter) << "#!/bin/sh\nexec "
                         << (geteuid() == 0 && c.kind == Kind::Unreadable
                                 ? "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search "
                                 : "")
                         << "'" << at.program.string() << "'\n";
  fs::permissions(starter, fs::perms(0755));

  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  Program game(starter, at.work,
               headless_environment(presents, {c.ended_at_the_box ? "VR_MSGBOX_ANSWER=wait" : "VR_MSGBOX_ANSWER="}),
               err);
  ASSERT_GT(game.pid, 0);
  // A notice, not the report of a fault: headless, its caption and words
  // on standard error, and OK taken (Enter's answer too) to play on.
  const std::string box = "[Settings not read]\n";
  if (c.ended_at_the_box) {
    ASSERT_TRUE(wait_for(game, [&] { return slurp(err).find(box) != std::string::npos; }))
        << "no report box came; stderr:\n" << slurp(err);
  } else {
    ASSERT_TRUE(first_frame(game, presents, err));
  }
  const std::string said = slurp(err);
  const size_t box_at = said.find(box);
  ASSERT_NE(box_at, std::string::npos) << "no report box; stderr:\n" << said;
  for (const std::string& words :
       {"The settings in '" + at.cfg.string() + "' were not read: " + c.why + ".",
        std::string("The game runs with its own settings and will not save them: this game's best score will not "
                    "be kept.")})
    EXPECT_NE(said.find(words, box_at), std::string::npos) << words << " not in the box:\n" << said;
  if (!c.ended_at_the_box) {
    EXPECT_NE(said.find("\n-> OK\n", box_at), std::string::npos) << said;
  }
  for (const char* fault : {"Press Retry", "Error Code", "Program     :", "Initialization."})
    EXPECT_EQ(said.find(fault, box_at), std::string::npos) << fault << " in the notice:\n" << said;
  const std::string line = "the settings in '" + at.cfg.string() + "' were not read: " + c.why +
                           "; the game starts with its own settings, and they will not be saved";
  EXPECT_NE(said.find(line), std::string::npos) << line << " not on standard error:\n" << said;

  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1)
      << "status " << game.status << "; stderr:\n" << slurp(err);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(slurp(file), kept) << "the configuration was written";
  EXPECT_FALSE(fs::exists(at.work / (at.program.filename().string() + ".cfg.bak")));
  if (c.kind == Kind::Planted) {
    EXPECT_TRUE(fs::is_symlink(at.cfg));
  }
  fs::permissions(at.work, fs::perms(0755));
  fs::remove_all(at.work);
}

// A score font cut short raises the report box before the board; headless,
// "wait" makes it wait as it would in front of a player. A termination
// request, a hang-up or Ctrl+C then closes it and ends the game as at any
// other time: the configuration written whole with the best score, status 0.
TEST(Endings, ARequestToEndWhileAReportBoxWaitsSavesAndEndsTheGame) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Installed at;
    ASSERT_TRUE(install("box_" + std::to_string(sig),
                        "WND_NAME = Report box " + std::to_string(getpid()) + "\nbest_result = 41\nmusic = 0\n", at));
    const fs::path font = at.work / "DATA" / "big-digits.fda";
    const std::string whole = slurp(font);
    ASSERT_GT(whole.size(), 64u);
    std::ofstream(font, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

    const auto shipped = config(at.cfg);
    const fs::path presents = at.work / "presents.txt";
    const fs::path err = at.work / "stderr.txt";
    Program game(at.program, at.work, headless_environment(presents, {"VR_MSGBOX_ANSWER=wait"}), err);
    ASSERT_GT(game.pid, 0);
    ASSERT_TRUE(wait_for(game, [&] { return slurp(err).find("[Error Message]\n") != std::string::npos; }))
        << "no report box came; stderr:\n" << slurp(err);
    // The box waits: no answer given, no board drawn behind it.
    EXPECT_EQ(slurp(err).find("\n-> "), std::string::npos) << slurp(err);
    EXPECT_EQ(lines_in(presents), 0u);

    kill(game.pid, sig);
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(10))) << "the program ran on while its box waited; stderr:\n"
                                                        << slurp(err);
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << "status " << game.status << "; stderr:\n" << slurp(err);
    const auto saved = config(at.cfg);
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41");
    EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was not written at the end";
    for (const auto& [name, value] : shipped) EXPECT_EQ(saved.count(name), 1u) << name << " was not written";
    fs::remove_all(at.work);
  }
}

}  // namespace
