#include "vorel/zip.h"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "base/mapfile.h"


namespace vorel {

namespace {

// minizip compares names with strcmp for 1 (and for 0 on this system);
// every other value compares them without regard to letter case.
constexpr int kIgnoreCase = -1;

constexpr uint32_t kSkipChunk = 512;

[[noreturn]] void not_implemented() { throw_exception("NOT IMPLEMENTED"); }

// minizip reads the archive through these functions from a read-only
// mapping of the whole file. Through the C library every header field was a
// seek and a read of the file: a broken entry whose extra field claims tens
// of kilobytes was walked four bytes at a time, and the lookup of one member
// took most of a second.
//
// The mapping's record is ours, not the library's: the exit list closes every
// mapped file, and a member still open in an object that outlives main closes
// its archive after that. Closing our record again does nothing, where a
// record of the library's would have been freed already.
struct MappedArchive {
  MappedFile file;
  uint64_t position;
};

voidpf map_open(voidpf, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* a = new MappedArchive{};
  // A lookup may run in a catch branch that passes its error on afterwards:
  // the mapping's own result must not replace the pending error.
  int32_t& code = bl_error_block()->code;
  const int32_t pending = code;
  MappedFile* file = bl_file_map(&a->file, static_cast<const char*>(name));
  code = pending;
  if (!file) {
    delete a;
    return nullptr;
  }
  return a;
}

uLong map_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* a = static_cast<MappedArchive*>(stream);
  if (!a->file.view) return 0;  // empty, or closed by the exit list
  const uint64_t used = a->file.used;
  const uint64_t n = a->position < used ? std::min<uint64_t>(size, used - a->position) : 0;
  if (n) std::memcpy(buffer, static_cast<const uint8_t*>(a->file.view) + a->position, n);
  a->position += n;
  return static_cast<uLong>(n);
}

uLong map_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T map_tell(voidpf, voidpf stream) { return static_cast<MappedArchive*>(stream)->position; }

long map_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* a = static_cast<MappedArchive*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = a->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = a->file.used; break;
    default: return -1;
  }
  // The offset comes from the archive's own fields: a sum that wraps lands
  // nowhere useful, and a position past the end reads nothing.
  if (offset > UINT64_MAX - base) return -1;
  a->position = base + offset;
  return 0;
}

int map_close(voidpf, voidpf stream) {
  auto* a = static_cast<MappedArchive*>(stream);
  bl_file_close(&a->file, 0);
  delete a;
  return 0;
}

int map_error(voidpf, voidpf) { return 0; }

}  // namespace

// ---- ReadHandle ------------------------------------------------------------

ZipFile::ReadHandle::~ReadHandle() {
  if (unz) {
    unzCloseCurrentFile(unz);
    unzClose(unz);
  }
}

bool ZipFile::ReadHandle::open(const char* archive, const char* member) {
  if (unz) return false;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = map_open;
  functions.zread_file = map_read;
  functions.zwrite_file = map_write;
  functions.ztell64_file = map_tell;
  functions.zseek64_file = map_seek;
  functions.zclose_file = map_close;
  functions.zerror_file = map_error;
  unzFile file = unzOpen2_64(archive, &functions);
  if (!file) return false;
  if (unzLocateFile(file, member, kIgnoreCase) != UNZ_OK || unzOpenCurrentFile(file) != UNZ_OK) {
    unzClose(file);
    return false;
  }
  unz = file;
  return true;
}

bool ZipFile::ReadHandle::close() {
  if (!unz) return false;
  // Forget the handle first, but close through the copy: the archive must
  // still be closed after the field is cleared.
  unzFile file = unz;
  unz = nullptr;
  unzCloseCurrentFile(file);
  return unzClose(file) == UNZ_OK;
}

int32_t ZipFile::ReadHandle::read(void* buffer, uint32_t count) {
  if (!unz) return -1;
  return unzReadCurrentFile(unz, buffer, count);
}

int32_t ZipFile::ReadHandle::tell() {
  if (!unz) return -1;
  return static_cast<int32_t>(unztell(unz));
}

// ---- ZipFile ---------------------------------------------------------------

ZipFile::~ZipFile() {
  close();
  delete handle_;
}

bool ZipFile::do_open(const char* name, uint32_t mode) {
  if (this->mode() != 0) return false;
  const char* mark = name ? std::strchr(name, '?') : nullptr;
  if (!mark || (mode & om_out)) not_implemented();
  archive_.assign(name, static_cast<size_t>(mark - name));
  member_.assign(mark + 1);
  delete handle_;
  handle_ = new ReadHandle;
  return handle_->open(archive_.c_str(), member_.c_str());
}

bool ZipFile::do_close() {
  if (!handle_) return false;
  const bool ok = handle_->close();
  delete handle_;
  handle_ = nullptr;
  return ok;
}

uint32_t ZipFile::do_size() { not_implemented(); }

bool ZipFile::do_flush() { not_implemented(); }

int32_t ZipFile::do_write(const void*, uint32_t) { not_implemented(); }

int32_t ZipFile::do_read(void* buffer, uint32_t count) {
  if (!handle_) return -1;
  return handle_->read(buffer, count);
}

bool ZipFile::skip(uint32_t count) {
  char scratch[kSkipChunk];
  while (count > 0) {
    const uint32_t want = count < kSkipChunk ? count : kSkipChunk;
    if (do_read(scratch, want) != static_cast<int32_t>(want)) return false;
    count -= want;
  }
  return true;
}

int32_t ZipFile::position() { return handle_ ? handle_->tell() : -1; }

bool ZipFile::reopen() {
  if (!handle_) return false;
  handle_->close();
  delete handle_;
  handle_ = new ReadHandle;
  return handle_->open(archive_.c_str(), member_.c_str());
}

int32_t ZipFile::move_to(int64_t target) {
  const int32_t here = position();
  if (here < 0 || target < 0 || target > INT32_MAX) return -1;
  if (target < here && !reopen()) return -1;
  const int32_t from = position();
  if (from < 0) return -1;
  if (skip(static_cast<uint32_t>(target - from))) return static_cast<int32_t>(target);
  // Past the end: a failed move leaves the position where it was, as it
  // does for a host file, so that buffered data still lines up with it.
  if (reopen()) skip(static_cast<uint32_t>(here));
  return -1;
}

int32_t ZipFile::do_seek(int32_t offset, uint32_t whence) {
  switch (whence) {
    case seek_begin:
      if (offset < 0) return -1;
      return move_to(offset);
    case seek_current: {
      const int32_t here = position();
      if (offset == 0 || here < 0) return here;
      return move_to(int64_t{here} + offset);
    }
    case seek_end:
      // The member's size is not known here.
      not_implemented();
    default:
      return -1;
  }
}

}  // namespace vorel
