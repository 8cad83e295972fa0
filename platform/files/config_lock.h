// The lock that keeps two games from writing one configuration.
#pragma once

#include <string>

namespace plat {

class ConfigFile;

enum class ConfigLock {
  Taken,      // held by this process from now on
  InUse,      // another game writes this configuration
  Unchecked,  // other games are not kept off it; *why says why, and the game goes on
};

// Takes, for the rest of this process's life, the lock of the configuration
// held by `file`: a write lock on the file that its name names, which only
// someone who may write the file can hold, and a lock in the player's
// private folder, keyed by the held folder and the name, that keeps the
// player's own games apart whatever the file is (missing, read-only, not a
// regular file). On InUse, *holder is the holding process's id when it can
// be learnt, else 0. Taking it again is a no-op.
ConfigLock config_lock_take(const ConfigFile& file, long* holder = nullptr, std::string* why = nullptr);

// A save calls the first before it renames a new file (open for writing as
// `fd`) over the held name (ConfigFile::Replace), so that the new file holds
// this process's lock before it takes the name, and the second after it,
// telling whether the rename was made.
void config_lock_before_replace(const ConfigFile& file, int fd);
void config_lock_after_replace(const ConfigFile& file, bool replaced);

}  // namespace plat
