// Small helpers for file descriptors held open as handles on files and
// folders (O_PATH), so that a file once found stays the file meant.
#pragma once

#include <string>

namespace plat {

// Closes `fd` when it is open and marks it closed (-1).
void close_fd(int& fd);

// "/proc/self/fd/<fd>": the file open as `fd`, opened again by that name.
std::string fd_path(int fd);

// The real path of the folder open as `fd`, or "" when it cannot be had
// (a folder removed since has none).
std::string folder_path(int fd);

}  // namespace plat
