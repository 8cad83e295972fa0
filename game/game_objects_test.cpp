// The game's screen objects on the game scene: pictures found by name, the
// background and the screenshot at the screen's size, and what activation
// does to the scene and the cursor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "game/game_app.h"
#include "platform/input.h"

namespace {

const std::string kPid = std::to_string(getpid());

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An opaque 800 x 600 sprite behind everything, so that a point where a
// picture is transparent hits it instead.
struct SceneWithBackdrop {
  imgRowCTy backdrop_image;
  sprImgCTy backdrop;
  SceneWithBackdrop() {
    g_game_scene.SetSize(kScreenW, kScreenH);
    const pelFmtCTy fmt(pel_FMT_R5G6B5);
    backdrop_image.SetSize(kScreenW, kScreenH, &fmt);
    const rectCTy all{0, 0, kScreenW, kScreenH};
    backdrop_image.Fill(0x1234, &all);
    g_game_scene.Add(&backdrop);
    backdrop.SetImage(&backdrop_image);
    backdrop.SetZ(50);
    backdrop.Show();
  }
  sprCTy* Hit(int32_t x, int32_t y) { return g_game_scene.HitTest(-100, 100, x, y, nullptr); }
};

TEST(GamePicture, FoundByNameAsBmpJpgTgaOrNothing) {
  mkdir("DATA", 0755);
  // A 4 x 4 BMP whose top-left colour (the key) is also at (3, 3).
  const std::string bmp = "t_obj_bmp_" + kPid;
  {
    imgRowCTy img;
    const pelFmtCTy fmt(pel_FMT_R8G8B8);
    img.SetSize(4, 4, &fmt);
    const rectCTy all{0, 0, 4, 4};
    img.Fill(0x00FF00FF, &all);
    const rectCTy centre{1, 1, 2, 2};
    img.Fill(0x00202020, &centre);
    ASSERT_TRUE(img.SaveBMP(("DATA/" + bmp + ".bmp").c_str()));
  }
  const std::string jpg = "t_obj_jpg_" + kPid;
  copy_file(std::string(VR_TEST_DATA_DIR) + "/small.jpg", "DATA/" + jpg + ".jpg");
  const std::string tga = "t_obj_tga_" + kPid;
  copy_file(std::string(VR_TEST_WORK_DIR) + "/../DATA/piece1.tga", "DATA/" + tga + ".tga");

  struct Case {
    std::string name;
    bool loads;
    int32_t key_x, key_y;  // a point the picture leaves to what is behind (-1: none)
    int32_t solid_x, solid_y;  // a point the picture covers (-1: none)
    bool blends;
  };
  const Case cases[] = {
      {bmp, true, 0, 0, 1, 1, false},              // keyed by its top-left pixel
      {jpg, true, -1, -1, 0, 0, false},            // a JPEG has no key: its corner is solid
      {tga, true, 0, 0, 15, 15, true},             // the ball's alpha: clear corner, solid middle
      {"t_obj_none_" + kPid, false, -1, -1, -1, -1, false},  // no file: shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneWithBackdrop scene;
    PictureObject picture;
    EXPECT_EQ(picture_load(picture, nullptr, c.name.c_str(), -1), c.loads);
    EXPECT_EQ(picture.scene, &g_game_scene);
    EXPECT_EQ(picture.frames.size(), c.loads ? 1u : 0u);
    EXPECT_EQ(picture.sprite.z, -1);
    EXPECT_TRUE(picture.sprite.visible);
    EXPECT_EQ(picture.sprite.params.mode, c.blends ? opBlend : opCopy);
    if (c.key_x >= 0) {
      EXPECT_EQ(scene.Hit(c.key_x, c.key_y), &scene.backdrop);
    }
    if (c.solid_x >= 0) {
      EXPECT_EQ(scene.Hit(c.solid_x, c.solid_y), &picture.sprite);
    }
    if (!c.loads) {
      EXPECT_EQ(picture.sprite.image, nullptr);
      EXPECT_EQ(scene.Hit(0, 0), &scene.backdrop);
    }
    EXPECT_EQ(g_game_scene.Count(), 2u);
  }
  // Each picture took itself out of the scene when it went.
  EXPECT_EQ(g_game_scene.Count(), 0u);
  for (const std::string& f : {bmp + ".bmp", jpg + ".jpg", tga + ".tga"}) std::remove(("DATA/" + f).c_str());
}

// Every piece of a colour shows the one image its picture file decodes to:
// a picture at the size limit is held once however many pieces show it, and
// a new piece costs no decoding. The image stays while any piece shows it.
TEST(GamePieces, PiecesOfAColourShowOneImage) {
  mkdir("DATA", 0755);
  const int32_t colour = getpid();  // "piece<pid>": a file no parallel test uses
  const std::string file = "DATA/piece" + kPid + ".tga";
  copy_file(std::string(VR_TEST_WORK_DIR) + "/../DATA/piece1.tga", file);
  {
    SceneWithBackdrop scene;
    GameApp app;
    app.AddPiece({0, 0}, colour);
    app.AddPiece({1, 0}, colour);
    app.AddPiece({2, 0}, colour + 1);  // no such file: shows nothing
    const auto& first = app.cells[board_index({0, 0})];
    const auto& second = app.cells[board_index({1, 0})];
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->sprite.image, nullptr);
    EXPECT_EQ(second->sprite.image, first->sprite.image);
    EXPECT_EQ(second->sprite.params.mode, opBlend);
    EXPECT_EQ(app.cells[board_index({2, 0})]->sprite.image, nullptr);

    app.RemovePiece({0, 0});
    app.AddPiece({3, 0}, colour);
    EXPECT_EQ(scene.Hit(30 + 15, 15), &app.cells[board_index({1, 0})]->sprite);
    EXPECT_EQ(scene.Hit(90 + 15, 15), &app.cells[board_index({3, 0})]->sprite);
    app.OnUnload();
    EXPECT_TRUE(app.piece_files.empty());
  }
  EXPECT_EQ(g_game_scene.Count(), 0u);
  std::remove(file.c_str());
}

