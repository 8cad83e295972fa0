#include "platform/files/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/descriptor.h"
#include "platform/files/path_walk.h"

namespace plat {

namespace {

// open_own_file and open_own_file_at, for the name that `walk_name` walks
// a PathWalk to.
template <class WalkName>
int open_own(const WalkName& walk_name, int flags) {
  PathWalk walk;
  walk_name(walk);
  if (!walk.error && walk.file >= 0) return open_own_held(walk.file, flags);
  int error = walk.error ? walk.error : ENOENT;
  if (error == ENOENT) {
    // A link to nothing takes the name as much as a FIFO does: it is no
    // file of the player's own, and trying the name again changes nothing.
    PathWalk name;
    name.follow_last = false;
    walk_name(name);
    if (!name.error && name.file >= 0 && S_ISLNK(name.st.st_mode)) error = EACCES;
  }
  errno = error;
  return -1;
}

}  // namespace

bool own_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

int open_own_held(int handle, int flags) {
  // A second name made between the look and the open is no file of the
  // player's alone: the file is judged again once open.
  const int fd = reopen_judged(handle, flags & ~(O_TRUNC | O_CREAT | O_EXCL),
                               [](const struct stat& st) { return own_file(st) ? 0 : EACCES; });
  if (fd < 0 || !(flags & O_TRUNC) || ::ftruncate(fd, 0) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

int make_new_file(int folder, const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  return open_no_wait(folder, name.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

int open_own_file(int folder, const std::string& name, int flags) {
  return open_own([&](PathWalk& walk) { walk.StartIn(folder, name); }, flags);
}

int make_new_file_at(const std::string& path, int flags, mode_t mode) {
  PathWalk walk;
  walk.follow_last = false;
  walk.Start(path);
  if (walk.error) {
    errno = walk.error;
    return -1;
  }
  return make_new_file(walk.folder, walk.leaf, flags, mode);
}

int open_own_file_at(const std::string& path, int flags) {
  return open_own([&](PathWalk& walk) { walk.Start(path); }, flags);
}

int open_write(const std::string& path) {
  int fd = -1;
  // A name removed between the two tries is tried again, a few times.
  for (int tries = 0; fd < 0 && tries < 4; ++tries) {
    fd = make_new_file_at(path, O_WRONLY, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    fd = open_own_file_at(path, O_WRONLY | O_TRUNC);
    if (fd >= 0 || errno != ENOENT) break;
  }
  return fd;
}

std::FILE* fopen_write(const std::string& path) {
  const int fd = open_write(path);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

}  // namespace plat
