#include "platform/config_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/test_private_dir.h"

namespace {

namespace fs = std::filesystem;

bool as_root() { return geteuid() == 0; }
constexpr uid_t kNobody = 65534;

// A forked process that runs `work` as `uid` (when the tests run as root;
// else as the user running them), after `before`. It sends back what `work`
// returns, then stays, holding what it took, until it is killed as a crash
// would end it.
class Process {
 public:
  explicit Process(const std::function<std::string()>& work, uid_t uid = geteuid(),
                   const std::function<void()>& before = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (before) before();
      if (as_root() && uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
      const std::string said = work() + "\n";
      if (write(fds[1], said.data(), said.size()) < 0) _exit(3);
      for (;;) pause();
    }
    close(fds[1]);
    from_ = fds[0];
  }
  ~Process() {
    End();
    if (from_ >= 0) close(from_);
  }
  // Its line, or "" when it sends none within the bound.
  std::string Said() {
    std::string line;
    for (char c; line.empty() || line.back() != '\n';) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1 || read(from_, &c, 1) != 1) return line;
      line += c;
    }
    line.pop_back();
    return line;
  }
  void End() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;

 private:
  int from_ = -1;
};

std::string take(const fs::path& path) {
  long who = 0;
  std::string why;
  switch (plat::config_lock_take(path.c_str(), &who, &why)) {
    case plat::ConfigLock::Taken:
      return "taken";
    case plat::ConfigLock::InUse:
      return "in use by " + std::to_string(who);
    case plat::ConfigLock::Unchecked:
      return "unchecked: " + why;
  }
  return "?";
}

std::string taken_by_another(const fs::path& path, uid_t uid = geteuid()) {
  return Process([&] { return take(path); }, uid).Said();
}

std::string in_use_by(const Process& p) { return "in use by " + std::to_string(p.pid); }

// What a save does: a new file, renamed over the configuration when
// `rename_it`, the lock told before and after.
std::string save(const fs::path& cfg, bool rename_it) {
  const std::string target = cfg.string(), made = target + (rename_it ? ".new" : ".unused");
  const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "best_result = 2\n", 16) != 16) return "no new file";
  plat::config_lock_before_replace(target, fd);
  const bool renamed = rename_it && rename(made.c_str(), target.c_str()) == 0;
  plat::config_lock_after_replace(target, renamed);
  close(fd);
  return renamed ? "replaced" : "kept";
}

// Whether any process holds a lock on the file: an fcntl lock, or an flock.
bool locked(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type != F_UNLCK || flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("config_file_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real" / "sub");
    // Other users' processes of the tests find their way in.
    fs::permissions(dir, fs::perms(0755));
    make_file(dir / "real" / "game.cfg", 0644);
  }
  void TearDown() override { fs::remove_all(dir); }
  static void make_file(const fs::path& file, int mode) {
    std::ofstream(file) << "best_result = 1\n";
    fs::permissions(file, fs::perms(mode));
  }
  fs::path dir;
};

// ---- the links ----

