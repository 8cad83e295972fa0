// A whole game run in-process on SDL's headless drivers: the real frame,
// display device, pictures and sounds, with a fixed seed, a stepped clock and
// mouse and key events injected as SDL would report them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame/app.h"
#include "engine/frame/cfg.h"
#include "engine/display/gdd.h"
#include "engine/display/surf_dxd.h"
#include "engine/frame/gfx.h"
#include "engine/image/img_row.h"
#include "game/game_app.h"
#include "platform/window/display_seams.h"
#include "platform/window/display.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/test/test_window.h"
#include "platform/window/window.h"
#include "vorel/file.h"

namespace {

const std::string kTitle = "LinePuzzle " + std::to_string(getpid());
uint32_t g_now = 0;
uint32_t fake_clock() { return g_now; }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int g_unloads = 0;         // the game's own unload hook, counted
bool g_unloaded_whole = false;  // it ran while the window and the display were there

class TestGame : public GameApp {
 public:
  void SetDefaults() override {
    GameApp::SetDefaults();
    cfg->SetStr("WND_NAME", kTitle.c_str());
  }
  // The game runs beside the test program, on the DATA the build made
  // there, with a configuration of its own name (so the build's
  // linepuzzle.cfg is never touched and parallel runs never meet).
  void InitModuleName() override {
    std::snprintf(module_name, sizeof module_name, "linepuzzle_e2e_%d", static_cast<int>(getpid()));
  }
  void OnFrame() override {
    g_now += 60;  // every frame is a step of the moving piece
    ++frame;
    if (script) script(frame);
    GameApp::OnFrame();
    if (frame > 400) quit = 1;  // a safety net: the script ends the game long before
  }
  void OnUnload() override {
    ++g_unloads;
    g_unloaded_whole = window != nullptr && g_gfx.device != nullptr;
    GameApp::OnUnload();
    for (const auto& c : cells) EXPECT_FALSE(c);
  }
  std::function<void(int)> script;
  int frame = 0;
};

TestGame* g_made = nullptr;
gaCTy* game_make_test() { return g_made; }

uint32_t sdl_id() { return g_app && g_app->window ? g_app->window->sdl_id : 0; }
void inject(SDL_Event e) { testwin::push(e); }

// A click is spread over frames: the frame polls the button's state, so
// the press and the release must each be seen by one poll.
struct Clicker {
  int x = 0, y = 0;
  void At(int f, int start, int cx, int cy) {
    if (f == start) x = cx, y = cy, inject(testwin::motion_event(sdl_id(), x, y));
    if (f == start + 1) inject(testwin::button_event(sdl_id(), SDL_BUTTON_LEFT, true, x, y));
    if (f == start + 3) inject(testwin::button_event(sdl_id(), SDL_BUTTON_LEFT, false, x, y));
  }
  // A tap: the pointer moves there, presses and releases within one pump,
  // as a touchpad's tap or a synthetic click arrives.
  void Tap(int f, int start, int cx, int cy) {
    if (f != start) return;
    x = cx, y = cy;
    inject(testwin::motion_event(sdl_id(), x, y));
    inject(testwin::button_event(sdl_id(), SDL_BUTTON_LEFT, true, x, y));
    inject(testwin::button_event(sdl_id(), SDL_BUTTON_LEFT, false, x, y));
  }
};

void tap_key(SDL_Scancode key) {
  inject(testwin::key_event(sdl_id(), key, true));
  inject(testwin::key_event(sdl_id(), key, false));
}

// The back surface's pixels inside `r` (clipped to the surface).
std::vector<uint32_t> pixels_in(imgCTy* img, rectCTy r) {
  std::vector<uint32_t> out;
  if (!img) return out;
  for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, img->height); ++y)
    for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, img->width); ++x) out.push_back(img->PelAtXY(x, y));
  return out;
}
imgCTy* back_image() { return g_gfx.device ? g_gfx.device->BackImage() : nullptr; }

// The folder of the game's program, where the build made DATA.
std::string build_dir() { return std::string(VR_TEST_WORK_DIR) + "/.."; }

