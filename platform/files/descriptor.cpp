/*
 * Opens go through openat with O_NONBLOCK so that nothing can stall the open itself. A held file
 * is opened again by its /proc/self/fd name, and reopen_judged checks the file's status before and
 * after that reopen so that the result is the file that was judged.
 */
#include "platform/files/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace plat {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool close_file(int fd) { return ::close(fd) == 0; }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int open_no_wait(int folder, const char* name, int flags, mode_t mode) {
  int out;
  // O_NONBLOCK keeps a FIFO with no reader from blocking the open, and an open interrupted by a
  // signal (EINTR) is simply tried again.
  while ((out = ::openat(folder, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
  }
  if (out >= 0 && !(flags & O_NONBLOCK)) ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
  return out;
}

int reopen(int fd, int flags) { return open_no_wait(AT_FDCWD, fd_path(fd).c_str(), flags); }

int reopen_judged(int handle, int flags, const FileJudge& judge, struct stat* st) {
  struct stat before {}, after {};
  if (::fstat(handle, &before) != 0) return -1;
  if (const int refused = judge(before)) {
    errno = refused;
    return -1;
  }
  const int fd = reopen(handle, flags);
  if (fd < 0) return -1;
  int error = ::fstat(fd, &after) != 0 ? errno : judge(after);
  // When the device or inode differs, the reopen reached another file than the one judged, and it
  // is refused with ESTALE.
  if (!error && (after.st_dev != before.st_dev || after.st_ino != before.st_ino)) error = ESTALE;
  if (error) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if (st) *st = after;
  return fd;
}

std::string folder_path(int fd) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(fd_path(fd).c_str(), buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return {};
  std::string out(buffer, size_t(n));
  static const std::string deleted = " (deleted)";
  // Linux adds " (deleted)" to the link of a removed folder, which has no path left to give.
  if (out.size() > deleted.size() && out.compare(out.size() - deleted.size(), deleted.size(), deleted) == 0) return {};
  return out;
}

}  // namespace plat
