#include "vorel/file.h"

#include <cstring>
#include <new>
#include <ostream>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_held_file.h"
#include "vorel/log.h"

namespace vorel {

uint32_t AbstractFile::page_size = 0;

AbstractFile::AbstractFile() {
  if (page_size == 0) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    page_size = info.dwPageSize != 0 ? info.dwPageSize : 4096;
  }
}

bool AbstractFile::open(const char* name, uint32_t mode) {
  const bool ok = do_open(name, mode);
  if (ok) mode_ = mode;
  return ok;
}

bool AbstractFile::open_in(const plat::HeldFolder& folder, const char* name, uint32_t mode) {
  const bool ok = do_open_in(folder, name, mode);
  if (ok) mode_ = mode;
  return ok;
}

bool AbstractFile::open_numbered(const plat::HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                                 uint32_t count, uint32_t mode, std::string* name) {
  const bool ok = do_open_numbered(folder, name_of, count, mode, name);
  if (ok) mode_ = mode;
  return ok;
}

bool AbstractFile::close() {
  if (mode_ == 0 || !do_close()) return false;
  mode_ = 0;
  return true;
}

uint32_t AbstractFile::external_size(const char* first, const char* last) const {
  uint32_t n = static_cast<uint32_t>(last - first);
  if (is_text()) {
    for (const char* p = first; p != last; ++p) n += *p == '\n';
  }
  return n;
}

