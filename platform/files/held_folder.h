// A folder found once and held open, so that every name made in it later is
// made in that folder, whatever its path names by then; and the one way a
// file under a numbered name is made in such a folder (the log's numbered
// names, screenshots).
//
// Under a name in a held folder no link is ever followed, whoever made it:
// the folders the game writes in besides its own (the start folder,
// TMPDIR) may belong to anyone, and a link the player made there counts as
// a taken name too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files/descriptor.h"

namespace plat {

class HeldFolder {
 public:
  HeldFolder() = default;

  // Holds the folder that `path` names ("/" or "\" as separators), every
  // folder on the way reached by the link rule of path_walk.h; what was
  // held before is let go first. False, holding nothing, when it names no
  // folder (error() says why: ENOTDIR when it names something else).
  bool hold(const std::string& path);
  // Holds the current folder itself, not what its path names.
  bool hold_current();
  void release();

  bool held() const { return fd_.get() >= 0; }
  // The folder open as O_PATH, -1 when none is held: for the platform's
  // calls that take a folder.
  int fd() const { return fd_.get(); }
  // Its path as it was when it was held, ending with "/" ("./" when a
  // current folder's path could not be had): for messages.
  const std::string& path() const { return path_; }
  // The errno of the last hold that failed, 0 once one worked.
  int error() const { return error_; }

 private:
  OwnedFd fd_;
  std::string path_;
  int error_ = 0;
};

// Opens `name` in `folder` with `flags` (O_WRONLY or O_RDWR, and O_TRUNC,
// O_APPEND) as open_own_file of file_write.h does: only a regular file of
// the player's own with one name, without waiting, emptied only once it is
// known to be one. Unlike open_own_file no link under the name is followed
// at all. -1 with errno: ENOENT when nothing stands there, EACCES for a
// link and anything else that is not such a file.
int open_own_file_unfollowed(const HeldFolder& folder, const std::string& name, int flags);

// A file made new under a numbered name (make_numbered_file), open for
// writing until it is closed; or, when none was made, why not.
class NewFile {
 public:
  // One that goes closes its file when it is still open; the file stays.
  NewFile() = default;

  bool is_open() const { return fd_.get() >= 0; }
  // For a writer that takes a descriptor.
  int fd() const { return fd_.get(); }
  // The name made; when none was made, the last name tried.
  const std::string& name() const { return name_; }
  // Why no file was made: EEXIST when every name tried was taken (or the
  // bound was reached), else the errno of the making that failed.
  int error() const { return error_; }
  // Names found taken by anything but a regular file of the player's.
  uint32_t others() const { return others_; }
  // Names tried, the one made among them.
  uint32_t tried() const { return tried_; }

  // Closes the file; false when the close says that what was written may
  // not all be stored.
  bool close();
  // Closes the file and removes its name from `folder`, unless by now the
  // name stands for another file.
  void remove(const HeldFolder& folder);
  // Gives the descriptor up to the caller, who closes it from then on.
  int release();

 private:
  friend NewFile make_numbered_file(const HeldFolder&, const std::function<std::string(uint32_t)>&, uint32_t,
                                    uint32_t, const std::function<bool(const std::string&)>&,
                                    std::chrono::steady_clock::time_point);
  OwnedFd fd_;
  std::string name_;
  int error_ = 0;
  uint32_t others_ = 0;
  uint32_t tried_ = 0;
  bool known_ = false;  // device_ and inode_ are the file's
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// Makes a new file (make_new_file of file_write.h, mode 0666 less the
// umask, open for writing only, closed on exec) in `folder` under the
// first of the names name_of(0), name_of(1) ... name_of(count - 1) that
// nothing stands under; name_of is asked once for each name, in order, as
// it is tried. What stands under a name is never opened through it.
//
// A name under which stands a regular file of the effective user's (not a
// link) is the player's, however many names the file has, and the next
// name is tried. One with that name alone (own_file of file_write.h) is
// first offered to `take_own`, when one is given: when it takes it (true)
// the search ends there with no new file, and the name is the one taken.
// Names taken by anything else count: once `bound` of them were met, the
// search ends (EEXIST). A making that fails for any other reason ends it
// too, with its errno. Past `until` no further name is tried (EEXIST, with
// fewer than `count` tried): the player's own files are passed without
// bound, and another member may give a file of the player's (one the group
// may write) as many names as it likes.
NewFile make_numbered_file(const HeldFolder& folder, const std::function<std::string(uint32_t n)>& name_of,
                           uint32_t count, uint32_t bound,
                           const std::function<bool(const std::string& name)>& take_own = {},
                           std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace plat
