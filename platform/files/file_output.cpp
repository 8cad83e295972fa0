/*
 * Keeps calling write(2) until every byte is taken, and flushes with fsync(2).
 */
#include "platform/files/file_output.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

bool write_all(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing would loop forever, so it fails and sets EIO for the caller.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool flush_to_disk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

}  // namespace plat
