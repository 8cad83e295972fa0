/*
 * Reads host files under a byte limit. BoundedFile opens through plat::open_read, which gives the
 * descriptor and the length, then passes its own position_ and the limit to every
 * plat::read_within. A failure keeps its words in why_ and points error_ at them for
 * do_error_info. BoundedFileBuf owns one BoundedFile and attaches it, named after the path, before
 * it opens.
 */
#include "vorel/bounded_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"
#include "vorel/log.h"

namespace vorel {

BoundedFile::~BoundedFile() { close(); }

// error_.text points into why_, so it is set again each time why_ changes.
void BoundedFile::fail(const std::string& why) {
  why_ = why;
  error_.text = why_.c_str();
}

bool BoundedFile::do_open(const char* name, uint32_t mode) {
  if (this->mode() != 0 || !name) return false;
  if ((mode & om_out) || !(mode & om_in) || !(mode & om_binary)) return false;
  uint64_t length = 0;
  fd_ = plat::open_read(name, limit_, &length);
  if (fd_ < 0) {
    // Taken before anything else runs: beginning a log entry may set errno.
    const int error = errno;
    fail(plat::read_failure(error, limit_));
    io::log_warning.begin_entry(1) << "'" << log_shown(name) << "' open failed: " << why_ << std::endl;
    return false;
  }
  why_.clear();
  error_.text = nullptr;
  length_ = length;
  position_ = 0;
  return true;
}

bool BoundedFile::do_close() {
  if (fd_ < 0) return false;
  const bool ok = plat::close_file(fd_);
  fd_ = -1;
  length_ = 0;
  position_ = 0;
  return ok;
}

// A length of 5 GiB is told as 4294967295.
uint32_t BoundedFile::do_size() { return length_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length_); }

int32_t BoundedFile::do_read(void* buffer, uint32_t count) {
  if (fd_ < 0) return -1;
  // Read on to where the file ends now, whatever length it had at the open;
  // a read that fails, or finds the file past the limit, is no end of it.
  const int64_t got = plat::read_within(fd_, buffer, std::min<uint32_t>(count, INT32_MAX), position_, limit_);
  if (got < 0) {
    fail(plat::read_failure(errno, limit_));
    io::log_error << "reading failed: " << why_ << std::endl;
    return -1;
  }
  position_ += uint64_t(got);
  // length_ only grows as reads find more: a file opened at 6 bytes and grown to 12 ends at 12. A
  // file cut shorter keeps its old length_ and reads 0 at its new end.
  if (got > 0) length_ = std::max(length_, position_);
  return static_cast<int32_t>(got);
}

int32_t BoundedFile::do_seek(int32_t offset, uint32_t whence) {
  if (fd_ < 0) return -1;
  int64_t base;
  switch (whence) {
    case seek_begin: base = 0; break;
    case seek_current: base = int64_t(position_); break;
    case seek_end: base = int64_t(length_); break;
    default: return -1;
  }
  const int64_t to = base + offset;
  // The result must fit in int32_t. With a length of 10, seek_end with -11 gives -1 and leaves the
  // position where it was.
  if (to < 0 || to > INT32_MAX) return -1;
  position_ = uint64_t(to);
  return static_cast<int32_t>(to);
}

namespace io {

BoundedFileBuf::BoundedFileBuf(uint64_t limit) : file_(limit) { attach(&file_, ""); }

BoundedFileBuf::BoundedFileBuf(const char* path, uint64_t limit) : file_(limit) {
  // Attached before the open, so a failed open still leaves a named buffer over a closed file,
  // which open_archived returns when no archive holds the path.
  attach(&file_, path);
  file_.open(path, om_in | om_binary);
}

BoundedFileBuf::~BoundedFileBuf() { close(); }

BoundedFileBuf* BoundedFileBuf::open(const char* path) { return file_.open(path, om_in | om_binary) ? this : nullptr; }

}  // namespace io

}  // namespace vorel
