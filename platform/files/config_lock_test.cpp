#include "platform/files/config_lock.h"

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
#include <optional>
#include <string>

#include "platform/files/config_path.h"
#include "platform/test/test_other_user.h"
#include "platform/test/test_private_dir.h"
#include "platform/test/test_syscall_steps.h"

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
      if (as_root() && uid != 0 && !plat::testing::become({uid, uid})) _exit(3);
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

std::string take(const plat::ConfigFile& file) {
  long who = 0;
  std::string why;
  switch (plat::config_lock_take(file, &who, &why)) {
    case plat::ConfigLock::Taken:
      return "taken";
    case plat::ConfigLock::InUse:
      return "in use by " + std::to_string(who);
    case plat::ConfigLock::Unchecked:
      return "unchecked: " + why;
  }
  return "?";
}

std::string take(const fs::path& path) { return take(plat::ConfigFile(path.string())); }

std::string taken_by_another(const fs::path& path, uid_t uid = geteuid()) {
  return Process([&] { return take(path); }, uid).Said();
}

std::string in_use_by(const Process& p) { return "in use by " + std::to_string(p.pid); }

// What a save does: a new file beside the configuration, with its mode,
// renamed over it when `rename_it`, else left where it is as a rename that
// failed leaves it.
std::string save(plat::ConfigFile& file, bool rename_it) {
  const std::string made = file.Leaf() + (rename_it ? ".new" : ".unused");
  const int fd = openat(file.Folder(), made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "best_result = 2\n", 16) != 16) return "no new file";
  if (file.Exists() && fchmod(fd, file.HeldStatus().st_mode & 07777) != 0) return "no mode";
  plat::config_lock_before_replace(file, fd);
  const bool renamed = file.Replace(rename_it ? made : made + ".gone", fd) == 0;
  plat::config_lock_after_replace(file, renamed);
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

class ConfigLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("config_lock_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real" / "sub");
    // Other users' processes of the tests find their way in.
    fs::permissions(dir, fs::perms(0755));
    make_file(dir / "real" / "game.cfg", 0644);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Why the steps of another user cannot be taken here: the tests run as
  // root, and that user cannot reach the folder. Empty when they can.
  std::string Unreachable() const { return as_root() ? plat::testing::unreachable_by(kNobody, kNobody, dir) : ""; }
  static void make_file(const fs::path& file, int mode) {
    std::ofstream(file) << "best_result = 1\n";
    fs::permissions(file, fs::perms(mode));
  }
  fs::path dir;
};

// ---- the lock ----

