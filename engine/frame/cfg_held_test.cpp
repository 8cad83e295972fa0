// The configuration file is held from its reading to its save: what other
// users do to its name in the meantime (or before the start) never gets a
// save written into a file the game did not read. Each user acts in a
// process of its own, under its own ids.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/frame/cfg.h"
#include "engine/frame/test_frame.h"
#include "platform/test/test_acl.h"
#include "platform/test/test_other_user.h"
#include "vorel/log.h"

namespace {

namespace fs = std::filesystem;

// The player, a member of the player's group who shares its game folder,
// and the group.
constexpr uid_t kPlayer = 65534, kMember = 4243, kFriend = 4245;
constexpr gid_t kShared = 4242;

using plat::testing::as;
using plat::testing::become;
const plat::testing::User kAsPlayer{kPlayer, kPlayer, {kPlayer, kShared}};
const plat::testing::User kAsMember{kMember, kMember, {kMember, kShared}};

// Gives `path` a new meaning in one step, as `mv -T` does: made under a
// name of its own, then renamed over it.
bool swap_in(const fs::path& path, const std::function<int(const char*)>& make) {
  const std::string temp = path.string() + ".swap";
  return make(temp.c_str()) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
}
bool swap_link(const fs::path& path, const fs::path& to) {
  return swap_in(path, [&](const char* temp) { return ::symlink(to.c_str(), temp); });
}
bool swap_hard_link(const fs::path& path, const fs::path& to) {
  return swap_in(path, [&](const char* temp) { return ::link(to.c_str(), temp); });
}

int g_to_parent = -1;
void to_parent(const char* text) {
  if (g_to_parent >= 0 && ::write(g_to_parent, text, std::strlen(text)) < 0) {
  }
}

// What the player's game did with its configuration.
struct Played {
  bool finished = false;
  size_t read = 0;  // the variables the reading found
  bool saved = false;
  int error = 0;
  std::string why;     // SaveFailedWhy()
  std::string logged;  // its log's errors and warnings
};

// The player's game in a process of its own: it reads the configuration
// `name`, then, once told, saves it.
class Game {
 public:
  explicit Game(const fs::path& name) {
    int up[2], down[2];
    if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      g_to_parent = up[1];
      vorel::global_log()->buf->debugger = true;
      vorel::LogFileBuf::debug_output = to_parent;
      ::umask(022);
      // Run by another user than root, the tests play as that user.
      if (::geteuid() == 0 && !become(kAsPlayer)) ::_exit(3);
      cfgCTy cfg;
      if (bl_try([&] { cfg.Load(name.c_str()); })) bl_try_catch();
      to_parent(("#read " + std::to_string(cfg.Count()) + "\n").c_str());
      char c = 0;
      if (::read(down[0], &c, 1) != 1) ::_exit(3);
      cfg.SetInt("best_result", 5000);
      errno = 0;
      const bool saved = cfg.Save(name.c_str());
      to_parent(
          ("#saved " + std::to_string(saved) + " " + std::to_string(errno) + " " + cfg.SaveFailedWhy() + "\n").c_str());
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    from_ = up[0];
    go_ = down[1];
  }
  ~Game() {
    if (from_ >= 0) ::close(from_);
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the game has read its configuration.
  bool Read() { return Until("#read "); }
  // Lets the game save and end; what it did.
  Played Save() {
    Played out;
    const char c = 1;
    if (::write(go_, &c, 1) != 1) return out;
    out.finished = Until("#saved ") && Until("\n", at_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!out.finished) return out;
    const size_t read_at = got_.find("#read "), saved_at = got_.find("#saved ");
    out.read = std::stoul(got_.substr(read_at + 6));
    int saved = 0, chars = 0;
    std::sscanf(got_.c_str() + saved_at, "#saved %d %d %n", &saved, &out.error, &chars);
    out.saved = saved != 0;
    out.why = got_.substr(saved_at + size_t(chars), got_.find('\n', saved_at) - saved_at - size_t(chars));
    const size_t after_read = got_.find('\n', read_at) + 1;
    out.logged = got_.substr(0, read_at) + got_.substr(after_read, saved_at - after_read);
    return out;
  }

 private:
  // Reads until `text` has come (after `from`); false past the bound.
  bool Until(const std::string& text, size_t from = 0) {
    while ((at_ = got_.find(text, from)) == std::string::npos) {
      pollfd p{from_, POLLIN, 0};
      char buffer[4096];
      ssize_t n = 0;
      if (::poll(&p, 1, 30000) != 1 || (n = ::read(from_, buffer, sizeof buffer)) <= 0) return false;
      got_.append(buffer, size_t(n));
    }
    at_ += text.size();
    return true;
  }
  pid_t pid_ = -1;
  int from_ = -1, go_ = -1;
  std::string got_;
  size_t at_ = 0;
};

struct Stat {
  ino_t ino = 0;
  nlink_t links = 0;
  bool link = false;
};
Stat stat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_nlink, S_ISLNK(st.st_mode)};
}

