// The byte streams engine images read their files from: a small input
// interface with a sticky failure state, over a C file or a block of memory.
// The core library's input streams can stand behind it through an adapter.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vorel/stream.h"

// Raises -5 with the text of the picture-size limit (base/picture_limit.h),
// as every reader does for a header that claims a larger picture; false.
bool imgRefuseTooLarge();

// The file opened for binary reading by the one function that opens every
// file read (platform/files/file_read.h): a regular file of at most `limit` bytes,
// as a stream read to where the file ends, whatever length it said (its end
// at the open is found by reading, and a file found past the limit so does
// not open). Null when it is not, and the log ("vorel.io") says why, as for
// any file that does not open.
FILE* imgOpenRead(const char* path, uint64_t limit);

class ImgInStream {
 public:
  virtual ~ImgInStream() = default;

  // Reads n bytes. A short read keeps what came, zeroes the rest of dst and
  // sets the failure state; a failed stream reads nothing (dst zeroed).
  // True when all n bytes were read.
  bool Read(void* dst, uint32_t n);
  // Moves the read position by n bytes from the current one. False (and
  // failed) when that leaves the data.
  bool Skip(int64_t n);
  // Bytes from the read position to the end, or -1 when not known.
  virtual int64_t Remaining() const { return -1; }

  bool Failed() const { return failed_; }

 protected:
  // The bytes read (up to n).
  virtual uint32_t DoRead(void* dst, uint32_t n) = 0;
  virtual bool DoSkip(int64_t n) = 0;

 private:
  bool failed_ = false;
};

// A picture file (at most the picture file limit, base/picture_file_limit.h)
// opened by imgOpenRead.
class ImgFileStream : public ImgInStream {
 public:
  explicit ImgFileStream(const char* path);
  ~ImgFileStream() override;
  ImgFileStream(const ImgFileStream&) = delete;
  ImgFileStream& operator=(const ImgFileStream&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  int64_t Remaining() const override;

 protected:
  uint32_t DoRead(void* dst, uint32_t n) override;
  bool DoSkip(int64_t n) override;

 private:
  FILE* file_ = nullptr;
  int64_t size_ = -1;
};

// A block of memory the caller keeps alive.
class ImgMemStream : public ImgInStream {
 public:
  ImgMemStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t Remaining() const override { return int64_t(size_ - pos_); }
  size_t Position() const { return pos_; }

 protected:
  uint32_t DoRead(void* dst, uint32_t n) override;
  bool DoSkip(int64_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A picture file, or a member of a zip archive standing in for a missing
// directory, read through the core library's stream: at most the picture
// file limit (base/picture_file_limit.h). Failures set the stream's state
// instead of throwing.
class ImgArcStream : public ImgInStream {
 public:
  explicit ImgArcStream(const char* path);

  // False when the path was found neither as a file nor in an archive.
  bool IsOpen() const { return open_; }
  // Known for host files; archive members do not tell their size.
  int64_t Remaining() const override;

 protected:
  uint32_t DoRead(void* dst, uint32_t n) override;
  // Members move back by reading again from their start.
  bool DoSkip(int64_t n) override;

 private:
  mutable vorel::io::IArcStream stream_;
  int64_t size_ = -1;
  bool open_ = false;
};