// The configuration of one test's game, beside the program under the name
// TestGame gives it. The test writes its whole text: the game's built-in
// settings (which the shipped configuration only repeats) and `settings`,
// so that whatever a player's game wrote beside the program never reaches
// it. Removed, with the other files named, however the test ends.
struct TestFiles {
  std::string cfg = build_dir() + "/linepuzzle_e2e_" + std::to_string(getpid()) + ".cfg";
  std::vector<std::string> others;
  explicit TestFiles(const std::string& settings) { Write(settings); }
  void Write(const std::string& settings) const {
    std::ofstream out(cfg, std::ios::binary);
    out << settings;
  }
  ~TestFiles() {
    std::remove(cfg.c_str());
    for (const std::string& f : others) std::remove(f.c_str());
  }
  TestFiles(const TestFiles&) = delete;
  TestFiles& operator=(const TestFiles&) = delete;
};

TEST(GameE2E, WholeGame) {
  g_unloads = 0;  // other games of this process (a whole or repeated run) unloaded before
  const std::string build = build_dir();
  ASSERT_TRUE(vorel::file_exists((build + "/DATA/piece1.tga").c_str())) << "the build makes DATA beside the game";
  const std::string shot_path = build + "/" + kTitle + "_0.bmp";
  std::remove(shot_path.c_str());
  TestFiles files("NEED_DRAW_FPS = 0\nmusic = 0\nbest_result = 0\n");
  files.others.push_back(shot_path);

  auto* game = new TestGame;
  g_made = game;
  game->fixed_seed = true;
  game->seed = 12345;
  game->clock = &fake_clock;
  Clicker click;
  int32_t ox = 0, oy = 0;
  auto centre = [&](const char* name, int dx, int dy, int* x, int* y) {
    read_pos(game->cfg, name, x, y);
    *x += dx;
    *y += dy;
  };
  int bx = 0, by = 0;
  rectCTy panel{};
  std::vector<uint32_t> panel_before;
  bool checked_start = false, scored = false, rules_blocked = false, reset = false, shot = false;
  bool partial = false, whole_again = false;
  const rectCTy corner{0, 0, 4, 4};  // far from the board, the buttons and the texts
  std::vector<uint32_t> scribbled;

  game->script = [&](int f) {
    GameApp& g = *game;
    if (f == 2) {
      ox = g.core.origin_x;
      oy = g.core.origin_y;
      // Three pieces at start, each picture at its cell.
      int pieces = 0;
      for (int32_t i = 0; i < kBoardCells; ++i) {
        const BoardCell c{i / kBoardSize, i % kBoardSize};
        if (!g.core.board.cells[i]) {
          EXPECT_FALSE(g.cells[i]);
          continue;
        }
        ++pieces;
        EXPECT_TRUE(g.cells[i]);
        if (g.cells[i]) {
          EXPECT_EQ(g.cells[i]->sprite.x, ox + 30 * c.x);
          EXPECT_EQ(g.cells[i]->sprite.y, oy + 30 * c.y);
        }
      }
      EXPECT_EQ(pieces, 3);
      checked_start = true;
      // A prepared board: four of colour 1 on row 0 and a fifth to move in.
      g.core.board.events.clear();
      g.ClearPieces();
      for (int32_t& c : g.core.board.cells) c = 0;
      for (int x = 0; x < 4; ++x) g.core.board.cells[board_index({x, 0})] = 1;
      g.core.board.cells[board_index({4, 3})] = 1;
      g.core.board.cells[board_index({10, 10})] = 2;
      for (int32_t i = 0; i < kBoardCells; ++i)
        if (g.core.board.cells[i]) g.AddPiece({i / kBoardSize, i % kBoardSize}, g.core.board.cells[i]);
    }
    if (f == 3) {
      // The score text shows "0", centred on its configured place; the
      // panel is remembered as drawn before any score.
      int32_t sx, sy;
      read_pos(g.cfg, "score", &sx, &sy);
      EXPECT_STREQ(g.score_text.Text(), "0");
      EXPECT_STREQ(g.best_text.Text(), "0");
      ASSERT_TRUE(g.score_text.CurrentFont()) << "the score font loads";
      panel = g.score_text.GetRect();
      EXPECT_GT(panel.w, 0);
      EXPECT_GT(panel.h, 0);
      EXPECT_NEAR(panel.x + panel.w / 2, sx, 1);
      EXPECT_EQ(panel.y, sy);
      // Widen to what "5" may cover as well.
      panel = {panel.x - panel.w, panel.y, panel.w * 3, panel.h};
      panel_before = pixels_in(back_image(), panel);
      ASSERT_FALSE(panel_before.empty());
      EXPECT_NE(panel_before, pixels_in(&g.background, panel)) << "the \"0\" is drawn over the background";
    }
    click.Tap(f, 3, ox + 4 * 30 + 15, oy + 3 * 30 + 15);  // select (4, 3) with a tap
    if (f == 8) {
      EXPECT_EQ(g.core.selection, (BoardCell{4, 3}));
    }
    click.At(f, 8, ox + 4 * 30 + 15, oy + 15);  // move to (4, 0)
    if (f == 30) {
      EXPECT_FALSE(core_move_in_progress(g.core));
      EXPECT_EQ(g.core.board.score, 5);
      for (int x = 0; x < 5; ++x) EXPECT_FALSE(g.cells[board_index({x, 0})]);
      EXPECT_EQ(g.score_shown, 5);
      EXPECT_EQ(g.best_shown, 5);
      EXPECT_EQ(g.cfg->GetInt("best_result"), 5);
      EXPECT_STREQ(g.score_text.Text(), "5");
      EXPECT_STREQ(g.best_text.Text(), "5");
      const std::vector<uint32_t> after = pixels_in(back_image(), panel);
      EXPECT_NE(after, panel_before) << "the score panel shows the new score";
      EXPECT_NE(after, pixels_in(&g.background, panel));
      // The removed pieces' cells show the background again (the fifth is
      // under the cursor).
      const rectCTy row{ox, oy, 4 * 30, 30};
      EXPECT_EQ(pixels_in(back_image(), row), pixels_in(&g.background, row));
      scored = true;
      centre("but_help", 20, 10, &bx, &by);
      // Only what changes is drawn again: a scribble in a corner where
      // nothing happens stays until activation redraws the whole screen.
      if (imgCTy* back = back_image()) {
        back->Fill(~back->PelAtXY(0, 0), &corner);
        scribbled = pixels_in(back, corner);
      }
    }
    if (f == 33) {
      partial = !scribbled.empty() && pixels_in(back_image(), corner) == scribbled;
      g.OnActivate(true);
    }
    if (f == 34) whole_again = pixels_in(back_image(), corner) == pixels_in(&g.background, corner);
    click.Tap(f, 31, bx, by);  // Help, tapped
    if (f == 36) {
      EXPECT_EQ(g.core.rules, 1);
      EXPECT_TRUE(g.close_button.sprite.visible);
    }
    click.At(f, 36, ox + 10 * 30 + 15, oy + 10 * 30 + 15);  // the board under the rules
    if (f == 41) {
      rules_blocked = g.core.selection == (BoardCell{-1, -1});
      centre("but_close", 20, 10, &bx, &by);
    }
    click.Tap(f, 41, bx, by);  // Close, tapped
    if (f == 46) {
      EXPECT_EQ(g.core.rules, 0);
      EXPECT_FALSE(g.close_button.sprite.visible);
    }
    if (f == 46) tap_key(SDL_SCANCODE_F5);
    if (f == 50) {
      shot = g.screenshots == 1;
      centre("but_new", 20, 10, &bx, &by);
    }
    click.At(f, 50, bx, by);  // New
    if (f == 55) {
      int pieces = 0;
      for (int32_t c : g.core.board.cells) pieces += c != 0;
      reset = pieces == 3 && g.core.board.score == 0 && g.score_shown == 0 && g.best_shown == 5 &&
              std::string(g.score_text.Text()) == "0" && std::string(g.best_text.Text()) == "5";
      centre("but_exit", 20, 10, &bx, &by);
    }
    click.At(f, 55, bx, by);  // Exit
  };

  EXPECT_EQ(app_main(&game_make_test, nullptr, nullptr, SW_SHOWNORMAL), 0);
  EXPECT_EQ(g_unloads, 1);
  EXPECT_TRUE(g_unloaded_whole);
  EXPECT_TRUE(checked_start);
  EXPECT_TRUE(scored);
  EXPECT_TRUE(rules_blocked);
  EXPECT_TRUE(shot);
  EXPECT_TRUE(reset);
  EXPECT_TRUE(partial) << "an unchanged corner is not drawn again";
  EXPECT_TRUE(whole_again) << "activation redraws the whole screen";

  // The screenshot is the 800 x 600 back surface as a 24-bit BMP.
  const std::string bmp = slurp(shot_path);
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(bmp.size(), 54u + 800u * 600u * 3u);
  // Exit saved the best score.
  EXPECT_NE(slurp(files.cfg).find("best_result = 5"), std::string::npos);
}