void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
  if (::lchown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "chown " << path;
  if (!fs::is_symlink(path) && ::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path;
}

const std::string kOld = "best_result = 7\n";

// The folder `d`, made, and in it c.cfg holding kOld with `mode`, both the
// player's (the folder 0755) where the test may give them away.
void put_players_config(const fs::path& d, mode_t mode) {
  fs::create_directories(d);
  write_file((d / "c.cfg").string(), kOld);
  if (::geteuid() == 0) {
    own(d, kPlayer, kPlayer, 0755);
    own(d / "c.cfg", kPlayer, kPlayer, mode);
  } else {
    fs::permissions(d, fs::perms(0755));
    fs::permissions(d / "c.cfg", fs::perms(mode));
  }
}

const std::string kBashrc = "alias ls='ls -F' -- the player's own\n";
const std::string kNotes = "the player's notes\n";

// A case's folders: root's, holding the group's game folder with
// `game_mode` and the player's home.
void make_case(const fs::path& d, mode_t game_mode) {
  fs::create_directories(d / "game");
  fs::create_directories(d / "home");
  own(d, 0, 0, 0755);
  own(d / "game", 0, kShared, game_mode);
  own(d / "home", kPlayer, kPlayer, 0755);
}

// A game folder of a group (setgid, the group may write it), a file of
// another member in it; the player's home folder with files of its own.
// The player reads the configuration, something happens, the player saves:
// the player's own files keep every byte, and the save replaces the name or
// is refused, saying why.
TEST(CfgHeld, ANameThatAnotherUserChangedIsNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users need root";
  if (const std::string why = plat::testing::unreachable_by(kPlayer, kPlayer, fs::current_path()); !why.empty())
    GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path top = fs::absolute("held_names");
  fs::remove_all(top);
  struct Case {
    const char* what;
    const char* name;  // the configuration, in the case's folder
    std::function<bool(const fs::path&)> before, during;
    int error;        // 0: saved
    const char* why;  // the start of a refusal's words
    std::function<void(const fs::path&)> check;
    mode_t game_mode = 02775;
    const char* left = "the file is left as it was";  // what a refusal says it left
  };
  auto still_a_link = [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "game" / "c.cfg")); };
  auto replaced = [](const fs::path& d) {
    EXPECT_FALSE(fs::is_symlink(d / "game" / "c.cfg"));
    EXPECT_NE(read_file((d / "game" / "c.cfg").string()).find("best_result = 5000"), std::string::npos);
  };
  const char* const kFollowed = "it is reached through a link that another user owns in a folder that others may write";
  const char* const kMovedOn = "the name now leads to another file than the one the game read";
  const Case cases[] = {
      {"a link to the player's file planted before the start",
       "game/c.cfg",
       [](const fs::path& d) {
         return as(kAsMember, [&] { return swap_link(d / "game" / "c.cfg", d / "home" / ".bashrc"); });
       },
       {},
       EACCES,
       kFollowed,
       still_a_link},
      {"a link to the player's file swapped in during the game",
       "game/c.cfg",
       {},
       [](const fs::path& d) {
         return as(kAsMember, [&] { return swap_link(d / "game" / "c.cfg", d / "home" / ".bashrc"); });
       },
       0,
       "",
       replaced},
      {"a link swapped in during the game, in a folder with the sticky bit",
       "game/c.cfg",
       {},
       [](const fs::path& d) {
         return as(kAsMember, [&] { return swap_link(d / "game" / "c.cfg", d / "home" / ".bashrc"); });
       },
       EPERM,
       kMovedOn,
       still_a_link,
       03775},
      {"a hard link to the player's file made during the game",
       "game/c.cfg",
       {},
       [](const fs::path& d) {
         return as(kAsMember, [&] { return swap_hard_link(d / "game" / "c.cfg", d / "home" / "notes"); });
       },
       0,
       "",
       [&](const fs::path& d) {
         replaced(d);
         EXPECT_EQ(stat_of(d / "home" / "notes").links, 1u);
       }},
      {"a link to the player's folder planted on the way",
       "game/evil/c.cfg",
       [](const fs::path& d) {
         return as(kAsMember, [&] { return ::symlink((d / "home").c_str(), (d / "game" / "evil").c_str()) == 0; });
       },
       {},
       EACCES,
       kFollowed,
       [](const fs::path&) {}},
      {"a folder put in the file's place during the game",
       "game/c.cfg",
       {},
       [](const fs::path& d) {
         return as(kAsMember, [&] {
           const fs::path name = d / "game" / "c.cfg";
           return ::unlink(name.c_str()) == 0 && ::mkdir(name.c_str(), 0775) == 0;
         });
       },
       EISDIR,
       "the name now leads to a folder that another user put in place of the file the game read",
       [](const fs::path& d) {
         // The folder stays as it was put, and no file of the save's is
         // left beside it or in it.
         EXPECT_TRUE(fs::is_directory(d / "game" / "c.cfg"));
         EXPECT_TRUE(fs::is_empty(d / "game" / "c.cfg"));
         EXPECT_EQ(std::distance(fs::directory_iterator(d / "game"), fs::directory_iterator()), 1);
       },
       02775,
       "nothing was written"},
      {"a link to the player's file planted beside it",
       "game/evil2",
       [](const fs::path& d) {
         return as(kAsMember,
                   [&] { return ::symlink((d / "home" / "c.cfg").c_str(), (d / "game" / "evil2").c_str()) == 0; });
       },
       {},
       EACCES,
       kFollowed,
       [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = top / std::to_string(&c - cases);
    make_case(d, c.game_mode);
    write_file((d / "game" / "c.cfg").string(), kOld);
    own(d / "game" / "c.cfg", kMember, kShared, 0664);
    const std::string mine = "best_result = 9\n";
    const struct {
      const char* name;
      std::string text;
      gid_t gid;
      mode_t mode;
    } files[] = {{".bashrc", kBashrc, kPlayer, 0644}, {"notes", kNotes, kShared, 0660}, {"c.cfg", mine, kPlayer, 0600}};
    for (const auto& f : files) {
      write_file((d / "home" / f.name).string(), f.text);
      own(d / "home" / f.name, kPlayer, f.gid, f.mode);
    }

    if (c.before) {
      ASSERT_TRUE(c.before(d)) << "the other user could not plant it";
    }
    Game game(d / c.name);
    ASSERT_TRUE(game.Read());
    if (c.during) {
      ASSERT_TRUE(c.during(d)) << "the other user could not change it";
    }
    const Played played = game.Save();
    ASSERT_TRUE(played.finished) << played.logged;
    if (c.before) {
      EXPECT_EQ(played.read, 0u) << "it read through a planted link";
    }
    EXPECT_EQ(played.saved, c.error == 0) << played.why;
    if (c.error) {
      EXPECT_EQ(played.error, c.error) << std::strerror(played.error);
      EXPECT_EQ(played.why.rfind(c.why, 0), 0u) << played.why;
      const std::string said = "cannot save the configuration to '" + (d / c.name).string() + "': " + c.why;
      EXPECT_NE(played.logged.find(said), std::string::npos) << said << " not in the log:\n" << played.logged;
      EXPECT_NE(played.logged.find(std::string("; ") + c.left + "\n"), std::string::npos)
          << "not said to leave " << c.left << ":\n"
          << played.logged;
    }
    for (const auto& f : files) {
      EXPECT_EQ(read_file((d / "home" / f.name).string()), f.text) << f.name << " was written";
    }
    c.check(d);
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(top);
}

// `work` done by the player: the player's uid under root, else the user
// running the tests.
bool as_the_player(const std::function<bool()>& work) { return ::geteuid() == 0 ? as(kAsPlayer, work) : work(); }

// Whether every folder from `path` up is the player's or root's and closed
// to others: only a name no other user can have changed is followed anew.
bool closed_to_others(const fs::path& path) {
  const uid_t player = ::geteuid() == 0 ? kPlayer : ::geteuid();
  for (fs::path up = path;; up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != player) || (st.st_mode & (S_IWGRP | S_IWOTH)))
      return false;
    if (up == up.parent_path()) return true;
  }
}

