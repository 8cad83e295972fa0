// Files: one small interface for host files and archive members.
//
// AbstractFile is what the stream buffers and the log sit on. Text mode (an
// open mode without om_binary) lives here, at the file level: reading turns
// CR LF into LF and stops at ^Z, writing through write_text turns LF into
// CR LF. Failures are not thrown: an operation returns false, 0 or -1,
// records the system error in the file's error description and logs a line
// on the "vorel.io" channel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"
#include "vorel/core.h"
#include "vorel/error.h"

namespace plat {
class HeldFolder;
}

namespace vorel {

class AbstractFile {
 public:
  AbstractFile();
  virtual ~AbstractFile() = default;
  AbstractFile(const AbstractFile&) = delete;
  AbstractFile& operator=(const AbstractFile&) = delete;

  // The system page size (4096 when the system reports none); the stream
  // buffers size their buffers from it. Filled by the first constructor.
  static uint32_t page_size;

  // Opens through do_open and, on success, keeps `mode` as the mode word.
  bool open(const char* name, uint32_t mode);
  // Opens `name` (one name) in the held folder `folder` with the same modes
  // as open (CreateFileInHeldFolderA): a file read is a regular file, and
  // a file written is never reached through a link. Only a host file can:
  // others refuse.
  bool open_in(const plat::HeldFolder& folder, const char* name, uint32_t mode);
  // Opens for writing (a mode with om_out and without om_in) the first of
  // the names name_of(0) ... name_of(count - 1) in `folder` that is free
  // or holds a file of the player's own that no other open denies this one
  // (CreateNumberedFileA); the name goes to *name. Only a host file can.
  bool open_numbered(const plat::HeldFolder& folder, const std::function<std::string(uint32_t n)>& name_of,
                     uint32_t count, uint32_t mode, std::string* name);
  // Closes an open file; the mode word becomes 0 only when that worked.
  bool close();
  uint32_t size() { return do_size(); }
  bool flush() { return do_flush(); }
  int32_t read(void* buffer, uint32_t count) { return do_read(buffer, count); }
  int32_t seek(int32_t offset, uint32_t whence) { return do_seek(offset, whence); }
  ErrorInfo* error_info() { return do_error_info(); }

  uint32_t mode() const { return mode_; }
  void set_mode(uint32_t mode) { mode_ = mode; }
  bool is_open() const { return mode_ != 0; }
  bool is_text() const { return (mode_ & om_binary) == 0; }

  // Bytes that [first, last) occupies in the file: its length, plus one per
  // LF in text mode (each LF is stored as CR LF).
  uint32_t external_size(const char* first, const char* last) const;
  // Writes count bytes, LF as CR LF in text mode; returns the number of input
  // bytes written.
  uint32_t write_text(const char* data, uint32_t count);

 protected:
  virtual bool do_open(const char* name, uint32_t mode) = 0;
  virtual bool do_open_in(const plat::HeldFolder& /*folder*/, const char* /*name*/, uint32_t /*mode*/) {
    return false;
  }
  virtual bool do_open_numbered(const plat::HeldFolder& /*folder*/,
                                const std::function<std::string(uint32_t)>& /*name_of*/, uint32_t /*count*/,
                                uint32_t /*mode*/, std::string* /*name*/) {
    return false;
  }
  virtual bool do_close() = 0;
  virtual uint32_t do_size() = 0;
  virtual bool do_flush() = 0;
  virtual int32_t do_read(void* buffer, uint32_t count) = 0;
  virtual int32_t do_write(const void* buffer, uint32_t count) = 0;
  virtual int32_t do_seek(int32_t offset, uint32_t whence) = 0;
  virtual ErrorInfo* do_error_info() = 0;

 private:
  uint32_t mode_ = 0;
};

// A host file over a Win32 file handle.
class File : public AbstractFile {
 public:
  File();
  ~File() override;

  // Opens with the access, sharing and creation that the mode asks for:
  //   in                 read,       others read+write,  existing file
  //   out, out|app       write,      others read,        opened or created
  //   in|out             read+write, others read,        existing file
  //   out|trunc          write,      others read,        created or emptied
  //   in|out|trunc       read+write, others read,        opened or created, emptied
  // om_ate and om_binary may be added to each. Does not store the mode word
  // (AbstractFile::open does).
  bool open(const char* name, uint32_t mode, uint32_t attributes);
  using AbstractFile::open;
  // Takes over a handle the caller opened; closing only forgets it.
  bool attach(HANDLE handle, uint32_t mode);

  HANDLE handle() const { return handle_; }

 protected:
  bool do_open(const char* name, uint32_t mode) override;
  bool do_open_in(const plat::HeldFolder& folder, const char* name, uint32_t mode) override;
  bool do_open_numbered(const plat::HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                        uint32_t count, uint32_t mode, std::string* name) override;
  bool do_close() override;
  uint32_t do_size() override;
  bool do_flush() override;
  // The bytes read, 0 at the end of the file; -1 when a read fails, which
  // the log and the error info then say.
  int32_t do_read(void* buffer, uint32_t count) override;
  int32_t do_write(const void* buffer, uint32_t count) override;
  int32_t do_seek(int32_t offset, uint32_t whence) override;
  ErrorInfo* do_error_info() override { return error_; }

 private:
  // Raw read without text translation; logs and records failures.
  bool read_raw(void* buffer, uint32_t count, uint32_t* got);
  void take_handle(HANDLE handle, bool owns);
  void record_failure(const char* what);
  // Opens through `create` (CreateFileA or its folder forms) with the
  // access, sharing and creation for `mode`; `shown` names the file in a
  // failure's log line (read once `create` has run).
  using Create = std::function<HANDLE(DWORD access, DWORD sharing, DWORD creation, DWORD attributes)>;
  bool open_with(const Create& create, const std::string& shown, uint32_t mode, uint32_t attributes);

  HANDLE handle_;
  bool owns_handle_ = false;
  // Whether the handle can move back; decided by a seek at open and attach.
  // A text read on a handle that cannot (a pipe, FIFO or terminal) keeps what
  // it would have given back to the file here instead.
  bool seekable_ = true;
  int pending_ = -1;            // a byte taken from the handle, first in the next read
  bool past_end_mark_ = false;  // a ^Z was met: text reads give 0 from now on
  SystemErrorInfo* error_;  // owned; null only if its allocation failed
};

// True when the path names an existing file or directory.
bool file_exists(const char* path);

namespace detail {
// The write loop of File: calls `chunk` with the rest of [begin, end) until
// all is written, a call fails (false) or a call makes no progress. Returns
// how far it got. A call that reports success without taking a byte ends
// the loop instead of spinning on it.
const char* write_all(const char* begin, const char* end,
                      const std::function<bool(const char*, uint32_t, uint32_t*)>& chunk);
}  // namespace detail

}  // namespace vorel
