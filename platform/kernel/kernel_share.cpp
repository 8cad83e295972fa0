#include "platform/kernel/kernel_share.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/files/descriptor.h"
#include "platform/files/private_dir.h"

namespace platform::kernel {
namespace {

// Byte offsets in the lock file.
constexpr off_t kMutex = 0;
constexpr off_t kHasRead = 1;
constexpr off_t kHasWrite = 2;
constexpr off_t kDeniesRead = 3;
constexpr off_t kDeniesWrite = 4;

// The player's private folder, the same for every process of the player:
// another user who made the /tmp name first neither gets our lock files nor
// stops the program (where no such folder can be had, the opens go ahead
// unchecked).
const std::string& lock_dir() {
  static const std::string* dir = new std::string(plat::private_folder("vr-share"));
  return *dir;
}

int byte_lock(int fd, int cmd, short type, off_t start, off_t len = 1) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  int r;
  while ((r = ::fcntl(fd, cmd, &fl)) == -1 && errno == EINTR) {
  }
  return r;
}

// True when another open file description holds any lock on the byte.
bool held_by_other(int fd, off_t start, off_t len = 1) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // be safe: treat as taken
  return fl.l_type != F_UNLCK;
}

std::string lock_path(dev_t dev, ino_t ino) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino));
  return lock_dir() + name;
}

// Opens the file's lock file and takes the mutex byte. A lock file that a
// closing holder unlinked meanwhile is left for a fresh one.
int open_locked(const std::string& path) {
  for (;;) {
    int fd = plat::open_no_wait(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (byte_lock(fd, F_OFD_SETLKW, F_WRLCK, kMutex) != 0) {
      ::close(fd);
      return -1;
    }
    struct stat mine, named;
    if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return fd;
    ::close(fd);
  }
}

// Lock files of processes that ended without closing their handles hold no
// locks; the first open of each process removes them.
void sweep_stale_lock_files() {
  static std::once_flag once;
  std::call_once(once, [] {
    DIR* dir = ::opendir(lock_dir().c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string path = lock_dir() + "/" + e->d_name;
      int fd = plat::open_no_wait(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW);
      if (fd < 0) continue;
      if (byte_lock(fd, F_OFD_SETLK, F_WRLCK, kMutex) == 0) {
        struct stat mine, named;
        if (!held_by_other(fd, kHasRead, kDeniesWrite - kHasRead + 1) && ::fstat(fd, &mine) == 0 &&
            ::stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino)
          ::unlink(path.c_str());
      }
      ::close(fd);
    }
    ::closedir(dir);
  });
}

}  // namespace

ShareResult ShareHold::acquire(dev_t dev, ino_t ino, const ShareRequest& r) {
  release();
  if (lock_dir().empty()) return ShareResult::Unavailable;
  sweep_stale_lock_files();
  std::string path = lock_path(dev, ino);
  int fd = open_locked(path);
  if (fd < 0) return ShareResult::Unavailable;

  bool conflict = (r.read && held_by_other(fd, kDeniesRead)) ||
                  (r.write && held_by_other(fd, kDeniesWrite)) ||
                  (!r.share_read && held_by_other(fd, kHasRead)) ||
                  (!r.share_write && held_by_other(fd, kHasWrite));
  if (!conflict) {
    bool ok = (!r.read || byte_lock(fd, F_OFD_SETLK, F_RDLCK, kHasRead) == 0) &&
              (!r.write || byte_lock(fd, F_OFD_SETLK, F_RDLCK, kHasWrite) == 0) &&
              (r.share_read || byte_lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesRead) == 0) &&
              (r.share_write || byte_lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesWrite) == 0);
    if (!ok) {
      ::close(fd);
      return ShareResult::Unavailable;
    }
  }
  byte_lock(fd, F_OFD_SETLK, F_UNLCK, kMutex);
  if (conflict) {
    ::close(fd);
    return ShareResult::Violation;
  }
  fd_ = fd;
  dev_ = dev;
  ino_ = ino;
  return ShareResult::Granted;
}

void ShareHold::release() {
  if (fd_ < 0) return;
  // Under the mutex byte: drop our bytes and remove the lock file when nobody
  // else holds any, so the directory does not fill up.
  if (byte_lock(fd_, F_OFD_SETLKW, F_WRLCK, kMutex) == 0) {
    byte_lock(fd_, F_OFD_SETLK, F_UNLCK, kHasRead, kDeniesWrite - kHasRead + 1);
    if (!held_by_other(fd_, kHasRead, kDeniesWrite - kHasRead + 1)) ::unlink(lock_path(dev_, ino_).c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform::kernel
