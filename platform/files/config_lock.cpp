#include "platform/files/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/config_path.h"
#include "platform/files/descriptor.h"
#include "platform/files/private_dir.h"

namespace {

// How often the file is opened and locked again when another game's save
// gave the name to a new file in between.
constexpr int kLockTries = 10;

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

// One configuration whose lock this process holds.
struct LockedConfig {
  std::string key;   // ConfigFile::Key()
  int file_fd = -1;  // the file itself, write-locked
  int user_fd = -1;  // the lock file in the player's private folder
  int next_fd = -1;  // the new file of a save replacing it, locked too
  plat::ConfigLock result = plat::ConfigLock::Taken;
  std::string why;
};

std::mutex g_mutex;
std::vector<LockedConfig> g_locked;

LockedConfig* locked(const std::string& key) {
  for (LockedConfig& h : g_locked)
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
  *fd = plat::open_no_wait(AT_FDCWD, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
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

// The file the held name names now, open for writing, when it is a regular
// file that the player may write; else -1 and *why says what it is (*error
// is ESTALE when the name moved on while it was opened).
int open_lockable(const plat::ConfigFile& file, std::string* why, int* error) {
  struct stat st {};
  *error = 0;
  if (file.UnderName(&st) == plat::ConfigFile::Now::Missing) {
    *why = "it does not exist yet";
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    return -1;
  }
  const int fd = file.Open(st, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    *why = std::string("cannot open it for writing: ") + std::strerror(errno);
  }
  return fd;
}

}  // namespace

namespace plat {

ConfigLock config_lock_take(const ConfigFile& file, long* holder, std::string* why) {
  long who = 0;
  std::string reason;
  const ConfigLock result = [&] {
    if (file.Error()) {
      reason = file.Unfollowed() ? file.Why() : "cannot find its folder: " + file.Why();
      return ConfigLock::Unchecked;
    }
    const std::string key = file.Key();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const LockedConfig* h = locked(key)) {
      reason = h->why;
      return h->result;
    }
    LockedConfig h;
    h.key = key;
    std::string user_why;
    const ConfigLock user = take_user_lock(key, &h.user_fd, &who, &user_why);
    if (user == ConfigLock::InUse) return ConfigLock::InUse;

    std::string file_why;
    for (int tries = 0;; ++tries) {
      if (tries == kLockTries) {
        // Other games' saves gave the name to new files each time: none is
        // known to be kept off.
        h.result = ConfigLock::Unchecked;
        h.why = "its name moved on to a new file each time it was locked";
        if (h.user_fd < 0) h.why += "; " + user_why;
        break;
      }
      int error = 0;
      h.file_fd = open_lockable(file, &file_why, &error);
      if (h.file_fd < 0) {
        if (error == ESTALE) continue;
        break;
      }
      const FileLock got = lock_file(h.file_fd, &error);
      // A lock on a file that has lost its name keeps no other game off:
      // another game's save may have renamed a new file over it since it
      // was opened.
      if (got == FileLock::Locked && file.NameLeadsTo(h.file_fd)) {
        g_locked.push_back(h);
        return ConfigLock::Taken;
      }
      if (got == FileLock::Written) {
        who = flock_holder(h.file_fd);
        ::close(h.file_fd);
        if (h.user_fd >= 0) ::close(h.user_fd);
        return ConfigLock::InUse;
      }
      ::close(h.file_fd);
      h.file_fd = -1;
      if (got == FileLock::Locked) continue;
      // Anyone who may read the file can take a read lock: it says nothing
      // of a game, and waiting for it would let any user hold the game off.
      // A file system that keeps no locks (NFS without its lock service)
      // keeps games elsewhere off no better. The player learns either.
      h.result = ConfigLock::Unchecked;
      h.why = got == FileLock::Read ? std::string("another process holds a read lock on it, which is no game's")
                                    : std::string("it cannot be locked: ") + std::strerror(error);
      if (h.user_fd < 0) h.why += "; " + user_why;
      break;
    }
    if (h.result == ConfigLock::Taken && h.user_fd < 0) {
      h.result = ConfigLock::Unchecked;
      h.why = file_why + "; " + user_why;
    }
    reason = h.why;
    g_locked.push_back(h);
    return h.result;
  }();
  if (holder) *holder = result == ConfigLock::InUse ? who : 0;
  if (why) *why = result == ConfigLock::Unchecked ? reason : std::string();
  return result;
}

void config_lock_before_replace(const ConfigFile& file, int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_locked.empty()) return;
  LockedConfig* h = locked(file.Key());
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

void config_lock_after_replace(const ConfigFile& file, bool replaced) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_locked.empty()) return;
  LockedConfig* h = locked(file.Key());
  if (!h) return;
  // The file that lost the name, or the new file that did not take it.
  int& dropped = replaced ? h->file_fd : h->next_fd;
  if (dropped >= 0) ::close(dropped);
  if (replaced) h->file_fd = h->next_fd;
  h->next_fd = -1;
}

}  // namespace plat
