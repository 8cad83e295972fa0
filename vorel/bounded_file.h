// Host files read through the one function that opens every file the
// program reads (platform/files/file_read.h): only a regular file of at most a
// limit for its kind is opened, without waiting on whatever stands under
// the name, and it is read to where it ends, whatever length it said it
// had: a file found past the limit meanwhile fails the read, and a file
// cut shorter since reads what it still holds. Binary reading only.
#pragma once

#include <cstdint>
#include <string>

#include "vorel/error.h"
#include "vorel/file.h"
#include "vorel/streambuf.h"

namespace vorel {

// The most a file or an archive member read through a stream may hold when
// its reader names no limit of its own kind (the core library's own tools
// and tests): 1 GiB, as much as an archive may hold (zip.h). The image
// readers name the picture file limit (base/picture_file_limit.h).
constexpr uint64_t kStreamFileMaxBytes = uint64_t{1} << 30;

class BoundedFile : public AbstractFile {
 public:
  explicit BoundedFile(uint64_t limit) : limit_(limit) {}
  ~BoundedFile() override;

  // Where the file ended when it was opened, found by reading whatever
  // length it said, or as far as reading has found it to reach since; 0
  // when none is open.
  uint64_t length() const { return length_; }
  uint64_t limit() const { return limit_; }

 protected:
  // Opens for binary reading only (om_in | om_binary, om_ate ignored);
  // another mode opens nothing. A file that does not open is logged on
  // "vorel.io" with why (a missing file, not a regular file, larger than
  // the limit), as a host file's failed open is.
  bool do_open(const char* name, uint32_t mode) override;
  bool do_close() override;
  // length() (at most 4 GiB - 1 is told).
  uint32_t do_size() override;
  bool do_flush() override { return false; }
  // The bytes read, 0 at the end of the file; -1 when a read fails or finds
  // the file past the limit, which the log and the error info then say.
  int32_t do_read(void* buffer, uint32_t count) override;
  int32_t do_write(const void*, uint32_t) override { return 0; }
  // Moves anywhere from 0 to 2 GiB - 1, past the end too (reads there give
  // nothing), as a host file's position moves.
  int32_t do_seek(int32_t offset, uint32_t whence) override;
  // The last failure's words; null while nothing failed.
  ErrorInfo* do_error_info() override { return why_.empty() ? nullptr : &error_; }

 private:
  void fail(const std::string& why);

  uint64_t limit_;
  int fd_ = -1;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  std::string why_;
  TextualErrorInfo error_{nullptr};
};

namespace io {

// A stream buffer over a BoundedFile of its own.
class BoundedFileBuf : public BasicFileBuf {
 public:
  // Not open yet, unnamed.
  explicit BoundedFileBuf(uint64_t limit);
  // Opens the path; the buffer is named after it.
  BoundedFileBuf(const char* path, uint64_t limit);
  ~BoundedFileBuf() override;

  // Opens the path for binary reading (after close); the name is not
  // changed. This or null.
  BoundedFileBuf* open(const char* path);
  BoundedFile& file() { return file_; }

 private:
  BoundedFile file_;
};

}  // namespace io

}  // namespace vorel
