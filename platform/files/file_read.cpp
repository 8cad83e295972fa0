#include "platform/files/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files/descriptor.h"
#include "platform/kernel/kernel_path.h"
#include "platform/window/messages.h"
#include "platform/files/path_walk.h"

namespace plat {

namespace {

// 0 for a regular file within `limit`, else why it is not read.
int judge_for_reading(const struct stat& st, uint64_t limit) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotARegularFile;
  if (uint64_t(st.st_size) > limit) return kFileTooLarge;
  return 0;
}

// Opens the file the walk found when it is a regular file within `limit`.
int open_found(const PathWalk& walk, uint64_t limit, uint64_t* size) {
  if (walk.error) {
    errno = !walk.unfollowed ? walk.error : walk.error == ELOOP ? kTooManyLinks : kLinkNotFollowed;
    return -1;
  }
  if (walk.file < 0) {
    errno = ENOENT;
    return -1;
  }
  return open_read_held(walk.file, limit, size);
}

// A read of a regular file is not interrupted by a signal, and one of
// hundreds of megabytes takes seconds under load: reads go in pieces of
// this size, and a request to end (SIGTERM, SIGINT, SIGHUP) stops those
// that may be stopped between two pieces.
constexpr uint64_t kReadPiece = uint64_t{4} << 20;

// The reads of one call, piece by piece.
class Pieces {
 public:
  Pieces(int fd, OnEnd on_end) : fd_(fd), on_end_(on_end) {}

