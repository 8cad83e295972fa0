#include "vorel/zip.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"
#include "vorel/log.h"

namespace vorel {

namespace {

// minizip compares names with strcmp for 1 (and for 0 on this system);
// every other value compares them without regard to letter case.
constexpr int kIgnoreCase = -1;

constexpr uint32_t kSkipChunk = 512;

[[noreturn]] void not_implemented() { throw_exception("NOT IMPLEMENTED"); }

// minizip reads the archive through these functions, from a window of the
// file held in memory. Every header field is a small read: through the C
// library's file calls a broken entry whose extra field claims tens of
// kilobytes was walked four bytes at a time, a seek and two reads each, and
// the lookup of one member took most of a second. The archive is read, not
// mapped: another user who shortens it while a member is read makes the
// reads come up short, where a mapping would fault.
constexpr size_t kWindowBytes = 64 * 1024;

struct ArchiveReader {
  int fd = -1;
  uint64_t length = 0;    // where the archive ended at the open: nothing past it is read
  uint64_t position = 0;
  uint64_t window_at = 0; // where the window's bytes lie in the file
  std::vector<uint8_t> window;
  int error = 0;          // the errno of the last read that failed, as ferror tells it
};

// Why the archive did not open, for the lookup's log line.
struct OpenFailure {
  int error = 0;
};

voidpf reader_open(voidpf opaque, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  // The directory lies at the end: where that is, is found by reading
  // (a length of 0 may hold an archive), within the archive limit.
  uint64_t length = 0;
  const int fd = plat::open_read(static_cast<const char*>(name), kZipArchiveMaxBytes, &length);
  if (fd < 0) {
    static_cast<OpenFailure*>(opaque)->error = errno;
    return nullptr;
  }
  // No exception may cross minizip's C frames, and the descriptor must not
  // be left open when there is no memory for its reader.
  auto* a = new (std::nothrow) ArchiveReader;
  if (!a) {
    plat::close_file(fd);
    static_cast<OpenFailure*>(opaque)->error = ENOMEM;
    return nullptr;
  }
  a->fd = fd;
  a->length = length;
  return a;
}

uLong reader_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* a = static_cast<ArchiveReader*>(stream);
  auto* to = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < size && a->position < a->length) {
    const uint64_t want = std::min<uint64_t>(size - done, a->length - a->position);
    if (a->position >= a->window_at && a->position < a->window_at + a->window.size()) {
      const uint64_t at = a->position - a->window_at;
      const uint64_t n = std::min<uint64_t>(want, a->window.size() - at);
      std::memcpy(to + done, a->window.data() + at, n);
      done += n;
      a->position += n;
      continue;
    }
    int error = 0;
    if (want >= kWindowBytes) {
      // A block as large as the window goes straight to the caller.
      const size_t got = plat::read_at(a->fd, to + done, size_t(want), a->position, &error);
      done += got;
      a->position += got;
      if (error) a->error = error;
      if (got < want) break;
      continue;
    }
    try {
      a->window.resize(size_t(std::min<uint64_t>(kWindowBytes, a->length - a->position)));
    } catch (const std::bad_alloc&) {
      a->window.clear();
      a->error = ENOMEM;
      break;
    }
    a->window.resize(plat::read_at(a->fd, a->window.data(), a->window.size(), a->position, &error));
    a->window_at = a->position;
    if (error) a->error = error;
    if (a->window.empty()) break;  // cut shorter since it was opened, or failed
  }
  return static_cast<uLong>(done);
}

uLong reader_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T reader_tell(voidpf, voidpf stream) { return static_cast<ArchiveReader*>(stream)->position; }

long reader_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* a = static_cast<ArchiveReader*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = a->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = a->length; break;
    default: return -1;
  }
  // The offset comes from the archive's own fields: a sum that wraps lands
  // nowhere useful, and a position past the end reads nothing.
  if (offset > UINT64_MAX - base) return -1;
  a->position = base + offset;
  return 0;
}

int reader_close(voidpf, voidpf stream) {
  auto* a = static_cast<ArchiveReader*>(stream);
  plat::close_file(a->fd);
  delete a;
  return 0;
}

int reader_error(voidpf, voidpf stream) { return static_cast<ArchiveReader*>(stream)->error; }

}  // namespace

// ---- ReadHandle ------------------------------------------------------------

ZipFile::ReadHandle::~ReadHandle() {
  if (unz) {
    unzCloseCurrentFile(unz);
    unzClose(unz);
  }
}

bool ZipFile::ReadHandle::open(const char* archive, const char* member, uint64_t limit) {
  if (unz) return false;
  OpenFailure failure;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = reader_open;
  functions.zread_file = reader_read;
  functions.zwrite_file = reader_write;
  functions.ztell64_file = reader_tell;
  functions.zseek64_file = reader_seek;
  functions.zclose_file = reader_close;
  functions.zerror_file = reader_error;
  functions.opaque = &failure;
  unzFile file = unzOpen2_64(archive, &functions);
  if (!file) {
    // The lookup tries names that are folders or missing as a matter of
    // course; only an archive that is there and refused is worth a line.
    const int error = failure.error;
    if (error && error != ENOENT && error != ENOTDIR && error != EISDIR)
      io::log_warning.begin_entry(1) << "'" << log_shown(archive)
                                     << "' open failed: " << plat::read_failure(error, kZipArchiveMaxBytes) << std::endl;
    return false;
  }
  unz_file_info64 info{};
  if (unzLocateFile(file, member, kIgnoreCase) != UNZ_OK ||
      unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    unzClose(file);
    return false;
  }
  // Refused before a byte of it is unpacked: a few bytes of an archive may
  // unpack to gigabytes.
  if (info.uncompressed_size > limit) {
    io::log_warning.begin_entry(1) << "'" << log_shown(archive) << "?" << log_shown(member)
                                   << "' open failed: " << plat::read_failure(plat::kFileTooLarge, limit) << std::endl;
    unzClose(file);
    return false;
  }
  if (unzOpenCurrentFile(file) != UNZ_OK) {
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
  return handle_->open(archive_.c_str(), member_.c_str(), limit_);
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
  return handle_->open(archive_.c_str(), member_.c_str(), limit_);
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