// A folder of the test's own, open to the player, on a way closed to
// others: below the test's folder where that way is, else (a tree in /tmp,
// or below a folder the player cannot enter) in a place only root or the
// player may write: /run, then / for root; the runtime folder, then the
// home for anyone else. Removed with the object; empty where there is none.
struct ClosedFolder {
  fs::path path;
  ClosedFolder() {
    std::vector<fs::path> places = {fs::current_path()};
    if (::geteuid() == 0) {
      places.insert(places.end(), {"/run", "/"});
    } else {
      for (const char* name : {"XDG_RUNTIME_DIR", "HOME"})
        if (const char* value = std::getenv(name); value && *value == '/') places.push_back(value);
    }
    for (const fs::path& place : places) {
      if (!closed_to_others(place) ||
          (::geteuid() == 0 && !plat::testing::unreachable_by(kAsPlayer, place.string()).empty()))
        continue;
      std::string name = (place / "held_own_XXXXXX").string();
      if (!::mkdtemp(name.data())) continue;
      if (::chmod(name.c_str(), 0755) == 0) {
        path = name;
        return;
      }
      ::rmdir(name.c_str());
    }
  }
  ~ClosedFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The player changes what the name of its own configuration means during
// the game, in a folder only the player may write: an editor that saves by
// renaming a new file over it, or a link to a file kept elsewhere (a
// dotfile). The save follows the name to what the player made: that file
// keeps its mode, and a link stays a link whose target takes the text.
TEST(CfgHeld, ThePlayersOwnRenameOrLinkIsFollowedBySave) {
  FrameBoxes boxes;
  const ClosedFolder closed;
  if (closed.path.empty()) GTEST_SKIP() << "no folder of the player's is closed to other users all the way up";
  const fs::path top = closed.path;
  const struct Case {
    const char* what;
    std::function<bool(const fs::path&)> during;
    const char* written;  // the file that takes the save's text, in the case's folder
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"an editor that renames its new file over the configuration",
       [](const fs::path& d) {
         return as_the_player([&] {
           const std::string temp = (d / "c.cfg.new").string();
           write_file(temp, "best_result = 8\n");
           return ::chmod(temp.c_str(), 0600) == 0 && ::rename(temp.c_str(), (d / "c.cfg").c_str()) == 0;
         });
       },
       "c.cfg",
       [](const fs::path& d) {
         EXPECT_EQ(fs::status(d / "c.cfg").permissions(), fs::perms(0600)) << "the editor's file was not the one saved";
       }},
      {"the configuration made a link to a file in another folder of the player's",
       [](const fs::path& d) {
         return as_the_player([&] {
           if (!fs::create_directory(d / "dotfiles")) return false;
           write_file((d / "dotfiles" / "real.cfg").string(), "best_result = 8\n");
           return swap_link(d / "c.cfg", d / "dotfiles" / "real.cfg");
         });
       },
       "dotfiles/real.cfg",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "c.cfg")) << "the link was replaced";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = top / std::to_string(&c - cases);
    put_players_config(d, 0644);
    Game game(d / "c.cfg");
    ASSERT_TRUE(game.Read());
    ASSERT_TRUE(c.during(d)) << "the player could not change it";
    const Played played = game.Save();
    ASSERT_TRUE(played.finished && played.saved) << played.why << "\n" << played.logged;
    EXPECT_EQ(read_file((d / c.written).string()), "best_result = 5000\n");
    c.check(d);
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(top);
}

