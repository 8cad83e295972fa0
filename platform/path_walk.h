// A path followed part by part, each part looked up in the folder held
// before it, so that what each part means is settled once; a symbolic link
// is followed only where no other user can have put it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <deque>
#include <string>

namespace plat {

// A folder no other user can change: the player's or root's, and writable
// by neither its group nor others (an ACL's grants show in the group bits).
bool folder_own(const struct stat& st);

// Closes `fd` when it is open and marks it closed (-1).
void close_fd(int& fd);

// "/proc/self/fd/<fd>": the file open as `fd`, opened again by that name.
std::string fd_path(int fd);

// The real path of the folder open as `fd`, or "" when it cannot be had.
std::string folder_path(int fd);

// The walk of a path. A link in a folder that another user may write (its
// group or others may write it, sticky or not) is followed only when the
// player or the folder's owner owns it, as Linux's protected_symlinks rule
// does for sticky folders that anyone may write, whether or not the system
// has the rule switched on; at most 40 links, as the kernel.
struct PathWalk {
  int folder = -1;          // the folder the last part is in (O_PATH)
  std::string folder_path;  // as reached from the path
  std::string leaf;         // the last part
  int file = -1;            // O_PATH; -1 when the last part names nothing
  struct stat st {};        // its status, when it names something
  bool own = true;          // every folder and link on the way is the player's own
  int error = 0;            // the errno that stopped the walk
  bool unfollowed = false;  // it stopped at a link not to follow, or too many
  std::string stopped;      // where a failed walk stopped, for messages

  PathWalk() = default;
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;
  ~PathWalk();

  // Walks `path` from the current folder (or the root). The last part need
  // not exist; the folders must.
  void Start(const std::string& path);
  // Walks `parts` from `folder`, which must be set.
  void Run(std::deque<std::string> parts);

 private:
  void Stop(int why, bool link, const std::string& part, const std::deque<std::string>& rest);
};

// `path` opened with `flags` (and `mode` for a file made) after a walk: a
// link no other user could have put is followed; one that another user may
// have put is not, and the open fails with EACCES; the last part is opened
// without following a link that takes its place meanwhile (ELOOP). For
// files the program writes, so that it never writes through a link planted
// in a folder it shares.
int open_walked(const std::string& path, int flags, mode_t mode);

// The file `path` made or emptied for writing as a binary stream, as
// fopen(path, "wb") would, through open_walked; null with errno set.
std::FILE* fopen_write_walked(const std::string& path);

}  // namespace plat
