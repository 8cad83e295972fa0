#include "platform/config_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel_path.h"
#include "platform/private_dir.h"

namespace {

// Linux's rule for links in sticky folders that anyone may write: the
// follower or the folder's owner must own the link.
bool may_follow(const std::string& link, const struct stat& link_st) {
  struct stat dir {};
  if (::stat(platform::folder_of(link).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || link_st.st_uid == ::geteuid() || link_st.st_uid == dir.st_uid;
}

// The real path of the folder of `target`, and its name: one key for every
// way of naming the file (the file itself need not exist). 0 or an errno.
int canonical(const std::string& target, std::string* out) {
  const std::string name = platform::name_of(target);
  char* real = ::realpath(platform::folder_of(target).c_str(), nullptr);
  if (!real) return errno;
  *out = real;
  std::free(real);
  if (out->back() != '/') *out += '/';
  *out += name;
  return 0;
}

// The process holding the exclusive flock on the file (dev, ino), as
// /proc/locks tells it; 0 when it does not. A game's write lock on its
// configuration is one that the kernel shows with no process, so the game
// also flocks the file to be found.
long flock_holder(dev_t dev, ino_t ino) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(dev), minor(dev), static_cast<unsigned long long>(ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    // A waiting lock's line has "->" after its number.
    if (!(in >> id >> kind >> mode >> access >> pid >> where)) continue;
    if (kind == "FLOCK" && access == "WRITE" && where == file && pid > 0) return pid;
  }
  return 0;
}

long flock_holder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? flock_holder(st.st_dev, st.st_ino) : 0;
}

enum class FileLock { Locked, Written, Read, Failed };

// A write lock on the whole file open as `fd`, held by the open file (not
// the process: closing another descriptor of the file keeps it). Refused,
// it tells what the lock in the way is: a write lock, which only someone
// who may write the file holds, or a read lock, which anyone may take.
FileLock lock_file(int fd, int* error) {
  for (int tries = 0; tries < 3; ++tries) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
      // Only so that a refused game can name this process.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return FileLock::Locked;
    }
    *error = errno;
    if (*error != EAGAIN && *error != EACCES) return FileLock::Failed;
    l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) {
      *error = errno;
      return FileLock::Failed;
    }
    if (l.l_type == F_WRLCK) return FileLock::Written;
    if (l.l_type == F_RDLCK) return FileLock::Read;
    // Let go of in between: again.
  }
  return FileLock::Failed;
}

// One configuration this process holds.
struct Held {
  std::string key;      // canonical()
  int file_fd = -1;     // the file itself, write-locked
  int user_fd = -1;     // the lock file in the player's private folder
  int next_fd = -1;     // the new file of a save replacing it, locked too
  plat::ConfigLock result = plat::ConfigLock::Taken;
  std::string why;
};

std::mutex g_mutex;
std::vector<Held> g_held;

Held* held(const std::string& key) {
  for (Held& h : g_held)
    if (h.key == key) return &h;
  return nullptr;
}

// The lock of the player's own for `key`: an flock on a file in the
// player's private folder, which no other user can make or open.
plat::ConfigLock take_user_lock(const std::string& key, int* fd, long* holder, std::string* why) {
  std::string folder_why;
  const std::string folder = plat::private_folder("vorel", &folder_why);
  if (folder.empty()) {
    *why = "no private folder for its lock: " + folder_why;
    return plat::ConfigLock::Unchecked;
  }
  const std::string file = folder + "/" + plat::private_name("config", key) + ".lock";
  *fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (*fd < 0) {
    *why = "cannot open its lock '" + file + "': " + std::strerror(errno);
    return plat::ConfigLock::Unchecked;
  }
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return plat::ConfigLock::Taken;
  const int error = errno;
  if (error == EWOULDBLOCK) *holder = flock_holder(*fd);
  ::close(*fd);
  *fd = -1;
  if (error == EWOULDBLOCK) return plat::ConfigLock::InUse;
  *why = "cannot lock '" + file + "': " + std::strerror(error);
  return plat::ConfigLock::Unchecked;
}

// The configuration file itself, open for writing, when it is a regular
// file that the player may write; else -1 and *why says what it is.
int open_lockable(const std::string& target, std::string* why) {
  struct stat st {};
  // Looked at before it is opened: opening a device may do something.
  if (::lstat(target.c_str(), &st) != 0) {
    *why = errno == ENOENT ? "it does not exist yet" : std::string("cannot look at it: ") + std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    return -1;
  }
  const int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open it for writing: ") + std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

// The key of the configuration behind `path`, or "".
std::string key_of(const std::string& path) {
  std::string target, key;
  if (plat::resolve_config_path(path, &target) != 0 || canonical(target, &key) != 0) return {};
  return key;
}

}  // namespace