uint32_t AbstractFile::write_text(const char* data, uint32_t count) {
  if (!is_text()) {
    const int32_t n = do_write(data, count);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  // Each pass stages the translated bytes of a run of input and writes them
  // with one call; a short write ends the operation after the input whose
  // bytes all reached the file.
  char stage[4096];
  uint32_t done = 0;
  while (done < count) {
    uint32_t staged = 0;
    uint32_t taken = 0;
    while (done + taken < count && staged + 2 <= sizeof stage) {
      const char c = data[done + taken++];
      if (c == '\n') stage[staged++] = '\r';
      stage[staged++] = c;
    }
    const int32_t written = do_write(stage, staged);
    if (written == static_cast<int32_t>(staged)) {
      done += taken;
      continue;
    }
    // Count the input bytes whose translation was stored whole.
    uint32_t out = 0;
    for (uint32_t i = 0; written > 0 && i < taken; ++i) {
      out += data[done + i] == '\n' ? 2 : 1;
      if (out > static_cast<uint32_t>(written)) break;
      ++done;
    }
    break;
  }
  return done;
}

namespace detail {

const char* write_all(const char* begin, const char* end,
                      const std::function<bool(const char*, uint32_t, uint32_t*)>& chunk) {
  while (begin < end) {
    uint32_t written = 0;
    const bool ok = chunk(begin, static_cast<uint32_t>(end - begin), &written);
    begin += written;
    if (!ok || written == 0) break;
  }
  return begin;
}

}  // namespace detail

File::File() : handle_(INVALID_HANDLE_VALUE), error_(new (std::nothrow) SystemErrorInfo(0)) {}

File::~File() {
  close();
  delete error_;
}

namespace {

struct OpenWay {
  uint32_t mode;  // without ate and binary
  DWORD access;
  DWORD sharing;
  DWORD creation;
  bool truncate;
};

constexpr OpenWay kOpenWays[] = {
    {om_in, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false},
    {om_out, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, false},
    {om_out | om_app, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, false},
    {om_in | om_out, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, false},
    {om_out | om_trunc, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, true},
    {om_in | om_out | om_trunc, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, true},
};

// The error's text for a log line (empty when the description is missing).
struct ErrorText {
  const ErrorInfo* info;
};
std::ostream& operator<<(std::ostream& out, ErrorText e) {
  if (e.info) out << *e.info;
  return out;
}

}  // namespace

bool File::open_with(const Create& create, const std::string& shown, uint32_t mode, uint32_t attributes) {
  if (this->mode() != 0) return false;
  const uint32_t kind = mode & ~(om_ate | om_binary);
  const OpenWay* way = nullptr;
  for (const OpenWay& w : kOpenWays) {
    if (w.mode == kind) way = &w;
  }
  if (!way) return false;

  HANDLE h = create(way->access, way->sharing, way->creation, kind == om_in ? 0 : attributes);
  bool ok = h != INVALID_HANDLE_VALUE && h != nullptr;
  if (ok && way->truncate) ok = SetEndOfFile(h) != 0;
  if (ok && (mode & om_ate)) {
    SetLastError(0);
    ok = !(SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != 0);
  }
  if (ok) {
    take_handle(h, true);
    return true;
  }

  const DWORD code = GetLastError();
  if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  if (error_) error_->set_code(code);
  const ErrorText text{error_};
  const std::string name = log_shown(shown);
  if (mode & om_in) {
    io::log_warning.begin_entry(1) << "'" << name << "' open failed: " << text << std::endl;
  } else {
    io::log_error << "'" << name << "' open failed: " << text << std::endl;
  }
  return false;
}

bool File::open(const char* name, uint32_t mode, uint32_t attributes) {
  return open_with(
      [name](DWORD access, DWORD sharing, DWORD creation, DWORD attrs) {
        return CreateFileA(name, access, sharing, nullptr, creation, attrs, nullptr);
      },
      name ? name : "", mode, attributes);
}

bool File::do_open_in(const plat::HeldFolder& folder, const char* name, uint32_t mode) {
  return open_with(
      [&folder, name](DWORD access, DWORD sharing, DWORD creation, DWORD attrs) {
        return CreateFileInHeldFolderA(folder, name, access, sharing, creation, attrs);
      },
      name ? name : "", mode, FILE_ATTRIBUTE_NORMAL);
}

bool File::do_open_numbered(const plat::HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                            uint32_t count, uint32_t mode, std::string* name) {
  if ((mode & om_in) || !(mode & om_out)) return false;
  std::string tried;
  const bool ok = open_with(
      [&](DWORD access, DWORD sharing, DWORD, DWORD) {
        return CreateNumberedFileA(folder, name_of, count, access, sharing, &tried);
      },
      tried, mode, FILE_ATTRIBUTE_NORMAL);
  if (ok && name) *name = tried;
  return ok;
}

bool File::attach(HANDLE handle, uint32_t mode) {
  if (this->mode() != 0 || handle == INVALID_HANDLE_VALUE) return false;
  take_handle(handle, false);
  set_mode(mode);
  return true;
}

void File::take_handle(HANDLE handle, bool owns) {
  handle_ = handle;
  owns_handle_ = owns;
  pending_ = -1;
  past_end_mark_ = false;
  // A pipe or terminal refuses even a move by 0; the caller's last error is
  // kept (an open that found its file reports it there).
  const DWORD last = GetLastError();
  LONG high = 0;
  SetLastError(0);
  seekable_ = !(SetFilePointer(handle, 0, &high, FILE_CURRENT) == INVALID_SET_FILE_POINTER && GetLastError() != 0);
  SetLastError(last);
}

bool File::do_open(const char* name, uint32_t mode) { return open(name, mode, FILE_ATTRIBUTE_NORMAL); }

bool File::do_close() {
  if (mode() == 0) return false;
  if (!owns_handle_) {
    handle_ = INVALID_HANDLE_VALUE;
    return true;
  }
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  const bool ok = CloseHandle(handle_) != 0;
  handle_ = INVALID_HANDLE_VALUE;
  owns_handle_ = false;
  return ok;
}

uint32_t File::do_size() {
  SetLastError(0);
  const DWORD size = GetFileSize(handle_, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != 0) return 0;
  return size;
}

void File::record_failure(const char* what) {
  const DWORD code = GetLastError();
  if (error_) error_->set_code(code);
  io::log_error << what << ErrorText{error_} << std::endl;
}

bool File::do_flush() {
  if (mode() == 0) return false;
  if (FlushFileBuffers(handle_)) return true;
  record_failure("flush failed: ");
  return false;
}

bool File::read_raw(void* buffer, uint32_t count, uint32_t* got) {
  DWORD n = 0;
  const bool ok = ReadFile(handle_, buffer, count, &n, nullptr) != 0;
  *got = n;
  if (!ok) record_failure("reading failed: ");
  return ok;
}

int32_t File::do_read(void* buffer, uint32_t count) {
  char* const data = static_cast<char*>(buffer);
  if (past_end_mark_ && is_text()) return 0;
  for (;;) {
    uint32_t got = 0;
    if (pending_ >= 0 && count > 0) {
      data[got++] = static_cast<char>(pending_);
      pending_ = -1;
      // A held CR needs the byte after it; any other held byte goes out alone
      // rather than wait on the handle.
      uint32_t more = 0;
      // A read that fails is no end of the file: the caller is told, as
      // the log and the error info are, and takes no part of the file for
      // all of it.
      if (is_text() && data[0] == '\r' && count > 1 && !read_raw(data + 1, count - 1, &more)) return -1;
      got += more;
    } else if (!read_raw(buffer, count, &got)) {
      return -1;
    }
    if (!is_text() || got == 0) return static_cast<int32_t>(got);

    uint32_t kept = 0;
    bool at_eof_mark = false;
    for (uint32_t i = 0; i < got; ++i) {
      const char c = data[i];
      if (c == 26) {
        // ^Z ends the data: give the rest back so every later read stops here
        // too (a pipe cannot take it back; the file remembers the mark).
        if (seekable_) {
          SetFilePointer(handle_, -static_cast<LONG>(got - i), nullptr, FILE_CURRENT);
        } else {
          past_end_mark_ = true;
        }
        at_eof_mark = true;
        break;
      }
      if (c == '\r') {
        if (i + 1 < got) {
          if (data[i + 1] == '\n') continue;
        } else if (!seekable_) {
          // Nothing can go back into a pipe. Behind delivered bytes the CR
          // waits for the next read, so this one need not wait for its
          // neighbour; alone, the byte behind it decides now and, unless it
          // is the LF that replaces the CR, is held for the next read.
          if (kept > 0) {
            pending_ = '\r';
            continue;
          }
          char next = 0;
          DWORD n = 0;
          if (ReadFile(handle_, &next, 1, &n, nullptr) && n == 1) {
            if (next == '\n') {
              data[kept++] = next;
              continue;
            }
            pending_ = static_cast<unsigned char>(next);
          }
        } else {
          // The CR ends what was read: peek at the byte behind it.
          char next = 0;
          uint32_t more = 0;
          DWORD n = 0;
          if (ReadFile(handle_, &next, 1, &n, nullptr) && n == 1) {
            more = 1;
            SetFilePointer(handle_, -1, nullptr, FILE_CURRENT);
          }
          if (more && next == '\n') {
            // A CR LF cut by the end of the read stays whole in the file for
            // the next read, so the file stands right behind the bytes that
            // were delivered and positions counted from it are exact. Alone
            // in the read the CR is dropped here and its LF read next.
            if (kept > 0) SetFilePointer(handle_, -1, nullptr, FILE_CURRENT);
            continue;
          }
        }
      }
      data[kept++] = c;
    }
    // A read that met only the CR of a CR LF has kept nothing although the
    // file goes on; read again rather than look like the end of the file.
    if (kept == 0 && !at_eof_mark) continue;
    return static_cast<int32_t>(kept);
  }
}

int32_t File::do_write(const void* buffer, uint32_t count) {
  const char* begin = static_cast<const char*>(buffer);
  const bool append = (mode() & om_app) != 0;
  const char* end = detail::write_all(begin, begin + count, [&](const char* p, uint32_t n, uint32_t* written) {
    if (append) do_seek(0, seek_end);
    DWORD w = 0;
    const bool ok = WriteFile(handle_, p, n, &w, nullptr) != 0;
    *written = w;
    if (!ok) record_failure("writing failed: ");
    return ok;
  });
  return static_cast<int32_t>(end - begin);
}

int32_t File::do_seek(int32_t offset, uint32_t whence) {
  DWORD method;
  switch (whence) {
    case seek_begin:
      if (offset < 0) return -1;
      method = FILE_BEGIN;
      break;
    case seek_current:
      method = FILE_CURRENT;
      break;
    case seek_end:
      if (-static_cast<int64_t>(offset) > static_cast<int64_t>(size())) return -1;
      method = FILE_END;
      break;
    default:
      return -1;
  }
  LONG high = offset < 0 ? -1 : 0;
  SetLastError(0);
  const DWORD pos = SetFilePointer(handle_, offset, &high, method);
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
  return static_cast<int32_t>(pos);
}

bool file_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace vorel
