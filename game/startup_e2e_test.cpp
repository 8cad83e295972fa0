// The game's start-up as the program runs it, in-process on SDL's headless
// drivers with the real display device: damaged configuration files, a data
// directory whose pictures moved into a zip archive, and the names the
// program's files take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "engine/frame/app.h"
#include "engine/frame/cfg.h"
#include "engine/frame/gfx.h"
#include "game/game_app.h"
#include "game/test_zip.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/window/msgbox.h"
#include "platform/window/window.h"
#include "platform/window/msgbox_seams.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = std::string(VR_TEST_WORK_DIR) + "/..";  // beside the game's program
const std::string kTag = std::to_string(getpid());

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> g_boxes;
int record_box(HWND, const char* text, const char*, UINT type) {
  g_boxes.push_back(text ? text : "");
  return (type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK;
}

// The game under a name of its own (its configuration file beside the
// program is "<name>.cfg"), quitting after a few frames; `look` sees the
// second frame, when the first has been drawn.
class StartGame : public GameApp {
 public:
  explicit StartGame(std::string name) : name_(std::move(name)) {}
  void SetDefaults() override {
    GameApp::SetDefaults();
    cfg->SetStr("WND_NAME", ("Start-up test " + name_).c_str());
    cfg->SetInt("music", 0);
  }
  void InitModuleName() override { std::snprintf(module_name, sizeof module_name, "%s", name_.c_str()); }
  void OnPreInit() override {
    if (!data_home.empty()) SetCurrentDirectoryA(data_home.c_str());
    GameApp::OnPreInit();
  }
  void OnFrame() override {
    GameApp::OnFrame();
    if (++frame == 2 && look) look(*this);
    if (frame >= 3) quit = 1;
  }
  std::function<void(StartGame&)> look;
  std::string data_home;  // made current before the game loads, when set
  int frame = 0;

 private:
  std::string name_;
};

StartGame* g_made = nullptr;
gaCTy* make_game() { return g_made; }

int run(StartGame* game) {
  g_made = game;
  msgbox_set_answerer(&record_box);
  const int status = app_main(&make_game, nullptr, nullptr, SW_SHOWNORMAL);
  msgbox_set_answerer(nullptr);
  return status;
}

// What a player sees of a started game: the board where it is laid out, its
// three first pieces, an 800 x 600 picture.
struct Shown {
  int32_t origin_x = -1, origin_y = -1, pieces = 0, back_w = 0, back_h = 0;
};
Shown look_at(GameApp& g) {
  Shown s;
  s.origin_x = g.core.origin_x;
  s.origin_y = g.core.origin_y;
  for (int32_t c : g.core.board.cells) s.pieces += c != 0;
  if (imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr) {
    s.back_w = back->width;
    s.back_h = back->height;
  }
  return s;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Damaged copies of the shipped configuration: each still shows the board,
// never a box, and the program ends normally.
TEST(StartUp, DamagedConfigurationsStillShowTheBoard) {
  const std::string shipped = replaced(assets::make_config(), "music = 1", "music = 0");
  ASSERT_NE(shipped.find("SCR_LX = 800"), std::string::npos);
  std::mt19937 random(29);
  std::string noise(600, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string header = shipped;
  header[0] = '\xff';
  header[1] = '\0';
  header[2] = '\x80';
  std::string field = shipped;
  const uint32_t big = 0x7FFFFFFF;
  std::memcpy(&field[field.find("SCR_LY")], &big, 4);
  // Bits flipped in the comment and the frame's lines (a flipped digit of a
  // position is a position like any other).
  std::string flipped = shipped;
  const size_t frame_lines = shipped.find("board_x");
  for (int i = 0; i < 24; ++i) flipped[random() % frame_lines] ^= static_cast<char>(1u << (random() % 8));

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a stray byte in the width", replaced(shipped, "SCR_LX = 800", "SCR_LX = \xff" "800")},
      {"no height", replaced(shipped, "SCR_LY = 600", "SCR_LY = 0")},
      {"a negative width", replaced(shipped, "SCR_LX = 800", "SCR_LX = -800")},
      {"a height no screen has", replaced(shipped, "SCR_LY = 600", "SCR_LY = 60000")},
      {"a palette depth", shipped + "SCR_BPP = 8\n"},
      {"a frame time of hours", shipped + "FPS_LIMIT = 99999999\n"},
      {"extreme header bytes", header},
      {"a 32-bit field over a line", field},
      {"random bytes", noise},
      {"flipped bits", flipped},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "startup_" + kTag + "_" + std::to_string(++serial);
    const std::string cfg_path = kBuild + "/" + name + ".cfg";
    spill(cfg_path, c.text);
    g_boxes.clear();
    auto* game = new StartGame(name);
    Shown shown;
    game->look = [&](StartGame& g) { shown = look_at(g); };
    EXPECT_EQ(run(game), 0);
    EXPECT_TRUE(g_boxes.empty()) << (g_boxes.empty() ? "" : g_boxes[0]);
    EXPECT_EQ(shown.origin_x, 220);
    EXPECT_EQ(shown.origin_y, 150);
    EXPECT_EQ(shown.pieces, 3);
    EXPECT_EQ(shown.back_w, 800);
    EXPECT_EQ(shown.back_h, 600);
    // What was used is what the next start reads.
    const std::string saved = slurp(cfg_path);
    EXPECT_NE(saved.find("SCR_LX = 800\n"), std::string::npos);
    EXPECT_NE(saved.find("SCR_LY = 600\n"), std::string::npos);
    std::remove(cfg_path.c_str());
    std::remove((cfg_path + ".bak").c_str());
  }
}

// Pictures moved out of DATA into DATA.zip beside it still show: the
// program keeps the zip archive format for its whole run.
TEST(StartUp, PicturesMovedIntoAZipArchiveStillShow) {
  const std::string home = (fs::current_path() / "zipped").string();
  fs::remove_all(home);
  fs::create_directories(home);
  fs::copy(kBuild + "/DATA", home + "/DATA");
  const std::vector<std::string> moved = {"bkg.jpg", "but_help0.bmp"};
  test_zip::zip_files(home + "/DATA.zip", home + "/DATA", moved);
  for (const std::string& n : moved) fs::remove(home + "/DATA/" + n);

  const std::string name = "zipped_" + kTag;
  spill(kBuild + "/" + name + ".cfg", replaced(assets::make_config(), "music = 1", "music = 0"));
  auto* game = new StartGame(name);
  game->data_home = home;
  bool same_background = false, button = false;
  game->look = [&](StartGame& g) {
    imgRowCTy expected;
    background_make(expected, g.background.pelFmt.fmt, (kBuild + "/DATA/bkg.jpg").c_str());
    const rectCTy all{0, 0, kScreenW, kScreenH};
    bool drawn = false;
    same_background = g.background.width == kScreenW && g.background.height == kScreenH;
    for (int32_t y = 0; y < all.h && same_background; y += 7)
      for (int32_t x = 0; x < all.w; x += 7) {
        same_background = same_background && g.background.PelAtXY(x, y) == expected.PelAtXY(x, y);
        drawn = drawn || expected.PelAtXY(x, y) != 0;
      }
    same_background = same_background && drawn;
    button = g.help_button.images[0].width > 0 && g.help_button.images[0].height > 0;
  };
  g_boxes.clear();
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_EQ(run(game), 0);
  SetCurrentDirectoryA(cwd);
  EXPECT_TRUE(same_background) << "the background came from DATA.zip";
  EXPECT_TRUE(button) << "the Help button's picture came from DATA.zip";
  EXPECT_TRUE(g_boxes.empty());
  std::remove((kBuild + "/" + name + ".cfg").c_str());
  fs::remove_all(home);
}

// The configuration file takes the program file's name, so a copy of the
// program under another name keeps a configuration of its own.
TEST(StartUp, TheConfigurationIsNamedAfterTheProgramFile) {
  GameApp game;
  game.InitModuleName();
  EXPECT_STREQ(game.module_name, "game_e2e_tests");
}

}  // namespace
