/*
 * Implements the picture-file streams: every read goes through ImgInStream::Read or Skip, which
 * call a back end's DoRead or DoSkip and keep a sticky failure flag, zero-filling whatever a short
 * read left. There are three back ends: a C file opened through imgOpenRead with the picture file
 * limit, a memory block, and the core library's archive stream. Remaining reports the bytes left
 * only when a back end learned its size at open; otherwise it is -1.
 */
#include "engine/image/image_files.h"

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "platform/files/file_read.h"
#include "vorel/bounded_file.h"
#include "vorel/core.h"
#include "vorel/log.h"
#include "vorel/streambuf.h"

bool imgRefuseTooLarge() {
  bl_break_on_retry(bl_raise_picture_too_large());
  // Returns false so that a reader can return this call's result directly.
  return false;
}

FILE* imgOpenRead(const char* path, uint64_t limit) {
  if (!path) return nullptr;
  FILE* f = plat::fopen_read(path, limit);
  if (f) return f;
  // Taken first: beginning a log entry may set errno.
  const int error = errno;
  vorel::io::log_warning.begin_entry(1) << "'" << vorel::log_shown(path)
                                        << "' open failed: " << plat::read_failure(error, limit) << std::endl;
  return nullptr;
}

bool ImgInStream::Read(void* dst, uint32_t n) {
  uint32_t got = failed_ ? 0 : DoRead(dst, n);
  // Clamps a back end that reports more than it was asked for, so that n - got below cannot wrap.
  if (got > n) got = n;
  if (got < n) {
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    failed_ = true;
  }
  return !failed_;
}

bool ImgInStream::Skip(int64_t n) {
  if (failed_) return false;
  // A zero skip succeeds without the back end, even at the end of the data.
  if (n != 0 && !DoSkip(n)) failed_ = true;
  return !failed_;
}

ImgFileStream::ImgFileStream(const char* path) {
  file_ = imgOpenRead(path, BL_PICTURE_FILE_MAX_BYTES);
  if (!file_) return;
  // If seeking or ftell fails, size_ stays -1 and Remaining reports an unknown length; the file is
  // rewound either way.
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    if (end >= 0) size_ = end;
  }
  std::fseek(file_, 0, SEEK_SET);
}

ImgFileStream::~ImgFileStream() {
  if (file_) std::fclose(file_);
}

int64_t ImgFileStream::Remaining() const {
  if (!file_ || size_ < 0) return -1;
  const long pos = std::ftell(file_);
  return pos < 0 ? -1 : size_ - pos;
}

uint32_t ImgFileStream::DoRead(void* dst, uint32_t n) {
  if (!file_) return 0;
  return uint32_t(std::fread(dst, 1, n, file_));
}

bool ImgFileStream::DoSkip(int64_t n) {
  if (!file_) return false;
  const long pos = std::ftell(file_);
  if (pos < 0) return false;
  const int64_t target = int64_t(pos) + n;
  // The end itself is a valid target; before the start or past a known size fails.
  if (target < 0 || (size_ >= 0 && target > size_)) return false;
  return std::fseek(file_, long(target), SEEK_SET) == 0;
}

uint32_t ImgMemStream::DoRead(void* dst, uint32_t n) {
  // Takes the smaller of n and what is left: with size 10, pos 8 and n 4 it copies 2, so Read
  // zeroes the other 2 and fails.
  const size_t got = n < size_ - pos_ ? n : size_ - pos_;
  if (got) std::memcpy(dst, data_ + pos_, got);
  pos_ += got;
  return uint32_t(got);
}

bool ImgMemStream::DoSkip(int64_t n) {
  const int64_t target = int64_t(pos_) + n;
  if (target < 0 || target > int64_t(size_)) return false;
  pos_ = size_t(target);
  return true;
}

ImgArcStream::ImgArcStream(const char* path) {
  if (!path) return;
  stream_.set_options(stream_.options() | vorel::io::Stream::opt_no_header);
  stream_.open(path, vorel::om_in | vorel::om_binary, 0, BL_PICTURE_FILE_MAX_BYTES);
  open_ = !stream_.failed() && stream_.is_open();
  if (!open_) return;
  // Only a host file knows its size; asking a member for it throws.
  if (auto* host = dynamic_cast<vorel::io::BoundedFileBuf*>(stream_.rdbuf())) size_ = int64_t(host->file().length());
}

int64_t ImgArcStream::Remaining() const {
  if (!open_ || size_ < 0) return -1;
  const int64_t pos = stream_.tellg();
  // A position past the recorded size is reported as unknown, never as a negative count.
  return pos < 0 || pos > size_ ? -1 : size_ - pos;
}

uint32_t ImgArcStream::DoRead(void* dst, uint32_t n) {
  if (!open_ || n == 0) return 0;
  return stream_.read_some(dst, n);
}

bool ImgArcStream::DoSkip(int64_t n) {
  if (!open_) return false;
  const int64_t pos = stream_.tellg();
  if (pos < 0) return false;
  const int64_t target = pos + n;
  // Targets above INT32_MAX are refused, as are targets outside the data.
  if (target < 0 || target > INT32_MAX || (size_ >= 0 && target > size_)) return false;
  return stream_.seekg(target) == target;
}
