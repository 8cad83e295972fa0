/*
 * Gives stdio streams with a share mode by opening a kernel file handle through CreateFileA and
 * wrapping it with glibc's fopencookie, whose read, write, seek and close callbacks call ReadFile,
 * WriteFile, SetFilePointer and CloseHandle on it. The heap-allocated Stream is the cookie and
 * stream_close frees it with the handle. A read-only stream records the file's length at open, and
 * stream_read never reads past it. The directory search wraps FindFirstFileA and FindNextFileA,
 * hands the search handle out as an intptr_t and converts each WIN32_FIND_DATAA into a
 * _finddata_t.
 */
#include "platform/kernel/kernel_crt.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/kernel/kernel_dirs.h"
#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"

namespace {

// The cookie fopencookie passes to every callback; `end` is UINT64_MAX for any stream that may
// write, which turns the limit off.
struct Stream {
  HANDLE file;
  bool append;
  // A stream only read ends at the length its file had when it opened: a
  // file that grows meanwhile (another writer, or one who wants the reader
  // never to end) adds nothing to it.
  uint64_t end;
};

uint64_t position_of(HANDLE file) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  // The error is cleared first because INVALID_SET_FILE_POINTER is also a valid low word of a
  // position; only a set error marks failure.
  const DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
  // A failed query returns UINT64_MAX, which stream_read treats as being at or past the end.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return UINT64_MAX;
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
}

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EINVAL;
  }
}

ssize_t stream_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  DWORD n = 0;
  if (s->end != UINT64_MAX) {
    const uint64_t at = position_of(s->file);
    if (at >= s->end) return 0;
    // Clamps the request to what is left before the recorded end: with end 6, position 4 and a
    // request of 4096, only 2 bytes are read.
    if (size > s->end - at) size = static_cast<size_t>(s->end - at);
  }
  // Keeps the count within what the cast to DWORD and a single ReadFile can take.
  if (size > 0x7FFFF000) size = 0x7FFFF000;
  if (!ReadFile(s->file, buf, static_cast<DWORD>(size), &n, nullptr)) {
    errno = errno_of(GetLastError());
    return -1;
  }
  return n;
}

ssize_t stream_write(void* cookie, const char* buf, size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  if (size > 0x7FFFF000) size = 0x7FFFF000;
  // Each write in append mode first moves to the end, so data lands there even after a rewind or
  // another writer's growth.
  if (s->append) SetFilePointer(s->file, 0, nullptr, FILE_END);
  DWORD n = 0;
  // A write that moved some bytes before failing reports those bytes rather than an error.
  if (!WriteFile(s->file, buf, static_cast<DWORD>(size), &n, nullptr) && n == 0) {
    errno = errno_of(GetLastError());
    return 0;  // stdio's write error
  }
  return n;
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<Stream*>(cookie);
  DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  // SetFilePointer takes the 64-bit offset as a low LONG plus a high word; the resulting position
  // goes back through *offset, as fopencookie requires.
  LONG high = static_cast<LONG>(static_cast<uint64_t>(*offset) >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(s->file, static_cast<LONG>(*offset), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    errno = GetLastError() == ERROR_NEGATIVE_SEEK ? EINVAL : errno_of(GetLastError());
    return -1;
  }
  *offset = static_cast<off64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  return 0;
}

int stream_close(void* cookie) {
  auto* s = static_cast<Stream*>(cookie);
  BOOL ok = CloseHandle(s->file);
  delete s;
  // CloseHandle's failure still frees the cookie; stdio only learns EOF.
  return ok ? 0 : EOF;
}

time_t to_time(const FILETIME& ft) {
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100-nanosecond steps from 1601; 116444736000000000 steps become 11644473600
  // seconds, minus the same offset, giving 0 for the Unix epoch.
  return static_cast<time_t>(t / 10000000u) - 11644473600;
}

void convert(const WIN32_FIND_DATAA& in, _finddata_t* out) {
  std::memset(out, 0, sizeof *out);
  // FILE_ATTRIBUTE_NORMAL alone maps to _A_NORMAL (0); any other attribute bits pass through
  // unchanged.
  out->attrib = in.dwFileAttributes == FILE_ATTRIBUTE_NORMAL ? _A_NORMAL : in.dwFileAttributes;
  out->time_create = to_time(in.ftCreationTime);
  out->time_access = to_time(in.ftLastAccessTime);
  out->time_write = to_time(in.ftLastWriteTime);
  // Only the low 32 bits of the size fit _fsize_t.
  out->size = in.nFileSizeLow;
  std::memcpy(out->name, in.cFileName, sizeof out->name);
}

}  // namespace

FILE* _fsopen(const char* name, const char* mode, int share_flag) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  DWORD access, disposition;
  switch (mode[0]) {
    case 'r': access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case 'w': access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case 'a': access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    default: errno = EINVAL; return nullptr;
  }
  // A '+' anywhere in the mode adds the other direction; 'b' and 't' are ignored.
  if (std::strchr(mode, '+')) access = GENERIC_READ | GENERIC_WRITE;
  DWORD share;
  switch (share_flag) {
    case _SH_DENYRW: share = 0; break;
    case _SH_DENYWR: share = FILE_SHARE_READ; break;
    case _SH_DENYRD: share = FILE_SHARE_WRITE; break;
    case _SH_DENYNO: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: errno = EINVAL; return nullptr;
  }
  HANDLE h = CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  uint64_t end = UINT64_MAX;
  // Only a pure read stream gets an end; "r+" and every writing mode keep UINT64_MAX.
  if (access == GENERIC_READ) {
    DWORD high = 0;
    const DWORD low = GetFileSize(h, &high);
    end = (static_cast<uint64_t>(high) << 32) | low;
  }
  auto* s = new Stream{h, mode[0] == 'a', end};
  cookie_io_functions_t io = {stream_read, stream_write, stream_seek, stream_close};
  // fopencookie gets only the first letter and an optional '+', since the stream does no text
  // translation.
  char plain[4] = {mode[0], 0, 0, 0};
  if (access == (GENERIC_READ | GENERIC_WRITE)) plain[1] = '+';
  FILE* f = fopencookie(s, plain, io);
  // On failure stream_close never runs, so the handle and cookie are released here.
  if (!f) {
    CloseHandle(h);
    delete s;
    return nullptr;
  }
  return f;
}

intptr_t _findfirst(const char* pattern, _finddata_t* data) {
  WIN32_FIND_DATAA found;
  // A null data pointer skips the search entirely and yields EINVAL.
  HANDLE h = data ? FindFirstFileA(pattern, &found) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    // Every failure of FindFirstFileA maps to ENOENT, not only an empty match.
    errno = data ? ENOENT : EINVAL;
    return -1;
  }
  convert(found, data);
  return reinterpret_cast<intptr_t>(h);
}

int _findnext(intptr_t search, _finddata_t* data) {
  WIN32_FIND_DATAA found;
  if (!data || !FindNextFileA(reinterpret_cast<HANDLE>(search), &found)) {
    errno = data ? ENOENT : EINVAL;
    return -1;
  }
  convert(found, data);
  return 0;
}

int _findclose(intptr_t search) {
  if (!FindClose(reinterpret_cast<HANDLE>(search))) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}