// A title too long for a file's name still makes a screenshot with F9: its
// name holds the title cut at a whole character, and the window keeps the
// whole title.
TEST(GameE2E, ALongTitleMakesAScreenshotAndStaysWholeOnTheWindow) {
  std::string title = kTitle + " ";
  title.append(248 - title.size(), 'a');
  for (size_t characters = 248; characters < 300; ++characters) title += "\xe2\x82\xac";  // the euro sign
  const std::string shot_path = build_dir() + "/" + title.substr(0, 248) + "_0.bmp";
  std::remove(shot_path.c_str());
  TestFiles files("NEED_DRAW_FPS = 0\nmusic = 0\nWND_NAME = " + title + "\n");
  files.others.push_back(shot_path);
  auto* game = new TestGame;
  g_made = game;
  game->clock = &fake_clock;
  std::string shown;
  int made = -1;
  game->script = [&](int f) {
    if (f == 10) tap_key(SDL_SCANCODE_F9);
    if (f == 20) {
      made = game->screenshots;
      char text[1024] = "";
      GetWindowTextA(game->window, text, sizeof text);
      shown = text;
      game->quit = 1;
    }
  };
  EXPECT_EQ(app_main(&game_make_test, nullptr, nullptr, SW_SHOWNORMAL), 0);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(shown, title);
  EXPECT_EQ(slurp(shot_path).size(), 54u + 800u * 600u * 3u);
}