namespace plat {

std::string config_path_error(int error) {
  if (error == EACCES)
    return "it is reached through a link that another user owns in a folder that anyone may write";
  if (error == ELOOP) return "its links go round in a loop or are too many";
  return std::string("its links cannot be followed: ") + std::strerror(error);
}

int resolve_config_path(const std::string& path, std::string* target) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return ELOOP;  // as the kernel itself gives up
    if (!may_follow(p, st)) return EACCES;
    std::string to(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) return errno;
    if (size_t(n) >= to.size()) return ENAMETOOLONG;  // it grew while read
    to.resize(size_t(n));
    p = to[0] == '/' ? to : platform::path_in(platform::folder_of(p), to);
  }
  *target = p;
  return 0;
}

std::string config_path_shown(const std::string& path) {
  std::string key = key_of(path);
  // A link not followed is named by itself.
  if (key.empty() && canonical(path, &key) != 0) return path;
  return key;
}

ConfigLock config_lock_take(const char* path, long* holder, std::string* why) {
  long who = 0;
  std::string reason;
  const ConfigLock result = [&] {
    std::string target, key;
    if (int error = resolve_config_path(path ? path : "", &target)) {
      reason = config_path_error(error);
      return ConfigLock::Unchecked;
    }
    if (int error = canonical(target, &key)) {
      reason = "cannot find its folder: " + std::string(std::strerror(error));
      return ConfigLock::Unchecked;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const Held* h = held(key)) {
      reason = h->why;
      return h->result;
    }
    Held h;
    h.key = key;
    std::string user_why;
    const ConfigLock user = take_user_lock(key, &h.user_fd, &who, &user_why);
    if (user == ConfigLock::InUse) return ConfigLock::InUse;

    std::string file_why;
    h.file_fd = open_lockable(target, &file_why);
    if (h.file_fd >= 0) {
      int error = 0;
      switch (lock_file(h.file_fd, &error)) {
        case FileLock::Locked:
          g_held.push_back(h);
          return ConfigLock::Taken;
        case FileLock::Written:
          who = flock_holder(h.file_fd);
          ::close(h.file_fd);
          if (h.user_fd >= 0) ::close(h.user_fd);
          return ConfigLock::InUse;
        case FileLock::Read:
          // Anyone who may read the file can take one: it says nothing of a
          // game, and waiting for it would let any user hold the game off.
          ::close(h.file_fd);
          h.file_fd = -1;
          h.result = ConfigLock::Unchecked;
          h.why = "another process holds a read lock on it, which is no game's";
          if (h.user_fd < 0) h.why += "; " + user_why;
          break;
        case FileLock::Failed:
          ::close(h.file_fd);
          h.file_fd = -1;
          file_why = std::string("it cannot be locked: ") + std::strerror(error);
          break;
      }
    }
    if (h.result == ConfigLock::Taken && h.user_fd < 0) {
      h.result = ConfigLock::Unchecked;
      h.why = file_why + "; " + user_why;
    }
    reason = h.why;
    g_held.push_back(h);
    return h.result;
  }();
  if (holder) *holder = result == ConfigLock::InUse ? who : 0;
  if (why) *why = result == ConfigLock::Unchecked ? reason : std::string();
  return result;
}

void config_lock_before_replace(const std::string& target, int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_held.empty()) return;
  Held* h = held(key_of(target));
  if (!h) return;
  if (h->next_fd >= 0) ::close(h->next_fd);  // a replace that never ended
  // A descriptor of our own: the save closes its own when it is done.
  h->next_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = 0;
  if (h->next_fd >= 0 && lock_file(h->next_fd, &error) != FileLock::Locked) {
    ::close(h->next_fd);
    h->next_fd = -1;
  }
}

void config_lock_after_replace(const std::string& target, bool replaced) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_held.empty()) return;
  Held* h = held(key_of(target));
  if (!h) return;
  // The file that lost the name, or the new file that did not take it.
  int& dropped = replaced ? h->file_fd : h->next_fd;
  if (dropped >= 0) ::close(dropped);
  if (replaced) h->file_fd = h->next_fd;
  h->next_fd = -1;
}

}  // namespace plat
