// The program itself, headless, on files another user may put where it
// reads: a DATA folder that a group may add names to (names tried before
// the shipped ones, and the archive that stands in for a missing folder),
// the shared configuration and the log settings beside the program. FIFOs,
// links to devices and files with holes of gigabytes each cost a moment
// and memory in proportion to what the game uses, and are refused as
// damaged files are, as is a link another user put there: the log says
// why, and the game runs on and ends normally. Settings files past their
// limits are not read, standard error says so, and the configuration keeps
// every byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/test_planted_files.h"
#include "game/test_program.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// The whole run, sanitizers included, stays well below this; a file read
// whole would take gigabytes.
constexpr long kPeakLimitKb = 400 * 1024;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The first 64 KiB of a file (of one with holes, its text and zeros).
std::string slurp_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s(64 * 1024, '\0');
  in.read(s.data(), std::streamsize(s.size()));
  s.resize(size_t(in.gcount()));
  return s;
}

TEST(PlantedFiles, WhatAnotherUserAddsToTheDataFolderIsRefusedAndTheGameRunsOn) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("planted_data",
                      "WND_NAME = Planted data " + std::to_string(getpid()) + "\nbest_result = 41\nmusic = 0\n", at));
  const fs::path data = at.work / "DATA";
  const std::string bkg = slurp(data / "bkg.jpg");
  const std::string gameover = slurp(data / "gameover.bmp");
  ASSERT_GT(bkg.size(), 1000u);
  const struct {
    const char* name;
    planted::Kind kind;
    uint64_t length;
    std::string head;
  } plants[] = {
      // Names the game tries before the shipped piece1.tga ... piece5.tga.
      {"piece1.bmp", planted::Kind::fifo, 0, ""},
      {"piece2.jpg", planted::Kind::ptmx, 0, ""},
      {"piece3.bmp", planted::Kind::tty, 0, ""},
      {"piece4.jpg", planted::Kind::holes, 8 * kGiB, bkg},
      {"piece5.jpg", planted::Kind::fifo, 0, ""},
      // The background cut inside its data, lengthened with a hole within
      // the picture file limit: read no further than its data.
      {"bkg.jpg", planted::Kind::holes, 400 << 20, bkg.substr(0, bkg.size() / 2)},
      {"gameover.bmp", planted::Kind::holes, 2 * kGiB, gameover},
      {"but_new0.bmp", planted::Kind::ptmx, 0, ""},
      {"but_help0.bmp", planted::Kind::tty, 0, ""},
      // Tried before the shipped big-digits.tga.
      {"big-digits.fnt", planted::Kind::fifo, 0, ""},
  };
  for (const auto& p : plants) ASSERT_TRUE(planted::put(p.kind, (data / p.name).string(), p.length, p.head)) << p.name;
  // A link another user put in the folder, which others may write, leading
  // to the very picture it names: not followed.
  const bool root = geteuid() == 0;
  if (root) {
    fs::permissions(data, fs::perms(01777));
    fs::rename(data / "but_exit0.bmp", at.work / "but_exit0.bmp");
    fs::create_symlink(at.work / "but_exit0.bmp", data / "but_exit0.bmp");
    ASSERT_EQ(lchown((data / "but_exit0.bmp").c_str(), 65534, 65534), 0);
  }
  // The archive looked in for every picture that does not open.
  ASSERT_TRUE(planted::put(planted::Kind::tty, (at.work / "DATA.zip").string()));

  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  Program game(at.program, at.work, headless_environment(presents), err);
  ASSERT_GT(game.pid, 0);
  long peak_kb = 0;
  ASSERT_TRUE(drawn_within(game, presents, err, kPeakLimitKb, &peak_kb));
  // The most it held since it started, every file of DATA loaded or refused.
  peak_kb = std::max(peak_kb, game.PeakKb());
  ASSERT_LE(peak_kb, kPeakLimitKb) << "the program held " << peak_kb / 1024 << " MB";

  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
      << "status " << game.status << "; stderr:\n" << slurp(err);

  // Each refusal is in the log with why, before the game's own line.
  const std::string log = slurp(at.work / (at.program.filename().string() + ".log"));
  for (const char* said : {"'DATA/gameover.bmp' open failed: larger than 536870912 bytes",
                           "'DATA/but_new0.bmp' open failed: not a regular file",
                           "'DATA/but_help0.bmp' open failed: not a regular file",
                           "'DATA/big-digits.fnt' open failed: not a regular file",
                           "'DATA.zip' open failed: not a regular file",
                           "extraneous bytes before marker 0x00",
                           "[frame] error: cannot load the picture 'DATA/bkg.jpg'\r\n",
                           "[frame] error: cannot load the picture 'DATA/gameover.bmp'\r\n",
                           "[frame] error: cannot load the font 'DATA/big-digits'\r\n"})
    EXPECT_NE(log.find(said), std::string::npos) << said << " not in the log:\n" << log;
  if (root) {
    EXPECT_NE(log.find("'DATA/but_exit0.bmp' open failed: a link that is not followed"), std::string::npos) << log;
  }
  // The pieces are loaded as the board first shows their colours.
  int pieces = 0;
  for (const char* piece : {"piece1.bmp", "piece2.jpg", "piece3.bmp", "piece4.jpg", "piece5.jpg"}) {
    if (log.find("cannot load the picture 'DATA/" + std::string(piece) + "'") == std::string::npos) continue;
    ++pieces;
    const std::string why = std::string(piece) == "piece4.jpg" ? "larger than 536870912 bytes" : "not a regular file";
    EXPECT_NE(log.find("'DATA/" + std::string(piece) + "' open failed: " + why), std::string::npos) << piece << log;
  }
  EXPECT_GT(pieces, 0) << log;
  const auto saved = config(at.cfg);
  EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41");
  fs::remove_all(at.work);
}

