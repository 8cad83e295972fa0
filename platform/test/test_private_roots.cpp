// Linked into every test executable, and into the fuzz and benchmark
// programs (vr_own_private_folders, cmake/Library.cmake): the player's
// private folders (window and configuration locks, share-mode locks) are
// made in a place of the executable's own below its work folder, never in
// the real /tmp or /run/user (see platform/test/test_private_dir.h). Their
// temporary files go there too (TMPDIR, unless it is set).
//
// The processes of one executable share that place, as the programs of one
// player share theirs: they meet there (the share-mode locks of a log file
// they all write, a window lock). ctest runs many of them side by side, so
// the place goes only with the last of them: each holds a shared lock on a
// file beside it for as long as it runs, and the one that can turn its
// shared lock into the only one removes the place. A process that starts
// meanwhile waits for the removal to end, then makes the place anew.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/test/test_remove_tree.h"
#include "platform/test/test_private_dir.h"

namespace {

std::mutex& roots_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Set from static initialisers, hence made on first use; the real places
// until then.
plat::PrivateRoots& roots_held() {
  static auto* roots = new plat::PrivateRoots;
  return *roots;
}

constexpr char kTop[] = VR_TEST_WORK_DIR "/private_roots";
constexpr char kUsers[] = VR_TEST_WORK_DIR "/private_roots.users";

pid_t g_user = 0;  // the process that holds the shared lock
int g_users_fd = -1;

void remove_if_last() {
  if (getpid() != g_user) return;  // a forked child that ended by exit()
  // Turning the shared lock into the only one fails while any other
  // process of the executable holds one.
  if (flock(g_users_fd, LOCK_EX | LOCK_NB) != 0) return;
  vr_test_remove_tree(kTop);
  // The lock goes with the process.
}

bool make_folder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && chmod(path.c_str(), mode) == 0;
}

// The places of this test executable: a /tmp (mode 01777, as the real one)
// and a /run/user (0755). A test program started by another takes over the
// places that one names in the variable. Temporary files go to that /tmp
// as well.
plat::PrivateRoots own_roots() {
  std::string top = kTop;
  const char* inherited = std::getenv(plat::testing::kOwnRootsVariable);
  if (inherited && *inherited == '/') top = inherited;
  const plat::PrivateRoots roots{top + "/tmp", top + "/run_user"};
  // Places a test made for itself are that test's to remove.
  if (top != kTop) return roots;
  g_users_fd = open(kUsers, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (g_users_fd < 0) {
    mkdir(VR_TEST_WORK_DIR, 0755);  // gone since the build was configured
    g_users_fd = open(kUsers, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  int r;
  while ((r = flock(g_users_fd, LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (g_users_fd >= 0 && r == 0) {
    g_user = getpid();
    std::atexit(remove_if_last);
  }
  // Other users' programs of a test make their folders in it as in /tmp.
  // Where the places cannot be made, they are still the ones used: a test
  // then fails for want of a private folder rather than write the real one.
  if (make_folder(top, 0755) && make_folder(roots.tmp, 01777) && make_folder(roots.run_user, 0755)) {
    setenv(plat::testing::kOwnRootsVariable, top.c_str(), 1);
    // Temporary files too, a log that a step run as another user cannot
    // write beside the test program among them.
    setenv("TMPDIR", roots.tmp.c_str(), 0);
  }
  return roots;
}

const bool kOwnRoots = [] {
  plat::testing::set_private_roots(own_roots());
  return true;
}();

}  // namespace

namespace plat {

// In place of the library's, which looks in the real places.
std::string private_folder(const char* name, std::string* why) {
  return private_folder_in(testing::private_roots(), name, why);
}

namespace testing {

PrivateRoots private_roots() {
  std::lock_guard<std::mutex> lock(roots_lock());
  return roots_held();
}

void set_private_roots(const PrivateRoots& roots) {
  std::lock_guard<std::mutex> lock(roots_lock());
  roots_held() = roots;
}

}  // namespace testing

}  // namespace plat
