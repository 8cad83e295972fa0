// The program itself, ended every way a player's game ends, crossed with
// every way its save writes the configuration: a new file renamed over the
// name, or the file itself written in place (a folder the player may not
// write, a group's shared file another member owns, a file with a second
// name, one with an ACL), a .bak kept first, a link of the player's own
// followed, and a file that grew past its limit during play. Each row starts
// from a known best score and a setting the game must correct and write
// back; after the end the new value is on disk, the best score is still
// there, the .bak holds the old text where one is due, and the file keeps
// its owner, group, mode, ACL and names. A request to end (a signal, a
// hang-up, Ctrl+C) is what the save is for: it must never stop the save's
// own reading of the old text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_acl.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_openbox.h"
#include "platform/test/test_xclient.h"
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "game/test_xinput.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;
using plat::testing::User;

// The player where the player is not the test's own user, another member
// of the player's group, the group, and a friend an ACL lets in.
constexpr uid_t kPlayer = 4244, kMember = 4243, kFriend = 4245;
constexpr gid_t kShared = 4242;

// The best score on disk before each game, and a frame time the game cannot
// use: it replaces it by its default and must write that back at the end.
constexpr const char* kBest = "41";
constexpr const char* kUnusableFrameTime = "5000";
constexpr const char* kDefaultFrameTime = "15";

// A configuration larger than this is never read; one that grows past it
// during play is replaced at the end, not copied.
constexpr size_t kConfigLimit = 65536;

enum class End { ExitButton, WindowDestroyed, AltF4, Signal, SignalToGroup, ServerEnds };
struct Ending {
  const char* name;
  End end;
  int sig;       // for the signal endings
  bool on_x;     // on an X server of the test's own; else headless
  bool openbox;  // under a window manager
  bool at_box;   // while a report box waits for an answer
  int status;    // the exit status the player gets
};
const Ending kEndings[] = {
    {"exit_button", End::ExitButton, 0, true, false, false, 0},
    {"window_destroyed", End::WindowDestroyed, 0, true, false, false, 0},
    {"alt_f4_under_openbox", End::AltF4, 0, true, true, false, 0},
    {"sigterm", End::Signal, SIGTERM, false, false, false, 0},
    {"sigint_to_group", End::SignalToGroup, SIGINT, false, false, false, 0},
    {"sighup", End::Signal, SIGHUP, false, false, false, 0},
    {"x_server_ended", End::ServerEnds, 0, true, false, false, 1},
    {"sigterm_at_report_box", End::Signal, SIGTERM, false, false, true, 0},
    {"sigint_to_group_at_report_box", End::SignalToGroup, SIGINT, false, false, true, 0},
};

enum class Way { Renamed, ReadOnlyFolder, GroupFile, HardLink, Acl, Backup, OwnLink, Grown };
struct SaveWay {
  const char* name;
  Way way;
  bool in_place;  // the file itself is written, after its old text is read
  bool backup;    // a .bak of the old text is due
};
const SaveWay kWays[] = {
    {"renamed_in_own_folder", Way::Renamed, false, false},
    {"in_place_read_only_folder", Way::ReadOnlyFolder, true, false},
    {"in_place_members_group_file", Way::GroupFile, true, false},
    {"in_place_hard_link", Way::HardLink, true, false},
    {"in_place_acl", Way::Acl, true, false},
    {"backup_of_unread_line", Way::Backup, false, true},
    {"through_own_link", Way::OwnLink, false, false},
    {"grown_past_limit", Way::Grown, false, false},
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }
void PrintTo(const SaveWay& w, std::ostream* out) { *out << w.name; }

using Row = std::tuple<Ending, SaveWay>;
class SaveEndingsE2E : public ::testing::TestWithParam<Row> {};
INSTANTIATE_TEST_SUITE_P(Table, SaveEndingsE2E,
                         ::testing::Combine(::testing::ValuesIn(kEndings), ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(std::get<0>(info.param).name) + "__" + std::get<1>(info.param).name;
                         });

// Who plays the game: the test's own user, but where the way needs a player
// other than the file's owner (a member of the group) or one whom the
// permissions stop (root passes any folder's), another user.
std::optional<User> player_for(Way way) {
  if (way == Way::GroupFile) return User{kPlayer, kPlayer, {kPlayer, kShared}};
  if (way == Way::ReadOnlyFolder && ::geteuid() == 0) return User{kPlayer, kPlayer, {kPlayer}};
  return std::nullopt;
}

