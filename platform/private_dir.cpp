#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/test_private_dir.h"

namespace {

// Where the folders are made; only tests move them (test_private_dir.h),
// from static initialisers too, hence made on first use.
std::mutex g_roots_lock;
plat::testing::PrivateRoots& roots_held() {
  static auto* roots = new plat::testing::PrivateRoots;
  return *roots;
}

// "" when `dir` is a folder of the player's own that only the player may
// enter, else the reason it is not. With `make`, a missing folder is made,
// and one that others may read but not write is narrowed to 0700; a folder
// the player did not make for us (the runtime folder) is only judged.
std::string check_own_folder(const std::string& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make '" + dir + "': " + std::strerror(errno);
  // Opened without following a link, then judged by what was opened: a
  // name swapped between a look and a use cannot slip another folder in.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOTDIR || error == ELOOP) return "'" + dir + "' is not a folder (a link or a file)";
    return "cannot open '" + dir + "': " + std::strerror(error);
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = "cannot look at '" + dir + "': " + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    why = "'" + dir + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & 022) != 0) {
    // Others could have made names in it already.
    why = "'" + dir + "' may be written by other users";
  } else if ((st.st_mode & 077) != 0 && (!make || ::fchmod(fd, 0700) != 0)) {
    why = "'" + dir + "' is open to other users";
  }
  ::close(fd);
  return why;
}

}  // namespace

namespace plat {

std::string private_folder(const char* name, std::string* why) {
  const plat::testing::PrivateRoots roots = plat::testing::private_roots();
  const std::string uid = std::to_string(::geteuid());
  // Nothing here comes from the environment: every start of the player,
  // from the desktop or from a terminal of su, makes the same choice.
  const std::string tmp = roots.tmp + "/" + name + "-" + uid;
  const std::string in_tmp = check_own_folder(tmp, true);
  if (in_tmp.empty()) return tmp;
  // The name in /tmp is no private folder (another user made it first,
  // say). The login's runtime folder is the player's alone when it is
  // there; a folder made in it is private only when the runtime folder
  // itself is the player's and closed to others.
  const std::string runtime = roots.run_user + "/" + uid;
  std::string in_runtime = check_own_folder(runtime, false);
  if (in_runtime.empty()) {
    const std::string dir = runtime + "/" + name;
    in_runtime = check_own_folder(dir, true);
    if (in_runtime.empty()) return dir;
  }
  if (why) *why = in_tmp + "; " + in_runtime;
  return {};
}

std::string private_name(const char* kind, const std::string& key) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(kind) + "-" + hex;
}

namespace testing {

PrivateRoots private_roots() {
  std::lock_guard<std::mutex> lock(g_roots_lock);
  return roots_held();
}

void set_private_roots(const PrivateRoots& roots) {
  std::lock_guard<std::mutex> lock(g_roots_lock);
  roots_held() = roots;
}

}  // namespace testing

}  // namespace plat