TEST_F(ConfigFile, ALinkIsFollowedWhereTheKernelsProtectedRuleWouldFollowIt) {
  const std::string real = (dir / "real" / "game.cfg").string();
  fs::create_symlink("real/game.cfg", dir / "direct.cfg");
  fs::create_symlink("direct.cfg", dir / "chain.cfg");
  fs::create_symlink(real, dir / "absolute.cfg");
  fs::create_symlink("../game.cfg", dir / "real" / "sub" / "up.cfg");
  fs::create_symlink("real/later.cfg", dir / "later.cfg");  // the first save makes it
  fs::create_symlink("loop_b", dir / "loop_a");
  fs::create_symlink("loop_a", dir / "loop_b");
  for (int i = 0; i <= 40; ++i)
    fs::create_symlink(i == 0 ? "real/game.cfg" : "hop" + std::to_string(i - 1), dir / ("hop" + std::to_string(i)));

  // Links in folders that others may write, owned by the player (0 when not
  // root: every link is the player's then), the folder's owner or a third.
  const uid_t me = geteuid(), other = as_root() ? kNobody : me, third = as_root() ? kNobody - 1 : me;
  struct Folder {
    const char* name;
    int mode;
    uid_t owner;
  } folders[] = {{"sticky_mine", 01777, me}, {"sticky_theirs", 01777, other}, {"open", 0777, me},
                 {"sticky_group", 01775, me}};
  for (const Folder& f : folders) {
    fs::create_directory(dir / f.name);
    fs::permissions(dir / f.name, fs::perms(f.mode));
    ASSERT_EQ(lchown((dir / f.name).c_str(), f.owner, gid_t(-1)), 0);
    for (const auto& [name, uid] : {std::pair{"by_player", me}, {"by_other", other}, {"by_third", third}}) {
      fs::create_symlink(real, dir / f.name / name);
      ASSERT_EQ(lchown((dir / f.name / name).c_str(), uid, gid_t(-1)), 0);
    }
  }
  fs::create_symlink("sticky_mine/by_other", dir / "to_planted.cfg");

  const struct Case {
    std::string path, target;
    int error;
    bool needs_root;
  } cases[] = {
      {"real/game.cfg", "real/game.cfg", 0, false},
      {"direct.cfg", "real/game.cfg", 0, false},
      {"chain.cfg", "real/game.cfg", 0, false},
      {"absolute.cfg", real, 0, false},
      {"real/sub/up.cfg", "real/sub/../game.cfg", 0, false},
      {"later.cfg", "real/later.cfg", 0, false},
      {"none.cfg", "none.cfg", 0, false},
      {"loop_a", "", ELOOP, false},
      {"hop39", "real/game.cfg", 0, false},  // 40 links, as many as the kernel follows
      {"hop40", "", ELOOP, false},
      {"sticky_mine/by_player", real, 0, false},
      {"sticky_mine/by_other", "", EACCES, true},
      {"to_planted.cfg", "", EACCES, true},
      {"sticky_theirs/by_other", real, 0, false},  // the folder's owner's
      {"sticky_theirs/by_player", real, 0, false},
      {"sticky_theirs/by_third", "", EACCES, true},
      {"open/by_other", real, 0, false},  // not sticky: anyone could rename it anyway
      {"sticky_group/by_other", real, 0, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !as_root()) continue;
    std::string target;
    const int error = plat::resolve_config_path((dir / c.path).string(), &target);
    EXPECT_EQ(error, c.error) << c.path << ": " << std::strerror(error);
    if (!c.error) {
      EXPECT_EQ(target, c.target[0] == '/' ? c.target : (dir / c.target).string()) << c.path;
    }
  }
  if (!as_root()) GTEST_SKIP() << "links of other users need root; the player's own were checked";
}

// ---- the lock ----

TEST_F(ConfigFile, OneGameWritesAConfigurationByAnyOfItsNamesUntilItEnds) {
  const fs::path cfg = dir / "real" / "game.cfg";
  fs::create_symlink("real/game.cfg", dir / "kept.cfg");
  fs::create_hard_link(cfg, dir / "second_name.cfg");
  // Named in messages as the file it is.
  EXPECT_EQ(plat::config_path_shown((dir / "kept.cfg").string()), fs::canonical(cfg).string());
  Process first([&] { return take(cfg); });
  ASSERT_EQ(first.Said(), "taken");
  for (const char* name : {"real/game.cfg", "kept.cfg", "second_name.cfg"})
    EXPECT_EQ(taken_by_another(dir / name), in_use_by(first)) << name;
  if (as_root()) {
    // Another user who may write it is refused too.
    fs::permissions(cfg, fs::perms(0666));
    EXPECT_EQ(taken_by_another(cfg, kNobody), in_use_by(first));
  }
  // However the first game ends, the next one plays.
  first.End();
  EXPECT_EQ(taken_by_another(cfg), "taken");
}

// Anyone who may read the file can take a read lock on it; that holds no
// game off, but says so. The player's own games are still kept apart.
TEST_F(ConfigFile, AReadLockAnyoneMayTakeStopsNoGame) {
  const fs::path cfg = dir / "real" / "game.cfg";
  Process reader(
      [&] {
        const int fd = open(cfg.c_str(), O_RDONLY);
        struct flock l {};
        l.l_type = F_RDLCK;
        l.l_whence = SEEK_SET;
        return fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0 ? std::string("read lock") : std::strerror(errno);
      },
      kNobody);
  ASSERT_EQ(reader.Said(), "read lock");
  Process first([&] { return take(cfg); });
  const std::string said = first.Said();
  EXPECT_EQ(said.rfind("unchecked: ", 0), 0u) << said;
  EXPECT_NE(said.find("read lock"), std::string::npos) << said;
  EXPECT_EQ(taken_by_another(cfg), in_use_by(first));
}

