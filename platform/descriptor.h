// Small helpers for file descriptors held open as handles on files and
// folders (O_PATH), so that a file once found stays the file meant.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// Closes `fd` when it is open and marks it closed (-1).
void close_fd(int& fd);
// Closes `fd`. False with errno when the close reports a failure (for a
// file written, data that may not have reached it).
bool close_file(int fd);

// "/proc/self/fd/<fd>": the file open as `fd`, opened again by that name.
std::string fd_path(int fd);

// Opens `name` in the folder open as `folder` (AT_FDCWD: the current one)
// with `flags` and `mode` as openat(2) takes them, without waiting on what
// stands there (O_NONBLOCK while opening, then cleared unless `flags` asks
// for it), never as a controlling terminal and closed on exec; an
// interrupted open is tried again. Every open of the platform layer goes
// through here. -1 with errno.
int open_no_wait(int folder, const char* name, int flags, mode_t mode = 0);

// Opens the file held as `fd` (an O_PATH handle will do) again with
// `flags` (O_RDONLY, O_WRONLY or O_RDWR and the like), as open_no_wait
// does. -1 with errno.
int reopen(int fd, int flags);

// The real path of the folder open as `fd`, or "" when it cannot be had
// (a folder removed since has none).
std::string folder_path(int fd);

}  // namespace plat
