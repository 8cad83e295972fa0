#include "platform/config_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/config_lock.h"
#include "platform/kernel_path.h"

namespace plat {

namespace {

// As the kernel gives up.
constexpr int kMaxLinks = 40;

// A folder no other user can change: the player's or root's, and writable
// by neither its group nor others (an ACL's grants show in the group bits).
bool folder_own(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// A link in a folder that another user may write may have been put there by
// that user: it is followed only when the player or the folder's owner owns
// it.
bool may_follow(const struct stat& link, const struct stat& folder) {
  const bool shared = folder.st_mode & (S_IWGRP | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The parts of a path in order, without empty ones and ".".
void push_parts(const std::string& path, std::deque<std::string>* parts, bool in_front) {
  std::deque<std::string> found;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") found.push_back(part);
    at = end + 1;
  }
  if (in_front)
    parts->insert(parts->begin(), found.begin(), found.end());
  else
    parts->insert(parts->end(), found.begin(), found.end());
}

std::string joined(const std::string& first, const std::deque<std::string>& rest) {
  std::string out = first;
  for (const std::string& part : rest) out += "/" + part;
  return out;
}

}  // namespace

std::string folder_path(int fd) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(fd_path(fd).c_str(), buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return {};
  std::string out(buffer, size_t(n));
  // A folder removed since has no path any more.
  static const std::string deleted = " (deleted)";
  if (out.size() > deleted.size() && out.compare(out.size() - deleted.size(), deleted.size(), deleted) == 0) return {};
  return out;
}

// The walk of a name, part by part, each part looked up in the folder held
// before it, so that what a part means is settled once.
struct ConfigFile::Walk {
  int folder = -1;          // O_PATH
  std::string folder_path;  // as reached from the name
  std::string leaf;
  int file = -1;  // O_PATH; -1 when the name names nothing
  struct stat st {};
  bool own = true;
  int error = 0;
  bool unfollowed = false;
  std::string stopped;  // where a failed walk stopped, for messages

  ~Walk() {
    close_fd(folder);
    close_fd(file);
  }

  void Stop(int why, bool link, const std::string& part, const std::deque<std::string>& rest) {
    error = why;
    unfollowed = link;
    const std::string real = plat::folder_path(folder);
    stopped = real.empty() ? std::string() : joined(platform::path_in(real, part), rest);
  }

  // Walks `parts` from the folder held.
  void Run(std::deque<std::string> parts) {
    int links = 0;
    for (;;) {
      if (parts.empty()) {
        // The name ends in a folder: there is no file name in it.
        error = EISDIR;
        return;
      }
      const std::string part = parts.front();
      parts.pop_front();
      struct stat folder_st {};
      if (::fstat(folder, &folder_st) != 0) return Stop(errno, false, part, parts);
      own = own && folder_own(folder_st);
      int fd = ::openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT && parts.empty()) {
          leaf = part;  // the first save makes it
          return;
        }
        return Stop(errno, false, part, parts);
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const int why = errno;
        ::close(fd);
        return Stop(why, false, part, parts);
      }
      if (S_ISLNK(st.st_mode)) {
        if (!may_follow(st, folder_st) || ++links > kMaxLinks) {
          ::close(fd);
          return Stop(links > kMaxLinks ? ELOOP : EACCES, true, part, parts);
        }
        own = own && st.st_uid == ::geteuid();
        std::string to(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlinkat(fd, "", to.data(), to.size());
        const int why = errno;
        ::close(fd);
        if (n <= 0 || size_t(n) >= to.size())
          return Stop(n < 0 ? why : n == 0 ? ENOENT : ENAMETOOLONG, false, part, parts);
        to.resize(size_t(n));
        if (to[0] == '/') {
          const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
          if (root < 0) return Stop(errno, false, part, parts);
          close_fd(folder);
          folder = root;
          folder_path = "/";
        }
        push_parts(to, &parts, true);
        continue;
      }
      if (parts.empty()) {
        leaf = part;
        file = fd;
        this->st = st;
        return;
      }
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Stop(ENOTDIR, false, part, parts);
      }
      close_fd(folder);
      folder = fd;
      folder_path = platform::path_in(folder_path, part);
    }
  }
};

ConfigFile::ConfigFile(std::string name) : name_(std::move(name)) {
  Walk walk;
  const bool absolute = !name_.empty() && name_[0] == '/';
  walk.folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  walk.folder_path = absolute ? "/" : ".";
  if (name_.empty()) {
    walk.error = ENOENT;
  } else if (walk.folder < 0) {
    walk.error = errno;
  } else {
    std::deque<std::string> parts;
    push_parts(name_, &parts, false);
    walk.Run(std::move(parts));
  }
  Take(walk);
}

ConfigFile::~ConfigFile() {
  close_fd(folder_fd_);
  close_fd(file_fd_);
}

void ConfigFile::Take(Walk& walk) {
  error_ = walk.error;
  unfollowed_ = walk.unfollowed;
  shown_ = walk.stopped;
  close_fd(folder_fd_);
  close_fd(file_fd_);
  held_ = {};
  if (error_) {
    leaf_.clear();
    path_ = name_;
    walk_own_ = false;
    return;
  }
  folder_fd_ = walk.folder;
  walk.folder = -1;
  file_fd_ = walk.file;
  walk.file = -1;
  held_ = walk.st;
  leaf_ = walk.leaf;
  path_ = platform::path_in(walk.folder_path, leaf_);
  walk_own_ = walk.own;
}

std::string ConfigFile::Why() const {
  if (!error_) return {};
  if (error_ == EACCES && unfollowed_)
    return "it is reached through a link that another user owns in a folder that others may write";
  if (error_ == ELOOP) return "its links go round in a loop or are too many";
  return std::strerror(error_);
}

bool ConfigFile::IsHeld(const struct stat& st) const {
  return Exists() && st.st_dev == held_.st_dev && st.st_ino == held_.st_ino;
}

bool ConfigFile::Own() const {
  struct stat st {};
  return walk_own_ && folder_fd_ >= 0 && ::fstat(folder_fd_, &st) == 0 && folder_own(st);
}

std::string ConfigFile::Shown() const {
  if (error_) return shown_.empty() ? name_ : shown_;
  const std::string real = folder_path(folder_fd_);
  return real.empty() ? name_ : platform::path_in(real, leaf_);
}

std::string ConfigFile::Key() const {
  struct stat st {};
  if (folder_fd_ < 0 || ::fstat(folder_fd_, &st) != 0) return {};
  char id[64];
  std::snprintf(id, sizeof id, "%llx:%llx/", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return id + leaf_;
}

int ConfigFile::OpenRead() const {
  if (!Exists() || !S_ISREG(held_.st_mode)) {
    errno = Exists() ? EINVAL : ENOENT;
    return -1;
  }
  // Opened again through the descriptor held: the very file found.
  return ::open(fd_path(file_fd_).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

ConfigFile::Now ConfigFile::Look(struct stat* st) const {
  if (folder_fd_ < 0 || ::fstatat(folder_fd_, leaf_.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return Now::Missing;
  if (!S_ISLNK(st->st_mode) && IsHeld(*st)) return Now::Held;
  return Now::Other;
}

int ConfigFile::Open(const struct stat& st, int flags) const {
  // Looked at before it is opened: opening a device may do something.
  const int path_fd = ::openat(folder_fd_, leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return -1;
  struct stat now {};
  // A file that another save's rename has just taken the name from shows
  // no links left: the name has moved on.
  if (::fstat(path_fd, &now) != 0 || S_ISLNK(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
      now.st_nlink == 0) {
    ::close(path_fd);
    errno = ESTALE;
    return -1;
  }
  const int fd = ::open(fd_path(path_fd).c_str(), flags | O_CLOEXEC);
  const int error = errno;
  ::close(path_fd);
  errno = error;
  return fd;
}

bool ConfigFile::Adopt() {
  if (error_ || folder_fd_ < 0) return false;
  Walk walk;
  walk.folder = ::fcntl(folder_fd_, F_DUPFD_CLOEXEC, 3);
  if (walk.folder < 0) return false;
  walk.folder_path = platform::folder_of(path_);
  walk.Run({leaf_});
  if (walk.error || !walk.own) return false;
  Take(walk);
  return true;
}

void ConfigFile::Hold(int fd) {
  int held = ::open(fd_path(fd).c_str(), O_PATH | O_CLOEXEC);
  if (held < 0) held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  struct stat st {};
  if (held < 0 || ::fstat(held, &st) != 0) {
    close_fd(held);
    return;
  }
  close_fd(file_fd_);
  file_fd_ = held;
  held_ = st;
}

int ConfigFile::Replace(const std::string& temp, int fd) {
  config_lock_before_replace(*this, fd);
  const bool renamed = ::renameat(folder_fd_, temp.c_str(), folder_fd_, leaf_.c_str()) == 0;
  const int error = renamed ? 0 : errno;
  config_lock_after_replace(*this, renamed);
  if (renamed) Hold(fd);
  return error;
}

}  // namespace plat
