// The game's screen objects on the game scene: pictures found by name, the
// background and the screenshot at the screen's size, and what activation
// does to the scene and the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_app.h"
#include "base/test_file_limit.h"
#include "game/test_shot_folder.h"
#include "platform/window/input.h"
#include "platform/kernel/kernel_path.h"
#include "platform/shown.h"
#include "platform/test/test_other_user.h"
#include "vorel/log.h"

extern char** environ;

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
  const ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  ASSERT_EQ(screenshot_take(&back, folder.held, "t"), "t_0.bmp");
  const std::string bmp = slurp(folder.At("t_0.bmp"));
  ASSERT_EQ(bmp.size(), 54u + 800u * 600u * 3u);
  // Bottom-up rows: the last row of the file is the screen's top row.
  const size_t top = 54u + 599u * 800u * 3u;
  EXPECT_GE(static_cast<uint8_t>(bmp[top]), 0xF8);            // (0, 0) from the back surface
  EXPECT_EQ(static_cast<uint8_t>(bmp[top + 100 * 3]), 0);      // (100, 0) beyond it
  EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 0);                 // (0, 599)
  EXPECT_EQ(screenshot_take(nullptr, folder.held, "t"), "");
}

// What the game's own log holds so far.
std::string own_log() {
  vorel::flush_global_log();
  vorel::LogStream* log = vorel::global_log();
  return log->buf->path().empty() ? std::string() : slurp(platform::native_path(log->buf->path().c_str()));
}

// A screen-sized back surface.
struct Back {
  imgRowCTy image;
  Back() {
    const pelFmtCTy fmt(pel_FMT_R5G6B5);
    image.SetSize(kScreenW, kScreenH, &fmt);
    const rectCTy all{0, 0, kScreenW, kScreenH};
    image.Fill(0x1234, &all);
  }
};

// Names taken by what is not the player's own screenshot count toward a
// bound; at the bound the screenshot is refused and the log says why. The
// player's own screenshots, however many, never stop the next one.
TEST(GameScreen, AScreenshotIsRefusedAfterTooManyForeignNames) {
  Back back;
  const ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  for (int n = 0; n < kScreenshotForeignNames - 1; ++n)
    ASSERT_EQ(::symlink("nowhere", folder.At("s_" + std::to_string(n) + ".bmp").c_str()), 0);
  EXPECT_EQ(screenshot_take(&back.image, folder.held, "s"), "s_99.bmp") << "one name short of the bound";
  ::unlinkat(folder.fd, "s_99.bmp", 0);
  ASSERT_EQ(::symlink("nowhere", folder.At("s_99.bmp").c_str()), 0);
  const size_t logged = own_log().size();
  EXPECT_EQ(screenshot_take(&back.image, folder.held, "s"), "");
  EXPECT_FALSE(std::filesystem::exists(folder.At("s_100.bmp")));
  const std::string said = own_log().substr(logged);
  EXPECT_NE(said.find("no screenshot: 100 names up to 's_99.bmp' are taken by what is not a regular file of the "
                      "player's"),
            std::string::npos)
      << said;

  // 150 earlier screenshots of the player's own: the next is the 151st.
  for (int n = 0; n < 150; ++n) std::ofstream(folder.At("own_" + std::to_string(n) + ".bmp")) << "BM";
  EXPECT_EQ(screenshot_take(&back.image, folder.held, "own"), "own_150.bmp");
}

// A sound's name and reason reach the log as the log shows every value from
// outside: escaped, one line, said once however often the sound is played.
TEST(GameSounds, AFailedSoundIsLoggedOnceWithItsNameEscaped) {
  // A name of its own at each run: a name is said once in a process.
  static int runs = 0;
  const std::string tail = std::to_string(::getpid()) + "_" + std::to_string(++runs) + ".wav";
  const std::string name = "DATA//x\r\x1b]0;owned\a\xc2\x9b" "2K" + tail;
  const std::string reason = "damaged\n[frame] error: forged";
  const size_t logged = own_log().size();
  sound_failure_log(name.c_str(), reason.c_str());
  sound_failure_log(name.c_str(), reason.c_str());
  const std::string said = own_log().substr(logged);
  const std::string entry = "[frame] error: cannot load the sound '" +
                            plat::shown("DATA/x\r\x1b]0;owned\a\xc2\x9b" "2K" + tail) + "': " +
                            plat::shown(reason) + "\r\n";
  EXPECT_EQ(said, entry) << plat::shown(said);
}

// What the log's errors said in this process since `said_to_debugger` was set up.
std::string g_said;
void said_to_debugger(const char* text) { g_said += text; }

// A screenshot that cannot be written whole (here a file size limit, as a
// full disk) is said in the log and leaves no part-written file.
TEST(GameScreen, AScreenshotThatCannotBeWrittenLeavesNoFile) {
  const ShotFolder folder;
  ASSERT_GE(folder.fd, 0);
  vorel::flush_global_log();
  EXPECT_TRUE(with_file_size_limit(4096, [&] {
    // The log's errors reach the check whatever the log file's size.
    vorel::global_log()->buf->debugger = true;
    vorel::LogFileBuf::debug_output = said_to_debugger;
    Back back;
    const bool refused = screenshot_take(&back.image, folder.held, "s").empty();
    vorel::flush_global_log();
    return refused && g_said.find("cannot save the screenshot 's_0.bmp'") != std::string::npos;
  })) << "refused, and said";
  EXPECT_FALSE(std::filesystem::exists(folder.At("s_0.bmp")));
}

// The player and another member of the player's group.
constexpr uid_t kPlayer = 4244, kMember = 4243;
constexpr gid_t kShared = 4242;

