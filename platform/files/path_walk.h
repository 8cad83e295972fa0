// A path followed part by part, each part looked up in the folder held
// before it, so that what each part means is settled once.
//
// The link rule, which every file the program reads as its configuration
// or writes follows: a symbolic link in a folder that another user may
// write (its group or others may write it, sticky or not) is followed only
// when the player or the folder's owner owns it, as Linux's
// protected_symlinks rule does for sticky folders that anyone may write,
// whether or not the system has the rule switched on; at most 40 links, as
// the kernel. A path that ends in "/" names a folder, as the kernel takes
// it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>

#include "platform/files/descriptor.h"

namespace plat {

// A folder no other user can change: the player's or root's, and writable
// by neither its group nor others (an ACL's grants show in the group bits).
bool folder_own(const struct stat& st);

struct PathWalk {
  int folder = -1;          // the folder the last part is in (O_PATH)
  std::string folder_path;  // as reached from the path
  std::string leaf;         // the last part
  int file = -1;            // O_PATH; -1 when the last part names nothing
  struct stat st {};        // its status, when it names something
  bool own = true;          // every folder and link on the way is the player's own
  // The errno that stopped the walk: EACCES at a link not to follow, ELOOP
  // where links go round in a loop or are more than 40.
  int error = 0;
  bool unfollowed = false;  // it stopped at a link not to follow, or too many
  std::string stopped;      // where a failed walk stopped, for messages
  // Whether a link that is the last part is followed (by the rule above);
  // when not, `file` and `st` are the link itself.
  bool follow_last = true;

  PathWalk() = default;
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;
  ~PathWalk();

  // Walks `path` from the current folder (or the root). The last part need
  // not exist; the folders must.
  void Start(const std::string& path);
  // Walks the one name `name` from the folder open as `from`, which stays
  // the caller's (the walk holds a copy); `shown` is that folder's path,
  // for messages.
  void StartIn(int from, const std::string& name, const std::string& shown = ".");
  // Walks `parts` from `folder`, which must be set.
  void Run(std::deque<std::string> parts);

 private:
  // The steps of Run. Each that fails has set `error` by Stop (or, for a
  // last part not made yet, `leaf`) and closed what it was given.

  // Takes the next part that names something; false at the path's end.
  bool NextPart(std::deque<std::string>* parts, std::string* part);
  // Opens `part` in `folder` without following it (O_PATH), with the
  // status of both, and counts the folder toward `own`; -1 when it cannot.
  int OpenPart(const std::string& part, const std::deque<std::string>& rest, struct stat* folder_st,
               struct stat* part_st);
  // Puts the text of the link open as `fd` in front of `parts`, when the
  // link rule lets it be followed.
  bool FollowLink(int fd, const std::string& part, const struct stat& link, const struct stat& folder_st,
                  int* links, std::deque<std::string>* parts);
  // Goes on in the folder open as `fd`.
  bool EnterFolder(int fd, const std::string& part, const struct stat& part_st, const std::deque<std::string>& rest);
  void Stop(int why, bool link, const std::string& part, const std::deque<std::string>& rest);
};

}  // namespace plat