// What a test keeps of the file behind the configuration's name.
struct FileState {
  struct stat st {};
  std::string acl, text;
};
FileState state_of(const fs::path& name) {
  FileState s;
  if (::stat(name.c_str(), &s.st) != 0) s.st = {};
  s.acl = plat::testing::access_acl(name.string());
  s.text = slurp(name);
  return s;
}

std::string value_of(const std::map<std::string, std::string>& cfg, const std::string& name) {
  const auto it = cfg.find(name);
  return it == cfg.end() ? "(none)" : it->second;
}

// The game's window on the test's X server: where its picture starts on the
// screen, as the player sees it.
struct OnScreen {
  Window client = 0;
  int x = 0, y = 0;
};
bool find_on_screen(Display* dpy, const std::string& title, int scr_lx, int scr_ly, OnScreen& out) {
  out.client = testx::window_named(dpy, DefaultRootWindow(dpy), title);
  XWindowAttributes a{};
  Window child = 0;
  if (!out.client || !XGetWindowAttributes(dpy, out.client, &a) || a.map_state != IsViewable ||
      !XTranslateCoordinates(dpy, out.client, DefaultRootWindow(dpy), 0, 0, &out.x, &out.y, &child))
    return false;
  out.x += std::max(0, a.width - scr_lx) / 2;
  out.y += std::max(0, a.height - scr_ly) / 2;
  return true;
}

// The X server of a row that runs on one, with openbox where the row asks,
// and the test's connection to it.
struct Desktop {
  std::unique_ptr<testx::Xvfb> server;
  Display* dpy = nullptr;
  std::unique_ptr<testx::Openbox> wm;
  std::string failure;  // why it is not up, for the test's failure
  explicit Desktop(bool managed) : server(std::make_unique<testx::Xvfb>("1024x768x24")) {
    if (server->display().empty()) {
      failure = server->failure();
      return;
    }
    dpy = testx::open_display(server->display());
    if (!dpy) {
      failure = "the X server " + server->display() + " took no connection";
      return;
    }
    if (!managed) return;
    wm = std::make_unique<testx::Openbox>(dpy, server->display());
    if (!wm->running()) failure = wm->failure();
  }
  // The server ends as at a logout: the game loses its connection.
  void EndServer() {
    wm.reset();
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    server->Stop();
  }
  ~Desktop() {
    wm.reset();
    if (dpy) XCloseDisplay(dpy);
  }
};

