// Test support: the places the player's private folders are made in
// (plat::private_folder), moved into a folder of the test's own. Tests then
// leave nothing in /tmp, never meet a game the player runs, and can make
// there whatever state they need, another user's folder included.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace plat::testing {

// Where private_folder looks: `tmp` stands for /tmp and `run_user` for
// /run/user.
struct PrivateRoots {
  std::string tmp = "/tmp";
  std::string run_user = "/run/user";
};

// For this process and the children it forks; a program started afresh
// (exec) begins with the real places again.
PrivateRoots private_roots();
void set_private_roots(const PrivateRoots& roots);

// The variable through which a test process hands its places to the test
// programs it starts again (only test code reads it).
inline constexpr char kOwnRootsVariable[] = "VR_TEST_PRIVATE_ROOTS";

// Gives this test process a /tmp (mode 01777, as the real one) and a
// /run/user (0755) in `top`, a folder shared by the processes of one test
// executable: they meet there as programs of one player do (the share-mode
// locks of a log file they all write, a window lock), and leave nothing in
// the real places. A test program started by another takes over that one's
// places. Temporary files go to that /tmp as well. True once set.
inline bool use_own_private_roots(std::string top) {
  namespace fs = std::filesystem;
  if (const char* inherited = std::getenv(kOwnRootsVariable); inherited && *inherited == '/') {
    top = inherited;
  } else {
    std::error_code error;
    fs::create_directories(fs::path(top) / "tmp", error);
    fs::create_directories(fs::path(top) / "run_user", error);
    // Other users' programs of a test make their folders in it as in /tmp.
    if (error || ::chmod(top.c_str(), 0755) != 0 || ::chmod((top + "/tmp").c_str(), 01777) != 0 ||
        ::chmod((top + "/run_user").c_str(), 0755) != 0)
      return false;
    ::setenv(kOwnRootsVariable, top.c_str(), 1);
    // Temporary files too, a log that a step run as another user cannot
    // write beside the test program among them.
    ::setenv("TMPDIR", (top + "/tmp").c_str(), 0);
  }
  set_private_roots({top + "/tmp", top + "/run_user"});
  return true;
}

}  // namespace plat::testing
