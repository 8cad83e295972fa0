/*
 * ConfigFile walks a name once when constructed and keeps descriptors for the folder and the file
 * it found, so later questions are answered against those handles rather than by resolving the
 * name again. UnderName, Open and NameLeadsTo compare whatever the leaf names now with the held
 * file by device and inode. Replace renames inside the held folder and then holds the new file,
 * which keeps Key and IsHeld pointing at it. RefuseUnread turns a held name into an error after a
 * failed read, so Why explains it later.
 */
#include "platform/files/config_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"
#include "platform/kernel/kernel_path.h"
#include "platform/files/path_walk.h"

namespace plat {

ConfigFile::ConfigFile(std::string name) : name_(std::move(name)) {
  PathWalk walk;
  walk.Start(name_);
  HoldWhatTheWalkFound(walk);
}

ConfigFile::~ConfigFile() {
  close_fd(folder_fd_);
  close_fd(file_fd_);
}

// Both descriptors are closed before anything is taken, so calling this again from Adopt does not
// leak the earlier ones. Setting the walk's fields to -1 moves ownership here.
void ConfigFile::HoldWhatTheWalkFound(PathWalk& walk) {
  error_ = walk.error;
  unfollowed_ = walk.unfollowed;
  shown_ = walk.stopped;
  why_.clear();
  close_fd(folder_fd_);
  close_fd(file_fd_);
  held_ = {};
  // On failure there is no leaf, and path_ falls back to the name as given.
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
  folder_found_ = folder_path(folder_fd_);
  walk_own_ = walk.own;
}

std::string ConfigFile::Why() const {
  if (!error_) return {};
  if (!why_.empty()) return why_;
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

std::string ConfigFile::FolderShown() const {
  const std::string now = folder_fd_ >= 0 ? folder_path(folder_fd_) : std::string();
  return now.empty() ? folder_found_ : now;
}

// The key is the folder's device and inode in hex plus the leaf. For example, device 0x803, inode
// 0x1a2b and leaf game.cfg give "803:1a2b/game.cfg", which stays the same after the folder is
// renamed. It is empty when no folder is held.
std::string ConfigFile::Key() const {
  struct stat st {};
  if (folder_fd_ < 0 || ::fstat(folder_fd_, &st) != 0) return {};
  char id[64];
  std::snprintf(id, sizeof id, "%llx:%llx/", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return id + leaf_;
}

int ConfigFile::OpenRead(uint64_t limit) {
  if (error_ || !Exists()) {
    errno = error_ ? error_ : ENOENT;
    return -1;
  }
  // Opened again through the descriptor held: the very file found.
  const int fd = open_read_held(file_fd_, limit);
  // RefuseUnread may change errno, so errno is set again afterwards for the caller.
  if (fd < 0 && errno == kFileTooLarge) {
    RefuseUnread(kFileTooLarge, limit);
    errno = kFileTooLarge;
  }
  return fd;
}

void ConfigFile::RefuseUnread(int error, uint64_t limit) {
  // Named as messages name it before the name is marked unusable.
  shown_ = Shown();
  why_ = (error == kFileTooLarge ? "it is " : "it could not be read: ") + read_failure(error, limit);
  error_ = error;
  unfollowed_ = true;
}

ConfigFile::Now ConfigFile::UnderName(struct stat* st) const {
  // Links are not followed, so a link now at the name counts as Other even when it points to the
  // held file.
  if (folder_fd_ < 0 || ::fstatat(folder_fd_, leaf_.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return Now::Missing;
  if (!S_ISLNK(st->st_mode) && IsHeld(*st)) return Now::Same;
  return Now::Other;
}

int ConfigFile::Open(const struct stat& st, int flags) const {
  // Looked at before it is opened: opening a device may do something.
  const int path_fd = ::openat(folder_fd_, leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return -1;
  // A file that another save's rename has just taken the name from shows
  // no links left: the name has moved on.
  const int fd = reopen_judged(path_fd, flags, [&](const struct stat& now) {
    // A link count of zero means another rename has taken the name away from this inode since it
    // was looked at.
    const bool same = !S_ISLNK(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_nlink > 0;
    return same ? 0 : ESTALE;
  });
  // errno is saved so that closing path_fd cannot overwrite reopen_judged's error.
  const int error = errno;
  ::close(path_fd);
  errno = error;
  return fd;
}

bool ConfigFile::Adopt() {
  if (error_ || folder_fd_ < 0) return false;
  PathWalk walk;
  walk.StartIn(folder_fd_, leaf_, platform::folder_of(path_));
  if (walk.error || !walk.own) return false;
  HoldWhatTheWalkFound(walk);
  return true;
}

void ConfigFile::Hold(int fd) {
  // If the reopen fails, a duplicate is tried. If both fail, the file held before stays held.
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
  // This returns the errno value itself rather than -1, and 0 on success.
  if (::renameat(folder_fd_, temp.c_str(), folder_fd_, leaf_.c_str()) != 0) return errno;
  Hold(fd);
  return 0;
}

bool ConfigFile::NameLeadsTo(int fd) const {
  struct stat named {}, open{};
  // The name's entry and the open file must be the same inode, and that file must still have a
  // name.
  return folder_fd_ >= 0 && ::fstatat(folder_fd_, leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && open.st_nlink > 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace plat
