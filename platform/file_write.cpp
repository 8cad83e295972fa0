#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/descriptor.h"
#include "platform/path_walk.h"

namespace plat {

namespace {

// `folder` and the name in it for `path` with its last part's link (when
// there is one) followed or not. False with errno set when the way there is
// refused.
bool walk_to(const std::string& path, bool follow_last, PathWalk* walk) {
  walk->follow_last = follow_last;
  walk->Start(path);
  if (walk->error) {
    errno = walk->error;
    return false;
  }
  return true;
}

bool walk_in(int folder, const std::string& name, PathWalk* walk) {
  walk->StartIn(folder, name);
  if (walk->error) {
    errno = walk->error;
    return false;
  }
  return true;
}

// The file found by `walk` opened with `flags` when it is a regular file
// of the player's own with one name.
int open_found(const PathWalk& walk, int flags) {
  if (walk.file < 0) {
    errno = ENOENT;
    return -1;
  }
  // Judged by the handle the walk holds, opened again through it: the file
  // judged is the file opened, whatever the name means by then.
  const struct stat& st = walk.st;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    errno = EACCES;
    return -1;
  }
  const bool truncate = flags & O_TRUNC;
  flags &= ~(O_TRUNC | O_CREAT | O_EXCL);
  int fd;
  while ((fd = ::open(fd_path(walk.file).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) return -1;
  struct stat now {};
  int error = 0;
  if (::fstat(fd, &now) != 0) error = errno;
  // A second name made since the look is no file of the player's alone.
  else if (now.st_nlink != 1) error = EACCES;
  else if (truncate && ::ftruncate(fd, 0) != 0) error = errno;
  if (error) {
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int make_new_file(int folder, const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  flags &= ~O_TRUNC;
  int fd;
  while ((fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, mode)) <
             0 &&
         errno == EINTR) {
  }
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int open_own_file(int folder, const std::string& name, int flags) {
  PathWalk walk;
  if (!walk_in(folder, name, &walk)) return -1;
  return open_found(walk, flags);
}

int make_new_file_at(const std::string& path, int flags, mode_t mode) {
  PathWalk walk;
  if (!walk_to(path, false, &walk)) return -1;
  return make_new_file(walk.folder, walk.leaf, flags, mode);
}

int open_own_file_at(const std::string& path, int flags) {
  PathWalk walk;
  if (!walk_to(path, true, &walk)) return -1;
  return open_found(walk, flags);
}

int open_write(const std::string& path) {
  int fd = -1;
  // A name removed between the two tries is tried again, a few times.
  for (int tries = 0; fd < 0 && tries < 4; ++tries) {
    fd = make_new_file_at(path, O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    fd = open_own_file_at(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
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
