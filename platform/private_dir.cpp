#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
  std::string reasons;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    // The runtime folder itself must be the player's and closed to others,
    // or a folder made in it is not private either.
    std::string r = check_own_folder(runtime, false);
    if (r.empty()) {
      const std::string dir = std::string(runtime) + (std::string(runtime).back() == '/' ? "" : "/") + name;
      r = check_own_folder(dir, true);
      if (r.empty()) return dir;
    }
    reasons = r + "; ";
  }
  const std::string tmp = "/tmp/" + std::string(name) + "-" + std::to_string(::geteuid());
  const std::string r = check_own_folder(tmp, true);
  if (r.empty()) return tmp;
  if (why) *why = reasons + r;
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