// Alt+Enter, typed as one quick chord, switches to full screen and back.
// The surfaces of each new mode start black; the scene must be drawn whole
// again, not only where something moved. Each time the back surface holds
// the same picture as before the switch, and what the window shows is that
// picture, not black.
TEST(GameE2E, AltEnterShowsTheWholePictureAfterEachSwitch) {
  TestFiles files("NEED_DRAW_FPS = 0\nmusic = 0\nENABLE_ALT_ENTER = 1\n");
  auto* game = new TestGame;
  g_made = game;
  game->fixed_seed = true;
  game->seed = 777;
  game->clock = &fake_clock;
  std::vector<uint32_t> before;
  struct Seen {
    bool full = false;
    bool same = false;
    double lit = 0;  // share of the shown picture's middle that is not black
  } seen[2];
  auto alt_enter = [] {
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, true));
    tap_key(SDL_SCANCODE_RETURN);
    inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, false));
  };
  auto look = [&](Seen& s) {
    s.full = game->Switch("FULL_SCREEN") && g_gfx.device && (g_gfx.device->Flags() & G_MODE_FULL_SCREEN);
    s.same = pixels_in(back_image(), {0, 0, kScreenW, kScreenH}) == before;
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    if (!display_test_last_presented(&shown, &w, &h) || w <= 0 || h <= 0) return;
    int lit = 0, all = 0;
    // The middle of the output is inside the picture however it is fitted.
    for (int y = h / 5; y < h * 4 / 5; y += 7)
      for (int x = w / 5; x < w * 4 / 5; x += 7, ++all) lit += (shown[size_t(y) * w + x] & 0xFFFFFF) != 0;
    s.lit = all ? double(lit) / all : 0;
  };
  game->script = [&](int f) {
    if (f == 5) {
      before = pixels_in(back_image(), {0, 0, kScreenW, kScreenH});
      alt_enter();
    }
    if (f == 12) {
      look(seen[0]);
      alt_enter();
    }
    if (f == 19) {
      look(seen[1]);
      seen[1].full = !seen[1].full;  // back in the window
      game->quit = 1;
    }
  };
  EXPECT_EQ(app_main(&game_make_test, nullptr, nullptr, SW_SHOWNORMAL), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "to full screen" : "back to the window");
    EXPECT_TRUE(seen[i].full);
    EXPECT_TRUE(seen[i].same) << "the whole scene is drawn again";
    EXPECT_GT(seen[i].lit, 0.99) << "the window shows the picture, not black";
  }
}