  // Up to `n` bytes at `at` into `to`, at most a piece: the bytes read, 0
  // at the end of the file, or -1 with errno set (EINTR when a request to
  // end stops the reading).
  ssize_t Read(void* to, uint64_t n, uint64_t at) {
    if (on_end_ == OnEnd::Stop && unlooked_ >= kReadPiece) {
      unlooked_ = 0;
      if (platform_termination_requested()) {
        errno = EINTR;
        return -1;
      }
    }
    for (;;) {
      const ssize_t got = ::pread(fd_, to, size_t(std::min(n, kReadPiece)), off_t(at));
      if (got >= 0) {
        unlooked_ += uint64_t(got);
        return got;
      }
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
  OnEnd on_end_;
  uint64_t unlooked_ = 0;  // bytes read since the request to end was looked at
};

// A stream over a descriptor, read within a limit.
struct Bounded {
  int fd;
  uint64_t limit;
  uint64_t length;  // at the open, or as far as reading has found the file to reach
  uint64_t at = 0;
};

ssize_t bounded_read(void* cookie, char* buffer, size_t n) {
  auto* b = static_cast<Bounded*>(cookie);
  const int64_t got = read_within(b->fd, buffer, n, b->at, b->limit);
  if (got < 0) return -1;
  b->at += uint64_t(got);
  if (got > 0) b->length = std::max(b->length, b->at);
  return ssize_t(got);
}

int bounded_seek(void* cookie, off64_t* offset, int whence) {
  auto* b = static_cast<Bounded*>(cookie);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(b->at) : int64_t(b->length);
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

// Where the file open as `fd` ends, found by reading on from `from`, the
// length it said: one byte read at `from` tells a file that ends there (as
// a file does whose length is true) from one that goes on, and then one
// byte at a time, halving the span each time, finds its end before the
// limit, or a byte at the limit refuses it. A read of one byte for a file
// whose length is true, a few dozen at most, and nothing held. -1 with
// errno set: as read_within.
int64_t read_end(int fd, uint64_t from, uint64_t limit) {
  const auto byte_at = [fd, limit](uint64_t at) {
    uint8_t byte = 0;
    return read_within(fd, &byte, 1, at, limit);
  };
  uint64_t found = std::min(from, limit);  // a byte lies before it, or it is 0
  int64_t there = byte_at(found);
  if (there <= 0) return there < 0 ? -1 : int64_t(found);
  if (byte_at(limit) < 0) return -1;
  uint64_t past = limit;  // no byte lies there
  while (past - found > 1) {
    const uint64_t middle = found + (past - found) / 2;
    there = byte_at(middle);
    if (there < 0) return -1;
    (there > 0 ? found : past) = middle;
  }
  return int64_t(past);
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

int open_read_held(int handle, uint64_t limit, uint64_t* size) {
  // Judged before it is opened, so that a FIFO or a device is never opened
  // at all: opening some devices does something, and a FIFO may wait.
  struct stat st {};
  const auto judge = [limit](const struct stat& found) { return judge_for_reading(found, limit); };
  const int fd = reopen_judged(handle, O_RDONLY, judge, &st);
  if (fd < 0 || !size) return fd;
  const int64_t end = read_end(fd, uint64_t(st.st_size), limit);
  if (end < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  *size = uint64_t(end);
  return fd;
}

std::FILE* fopen_read(const std::string& path, uint64_t limit) {
  uint64_t size = 0;
  const int fd = open_read(path, limit, &size);
  if (fd < 0) return nullptr;
  auto* b = new Bounded{fd, limit, size};
  std::FILE* f = ::fopencookie(b, "rb", cookie_io_functions_t{bounded_read, nullptr, bounded_seek, bounded_close});
  if (!f) {
    const int error = errno;
    ::close(fd);
    delete b;
    errno = error;
  }
  return f;
}

size_t read_at(int fd, void* to, size_t n, uint64_t offset, int* error, OnEnd on_end) {
  auto* bytes = static_cast<uint8_t*>(to);
  Pieces pieces(fd, on_end);
  size_t done = 0;
  if (error) *error = 0;
  while (done < n) {
    const ssize_t got = pieces.Read(bytes + done, n - done, offset + done);
    if (got < 0 && error) *error = errno;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

int64_t read_within(int fd, void* to, size_t n, uint64_t offset, uint64_t limit) {
  const size_t within = offset >= limit ? 0 : size_t(std::min<uint64_t>(n, limit - offset));
  int error = 0;
  const size_t got = read_at(fd, to, within, offset, &error);
  // Asked for bytes past the limit and given all before it: one byte at
  // the limit tells a file too long from one that ends there.
  uint8_t past = 0;
  if (!error && got == within && within < n && read_at(fd, &past, 1, limit, &error) == 1) error = kFileTooLarge;
  if (error) {
    errno = error;
    return -1;
  }
  return int64_t(got);
}

bool read_all(int fd, uint64_t limit, std::vector<uint8_t>* out, OnEnd on_end) {
  out->clear();
  // One byte past the limit tells a file too long from one that ends there.
  const uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  struct stat st {};
  const uint64_t said = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  // The room the length says is taken at once but filled piece by piece,
  // so that a request to end is not kept waiting while hundreds of
  // megabytes are zeroed.
  out->reserve(size_t(std::min(said, limit)));
  Pieces pieces(fd, on_end);
  for (;;) {
    const uint64_t at = out->size();
    if (at >= most) break;
    if (at == out->capacity()) {
      // The room is full: a few bytes more tell whether the file ends
      // here, before more room is taken for what its length did not say.
      uint8_t probe[4096];
      const ssize_t n = pieces.Read(probe, std::min<uint64_t>(sizeof probe, most - at), at);
      if (n < 0) return false;
      if (n == 0) break;
      out->reserve(size_t(std::min(most, std::max<uint64_t>(2 * at, at + uint64_t(n)))));
      out->insert(out->end(), probe, probe + n);
      continue;
    }
    const uint64_t room = std::min<uint64_t>(out->capacity(), most) - at;
    out->resize(size_t(at + std::min(room, kReadPiece)));
    const ssize_t n = pieces.Read(out->data() + at, room, at);
    out->resize(size_t(at + uint64_t(n > 0 ? n : 0)));
    if (n < 0) return false;
    if (n == 0) break;
  }
  if (out->size() > limit) {
    out->clear();
    errno = kFileTooLarge;
    return false;
  }
  return true;
}

bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
  const int fd = open_read(path, limit);
  if (fd < 0) return false;
  const bool ok = read_all(fd, limit, out);
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

std::string read_failure(int error, uint64_t limit) {
  if (error == kNotARegularFile) return "not a regular file";
  if (error == kFileTooLarge) return "larger than " + std::to_string(limit) + " bytes";
  if (error == kLinkNotFollowed) return "a link that is not followed";
  if (error == kTooManyLinks) return "links that go round in a loop or are more than 40";
  return std::strerror(error);
}

}  // namespace plat
