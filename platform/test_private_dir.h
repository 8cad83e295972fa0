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
// /run/user (0755) of its own below its working folder, removed when it
// ends. A test program started by another takes over that one's places, so
// the two meet as two starts of a game do. True once set.
inline bool use_own_private_roots() {
  namespace fs = std::filesystem;
  std::string top;
  if (const char* inherited = std::getenv(kOwnRootsVariable); inherited && *inherited == '/') {
    top = inherited;
  } else {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    top = std::string(cwd) + "/private_roots_" + std::to_string(::getpid());
    std::error_code error;
    fs::remove_all(top, error);
    fs::create_directories(fs::path(top) / "tmp", error);
    fs::create_directories(fs::path(top) / "run_user", error);
    // Other users' programs of a test make their folders in it as in /tmp.
    if (error || ::chmod(top.c_str(), 0755) != 0 || ::chmod((top + "/tmp").c_str(), 01777) != 0 ||
        ::chmod((top + "/run_user").c_str(), 0755) != 0)
      return false;
    ::setenv(kOwnRootsVariable, top.c_str(), 1);
    static const pid_t maker = ::getpid();
    static std::string made;
    made = top;
    // Forked children that end through exit() leave it to the test process.
    std::atexit([] {
      if (::getpid() != maker) return;
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
  }
  set_private_roots({top + "/tmp", top + "/run_user"});
  return true;
}

}  // namespace plat::testing