TEST_F(ConfigLockTest, OneGameWritesAConfigurationByAnyOfItsNamesUntilItEnds) {
  if (const std::string why = Unreachable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path cfg = dir / "real" / "game.cfg";
  fs::create_symlink("real/game.cfg", dir / "kept.cfg");
  fs::create_hard_link(cfg, dir / "second_name.cfg");
  // Named in messages as the file it is.
  EXPECT_EQ(plat::ConfigFile((dir / "kept.cfg").string()).Shown(), fs::canonical(cfg).string());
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
TEST_F(ConfigLockTest, AReadLockAnyoneMayTakeStopsNoGame) {
  if (const std::string why = Unreachable(); !why.empty()) GTEST_SKIP() << why;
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
TEST_F(ConfigLockTest, TheFileThatHasTheNameIsTheOneLockedAcrossASave) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "a configuration replaced" : "a configuration made by the first save");
    const fs::path cfg = dir / (existed ? "game.cfg" : "first.cfg");
    if (existed) make_file(cfg, 0644);
    const fs::path old_name = dir / (existed ? "old.cfg" : "none");
    if (existed) fs::create_hard_link(cfg, old_name);
    Process game([&] {
      plat::ConfigFile file(cfg.string());
      return take(file) + " " + save(file, false) + " " + save(file, true);
    });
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
TEST_F(ConfigLockTest, WhatCannotBeLockedItselfKeepsThePlayersGamesApart) {
  if (const std::string why = Unreachable(); !why.empty()) GTEST_SKIP() << why;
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
  if (!as_root()) GTEST_SKIP() << "a configuration that is a device needs root; the others were checked";
}

// With no lock to be had, the game goes on and says why.
TEST_F(ConfigLockTest, WithNoLockToBeHadTheGameGoesOnAndSaysWhy) {
  fs::create_symlink("loop", dir / "loop");
  EXPECT_NE(taken_by_another(dir / "loop").find("unchecked: its links go round"), std::string::npos);
  if (!as_root()) GTEST_SKIP() << "another user's link and a user with no private folder need root";
  if (const std::string why = Unreachable(); !why.empty()) GTEST_SKIP() << why;

  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(01777));
  fs::create_symlink("../real/game.cfg", dir / "shared" / "game.cfg");
  ASSERT_EQ(lchown((dir / "shared" / "game.cfg").c_str(), kNobody, gid_t(-1)), 0);
  EXPECT_NE(taken_by_another(dir / "shared" / "game.cfg").find("unchecked: it is reached through a link"),
            std::string::npos);
  EXPECT_EQ(plat::ConfigFile((dir / "shared" / "game.cfg").string()).Shown(),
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

// Two users who may both write the configuration start games at once: B
// opens the file, A takes the lock and saves (a new file renamed over the
// name) before B locks what it opened. B's lock on the file that lost the
// name keeps no one off, so B looks again and finds A's game; and a third
// game, started once A has ended, runs alone.
TEST_F(ConfigLockTest, ASaveBetweenAnotherGamesOpenAndLockLeavesOneGameRunning) {
  if (!as_root()) GTEST_SKIP() << "two users who may write one file need root";
  if (const std::string why = Unreachable(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = plat::testing::untraceable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path cfg = dir / "real" / "game.cfg";
  fs::permissions(cfg, fs::perms(0666));
  struct stat opened {};
  ASSERT_EQ(stat(cfg.c_str(), &opened), 0);
  Process b([&] { return take(cfg); }, kNobody, [] {
    if (!plat::testing::trace_me()) _exit(3);
  });
  // B is about to lock the file it opened: A's game starts and saves first.
  std::optional<Process> a;
  std::string a_said;
  plat::testing::follow(b.pid, [&](const plat::testing::Syscall& call) {
    const bool locking = call.entry && call.nr == SYS_fcntl && call.args[1] == F_OFD_SETLK &&
                         plat::testing::opens(b.pid, call.args[0], opened);
    if (!locking) return plat::testing::Then{};
    a.emplace([&] {
      plat::ConfigFile file(cfg.string());
      return take(file) + " " + save(file, true);
    });
    a_said = a->Said();
    return plat::testing::Then{plat::testing::Then::LetGo};
  });
  ASSERT_TRUE(a) << "B never locked the file";
  ASSERT_EQ(a_said, "taken replaced");
  const std::string b_said = b.Said();
  EXPECT_EQ(b_said, in_use_by(*a)) << "A and B both run";
  a->End();
  const std::string c_said = taken_by_another(cfg);
  EXPECT_FALSE(b_said == "taken" && c_said == "taken") << "B and C both run";
}

// A file system that keeps no locks (NFS without its lock service) keeps
// no other game off: the game goes on and says so.
TEST_F(ConfigLockTest, AFileSystemWithoutLocksIsSaidSo) {
  if (!plat::testing::kCanFailCalls) GTEST_SKIP() << "a failed lock cannot be made up on this machine";
  if (const std::string why = plat::testing::untraceable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path cfg = dir / "real" / "game.cfg";
  struct stat file {};
  ASSERT_EQ(stat(cfg.c_str(), &file), 0);
  Process game([&] { return take(cfg); }, geteuid(), [] {
    if (!plat::testing::trace_me()) _exit(3);
  });
  plat::testing::follow(game.pid, [&](const plat::testing::Syscall& call) {
    if (call.nr != SYS_fcntl || call.args[1] != F_OFD_SETLK || !plat::testing::opens(game.pid, call.args[0], file))
      return plat::testing::Then{};
    if (call.entry) return plat::testing::Then{plat::testing::Then::Fail, ENOLCK};
    return plat::testing::Then{plat::testing::Then::LetGo};
  });
  EXPECT_EQ(game.Said(), std::string("unchecked: it cannot be locked: ") + std::strerror(ENOLCK));
}

// The player's own lock is the held folder's and the name's: a folder
// renamed between two starts is still the same configuration, also where
// only that lock keeps the games apart (no file yet).
TEST_F(ConfigLockTest, ThePlayersOwnLockIsTheFoldersNotItsPath) {
  fs::create_directory(dir / "before");
  Process first([&] { return take(dir / "before" / "missing.cfg"); });
  ASSERT_EQ(first.Said(), "taken");
  fs::rename(dir / "before", dir / "after");
  EXPECT_EQ(taken_by_another(dir / "after" / "missing.cfg"), in_use_by(first));
}

}  // namespace
