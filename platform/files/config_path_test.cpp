#include "platform/files/config_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/file_read.h"
#include "platform/test/test_syscall_steps.h"

namespace {

namespace fs = std::filesystem;

bool as_root() { return geteuid() == 0; }
constexpr uid_t kNobody = 65534;

std::string read_fd(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  return out;
}

class ConfigPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("config_path_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real" / "sub");
    fs::permissions(dir, fs::perms(0755));
    std::ofstream(dir / "real" / "game.cfg") << "best_result = 1\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Every part of the name is looked at once, in the folder found before it:
// a link, at the end or on the way, is followed where no other user could
// have put it, as the kernel's protected_symlinks rule follows links in
// sticky folders, here for every folder others may write.
TEST_F(ConfigPath, ALinkIsFollowedOnlyWhereNoOtherUserCouldHavePutIt) {
  const std::string real = (dir / "real" / "game.cfg").string();
  fs::create_symlink("real/game.cfg", dir / "direct.cfg");
  fs::create_symlink("direct.cfg", dir / "chain.cfg");
  fs::create_symlink(real, dir / "absolute.cfg");
  fs::create_symlink("../game.cfg", dir / "real" / "sub" / "up.cfg");
  fs::create_symlink("real/later.cfg", dir / "later.cfg");  // the first save makes it
  fs::create_symlink("real", dir / "folder_link");
  fs::create_symlink("loop_b", dir / "loop_a");
  fs::create_symlink("loop_a", dir / "loop_b");
  for (int i = 0; i <= 40; ++i)
    fs::create_symlink(i == 0 ? "real/game.cfg" : "hop" + std::to_string(i - 1), dir / ("hop" + std::to_string(i)));

  // Links in folders that others may write, owned by the player (0 when not
  // root: every link is the player's then), the folder's owner or a third,
  // to the file and to its folder.
  const uid_t me = geteuid(), other = as_root() ? kNobody : me, third = as_root() ? kNobody - 1 : me;
  struct Folder {
    const char* name;
    int mode;
    uid_t owner;
  } folders[] = {{"sticky_mine", 01777, me}, {"sticky_theirs", 01777, other},
                 {"open", 0777, me},         {"sticky_group", 01775, me},
                 {"group", 02775, me},       {"closed", 0755, me}};
  for (const Folder& f : folders) {
    fs::create_directory(dir / f.name);
    fs::permissions(dir / f.name, fs::perms(f.mode));
    ASSERT_EQ(lchown((dir / f.name).c_str(), f.owner, gid_t(-1)), 0);
    for (const auto& [name, uid] : {std::pair{"by_player", me}, {"by_other", other}, {"by_third", third}}) {
      fs::create_symlink(real, dir / f.name / name);
      fs::create_symlink(dir / "real", dir / f.name / (std::string(name) + "_dir"));
      ASSERT_EQ(lchown((dir / f.name / name).c_str(), uid, gid_t(-1)), 0);
      ASSERT_EQ(lchown((dir / f.name / (std::string(name) + "_dir")).c_str(), uid, gid_t(-1)), 0);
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
      {"folder_link/game.cfg", "real/game.cfg", 0, false},
      {"no_folder/game.cfg", "", ENOENT, false},
      {"real/game.cfg/x.cfg", "", ENOTDIR, false},
      {"loop_a", "", ELOOP, false},
      {"hop39", "real/game.cfg", 0, false},  // 40 links, as many as the kernel follows
      {"hop40", "", ELOOP, false},
      {"sticky_mine/by_player", real, 0, false},
      {"sticky_mine/by_other", "", EACCES, true},
      {"to_planted.cfg", "", EACCES, true},
      {"sticky_theirs/by_other", real, 0, false},  // the folder's owner's
      {"sticky_theirs/by_player", real, 0, false},
      {"sticky_theirs/by_third", "", EACCES, true},
      // Writable by others without the sticky bit: anyone could have
      // renamed a link there, so a link of another is not followed either.
      {"open/by_other", "", EACCES, true},
      {"open/by_player", real, 0, false},
      {"sticky_group/by_other", "", EACCES, true},
      {"group/by_other", "", EACCES, true},
      {"group/by_player", real, 0, false},
      {"closed/by_other", real, 0, false},
      // A link to a folder on the way is judged as the last one.
      {"sticky_mine/by_player_dir/game.cfg", real, 0, false},
      {"sticky_mine/by_other_dir/game.cfg", "", EACCES, true},
      {"group/by_other_dir/game.cfg", "", EACCES, true},
      {"sticky_theirs/by_other_dir/game.cfg", real, 0, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !as_root()) continue;
    SCOPED_TRACE(c.path);
    const plat::ConfigFile file((dir / c.path).string());
    EXPECT_EQ(file.Error(), c.error) << std::strerror(file.Error());
    EXPECT_EQ(file.Unfollowed(), c.error == EACCES || c.error == ELOOP);
    if (!c.error) {
      EXPECT_EQ(file.Path(), c.target[0] == '/' ? c.target : (dir / c.target).string());
      EXPECT_EQ(file.Exists(), fs::exists(file.Path()));
    }
    if (c.error == EACCES) {
      EXPECT_EQ(file.Why().rfind("it is reached through a link that another user owns", 0), 0u) << file.Why();
    }
  }
  if (!as_root()) GTEST_SKIP() << "links of other users need root; the player's own were checked";
}

// The file found is the one read and named from then on, whatever the name
// comes to mean; the name is found again only where every folder and link
// on the way is the player's own.
TEST_F(ConfigPath, TheFileFoundStaysHeldWhenItsNameMovesOn) {
  // Reached from the test's own folder, where no one else may write (the
  // temporary folder on the way to `dir` is anyone's).
  const fs::path here = fs::absolute("held_" + std::to_string(getpid()));
  fs::remove_all(here);
  fs::create_directories(here / "real");
  fs::permissions(here, fs::perms(0755));
  fs::permissions(here / "real", fs::perms(0755));
  std::ofstream(here / "real" / "game.cfg") << "best_result = 1\n";
  const fs::path cfg = here / "real" / "game.cfg";
  std::ofstream(here / "real" / "other.cfg") << "other = 1\n";
  plat::ConfigFile file(cfg.lexically_relative(fs::current_path()).string());
  ASSERT_EQ(file.Error(), 0);
  EXPECT_EQ(file.Shown(), fs::canonical(cfg).string());
  EXPECT_TRUE(file.Own());
  struct stat st {};
  EXPECT_EQ(file.UnderName(&st), plat::ConfigFile::Now::Same);

  fs::create_symlink("other.cfg", here / "real" / "swap");
  fs::rename(here / "real" / "swap", cfg);
  EXPECT_EQ(file.UnderName(&st), plat::ConfigFile::Now::Other);
  EXPECT_LT(file.Open(st, O_RDONLY), 0) << "a link is never opened as the file";
  const int fd = file.OpenRead(1024);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd(fd), "best_result = 1\n");
  close(fd);

  // Another may write the folder: the name is left as it is.
  fs::permissions(here / "real", fs::perms(0775));
  EXPECT_FALSE(file.Own());
  EXPECT_FALSE(file.Adopt());
  EXPECT_EQ(file.UnderName(&st), plat::ConfigFile::Now::Other);
  // Only the player's hand can have made the link: it is followed now.
  fs::permissions(here / "real", fs::perms(0755));
  ASSERT_TRUE(file.Adopt());
  EXPECT_EQ(fs::absolute(file.Path()), here / "real" / "other.cfg");
  EXPECT_EQ(file.UnderName(&st), plat::ConfigFile::Now::Same);

  fs::remove(here / "real" / "other.cfg");
  EXPECT_EQ(file.UnderName(&st), plat::ConfigFile::Now::Missing);
  fs::remove_all(here);
}

// What is not a regular file is refused with the one answer the game's
// reading gives it everywhere (kNotARegularFile), whether the walk found it
// so or it became one after; the reading takes that for a file with no
// settings. Another answer made it a file that could not be read.
TEST_F(ConfigPath, WhatIsNotARegularFileIsRefusedAsSuch) {
  ASSERT_EQ(::mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.cfg");
  const struct Case {
    const char* what;
    std::string name;
    int error;
  } cases[] = {{"a FIFO", "fifo.cfg", plat::kNotARegularFile}, {"a folder", "folder.cfg", EISDIR}};
  for (const Case& c : cases) {
    plat::ConfigFile file((dir / c.name).string());
    ASSERT_EQ(file.Error(), 0) << c.what;
    errno = 0;
    EXPECT_EQ(file.OpenRead(1024), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    EXPECT_FALSE(file.Unfollowed()) << c.what;
  }
}

// An open that a signal interrupts (as a FUSE file system may answer) is
// made again, as every other open of the game is: the save and the lock
// would otherwise take the file for one that cannot be opened.
TEST_F(ConfigPath, AnInterruptedOpenIsMadeAgain) {
  if (!plat::testing::kCanFailCalls) GTEST_SKIP() << "a system call cannot be made to fail on this machine";
  if (const std::string why = plat::testing::untraceable(); !why.empty()) GTEST_SKIP() << why;
  const std::string cfg = (dir / "real" / "game.cfg").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!plat::testing::trace_me()) ::_exit(100);
    plat::ConfigFile file(cfg);
    struct stat st {};
    if (file.UnderName(&st) != plat::ConfigFile::Now::Same) ::_exit(101);
    const int fd = file.Open(st, O_RDONLY);
    ::_exit(fd >= 0 && read_fd(fd) == "best_result = 1\n" ? 0 : errno ? errno : 102);
  }
  int interrupted = 0;
  const plat::testing::Followed done = plat::testing::follow(child, [&](const plat::testing::Syscall& call) {
    // The file opened again through its handle: once only, interrupted.
    const bool reopening = call.entry && call.nr == SYS_openat && !(call.args[2] & O_PATH) &&
                           plat::testing::text_at(call.pid, call.args[1]).rfind("/proc/self/fd/", 0) == 0;
    if (!reopening || interrupted++ > 0) return plat::testing::Then{};
    return plat::testing::Then{plat::testing::Then::Fail, EINTR};
  });
  EXPECT_EQ(interrupted, 2) << "the open was not made again";
  ASSERT_TRUE(done.ended);
  EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0)
      << "status " << done.status << ": " << std::strerror(WIFEXITED(done.status) ? WEXITSTATUS(done.status) : 0);
}

}  // namespace
