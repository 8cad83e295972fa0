// For tests of the configuration's lock: the moments a test can step into.
#pragma once

struct flock;

namespace plat {

// Both are defined only in the test programs (test_config_lock_steps.cpp):
// in the game the weak references are null and the lock never looks further.

// When set, called with the configuration file's descriptor once it is
// opened for its lock and before it is locked.
extern void (*config_lock_opened)(int fd) __attribute__((weak));
// When set, stands in for fcntl(fd, F_OFD_SETLK, lock) (a file system that
// cannot lock, say): 0, or -1 with errno set.
extern int (*config_lock_set)(int fd, struct flock* lock) __attribute__((weak));

}  // namespace plat