// A configuration that is there but cannot be read (here the player's own
// file that the player may write but not read; an I/O error alike) is no
// missing file: the game runs with its own settings, says why, and never
// saves them over the player's.
TEST(CfgHeld, AConfigurationThatCannotBeReadIsNotSavedOver) {
  FrameBoxes boxes;
  const ClosedFolder closed;
  if (closed.path.empty()) GTEST_SKIP() << "no folder of the player's is closed to other users all the way up";
  const fs::path d = closed.path / "unreadable";
  put_players_config(d, 0200);
  Game game(d / "c.cfg");
  ASSERT_TRUE(game.Read());
  const Played played = game.Save();
  ASSERT_TRUE(played.finished);
  EXPECT_FALSE(played.saved) << played.logged;
  EXPECT_NE(played.logged.find("is not read: it could not be read: Permission denied"), std::string::npos)
      << played.logged;
  fs::permissions(d / "c.cfg", fs::perms(0600));
  EXPECT_EQ(read_file((d / "c.cfg").string()), kOld);
  EXPECT_TRUE(boxes.texts.empty());
}

// A configuration read only up to a malformed line keeps its old text in a
// ".bak" beside it before the save. Another member of the group puts a link
// to the player's file or a FIFO under that name first: neither is ever
// opened. In a folder with the sticky bit the member's name stays and the
// save is refused, saying which file stopped it; in one without, the backup
// takes the name. The configuration keeps its old text until a save goes
// through, and no file of the save's is left behind.
TEST(CfgHeld, WhatAnotherMemberPutsUnderTheBackupsNameIsNeverOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users need root";
  for (const plat::testing::User& who : {kAsPlayer, kAsMember})
    if (const std::string why = plat::testing::unreachable_by(who, fs::current_path()); !why.empty())
      GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path top = fs::absolute("held_backups");
  fs::remove_all(top);
  const std::string cut = "A = 1\nBROKEN LINE\nbest_result = 7\n";
  auto plant_link = [](const fs::path& d) {
    return as(kAsMember, [&] { return ::symlink((d / "home" / ".bashrc").c_str(), (d / "game" / "c.cfg.bak").c_str()) == 0; });
  };
  auto plant_fifo = [](const fs::path& d) {
    return as(kAsMember, [&] {
      const std::string bak = (d / "game" / "c.cfg.bak").string();
      return ::mkfifo(bak.c_str(), 0666) == 0 && ::chmod(bak.c_str(), 0666) == 0;
    });
  };
  const struct Case {
    const char* what;
    std::function<bool(const fs::path&)> plant;
    mode_t game_mode;
    bool saved;
  } cases[] = {
      {"a link to the player's file, in a folder with the sticky bit", plant_link, 03775, false},
      {"a FIFO, in a folder with the sticky bit", plant_fifo, 03775, false},
      {"a link to the player's file, in a folder without the sticky bit", plant_link, 02775, true},
      {"a FIFO, in a folder without the sticky bit", plant_fifo, 02775, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = top / std::to_string(&c - cases);
    make_case(d, c.game_mode);
    write_file((d / "home" / ".bashrc").string(), kBashrc);
    own(d / "home" / ".bashrc", kPlayer, kShared, 0664);
    write_file((d / "game" / "c.cfg").string(), cut);
    own(d / "game" / "c.cfg", kPlayer, kShared, 0664);
    ASSERT_TRUE(c.plant(d)) << "the member could not plant it";
    const fs::file_type planted = fs::symlink_status(d / "game" / "c.cfg.bak").type();

    Game game(d / "game" / "c.cfg");
    ASSERT_TRUE(game.Read());
    const Played played = game.Save();
    ASSERT_TRUE(played.finished) << "the save never ended:\n" << played.logged;
    EXPECT_EQ(read_file((d / "home" / ".bashrc").string()), kBashrc) << "the player's file was written";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d / "game")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c.cfg", "c.cfg.bak"})) << "a file of the save was left behind";
    EXPECT_EQ(played.saved, c.saved) << played.why << "\n" << played.logged;
    if (c.saved) {
      EXPECT_EQ(read_file((d / "game" / "c.cfg.bak").string()), cut);
      EXPECT_EQ(read_file((d / "game" / "c.cfg").string()), "A = 1\nbest_result = 5000\n");
    } else {
      EXPECT_EQ(played.error, EPERM) << std::strerror(played.error);
      EXPECT_EQ(fs::symlink_status(d / "game" / "c.cfg.bak").type(), planted);
      EXPECT_EQ(read_file((d / "game" / "c.cfg").string()), cut) << "the old text was not kept";
      const std::string said = "cannot save the configuration to '" + (d / "game" / "c.cfg").string() + "': '" +
                               (d / "game" / "c.cfg.bak").string() + "': " + std::strerror(EPERM);
      EXPECT_NE(played.logged.find(said), std::string::npos) << said << " not in the log:\n" << played.logged;
    }
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(top);
}

// A file that grants one friend access through an ACL and keeps a note of
// its own in an extended attribute stays so after a save, and so does the
// copy of its old text kept when it was read only in part: the members of
// its group are kept out of both, and the friend may still write both.
TEST(CfgHeld, AnACLAndExtendedAttributesStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users need root";
  if (const std::string why = plat::testing::unreachable_by(kPlayer, kPlayer, fs::current_path()); !why.empty())
    GTEST_SKIP() << why;
  FrameBoxes boxes;
  const fs::path top = fs::absolute("held_acl");
  fs::remove_all(top);
  const std::string acl = plat::testing::acl_with_friend(kFriend);
  const struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> files;  // the files that must keep the ACL and the note
  } cases[] = {
      {"a file read whole", kOld, {"c.cfg"}},
      {"a file read only up to a malformed line", "BROKEN LINE\n" + kOld, {"c.cfg", "c.cfg.bak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = top / std::to_string(&c - cases);
    fs::create_directories(d);
    own(d, kPlayer, kPlayer, 0755);
    const fs::path cfg = d / "c.cfg";
    write_file(cfg.string(), c.text);
    own(cfg, kPlayer, kShared, 0660);
    ASSERT_TRUE(plat::testing::set_access_acl(cfg.string(), acl)) << std::strerror(errno);
    ASSERT_EQ(::setxattr(cfg.c_str(), "user.note", "keepme", 6, 0), 0) << std::strerror(errno);
    auto member_may_read = [&](const fs::path& file) {
      return as(kAsMember, [&] { return ::open(file.c_str(), O_RDONLY) >= 0; });
    };
    auto friend_may_write = [&](const fs::path& file) {
      return as({kFriend, {kFriend}}, [&] { return ::open(file.c_str(), O_WRONLY) >= 0; });
    };
    ASSERT_FALSE(member_may_read(cfg));
    ASSERT_TRUE(friend_may_write(cfg));

    Game game(cfg);
    ASSERT_TRUE(game.Read());
    const Played played = game.Save();
    ASSERT_TRUE(played.finished && played.saved) << played.why << played.logged;
    EXPECT_EQ(read_file(cfg.string()).rfind("best_result = 5000\n", 0), 0u);
    if (c.files.size() > 1) {
      EXPECT_EQ(read_file((d / "c.cfg.bak").string()), c.text);
    }
    for (const std::string& name : c.files) {
      SCOPED_TRACE(name);
      const fs::path file = d / name;
      char value[64] = "";
      const ssize_t n = ::getxattr(file.c_str(), "user.note", value, sizeof value);
      EXPECT_EQ(std::string(value, size_t(n > 0 ? n : 0)), "keepme");
      EXPECT_EQ(plat::testing::access_acl(file.string()), acl);
      EXPECT_FALSE(member_may_read(file)) << "the group's members got in";
      EXPECT_TRUE(friend_may_write(file));
    }
  }
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove_all(top);
}

// Every extended attribute of a file (its ACL among them) by name, or why
// they cannot be had.
std::vector<std::pair<std::string, std::string>> attributes_of(const fs::path& file, std::string* why) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string names(4096, '\0');
  const ssize_t n = ::listxattr(file.c_str(), names.data(), names.size());
  if (n < 0) *why = std::strerror(errno);
  for (size_t at = 0; n > 0 && at < size_t(n); at += std::strlen(names.c_str() + at) + 1) {
    std::string value(4096, '\0');
    const ssize_t m = ::getxattr(file.c_str(), names.c_str() + at, value.data(), value.size());
    value.resize(size_t(m > 0 ? m : 0));
    out.emplace_back(names.c_str() + at, value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The .bak of a file read only up to a malformed line carries the file's
// ACL and extended attributes, entry for entry, as the file itself keeps
// them after the save: a copy without them lets in whom the ACL keeps out.
// It needs no other user, so that it runs wherever the test above skips.
TEST(CfgHeld, TheBackupCarriesTheFilesACLAndExtendedAttributes) {
  FrameBoxes boxes;
  const fs::path d = fresh_folder("held_bak_acl");
  const fs::path cfg = d / "c.cfg";
  const std::string text = "BROKEN LINE\n" + kOld;
  write_file(cfg.string(), text);
  ASSERT_EQ(::chmod(cfg.c_str(), 0640), 0);
  const std::string acl = plat::testing::acl_with_friend(kFriend);
  if (!plat::testing::set_access_acl(cfg.string(), acl) ||
      ::setxattr(cfg.c_str(), "user.note", "keepme", 6, 0) != 0)
    GTEST_SKIP() << "the test's folder keeps no ACL or extended attribute: " << std::strerror(errno);
  std::string why;
  const auto before = attributes_of(cfg, &why);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_EQ(before.size(), 2u);

  cfgCTy game;
  if (bl_try([&] { game.Load(cfg.c_str()); })) bl_try_catch();
  game.SetInt("best_result", 5000);
  ASSERT_TRUE(game.Save(cfg.c_str())) << game.SaveFailedWhy();
  EXPECT_EQ(read_file((d / "c.cfg.bak").string()), text);
  EXPECT_EQ(read_file(cfg.string()).rfind("best_result = 5000\n", 0), 0u);
  for (const char* name : {"c.cfg", "c.cfg.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(attributes_of(d / name, &why), before);
    struct stat st {};
    ASSERT_EQ(::stat((d / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << "the ACL's mask is the group's mode";
  }
  fs::remove_all(d);
}

}  // namespace