// Whether the screen (the primary surface, read without counting as a
// change) shows the whole scene as it stands, drawn afresh.
bool screen_shows_the_scene() {
  gDDCTy* dev = gDDCTy::Current();
  if (!dev || !dev->primary || !dev->primary->surface || !dev->back) return false;
  imgRowCTy whole;
  whole.SetSize(kScreenW, kScreenH, &dev->back->pelFmt);
  g_game_scene.Draw(&whole, g_game_scene.origin_x, g_game_scene.origin_y, nullptr);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  if (dev->primary->surface->Lock(nullptr, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) return false;
  bool same = int32_t(d.dwWidth) == kScreenW && int32_t(d.dwHeight) == kScreenH;
  for (int32_t y = 0; same && y < kScreenH; ++y)
    for (int32_t x = 0; same && x < kScreenW; ++x) {
      const uint16_t shown = *reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(d.lpSurface) +
                                                                  int64_t(y) * d.lPitch + x * 2);
      same = shown == whole.PelAtXY(x, y);
    }
  dev->primary->surface->Unlock(nullptr);
  return same;
}

// A resting board is not sent to the screen again, in the window or full
// screen with page flipping; a moving piece is, each step, and the screen
// always shows the whole current picture.
TEST(GameE2E, TheScreenIsPresentedOnlyWhenThePictureChanges) {
  TestFiles files("");
  for (const char* mode : {"", "FULL_SCREEN = 1\nNEED_FLIP = 1\n"}) {
    SCOPED_TRACE(*mode ? "page flipping" : "windowed");
    files.Write(std::string("NEED_DRAW_FPS = 0\nmusic = 0\n") + mode);
    auto* game = new TestGame;
    g_made = game;
    game->fixed_seed = true;
    game->seed = 4242;
    game->clock = &fake_clock;
    int at_rest = -1, moving = -1, at_rest_again = -1, mark = 0, steps = 0;
    BoardCell from{-1, -1}, to{-1, -1};
    std::vector<int> stale;  // frames whose screen was not the whole scene
    game->script = [&](int f) {
      GameApp& g = *game;
      if (f > 2 && !screen_shows_the_scene()) stale.push_back(f);
      if (f == 10) mark = display_test_present_count();
      if (f == 40) {
        at_rest = display_test_present_count() - mark;
        for (int32_t i = 0; i < kBoardCells && from.x < 0; ++i)
          if (g.core.board.cells[i]) from = {i / kBoardSize, i % kBoardSize};
        to = {kBoardSize - 1 - from.x, kBoardSize - 1 - from.y};
        for (int32_t i = 0; g.core.board.cells[board_index(to)] && i < kBoardCells; ++i)
          to = {i / kBoardSize, i % kBoardSize};
        steps = std::abs(to.x - from.x) + std::abs(to.y - from.y);
        mark = display_test_present_count();
      }
      // Clicks handed to the game as its input step would (full screen
      // places the picture elsewhere in the window).
      if (f == 40) core_click(g.core, g.core.origin_x + 30 * from.x + 15, g.core.origin_y + 30 * from.y + 15, g_now);
      if (f == 42) core_click(g.core, g.core.origin_x + 30 * to.x + 15, g.core.origin_y + 30 * to.y + 15, g_now);
      if (f == 80) {
        EXPECT_FALSE(core_move_in_progress(g.core));
        EXPECT_EQ(g.core.board.cells[board_index(from)], 0) << "the piece moved";
        moving = display_test_present_count() - mark;
      }
      if (f == 90) mark = display_test_present_count();
      if (f == 120) {
        at_rest_again = display_test_present_count() - mark;
        g.quit = 1;
      }
    };
    EXPECT_EQ(app_main(&game_make_test, nullptr, nullptr, SW_SHOWNORMAL), 0);
    EXPECT_EQ(at_rest, 0);
    EXPECT_EQ(at_rest_again, 0);
    EXPECT_GE(moving, steps) << "each step of the piece reaches the screen";
    EXPECT_EQ(stale, std::vector<int>{});
  }
}

}  // namespace