TEST(GamePicture, RemovedPictureLeavesItsAreaToBeRedrawn) {
  g_game_scene.SetSize(kScreenW, kScreenH);
  imgRowCTy image;
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  image.SetSize(30, 30, &fmt);
  auto* picture = new PictureObject;
  picture->scene = &g_game_scene;
  g_game_scene.Add(&picture->sprite);
  picture->sprite.SetImage(&image);
  picture->SetPos(100, 90);
  picture->Show();
  for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) g_game_scene.Redraw(nullptr);
  delete picture;
  g_game_scene.grid.Collect();
  ASSERT_EQ(g_game_scene.grid.count, 1);
  const rectCTy r = g_game_scene.grid.rects[0];  // the 50 x 30 cells around (100, 90, 30, 30)
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 90);
  EXPECT_EQ(r.w, 50);
  EXPECT_EQ(r.h, 30);
  g_game_scene.grid.count = 0;
}

TEST(GameScreen, BackgroundAndScreenshotAreScreenSizedOverBlack) {
  // A 40 x 30 background picture covers only its corner.
  imgRowCTy background;
  background_make(background, pel_FMT_R5G6B5, (std::string(VR_TEST_DATA_DIR) + "/small.jpg").c_str());
  ASSERT_EQ(background.width, kScreenW);
  ASSERT_EQ(background.height, kScreenH);
  EXPECT_NE(background.PelAtXY(5, 5), 0u);
  EXPECT_EQ(background.PelAtXY(40, 5), 0u);
  EXPECT_EQ(background.PelAtXY(799, 599), 0u);
  imgRowCTy missing;
  background_make(missing, pel_FMT_R5G6B5, "DATA/t_obj_no_background.jpg");
  EXPECT_EQ(missing.width, kScreenW);
  EXPECT_EQ(missing.PelAtXY(400, 300), 0u);

  // A back surface smaller than the screen: the rest of the shot is black.
  imgRowCTy back;
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  back.SetSize(100, 50, &fmt);
  const rectCTy all{0, 0, 100, 50};
  back.Fill(0xFFFF, &all);
  const std::string path = "t_obj_shot_" + kPid + ".bmp";
  ASSERT_TRUE(screenshot_save(&back, path.c_str()));
  const std::string bmp = slurp(path);
  ASSERT_EQ(bmp.size(), 54u + 800u * 600u * 3u);
  // Bottom-up rows: the last row of the file is the screen's top row.
  const size_t top = 54u + 599u * 800u * 3u;
  EXPECT_GE(static_cast<uint8_t>(bmp[top]), 0xF8);            // (0, 0) from the back surface
  EXPECT_EQ(static_cast<uint8_t>(bmp[top + 100 * 3]), 0);      // (100, 0) beyond it
  EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 0);                 // (0, 599)
  std::remove(path.c_str());
  EXPECT_FALSE(screenshot_save(&back, "t_obj_no_dir/shot.bmp"));
  EXPECT_FALSE(screenshot_save(nullptr, path.c_str()));
}

int cursor_count() {
  ShowCursor(TRUE);
  return ShowCursor(FALSE);
}

TEST(GameScreen, ActivationRedrawsEverythingAndLendsTheCursorOnlyWhileActive) {
  g_game_scene.SetSize(kScreenW, kScreenH);
  for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) g_game_scene.Redraw(nullptr);
  const int shown = cursor_count();
  {
    GameApp game;
    game.OnActivate(true);
    EXPECT_EQ(cursor_count(), shown - 1) << "the game draws its own cursor";
    game.OnActivate(true);
    EXPECT_EQ(cursor_count(), shown - 1) << "hidden once, however often it is activated";
    // The whole screen is due, as one rectangle, for three redraws.
    for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) {
      g_game_scene.grid.Collect();
      ASSERT_EQ(g_game_scene.grid.count, 1);
      EXPECT_EQ(g_game_scene.grid.rects[0].w, kScreenW);
      EXPECT_EQ(g_game_scene.grid.rects[0].h, kScreenH);
      g_game_scene.grid.count = 0;
    }
    game.OnActivate(false);
    EXPECT_EQ(cursor_count(), shown) << "the desktop gets its cursor back";
  }
  for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) g_game_scene.Redraw(nullptr);
}

}  // namespace
