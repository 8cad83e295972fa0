#include "game/game_core.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/frame/cfg.h"
#include "game/crt_rand.h"
#include "game/test_game_view.h"
#include "game/test_shot_folder.h"

namespace {

constexpr int32_t kOx = 100, kOy = 50;

struct Game {
  RecordingView view;
  cfgCTy cfg;
  GameCore core;
  uint32_t now = 1000;

  Game() {
    game_srand(7);
    core.view = &view;
    core.cfg = &cfg;
    core.origin_x = kOx;
    core.origin_y = kOy;
    core_new_game(core);
    core_update(core);
  }
  // Replaces the board by `cells` (cell (x, y) at x * 12 + y) as if it had
  // been played there, pictures included.
  void Set(std::initializer_list<std::pair<BoardCell, int32_t>> pieces) {
    std::memset(core.board.cells, 0, sizeof core.board.cells);
    core.board.events.clear();
    for (auto& [c, colour] : pieces) core.board.cells[board_index(c)] = colour;
    std::memcpy(view.pictures, core.board.cells, sizeof view.pictures);
    view.sounds.clear();
  }
  void Click(BoardCell c) { core_click(core, kOx + 30 * c.x + 15, kOy + 30 * c.y + 15, now); }
  // One frame after `ms` milliseconds: step, then the frame's end.
  void Frame(uint32_t ms = 51) {
    now += ms;
    core_step(core, now);
    core_update(core);
  }
  int Pieces() const {
    int n = 0;
    for (int32_t c : core.board.cells) n += c != 0;
    return n;
  }
  void ExpectPicturesMatchBoard() {
    for (int32_t i = 0; i < kBoardCells; ++i) ASSERT_EQ(view.pictures[i], core.board.cells[i]) << "cell " << i;
  }
};

TEST(GameCore, NewGameShowsThreePiecesAndPlaysStart) {
  Game g;
  EXPECT_EQ(g.Pieces(), 3);
  g.ExpectPicturesMatchBoard();
  EXPECT_EQ(g.view.Count(kSoundStart), 1);
  EXPECT_EQ(g.view.score, 0);
  EXPECT_EQ(g.cfg.Find("best_result"), nullptr);  // created only when a score exceeds it
}

TEST(GameCore, MoveStepsAlongThePathThenDropsThree) {
  Game g;
  g.Set({{{0, 0}, 2}, {{5, 5}, 3}});
  g.Click({0, 0});
  EXPECT_EQ(g.view.Count(kSoundClick), 1);
  g.Click({3, 0});
  ASSERT_TRUE(core_move_in_progress(g.core));
  EXPECT_EQ(g.view.moving, 2);
  g.Frame(50);  // not more than 50 ms: no step
  EXPECT_TRUE(g.view.trail.empty());
  for (int i = 0; i < 4; ++i) {
    g.Click({5, 5});  // ignored while moving
    g.Frame();
  }
  EXPECT_EQ(g.view.trail, (std::vector<BoardCell>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_TRUE(core_move_in_progress(g.core));
  EXPECT_EQ(g.core.selection, (BoardCell{0, 0}));  // the selection stays until arrival
  g.Click({5, 5});  // ignored during the arrival step too
  g.Frame();
  EXPECT_FALSE(core_move_in_progress(g.core));
  EXPECT_EQ(g.core.selection, (BoardCell{-1, -1}));
  EXPECT_EQ(board_cell(g.core.board, {3, 0}), 2);
  EXPECT_EQ(board_cell(g.core.board, {0, 0}), 0);
  EXPECT_EQ(g.Pieces(), 5);
  g.ExpectPicturesMatchBoard();
  EXPECT_EQ(g.view.Count(kSoundTakeScore), 0);
}

TEST(GameCore, MoveCompletingALineRemovesItScoresAndDropsNothing) {
  Game g;
  g.Set({{{0, 0}, 1}, {{1, 0}, 1}, {{2, 0}, 1}, {{3, 0}, 1}, {{4, 3}, 1}, {{9, 9}, 4}});
  g.Click({4, 3});
  g.Click({4, 0});
  for (int i = 0; i < 5 && core_move_in_progress(g.core); ++i) g.Frame();
  EXPECT_FALSE(core_move_in_progress(g.core));
  EXPECT_EQ(g.core.board.score, 5);
  EXPECT_EQ(g.Pieces(), 1);
  g.ExpectPicturesMatchBoard();
  EXPECT_EQ(g.view.Count(kSoundTakeScore), 1);
  EXPECT_EQ(g.view.score, 5);
  EXPECT_EQ(g.view.best, 5);
  EXPECT_EQ(g.cfg.GetInt("best_result"), 5);
  // A later lower score leaves the best score.
  core_new_game(g.core);
  core_update(g.core);
  EXPECT_EQ(g.view.score, 0);
  EXPECT_EQ(g.view.best, 5);
}

TEST(GameCore, SelectionRules) {
  Game g;
  g.Set({{{0, 0}, 1}, {{1, 1}, 2}, {{1, 0}, 3}, {{0, 1}, 3}, {{6, 6}, 5}});
  g.Click({5, 5});  // empty cell without a selection: nothing
  EXPECT_EQ(g.core.selection, (BoardCell{-1, -1}));
  EXPECT_TRUE(g.view.sounds.empty());
  g.Click({0, 0});
  g.Click({6, 6});  // another piece: it becomes the selection
  EXPECT_EQ(g.core.selection, (BoardCell{6, 6}));
  g.Click({0, 0});
  g.Click({11, 11});  // (0, 0) is walled in: the selection stays, nothing moves
  EXPECT_EQ(g.core.selection, (BoardCell{0, 0}));
  EXPECT_FALSE(core_move_in_progress(g.core));
  EXPECT_EQ(g.view.Count(kSoundClick), 3);
}

TEST(GameCore, CellUnderTheCursorTruncatesTowardZero) {
  Game g;
  struct Case {
    int32_t x, y;
    BoardCell cell;
  } cases[] = {
      {kOx, kOy, {0, 0}},           {kOx - 29, kOy - 29, {0, 0}},  // truncation toward zero
      {kOx - 30, kOy, {-1, -1}},    {kOx + 359, kOy + 359, {11, 11}},
      {kOx + 360, kOy, {-1, -1}},   {kOx + 45, kOy + 89, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(core_cell_at(g.core, c.x, c.y), c.cell) << c.x << "," << c.y;
}

TEST(GameCore, RulesShownBlockTheBoard) {
  Game g;
  g.Set({{{0, 0}, 1}});
  g.core.rules = 1;
  g.Click({0, 0});
  EXPECT_EQ(g.core.selection, (BoardCell{-1, -1}));
  g.core.rules = 0;
  g.Click({0, 0});
  EXPECT_EQ(g.core.selection, (BoardCell{0, 0}));
}

TEST(GameCore, NewGameDuringAMoveDropsTheMove) {
  Game g;
  g.Set({{{0, 0}, 2}});
  g.Click({0, 0});
  g.Click({0, 5});
  g.Frame();
  g.Frame();
  ASSERT_TRUE(core_move_in_progress(g.core));
  core_new_game(g.core);
  EXPECT_FALSE(core_move_in_progress(g.core));
  EXPECT_EQ(g.core.selection, (BoardCell{-1, -1}));
  EXPECT_EQ(g.view.moving, 0);
  core_update(g.core);
  int32_t before[kBoardCells];
  std::memcpy(before, g.core.board.cells, sizeof before);
  for (int i = 0; i < 10; ++i) g.Frame();
  EXPECT_EQ(std::memcmp(before, g.core.board.cells, sizeof before), 0);  // nothing landed
  EXPECT_EQ(g.Pieces(), 3);
  g.ExpectPicturesMatchBoard();
}

TEST(GameCore, NewGameRightAfterAnArrivalShowsNoPiecesOfTheOldBoard) {
  Game g;
  g.Set({{{0, 0}, 2}});
  g.Click({0, 0});
  g.Click({1, 0});
  g.Frame();
  g.Frame();
  // The arrival step, then New in the same frame before the events are shown.
  g.now += 51;
  core_step(g.core, g.now);
  ASSERT_FALSE(core_move_in_progress(g.core));
  core_new_game(g.core);
  core_update(g.core);
  EXPECT_EQ(g.Pieces(), 3);
  g.ExpectPicturesMatchBoard();
}

TEST(GameCore, GameOverSoundOncePerGameOver) {
  Game g;
  auto fill = [&] {
    for (int32_t& c : g.core.board.cells) c = 1 + (&c - g.core.board.cells) % 5;
    g.core.board.events.clear();
  };
  fill();
  g.Frame();
  g.Frame();
  EXPECT_TRUE(g.view.game_over);
  EXPECT_EQ(g.view.Count(kSoundGameOver), 1);
  std::memcpy(g.view.pictures, g.core.board.cells, sizeof g.view.pictures);
  g.Click({0, 0});  // the board ignores clicks until New
  EXPECT_EQ(g.core.selection, (BoardCell{-1, -1}));
  core_new_game(g.core);
  g.Frame();
  EXPECT_FALSE(g.view.game_over);
  fill();
  g.Frame();
  EXPECT_EQ(g.view.Count(kSoundGameOver), 2);
}

TEST(GameCore, StepSoundFollowsTheGenerator) {
  // One rand() per step decides the step sound: with the generator's values
  // known, the sounds of a move are exactly predictable.
  Game g;
  g.Set({{{0, 0}, 2}});
  g.Click({0, 0});
  g.Click({0, 11});
  game_srand(1);
  int expected = 0;
  for (int i = 0; i < 12; ++i) expected += game_rand() % 5 == 0;
  game_srand(1);
  for (int i = 0; i < 12; ++i) g.Frame();
  EXPECT_EQ(g.view.Count(kSoundStep), expected);
  EXPECT_TRUE(core_move_in_progress(g.core));  // 12 path cells, the arrival still to come
}

TEST(GameButtons, PressMoveOffReleaseElsewhere) {
  struct Case {
    bool hit, down, released;
    ButtonResult want;
  } cases[] = {
      {true, true, false, {1, false}},   // pressed over the button
      {false, true, false, {0, false}},  // moved off: normal at once
      {false, false, true, {0, false}},  // released elsewhere: no action
      {true, false, true, {0, true}},    // released over it: the action, once
      {true, false, false, {0, false}},
  };
  for (const Case& c : cases) {
    const ButtonResult r = button_logic(c.hit, c.down, c.released);
    EXPECT_EQ(r.image, c.want.image);
    EXPECT_EQ(r.fire, c.want.fire);
  }
}

// Makes a screenshot's file in `folder` and closes it; the name it took.
std::string make_shot(const ShotFolder& folder, std::string_view title) {
  const ScreenshotFile made = screenshot_file_make(folder.held, title);
  EXPECT_TRUE(made.refusal.empty()) << made.refusal;
  return made.file.is_open() ? made.file.name() : "";
}

// However the title reads, the screenshot is one new file in the game's
// folder, not hidden (a dot that would begin its name becomes "_", as a
// "/" does), and the numbers go on from the last screenshot of the title.
TEST(GameScreenshot, TheTitleMakesOneNameInTheFolder) {
  ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  ASSERT_EQ(::mkdir(folder.At("sub").c_str(), 0755), 0);
  const struct {
    std::string title, name;
  } cases[] = {
      {"Game", "Game_0.bmp"},
      {"Game", "Game_1.bmp"},
      {"sub/s", "sub_s_0.bmp"},
      {"../s", "___s_0.bmp"},
      {"/tmp/s", "_tmp_s_0.bmp"},
      {"..", "___0.bmp"},
      {".", "__0.bmp"},
      {"./x/.", "__x___0.bmp"},
      {"...", "_.._0.bmp"},
      {".x", "_x_0.bmp"},
      {".x/.y", "_x_.y_0.bmp"},
      {"a\nb\t\x1b\x7f" "c", "a_b___c_0.bmp"},
      {"c1\xc2\x85" "\xc2\x9b" "2J", "c1__2J_0.bmp"},
      {"8bit\xff\x85", "8bit___0.bmp"},
      {"Rörez \\ Évozu: *?", "Rörez \\ Évozu: *?_0.bmp"},
      {"", "_0.bmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_shot(folder, c.title), c.name) << c.title;
    struct stat st {};
    EXPECT_EQ(::fstatat(folder.fd, c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.At("sub"))) << "nothing lands in a folder the title names";
}

// A title too long for a file name is cut, as little as it must be and at
// a whole character, so that every screenshot's name fits; the screenshots
// are made.
TEST(GameScreenshot, ALongTitleIsCutAtAWholeCharacter) {
  const std::string euro = "\xe2\x82\xac";
  for (size_t lead = 246; lead < 250; ++lead) {
    std::string title(lead, 'a');
    while (title.size() < lead + 3 * (300 - lead)) title += euro;  // 300 characters
    for (const int32_t n : {0, 9, 10, 123456, INT32_MAX}) {
      const std::string name = screenshot_file_name(title, n);
      const std::string ending = "_" + std::to_string(n) + ".bmp";
      SCOPED_TRACE(std::to_string(lead) + " " + ending);
      ASSERT_LE(name.size(), size_t(NAME_MAX));
      ASSERT_GT(name.size(), size_t(NAME_MAX) - 3) << "cut by at most a character's bytes";
      ASSERT_EQ(name.substr(name.size() - ending.size()), ending);
      const size_t kept = name.size() - ending.size();
      EXPECT_EQ(name.substr(0, kept), title.substr(0, kept));
      EXPECT_NE(static_cast<unsigned char>(title[kept]) & 0xC0, 0x80) << "the cut is between characters";
    }
  }
  ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  std::string title(248, 'a');
  while (title.size() < 248 + 3 * 52) title += euro;
  for (int n = 0; n <= 10; ++n) {
    const std::string name = make_shot(folder, title);
    EXPECT_EQ(name, title.substr(0, 248) + "_" + std::to_string(n) + ".bmp");
  }
}

// A backup made with hard links (cp -al) gives each of the player's
// screenshots a second name: they are still the player's, and the next
// screenshot goes on after the last of them however many there are. What
// is not a regular file of the player's (a link) moves no number on.
TEST(GameScreenshot, ThePlayersScreenshotsWithSecondNamesAreGoneOnFrom) {
  ShotFolder folder, backup;
  ASSERT_GE(folder.fd, 0);
  ASSERT_GE(backup.fd, 0);
  constexpr int kShots = kScreenshotForeignNames + 1;
  for (int n = 0; n < kShots; ++n) {
    const std::string name = "s_" + std::to_string(n) + ".bmp";
    std::ofstream(folder.At(name)) << "BM";
    ASSERT_EQ(::link(folder.At(name).c_str(), backup.At(name).c_str()), 0);
  }
  ASSERT_EQ(::symlink("nowhere", folder.At("s_900.bmp").c_str()), 0);
  EXPECT_EQ(make_shot(folder, "s"), "s_" + std::to_string(kShots) + ".bmp");
  EXPECT_EQ(make_shot(folder, "s"), "s_" + std::to_string(kShots + 1) + ".bmp");
  std::ifstream in(backup.At("s_0.bmp"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "BM");
}

// Where the numbers do not start after the player's screenshots (the look
// through the folder was cut short before it reached them, as it is when
// another member has put a million names there first, or the numbers went
// on from 0 past the highest), the tries meet the player's own files, each
// with a second name in a backup: they are the player's and are passed
// without counting, so that a screenshot is made while fewer than 100 of
// the names tried are taken by others.
TEST(GameScreenshot, ThePlayersFilesWithSecondNamesAreNeverCountedAsOthers) {
  constexpr int kShots = 150;
  constexpr int kForeign = kScreenshotForeignNames - 1;
  const struct Case {
    const char* what;
    std::chrono::milliseconds scan_time;
    bool highest_taken;  // a screenshot of the player's under the highest number
  } cases[] = {
      {"the look cut short", std::chrono::milliseconds(0), false},
      {"on from 0 past the highest number", kScreenshotScanTime, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShotFolder folder, backup;
    ASSERT_GE(folder.fd, 0);
    ASSERT_GE(backup.fd, 0);
    for (int n = 0; n < kShots; ++n) {
      const std::string name = "s_" + std::to_string(n) + ".bmp";
      std::ofstream(folder.At(name)) << "BM" << n;
      ASSERT_EQ(::link(folder.At(name).c_str(), backup.At(name).c_str()), 0);
    }
    // Names of another's between and after them: one short of the bound.
    for (int n = kShots; n < kShots + kForeign; ++n)
      ASSERT_EQ(::symlink("nowhere", folder.At("s_" + std::to_string(n) + ".bmp").c_str()), 0);
    if (c.highest_taken) std::ofstream(folder.At("s_" + std::to_string(INT32_MAX) + ".bmp")) << "BM";
    const ScreenshotFile made = screenshot_file_make(folder.held, "s", c.scan_time);
    EXPECT_TRUE(made.refusal.empty()) << made.refusal;
    EXPECT_EQ(made.file.is_open() ? made.file.name() : "", "s_" + std::to_string(kShots + kForeign) + ".bmp");
    EXPECT_EQ(made.file.others(), uint32_t(kForeign));
    for (int n = 0; n < kShots; n += 37) {
      std::ifstream in(backup.At("s_" + std::to_string(n) + ".bmp"));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "BM" + std::to_string(n));
    }
  }
}

// The numbers go on past the last one from 0: a screenshot of the player's
// under the highest number but one and a link another member put under the
// highest refused every screenshot as though every number were taken.
TEST(GameScreenshot, PastTheHighestNumberTheNumbersGoOnFromZero) {
  ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  const std::string last = std::to_string(INT32_MAX);
  std::ofstream(folder.At("s_" + std::to_string(INT32_MAX - 1) + ".bmp")) << "BM";
  ASSERT_EQ(::symlink("nowhere", folder.At("s_" + last + ".bmp").c_str()), 0);
  EXPECT_EQ(make_shot(folder, "s"), "s_0.bmp");
}

// Whatever stands under a name (put there by anyone) is left as it is and
// the next number is taken: a link is never followed, a FIFO never opened
// (an open would wait for a reader), a file never emptied.
TEST(GameScreenshot, WhatStandsUnderANameIsNeverOpened) {
  ShotFolder folder, elsewhere;
  ASSERT_GE(folder.fd, 0);
  ASSERT_GE(elsewhere.fd, 0);
  const std::string kept = "kept text\n";
  std::ofstream(elsewhere.At("notes.txt")) << kept;
  std::ofstream(folder.At("s_0.bmp.file")) << kept;
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"a dangling link", [&](const std::string& at) { return ::symlink(elsewhere.At("missing").c_str(), at.c_str()); }},
      {"a link to a file", [&](const std::string& at) { return ::symlink(elsewhere.At("notes.txt").c_str(), at.c_str()); }},
      {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0666); }},
      {"a folder", [](const std::string& at) { return ::mkdir(at.c_str(), 0755); }},
      {"a file", [&](const std::string& at) { return ::rename(folder.At("s_0.bmp.file").c_str(), at.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(folder.At("s_0.bmp"), ignored);
    std::filesystem::remove(folder.At("s_1.bmp"), ignored);
    ASSERT_EQ(c.make(folder.At("s_0.bmp")), 0);
    struct stat before {}, after {};
    ASSERT_EQ(::lstat(folder.At("s_0.bmp").c_str(), &before), 0);
    EXPECT_EQ(make_shot(folder, "s"), "s_1.bmp");
    ASSERT_EQ(::lstat(folder.At("s_0.bmp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.At("missing")));
    std::ifstream in(elsewhere.At("notes.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
  }
}

}  // namespace