// Makes `game` in `top` (which all may enter) the group's shared game
// folder with the sticky bit, root's: false when it cannot.
bool make_shared_game_folder(const ShotFolder& top, const std::string& game) {
  return top.fd >= 0 && ::chmod(top.path.c_str(), 0755) == 0 && ::mkdir(game.c_str(), 0) == 0 &&
         ::chown(game.c_str(), 0, kShared) == 0 && ::chmod(game.c_str(), 03775) == 0;
}

// Reproduces a member of the player's group in a shared game folder with
// the sticky bit who keeps flipping the screenshot's first name between a
// link to nowhere and a link to a file of the player's. However often the
// player presses the key, the player's file keeps every byte and no
// screenshot goes through either link.
TEST(GameScreen, AFlippingLinkOfAnotherMemberIsNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const ShotFolder top;
  const std::string game = top.At("game"), home = top.At("home");
  ASSERT_TRUE(make_shared_game_folder(top, game));
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  const std::string kept = "the player's notes\n";
  std::ofstream(home + "/notes.txt") << kept;
  ASSERT_EQ(::chown(home.c_str(), kPlayer, kPlayer), 0);
  ASSERT_EQ(::chown((home + "/notes.txt").c_str(), kPlayer, kPlayer), 0);

  using plat::testing::as;
  const plat::testing::User player{kPlayer, kPlayer, {kPlayer, kShared}}, member{kMember, kMember, {kMember, kShared}};
  for (const plat::testing::User& who : {player, member})
    if (const std::string why = plat::testing::unreachable_by(who, game); !why.empty()) GTEST_SKIP() << why;

  const std::string first = game + "/s_0.bmp", flip = game + "/flip";
  ASSERT_TRUE(as(member, [&] {
    return ::symlink((home + "/missing").c_str(), first.c_str()) == 0 &&
           ::symlink((home + "/notes.txt").c_str(), flip.c_str()) == 0;
  }));
  const pid_t flipper = ::fork();
  if (flipper == 0) {
    if (!plat::testing::become(member)) ::_exit(1);
    for (;;) ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, flip.c_str(), RENAME_EXCHANGE);
  }
  const bool played = as(player, [&] {
    plat::HeldFolder folder;
    Back back;
    bool fine = folder.hold(game);
    for (int press = 0; fine && press < 20; ++press)
      fine = screenshot_take(&back.image, folder, "s") == "s_" + std::to_string(press + 1) + ".bmp";
    return fine;
  });
  ::kill(flipper, SIGKILL);
  ::waitpid(flipper, nullptr, 0);
  EXPECT_TRUE(played) << "every press makes the next new file";
  EXPECT_EQ(slurp(home + "/notes.txt"), kept);
  EXPECT_FALSE(std::filesystem::exists(home + "/missing"));
}

// Reproduces a member of the player's group in a shared game folder with
// the sticky bit who links a group-writable file of the player's under the
// first hundred screenshot names: the screenshot is made after them, and
// the file keeps every byte.
TEST(GameScreen, AnotherMembersSecondNamesOfThePlayersFileAreNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const ShotFolder top;
  const std::string game = top.At("game");
  ASSERT_TRUE(make_shared_game_folder(top, game));
  auto as = [](uid_t uid, const std::function<bool()>& work) {
    return plat::testing::as({uid, uid, {gid_t(uid), kShared}}, work);
  };
  for (const uid_t uid : {kPlayer, kMember})
    if (const std::string why = plat::testing::unreachable_by(uid, uid, game, {gid_t(uid), kShared}); !why.empty())
      GTEST_SKIP() << why;

  const std::string notes = game + "/notes.txt", kept = "the player's notes\n";
  ASSERT_TRUE(as(kPlayer, [&] {
    std::ofstream(notes) << kept;
    return ::chmod(notes.c_str(), 0664) == 0;
  }));
  ASSERT_TRUE(as(kMember, [&] {
    for (int n = 0; n < kScreenshotForeignNames; ++n)
      if (::link(notes.c_str(), (game + "/s_" + std::to_string(n) + ".bmp").c_str()) != 0) return false;
    return true;
  })) << "the member could not link the player's file";
  EXPECT_TRUE(as(kPlayer, [&] {
    plat::HeldFolder folder;
    Back back;
    return folder.hold(game) && screenshot_take(&back.image, folder, "s") == "s_100.bmp";
  })) << "the screenshot was not made after the links";
  EXPECT_EQ(slurp(notes), kept);
}

// Runs only as a child of the test below: a process of its own, whose
// first log entry is the one under test.
TEST(GameScreenChild, TheGamesFolderCouldNotBeHeld) {
  if (!std::getenv("LP_SHOT_CHILD")) GTEST_SKIP() << "only run as a child of the screenshot tests";
  vorel::global_log()->buf->debugger = true;
  vorel::LogFileBuf::debug_output = said_to_debugger;
  GameApp game;
  // With the lowest free descriptor as the limit no descriptor is left.
  rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  const rlimit none{rlim_t(lowest), was.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const bool held = game.game_folder.hold_current();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_FALSE(held);
  Back back;
  EXPECT_FALSE(game.ScreenshotOf(&back.image));
  vorel::flush_global_log();
  EXPECT_NE(g_said.find("no screenshot: the game's folder could not be held: " + std::string(std::strerror(EMFILE))),
            std::string::npos)
      << g_said;
}

// The reason a screenshot is refused is the one its folder met, not what
// beginning the log entry met since (the first entry of a process looks up
// the log's settings).
TEST(GameScreen, AFolderThatCouldNotBeHeldIsSaidWithItsOwnReason) {
  std::string self = "/proc/self/exe", filter = "--gtest_filter=GameScreenChild.TheGamesFolderCouldNotBeHeld";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> vars{"LP_SHOT_CHILD=1"};
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own failure is above";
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
