// One member of a zip archive as an AbstractFile, read through minizip.
//
// The file's name is the archive path, "?" and the member path; the member
// is found without regard to letter case. A member reads forward from its
// start; a move back reopens it and reads forward again, so positions work
// as for a host file, only slower. Size, flush, writing and moves from the
// end are not supported and throw Exception "NOT IMPLEMENTED". A member has
// no error description of its own.
//
// The archive is opened as every file read is (platform/files/file_read.h): a
// regular file of at most kZipArchiveMaxBytes, read no further than where
// it ended at the open, found by reading whatever length it said (one that
// goes on past the limit is refused). A member opens only when it unpacks
// to at most the limit its reader names.
#pragma once

#include <cstdint>
#include <string>

#include "vorel/bounded_file.h"
#include "vorel/file.h"

namespace vorel {

// The largest zip archive that is opened. An archive stands in for a
// folder of pictures, and every lookup of a member walks its directory:
// its length bounds what a lookup may cost. 1 GiB holds two pictures at
// their file limit (base/picture_file_limit.h), far more than any folder
// of pictures the game has.
constexpr uint64_t kZipArchiveMaxBytes = uint64_t{1} << 30;

class ZipFile : public AbstractFile {
 public:
  // The open member.
  class Handle {
   public:
    virtual ~Handle() = default;
    // Opens the member when it unpacks to at most `limit` bytes.
    virtual bool open(const char* archive, const char* member, uint64_t limit) = 0;
    virtual bool close() = 0;
    // Bytes read, 0 at the member's end, negative on an error of the archive.
    virtual int32_t read(void* buffer, uint32_t count) = 0;
    // The position in the member's uncompressed data.
    virtual int32_t tell() = 0;
    virtual bool is_open() = 0;
  };

  class ReadHandle : public Handle {
   public:
    ReadHandle() = default;
    ~ReadHandle() override;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    bool open(const char* archive, const char* member, uint64_t limit) override;
    bool close() override;
    int32_t read(void* buffer, uint32_t count) override;
    int32_t tell() override;
    bool is_open() override { return unz != nullptr; }

    void* unz = nullptr;  // minizip's archive handle
  };

  // Members of at most `limit` bytes unpacked open.
  explicit ZipFile(uint64_t limit = kStreamFileMaxBytes) : limit_(limit) {}
  ~ZipFile() override;

  // Reads and drops count bytes; false when the member ended first.
  bool skip(uint32_t count);

  const std::string& archive() const { return archive_; }
  const std::string& member() const { return member_; }

 protected:
  // Splits the name at its first "?". A name without one, or a mode with
  // the out bit, throws "NOT IMPLEMENTED".
  bool do_open(const char* name, uint32_t mode) override;
  bool do_close() override;
  uint32_t do_size() override;
  bool do_flush() override;
  int32_t do_read(void* buffer, uint32_t count) override;
  int32_t do_write(const void* buffer, uint32_t count) override;
  int32_t do_seek(int32_t offset, uint32_t whence) override;
  ErrorInfo* do_error_info() override { return nullptr; }

 private:
  int32_t position();
  // Moves to an absolute position: forward by reading, back by reopening.
  int32_t move_to(int64_t target);
  bool reopen();

  uint64_t limit_;
  Handle* handle_ = nullptr;
  std::string archive_;
  std::string member_;
};

}  // namespace vorel
