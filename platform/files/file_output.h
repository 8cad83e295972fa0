// Bytes written to a file the program has open: all of them, and onto the
// disk.
#pragma once

#include <cstddef>

namespace plat {

// Writes all `size` bytes of `data` at the file's position, on through
// short writes and interruptions. False with errno set (EIO for a write
// that took nothing).
bool write_all(int fd, const void* data, size_t size);

// Flushes what was written to the disk. A file system that cannot flush
// (EINVAL) is no failure: there is nothing more to be had.
bool flush_to_disk(int fd);

}  // namespace plat