TEST_P(SaveEndingsE2E, TheBestScoreAndTheNewSettingAreSaved) {
  const Ending& ending = std::get<0>(GetParam());
  const SaveWay& way = std::get<1>(GetParam());
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::optional<User> player = player_for(way.way);
  if (player) {
    if (const std::string why = plat::testing::unreachable_by(*player, VR_TEST_WORK_DIR); !why.empty())
      GTEST_SKIP() << why;
  }

  const std::string title = std::string("Save ") + ending.name + " " + way.name + " " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install(std::string(ending.name) + "__" + way.name,
                      "WND_NAME = " + title + "\nbest_result = " + kBest + "\nmusic = 0\nFPS_LIMIT = " +
                          kUnusableFrameTime + "\n" + (way.backup ? "A LINE THE GAME CANNOT READ\n" : ""),
                      at));
  // Whatever happens below, the work folder is removed: made writable
  // again first, as a read-only one is not emptied by its owner.
  struct Removed {
    fs::path work;
    ~Removed() {
      std::error_code ignored;
      fs::permissions(work, fs::perms(0755), ignored);
      fs::remove_all(work, ignored);
    }
  } removed{at.work};
  const auto shipped = config(at.cfg);
  ASSERT_EQ(value_of(shipped, "FPS_LIMIT"), kUnusableFrameTime);
  ASSERT_EQ(value_of(shipped, "best_result"), kBest);
  const int scr_lx = std::stoi(shipped.at("SCR_LX")), scr_ly = std::stoi(shipped.at("SCR_LY"));
  if (ending.at_box) {
    // A score font cut short raises a report box before the board.
    const fs::path font = at.work / "DATA" / "big-digits.fda";
    const std::string whole = slurp(font);
    ASSERT_GT(whole.size(), 64u);
    std::ofstream(font, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  }
  // What the game writes beside its configuration goes to a folder that
  // stays writable whatever the row does to the game's own.
  const fs::path out = at.work / "out";
  fs::create_directories(out);
  const fs::path err = out / "stderr.txt", presents = out / "presents.txt";
  std::ofstream(presents).flush();
  if (player) {
    ASSERT_EQ(::chown(out.c_str(), player->uid, player->gid), 0);
    ASSERT_EQ(::chown(presents.c_str(), player->uid, player->gid), 0);
  }

  // The way the save is to write.
  const fs::path second = at.work / "kept_elsewhere.cfg";
  const fs::path behind_link = at.work / "settings" / "real.cfg";
  switch (way.way) {
    case Way::Renamed:
    case Way::Backup:
    case Way::Grown:
      break;
    case Way::ReadOnlyFolder:
      // The player's own file, writable, in the player's own folder, which
      // the player made read-only: no new file can be made beside it.
      if (player) {
        ASSERT_EQ(::chown(at.work.c_str(), player->uid, player->gid), 0);
        ASSERT_EQ(::chown(at.cfg.c_str(), player->uid, player->gid), 0);
      }
      fs::permissions(at.cfg, fs::perms(0644));
      break;
    case Way::GroupFile:
      // A group's game folder, shared as the README says (sticky, new files
      // keep the group), and the configuration another member made there.
      ASSERT_EQ(::chown(at.work.c_str(), kMember, kShared), 0);
      ASSERT_EQ(::chmod(at.work.c_str(), 03775), 0);
      ASSERT_EQ(::chown(at.cfg.c_str(), kMember, kShared), 0);
      ASSERT_EQ(::chmod(at.cfg.c_str(), 0664), 0);
      break;
    case Way::HardLink:
      ASSERT_EQ(::link(at.cfg.c_str(), second.c_str()), 0) << std::strerror(errno);
      break;
    case Way::Acl:
      if (!plat::testing::set_access_acl(at.cfg.string(), plat::testing::acl_with_friend(kFriend))) {
        if (errno == ENOTSUP) GTEST_SKIP() << "the file system below " << at.work << " keeps no ACLs";
        FAIL() << "cannot give the configuration an ACL: " << std::strerror(errno);
      }
      break;
    case Way::OwnLink:
      fs::create_directories(behind_link.parent_path());
      fs::rename(at.cfg, behind_link);
      fs::create_symlink(fs::path("settings") / "real.cfg", at.cfg);
      break;
  }

  // The program keeps its own process: the starter replaces itself. It
  // leads a process group of its own, as a terminal's shell starts a job,
  // so that Ctrl+C's SIGINT can go to the whole group.
  const fs::path starter = out / "start.sh";
  std::string as_player;
  if (player) {
    as_player =
        "setpriv --reuid=" + std::to_string(player->uid) + " --regid=" + std::to_string(player->gid) + " --groups=";
    for (size_t i = 0; i < player->groups.size(); ++i) as_player += (i ? "," : "") + std::to_string(player->groups[i]);
    as_player += " ";
  }
  std::ofstream(starter) << "#!/bin/sh\nexec setsid " << as_player << "'" << at.program.string() << "'\n";
  fs::permissions(starter, fs::perms(0755));
  if (way.way == Way::ReadOnlyFolder) fs::permissions(at.work, fs::perms(0555));

  std::unique_ptr<Desktop> desktop;
  if (ending.on_x) {
    desktop = std::make_unique<Desktop>(ending.openbox);
    if (!desktop->failure.empty()) FAIL() << desktop->failure;
  }
  // Headless, "wait" keeps a report box waiting as it would in front of a
  // player.
  std::vector<std::string> extra = {"SDL_AUDIODRIVER=dummy", "PLATFORM_PRESENT_LOG=" + presents.string()};
  if (ending.on_x)
    extra.push_back("DISPLAY=" + desktop->server->display());
  else
    extra.push_back("SDL_VIDEODRIVER=dummy");
  if (ending.at_box) extra.push_back("VR_MSGBOX_ANSWER=wait");
  Program game(starter, at.work,
               environment({"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "VR_MSGBOX_ANSWER"}, std::move(extra)),
               err);
  ASSERT_GT(game.pid, 0);

  // Playing: the board is drawn (on the screen, where there is one), or
  // the report box waits for an answer.
  OnScreen seen;
  const int help_x = std::stoi(shipped.at("but_help_x")) + 20, help_y = std::stoi(shipped.at("but_help_y")) + 10;
  const bool playing = wait_for(game, [&] {
    if (ending.at_box) return slurp(err).find("[Error Message]\n") != std::string::npos;
    if (lines_in(presents) < 1) return false;
    return !ending.on_x || (find_on_screen(desktop->dpy, title, scr_lx, scr_ly, seen) &&
                            testx::lit(desktop->dpy, seen.x + help_x, seen.y + help_y));
  });
  ASSERT_TRUE(playing) << "the game never came up; stderr:\n" << slurp(err);

  if (way.way == Way::Grown) {
    // Another program (an editor, the player's own script) makes the file
    // longer than any configuration the game reads, after the game read it.
    std::ofstream grow(at.cfg, std::ios::binary | std::ios::app);
    const std::string line = "-- a note added while the game ran, long enough to make the file grow fast\n";
    for (size_t size = fs::file_size(at.cfg); size <= kConfigLimit; size += line.size()) grow << line;
  }
  const FileState before = state_of(at.cfg);
  ASSERT_NE(before.st.st_ino, 0u);
  if (way.way == Way::Grown) {
    ASSERT_GT(before.text.size(), kConfigLimit);
  }
  if (way.way == Way::Acl) {
    ASSERT_FALSE(before.acl.empty());
  }

  switch (ending.end) {
    case End::ExitButton: {
      const int exit_x = std::stoi(shipped.at("but_exit_x")) + 20, exit_y = std::stoi(shipped.at("but_exit_y")) + 10;
      testx::click(desktop->dpy, seen.x + exit_x, seen.y + exit_y);
      break;
    }
    case End::WindowDestroyed:
      XDestroyWindow(desktop->dpy, seen.client);
      XFlush(desktop->dpy);
      break;
    case End::AltF4:
      // The keys go to the window that has the focus: the game's, given it
      // as a click on it would.
      XSetInputFocus(desktop->dpy, seen.client, RevertToPointerRoot, CurrentTime);
      XSync(desktop->dpy, False);
      testx::press_with_alt(desktop->dpy, XK_F4);
      break;
    case End::Signal:
      ASSERT_EQ(kill(game.pid, ending.sig), 0);
      break;
    case End::SignalToGroup:
      ASSERT_EQ(kill(-game.pid, ending.sig), 0) << std::strerror(errno);
      break;
    case End::ServerEnds:
      desktop->EndServer();
      break;
  }

  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the game ran on; stderr:\n" << slurp(err);
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == ending.status)
      << "status " << game.status << (WIFSIGNALED(game.status) ? " (a signal)" : "") << ", " << ending.status
      << " expected; stderr:\n"
      << slurp(err);

  const FileState after = state_of(at.cfg);
  const auto saved = config(at.cfg);
  EXPECT_EQ(value_of(saved, "FPS_LIMIT"), kDefaultFrameTime) << "the corrected setting was not saved; stderr:\n"
                                                             << slurp(err);
  EXPECT_EQ(value_of(saved, "best_result"), kBest) << "the best score was lost";
  EXPECT_EQ(after.st.st_uid, before.st.st_uid) << "the owner changed";
  EXPECT_EQ(after.st.st_gid, before.st.st_gid) << "the group changed";
  EXPECT_EQ(after.st.st_mode & 07777, before.st.st_mode & 07777) << "the mode changed";
  EXPECT_EQ(after.acl, before.acl) << "the ACL changed";
  if (way.in_place) {
    EXPECT_EQ(after.st.st_ino, before.st.st_ino) << "the file was replaced, not written in place";
  } else {
    EXPECT_NE(after.st.st_ino, before.st.st_ino) << "the file was written in place, not replaced";
  }
  const fs::path backup = at.cfg.string() + ".bak";
  if (way.backup) {
    EXPECT_EQ(slurp(backup), before.text) << "the .bak does not hold the old text";
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup))) << "a .bak where none is due";
  }
  switch (way.way) {
    case Way::HardLink: {
      struct stat other {};
      ASSERT_EQ(::stat(second.c_str(), &other), 0);
      EXPECT_EQ(other.st_ino, after.st.st_ino) << "the second name lost the file";
      EXPECT_EQ(other.st_nlink, 2u);
      break;
    }
    case Way::OwnLink:
      EXPECT_TRUE(fs::is_symlink(at.cfg)) << "the link was replaced by a file";
      EXPECT_EQ(fs::read_symlink(at.cfg), fs::path("settings") / "real.cfg") << "the link leads elsewhere";
      EXPECT_EQ(value_of(config(behind_link), "FPS_LIMIT"), kDefaultFrameTime)
          << "the file behind the link was not saved";
      break;
    case Way::Grown:
      EXPECT_LE(after.text.size(), kConfigLimit) << "the settings did not replace the grown file";
      break;
    default:
      break;
  }
}

}  // namespace
