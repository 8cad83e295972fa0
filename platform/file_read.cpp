#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/descriptor.h"
#include "platform/kernel_path.h"
#include "platform/messages.h"
#include "platform/path_walk.h"

namespace plat {

namespace {

// Opens the file the walk found when it is a regular file within `limit`.
int open_found(const PathWalk& walk, uint64_t limit, uint64_t* size) {
  if (walk.error) {
    errno = walk.unfollowed ? kLinkNotFollowed : walk.error;
    return -1;
  }
  if (walk.file < 0) {
    errno = ENOENT;
    return -1;
  }
  // Judged before it is opened, so that a FIFO or a device is never opened
  // at all: opening some devices does something, and a FIFO may wait.
  if (S_ISDIR(walk.st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (!S_ISREG(walk.st.st_mode)) {
    errno = kNotARegularFile;
    return -1;
  }
  if (uint64_t(walk.st.st_size) > limit) {
    errno = kFileTooLarge;
    return -1;
  }
  // Opened again through the handle the walk holds: the file judged is the
  // file opened, whatever the name means by now.
  const int fd = reopen(walk.file, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = kNotARegularFile;
  else if (uint64_t(st.st_size) > limit)
    error = kFileTooLarge;
  if (error) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if (size) *size = uint64_t(st.st_size);
  return fd;
}

// A stream over a descriptor that ends at a length fixed when it opened.
struct Bounded {
  int fd;
  uint64_t size;
  uint64_t at = 0;
};

ssize_t bounded_read(void* cookie, char* buffer, size_t n) {
  auto* b = static_cast<Bounded*>(cookie);
  if (b->at >= b->size) return 0;
  if (n > b->size - b->at) n = size_t(b->size - b->at);
  int error = 0;
  const size_t got = read_at(b->fd, buffer, n, b->at, &error);
  if (got == 0 && error) {
    errno = error;
    return -1;
  }
  b->at += got;
  return ssize_t(got);
}

int bounded_seek(void* cookie, off64_t* offset, int whence) {
  auto* b = static_cast<Bounded*>(cookie);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(b->at) : int64_t(b->size);
  int64_t to;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  if (__builtin_add_overflow(base, int64_t(*offset), &to) || to < 0) {
    errno = EINVAL;
    return -1;
  }
  b->at = uint64_t(to);
  *offset = to;
  return 0;
}

int bounded_close(void* cookie) {
  auto* b = static_cast<Bounded*>(cookie);
  const int r = ::close(b->fd);
  delete b;
  return r;
}

}  // namespace

int open_read(const std::string& path, uint64_t limit, uint64_t* size) {
  PathWalk walk;
  walk.Start(platform::native_path(path.c_str()));
  return open_found(walk, limit, size);
}

int open_read_in(int folder, const std::string& name, uint64_t limit, uint64_t* size) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  PathWalk walk;
  walk.StartIn(folder, name);
  return open_found(walk, limit, size);
}

std::FILE* fopen_read(const std::string& path, uint64_t limit) {
  uint64_t size = 0;
  const int fd = open_read(path, limit, &size);
  if (fd < 0) return nullptr;
  auto* b = new Bounded{fd, size};
  std::FILE* f = ::fopencookie(b, "rb", cookie_io_functions_t{bounded_read, nullptr, bounded_seek, bounded_close});
  if (!f) {
    const int error = errno;
    ::close(fd);
    delete b;
    errno = error;
  }
  return f;
}

namespace {

// A read of a regular file is not interrupted by a signal, and one of
// hundreds of megabytes takes seconds under load: reads go in pieces of
// this size, and a request to end (SIGTERM, SIGINT, SIGHUP) stops them
// between two pieces.
constexpr uint64_t kReadPiece = uint64_t{4} << 20;

// Reads up to `size` bytes at `at` into `out`, one piece, `done` bytes of
// the read already made: the bytes read, 0 at the end of the file, or -1
// with errno set (EINTR when the game is asked to end). The first piece is
// always read: a read of one piece (the configuration, read as the game
// ends too) is never cut short, so it never looks like a missing file.
ssize_t read_piece(int fd, uint64_t at, uint64_t size, uint8_t* out, uint64_t done) {
  if (done > 0 && platform_termination_requested()) {
    errno = EINTR;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::pread(fd, out, size_t(std::min(size, kReadPiece)), off_t(at));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

size_t read_at(int fd, void* to, size_t n, uint64_t offset, int* error) {
  auto* bytes = static_cast<uint8_t*>(to);
  size_t done = 0;
  if (error) *error = 0;
  while (done < n) {
    const ssize_t got = read_piece(fd, offset + done, n - done, bytes + done, done);
    if (got < 0 && error) *error = errno;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

int64_t read_into(int fd, uint64_t size, void* out) {
  int error = 0;
  const size_t done = read_at(fd, out, size_t(size), 0, &error);
  if (error) {
    errno = error;
    return -1;
  }
  return int64_t(done);
}

bool read_all(int fd, uint64_t size, std::vector<uint8_t>* out) {
  // The room is taken at once but filled piece by piece, so that a request
  // to end is not kept waiting while hundreds of megabytes are zeroed.
  out->clear();
  out->reserve(size_t(size));
  while (out->size() < size) {
    const uint64_t at = out->size();
    out->resize(size_t(std::min(size, at + kReadPiece)));
    const ssize_t n = read_piece(fd, at, size - at, out->data() + at, at);
    out->resize(size_t(at + uint64_t(n > 0 ? n : 0)));
    if (n < 0) return false;
    if (n == 0) break;
  }
  return true;
}

bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
  uint64_t size = 0;
  const int fd = open_read(path, limit, &size);
  if (fd < 0) return false;
  const bool ok = read_all(fd, size, out);
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

std::string read_failure(int error, uint64_t limit) {
  if (error == kNotARegularFile) return "not a regular file";
  if (error == kFileTooLarge) return "larger than " + std::to_string(limit) + " bytes";
  if (error == kLinkNotFollowed) return "a link that is not followed";
  return std::strerror(error);
}

}  // namespace plat
