#include "platform/files/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/descriptor.h"

namespace {

// "" when `dir` is a folder of the player's own that only the player may
// enter, else the reason it is not. With `make`, a missing folder is made,
// and one that others may read but not write is narrowed to 0700; a folder
// the player did not make for us (the runtime folder) is only judged.
std::string check_own_folder(const std::string& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make '" + dir + "': " + std::strerror(errno);
  // Opened without following a link, then judged by what was opened: a
  // name swapped between a look and a use cannot slip another folder in.
  const int fd = plat::open_no_wait(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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

std::string private_folder_in(const PrivateRoots& roots, const char* name, std::string* why) {
  const std::string uid = std::to_string(::geteuid());
  // Nothing here comes from the environment: every start of the player,
  // from the desktop or from a terminal of su, makes the same choice.
  //
  // The runtime folder first. Only the system makes or removes it, so
  // whether it is there, and whose it is, is the same for every start of
  // the player however other users play with /tmp. A folder made in it is
  // private only when the runtime folder itself is the player's and closed
  // to others; once it is, what stands in it is the player's own doing, and
  // a fault there gives no folder: a folder in /tmp beside it would split
  // the player's locks between two places.
  const std::string runtime = roots.run_user + "/" + uid;
  const std::string in_runtime = check_own_folder(runtime, false);
  if (in_runtime.empty()) {
    const std::string dir = runtime + "/" + name;
    const std::string inside = check_own_folder(dir, true);
    if (inside.empty()) return dir;
    if (why) *why = inside;
    return {};
  }
  // No runtime folder of the player's: /tmp, unless another user holds the
  // name there. Taking anything else then would split the lock once that
  // user lets the name go, so there is none.
  const std::string tmp = roots.tmp + "/" + name + "-" + uid;
  const std::string in_tmp = check_own_folder(tmp, true);
  if (in_tmp.empty()) return tmp;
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

}  // namespace plat
