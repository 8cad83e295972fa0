// A configuration file found once and held from the start to the save: its
// folder open, its name in that folder and which file it is, so that what is
// read, locked and written later is that file and not whatever the name has
// come to mean since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat {

struct PathWalk;

class ConfigFile {
 public:
  // Finds the file that `name` means, part by part from the current folder
  // (or the root), its links followed by the link rule of path_walk.h. The
  // file itself need not exist (the first save makes it); its folder must.
  explicit ConfigFile(std::string name);
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // The name as given.
  const std::string& Name() const { return name_; }
  // 0 when found; else the errno that stopped the walk (EACCES for a link
  // that is not followed, ELOOP past 40 links, ENOENT for a missing folder),
  // or the errno of a file refused once found (RefuseUnread).
  int Error() const { return error_; }
  // Whether the name is left alone for good, neither read nor written, and
  // Why() says why: the walk stopped at a link (one not to follow, or too
  // many), or the file was found longer than its limit or could not be
  // read.
  bool Unfollowed() const { return unfollowed_; }
  // Why the name cannot be used, in words for a message ("" when it can).
  std::string Why() const;

  // The held folder (a descriptor; -1 when not found) and the file's name
  // in it.
  int Folder() const { return folder_fd_; }
  const std::string& Leaf() const { return leaf_; }
  // The file's path as reached from the name (the links' texts joined), for
  // messages that name the file and the files beside it.
  const std::string& Path() const { return path_; }
  // The file held: none when the name named nothing; else its status as
  // last seen (its owner, group, mode and identity).
  bool Exists() const { return file_fd_ >= 0; }
  const struct stat& HeldStatus() const { return held_; }
  // Whether `st` is the held file.
  bool IsHeld(const struct stat& st) const;
  // Whether no other user can have changed what the name means: every
  // folder on the way (and the held folder still) is the player's or
  // root's and writable by no one else, and every link was the player's.
  bool Own() const;

  // The real path of the held folder and the file's name, as messages give
  // it; the name as given when that cannot be had.
  std::string Shown() const;
  // The real path of the held folder, as messages give it: where it is now,
  // or where it was found for a folder removed since ("" when neither can
  // be had).
  std::string FolderShown() const;
  // The same file said one way however it was named: the held folder's
  // device and inode and the name.
  std::string Key() const;

  // The held file opened again for reading as open_read_held of
  // file_read.h opens it: a regular file of at most `limit` bytes, to be
  // read to its end with that limit. -1 with errno set otherwise (ENOENT
  // when there is none, kNotARegularFile for what is not a regular file).
  // A file past the limit is refused for good: the name is then
  // Unfollowed() with kFileTooLarge, so that neither the lock nor a save
  // touches it, and Why() says "it is larger than <limit> bytes".
  int OpenRead(uint64_t limit);
  // Refuses the held file for good after its text could not be read
  // (`error`; kFileTooLarge for one found longer than `limit` as it was
  // read): taken for a missing file, it would be saved over with the
  // game's own settings. The name is then Unfollowed() and Why() says why.
  void RefuseUnread(int error, uint64_t limit);

  // What stands under the name in the held folder now: the held file
  // (Same), nothing, or something else. `*st` is its status (links not
  // followed) unless it is Missing.
  enum class Now { Same, Missing, Other };
  Now UnderName(struct stat* st) const;
  // The file now under the name opened with `flags` when it is the file `st`
  // (a regular file, a device or a FIFO, never through a link); -1 with
  // errno set (ESTALE when the name has moved on to another file).
  int Open(const struct stat& st, int flags) const;
  // Follows the name again from the held folder after it has changed, when
  // every part of the way is the player's own (the player edited the file
  // with an editor that renames, or made a link): the object then holds
  // what it leads to. False, holding what it did, otherwise.
  bool Adopt();
  // The file open as `fd` is the one held from now on (the game wrote it).
  void Hold(int fd);
  // Renames the new file `temp` (open as `fd`), made in the held folder, over
  // the name; it is held from then on. 0, or the errno of the rename.
  int Replace(const std::string& temp, int fd);
  // Whether the name in the held folder leads now to the file open as `fd`,
  // and that file still has a name. The name is looked at first, the file
  // after: a save by another program that gives the name to a new file
  // between the two looks leaves this one with no name, and is seen.
  bool NameLeadsTo(int fd) const;

 private:
  // Holds the folder and file the walk ended on (or its error), letting go
  // of what was held before.
  void HoldWhatTheWalkFound(PathWalk& walk);

  std::string name_;
  int error_ = 0;
  bool unfollowed_ = false;
  int folder_fd_ = -1;
  std::string leaf_;
  std::string path_;
  std::string shown_;  // set when the walk fails: where it stopped; the file, once refused
  std::string why_;    // why the file was refused after the walk found it
  std::string folder_found_;  // the held folder's real path when it was found
  int file_fd_ = -1;   // O_PATH
  struct stat held_ {};
  bool walk_own_ = false;
};

}  // namespace plat