// A save renames a new file over the configuration: the lock goes with the
// name, and neither the old file nor a new one that never took the name
// keeps a lock. The first save of a configuration that did not exist locks
// the file it makes.
TEST_F(ConfigFile, TheFileThatHasTheNameIsTheOneLockedAcrossASave) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "a configuration replaced" : "a configuration made by the first save");
    const fs::path cfg = dir / (existed ? "game.cfg" : "first.cfg");
    if (existed) make_file(cfg, 0644);
    const fs::path old_name = dir / (existed ? "old.cfg" : "none");
    if (existed) fs::create_hard_link(cfg, old_name);
    Process game([&] { return take(cfg) + " " + save(cfg, false) + " " + save(cfg, true); });
    ASSERT_EQ(game.Said(), "taken kept replaced");
    // A name given to the file after the save: no lock of the player's own
    // is keyed by it, only the file itself can be locked.
    const fs::path new_name = dir / (cfg.stem().string() + "_now.cfg");
    fs::create_hard_link(cfg, new_name);
    EXPECT_EQ(taken_by_another(new_name), in_use_by(game));
    EXPECT_FALSE(locked(fs::path(cfg.string() + ".unused")));
    if (existed) {
      EXPECT_FALSE(locked(old_name));
    }
  }
}

// A configuration that is missing, that the player may not write, or that is
// not a regular file is kept by a lock in the player's private folder.
TEST_F(ConfigFile, WhatCannotBeLockedItselfKeepsThePlayersGamesApart) {
  // As root every file may be written: then the player is another user.
  const uid_t player = as_root() ? kNobody : geteuid();
  make_file(dir / "read_only.cfg", 0444);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  fs::create_symlink("fifo", dir / "fifo.cfg");
  if (as_root()) {
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  fs::create_symlink("null", dir / "null.cfg");
  for (const char* name : {"missing.cfg", "read_only.cfg", "fifo.cfg", "null.cfg"}) {
    if (std::string(name) == "null.cfg" && !as_root()) continue;
    SCOPED_TRACE(name);
    Process first([&] { return take(dir / name); }, player);
    ASSERT_EQ(first.Said(), "taken");
    EXPECT_EQ(taken_by_another(dir / name, player), in_use_by(first));
  }
  EXPECT_FALSE(fs::exists(dir / "missing.cfg"));
}

// With no lock to be had, the game goes on and says why.
TEST_F(ConfigFile, WithNoLockToBeHadTheGameGoesOnAndSaysWhy) {
  fs::create_symlink("loop", dir / "loop");
  EXPECT_NE(taken_by_another(dir / "loop").find("unchecked: its links go round"), std::string::npos);
  if (!as_root()) GTEST_SKIP() << "another user's link and a user with no private folder need root";

  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(01777));
  fs::create_symlink("../real/game.cfg", dir / "shared" / "game.cfg");
  ASSERT_EQ(lchown((dir / "shared" / "game.cfg").c_str(), kNobody, gid_t(-1)), 0);
  EXPECT_NE(taken_by_another(dir / "shared" / "game.cfg").find("unchecked: it is reached through a link"),
            std::string::npos);
  EXPECT_EQ(plat::config_path_shown((dir / "shared" / "game.cfg").string()),
            (fs::canonical(dir) / "shared" / "game.cfg").string());  // the link not followed

  // A user whose private folder's place is taken by a file of another's.
  const uid_t loner = 64997;
  const fs::path squatted = plat::testing::private_roots().tmp + "/vorel-" + std::to_string(loner);
  fs::remove_all(squatted);
  std::ofstream(squatted).flush();
  make_file(dir / "writable.cfg", 0666);
  auto take_as_loner = [&](const char* name) {
    return Process([&] { return take(dir / name); }, loner, [] { unsetenv("XDG_RUNTIME_DIR"); }).Said();
  };
  const std::string said = take_as_loner("missing.cfg");
  EXPECT_EQ(said.rfind("unchecked: it does not exist yet; no private folder", 0), 0u) << said;
  EXPECT_EQ(take_as_loner("writable.cfg"), "taken");  // the file's own lock is enough
  fs::remove(squatted);
}

}  // namespace