TEST(PlantedFiles, SettingsFilesPastTheirLimitsAreNotReadAndTheConfigurationKeepsEveryByte) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("planted_settings", "best_result = 41\nmusic = 0\n", at));
  // The shared configuration a member made a gigabyte long, and log
  // settings of "[" and a hole of 3 GiB.
  ASSERT_EQ(::truncate(at.cfg.c_str(), off_t(kGiB)), 0);
  const std::string head = slurp_head(at.cfg);
  struct stat before {};
  ASSERT_EQ(::stat(at.cfg.c_str(), &before), 0);
  const fs::path ini = at.work / (at.program.filename().string() + ".log.ini");
  ASSERT_TRUE(planted::put(planted::Kind::holes, ini.string(), 3 * kGiB, "["));

  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  Program game(at.program, at.work, headless_environment(presents), err);
  ASSERT_GT(game.pid, 0);
  ASSERT_TRUE(first_frame(game, presents, err));
  const long peak_kb = game.PeakKb();
  EXPECT_LE(peak_kb, kPeakLimitKb) << "the program held " << peak_kb / 1024 << " MB";
  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  // Not saved: the status says so, as for any configuration not saved.
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1)
      << "status " << game.status << "; stderr:\n" << slurp(err);

  const std::string program = at.program.filename().string();
  const std::string said = slurp(err);
  for (const std::string& line :
       {program + ": the log settings '" + ini.string() +
            "' are not read: the file is larger than 16384 bytes; the log keeps its usual settings\n",
        program + ": the settings in '" + at.cfg.string() +
            "' were not read: it is larger than 65536 bytes; the game starts with its own settings, and they will "
            "not be saved\n",
        program + ": cannot save the configuration to '" + at.cfg.string() +
            "': it is larger than 65536 bytes; the file is left as it was\n"})
    EXPECT_NE(said.find(line), std::string::npos) << line << "not on standard error:\n" << said;
  const std::string log = slurp(at.work / (program + ".log"));
  EXPECT_NE(log.find("[frame] error: the configuration '" + program + ".cfg' is not read: it is larger than 65536 "
                     "bytes"),
            std::string::npos)
      << log;

  struct stat after {};
  ASSERT_EQ(::stat(at.cfg.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(slurp_head(at.cfg), head);
  EXPECT_FALSE(fs::exists(at.work / (program + ".cfg.bak")));
  fs::remove_all(at.work);
}

}  // namespace
