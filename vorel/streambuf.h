// Stream buffers of the core library.
//
// BasicFileBuf works like the standard file buffer with the file operations
// replaced by an AbstractFile, so text mode, sizes and positions come from
// the file layer: host files and archive members alike. It has four modes:
// none, input, output and error (putback lives inside input). The first
// read enters input mode, the first write output mode; switching between
// them needs a seek or close; error mode lasts until the next seek or close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <locale>
#include <streambuf>
#include <string>

#include "platform/types.h"
#include "vorel/error.h"
#include "vorel/file.h"

namespace vorel {
class ZipFile;
}

namespace vorel::io {

// A stream buffer that can describe the failure of its file and name it.
class StreamBufEx : public std::streambuf {
 public:
  // The underlying file's failure description, or null.
  virtual ErrorInfo* error_info() { return nullptr; }
  // Whether reading has failed (not merely found the end) since the last
  // seek or close.
  virtual bool read_failed() const { return false; }
  // The file name the buffer was made with ("" when none).
  virtual const char* name() const { return ""; }
};

class BasicFileBuf : public StreamBufEx {
 public:
  BasicFileBuf();
  ~BasicFileBuf() override;
  BasicFileBuf(const BasicFileBuf&) = delete;
  BasicFileBuf& operator=(const BasicFileBuf&) = delete;

  void attach(AbstractFile* file, const char* name);
  bool is_open() const { return file_ && file_->is_open(); }
  // Writes pending output, closes the file and clears every mode and
  // buffer position; this, or null when something failed.
  BasicFileBuf* close();

  ErrorInfo* error_info() override { return file_ ? file_->error_info() : nullptr; }
  bool read_failed() const override { return error_; }
  const char* name() const override { return name_.c_str(); }

 protected:
  std::streambuf* setbuf(char* data, std::streamsize count) override;
  void imbue(const std::locale& locale) override;
  int_type underflow() override;
  int_type overflow(int_type c = traits_type::eof()) override;
  int_type pbackfail(int_type c = traits_type::eof()) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type position,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  int sync() override;
  std::streamsize showmanyc() override;

 private:
  using Codecvt = std::codecvt<char, char, std::mbstate_t>;

  void take_facet(const std::locale& locale);
  bool allocate_buffers();
  bool enter_input();
  bool enter_output();
  bool write_chars(const char* data, size_t count);
  bool write_unshift();
  // Leaves error, output and putback mode; false when pending output could
  // not be written (error mode again).
  bool leave_modes(bool moving);
  void end_modes();
  int_type fail_input();
  pos_type seek_file(off_type offset, uint32_t whence);

  AbstractFile* file_ = nullptr;
  std::string name_;

  bool constant_width_ = true;
  bool no_conversion_ = true;
  bool own_internal_ = false;
  bool input_ = false;
  bool output_ = false;
  bool error_ = false;
  bool putback_ = false;

  char* internal_ = nullptr;  // the characters the stream sees
  size_t internal_size_ = 0;
  char* external_ = nullptr;  // bytes as they come from or go to the file
  size_t external_size_ = 0;
  size_t external_converted_ = 0;
  size_t external_end_ = 0;
  std::mbstate_t state_{};      // at the start of the external buffer
  std::mbstate_t end_state_{};  // where the conversion stopped

  char* saved_eback_ = nullptr;
  char* saved_gptr_ = nullptr;
  char* saved_egptr_ = nullptr;

  const Codecvt* codecvt_ = nullptr;
  int32_t width_ = 1;
  int32_t max_width_ = 1;
  char putback_area_[8] = {};
};

// A BasicFileBuf with its own host file.
class FileBuf : public BasicFileBuf {
 public:
  FileBuf();
  // Takes over a handle the caller opened.
  FileBuf(HANDLE handle, uint32_t mode);
  // Opens the path; the buffer is named after it.
  FileBuf(const char* path, uint32_t mode);
  ~FileBuf() override;

  // Opens the path (after close); the name is not changed. This or null.
  FileBuf* open(const char* path, uint32_t mode);
  File& file() { return file_; }

 private:
  File file_;
};

// A BasicFileBuf over a zip member it owns (zip.h). Unnamed.
class ZipFileBuf : public BasicFileBuf {
 public:
  // Takes over an open member.
  explicit ZipFileBuf(ZipFile* file);
  ~ZipFileBuf() override;

  ZipFile* file() { return zip_file_; }

 private:
  ZipFile* zip_file_;
};

// A plain stream buffer over one memory block it owns (allocated with
// malloc). Writing past the block grows it.
class MemBuf : public std::streambuf {
 public:
  MemBuf() = default;
  ~MemBuf() override;
  MemBuf(const MemBuf&) = delete;
  MemBuf& operator=(const MemBuf&) = delete;

  // Takes the block over (the previous one is freed): reading covers the
  // whole capacity from its start, writing starts at block + length.
  void assign(char* block, size_t length, size_t capacity);
  char* data() const { return block_; }
  size_t capacity() const { return capacity_; }

 protected:
  int_type underflow() override;
  int_type overflow(int_type c = traits_type::eof()) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type position,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;

 private:
  bool grow(size_t capacity);
  size_t read_offset() const;

  char* block_ = nullptr;
  size_t capacity_ = 0;
  size_t read_beyond_ = 0;  // a read position past the block, 0 when none
};

}  // namespace vorel::io
