// How the program finds the file behind a configuration's name, and the lock
// that keeps two games from writing one configuration.
#pragma once

#include <string>

namespace plat {

// The file that `path` names: `path` itself, or the end of its chain of
// symbolic links (the end need not exist yet: the first save makes it). A
// link in a folder that anyone may write and that has the sticky bit (/tmp)
// is followed only when it belongs to the player or to the folder's owner,
// as Linux's protected_symlinks rule does, whether or not the system has
// the rule switched on: such a link may have been planted by another user.
// 0, or the errno that stopped the walk (ELOOP past 40 links, EACCES for a
// link the rule refuses).
int resolve_config_path(const std::string& path, std::string* target);

// Why resolve_config_path gave `error`, in words for a message.
std::string config_path_error(int error);

// The name messages give the configuration `path`: the real path of the
// folder of the file it resolves to, and the file's name (of `path` itself
// when its links cannot be followed); `path` as it is when that cannot be
// had.
std::string config_path_shown(const std::string& path);

enum class ConfigLock {
  Taken,      // held by this process from now on
  InUse,      // another game writes this configuration
  Unchecked,  // other games are not kept off it; *why says why, and the game goes on
};

// Takes, for the rest of this process's life, the lock of the configuration
// `path`: a write lock on the file itself, which only someone who may write
// it can hold, and a lock in the player's private folder that keeps the
// player's own games apart whatever the file is (missing, read-only, not a
// regular file). On InUse, *holder is the holding process's id when it can
// be learnt, else 0. Taking it again is a no-op.
ConfigLock config_lock_take(const char* path, long* holder = nullptr, std::string* why = nullptr);

// A save that renames a new file (open for writing as `fd`) over `target`
// calls the first before the rename, so that the new file holds this
// process's lock on `target` before it takes the name, and the second after
// it, telling whether the rename was made.
void config_lock_before_replace(const std::string& target, int fd);
void config_lock_after_replace(const std::string& target, bool replaced);

}  // namespace plat
