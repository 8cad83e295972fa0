#include "platform/kernel/kernel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_path.h"
#include "platform/files/file_read.h"
#include "platform/files/file_write.h"
#include "platform/files/held_folder.h"
#include "platform/kernel/kernel_held_file.h"

using namespace platform::kernel;

namespace platform::kernel {
FileObject::~FileObject() {
  if (owns_fd && fd >= 0) ::close(fd);
}
}  // namespace platform::kernel

namespace {

// ENOENT means a missing file when the directory exists, else a missing path.
DWORD missing_error(const std::string& path) {
  if (path.find('/') == std::string::npos) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::stat(platform::folder_of(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

void set_open_error(int e, const std::string& path) {
  if (e == ENOENT)
    SetLastError(missing_error(path));
  else if (e == ENOTDIR)
    SetLastError(ERROR_PATH_NOT_FOUND);
  else if (e == plat::kNotARegularFile || e == plat::kLinkNotFollowed || e == plat::kTooManyLinks)
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows refuses a folder
  else
    set_errno_error(e);
}

std::shared_ptr<FileObject> file_of(HANDLE h) { return find<FileObject>(h, Kind::File); }

// How one open of CreateFileA and its kin reaches its file: a new file
// made or an existing one opened for writing (through
// platform/files/file_write.h, or platform/files/held_folder.h where no link
// is followed), or an existing one opened for reading (through
// platform/files/file_read.h). Each answers a
// descriptor of a regular file, or -1 with errno. A file opened for
// writing is made new or is a regular file of the player's own: the
// program never writes through a link or into a file that another user
// prepared beside its files in a folder it shares. A file opened for
// reading is a regular file: a FIFO, a device or a socket is never opened,
// so nothing waits and no device is read.
struct Opener {
  virtual ~Opener() = default;
  virtual int make(int flags, mode_t mode) const = 0;
  virtual int existing(int flags) const = 0;
  virtual void failed(int error) const = 0;
};

// Readers bound what they read themselves, by their kind; the handle
// limits nothing.
constexpr uint64_t kNoLimit = UINT64_MAX;

struct PathOpener : Opener {
  explicit PathOpener(std::string path) : path(std::move(path)) {}
  int make(int flags, mode_t mode) const override { return plat::make_new_file_at(path, flags, mode); }
  int existing(int flags) const override {
    if (flags & (O_WRONLY | O_RDWR)) return plat::open_own_file_at(path, flags);
    return plat::open_read(path, kNoLimit);
  }
  void failed(int error) const override { set_open_error(error, path); }
  std::string path;
};

// One name in a folder. With `unfollowed`, the folder held as it, an
// existing file opened for writing is reached through no link at all.
struct FolderOpener : Opener {
  FolderOpener(int folder, std::string name, const plat::HeldFolder* unfollowed)
      : folder(folder), name(std::move(name)), unfollowed(unfollowed) {}
  int make(int flags, mode_t mode) const override { return plat::make_new_file(folder, name, flags, mode); }
  int existing(int flags) const override {
    if ((flags & (O_WRONLY | O_RDWR)) && unfollowed) return plat::open_own_file_unfollowed(*unfollowed, name, flags);
    if (flags & (O_WRONLY | O_RDWR)) return plat::open_own_file(folder, name, flags);
    return plat::open_read_in(folder, name, kNoLimit);
  }
  void failed(int error) const override {
    if (error == ENOENT)
      SetLastError(ERROR_FILE_NOT_FOUND);
    else
      set_open_error(error, name);
  }
  int folder;
  std::string name;
  const plat::HeldFolder* unfollowed;
};

// The descriptor of the file `disposition` asks for, and whether it
// existed. -1 with errno.
int open_for(const Opener& opener, DWORD disposition, int flags, mode_t mode, bool* existed) {
  *existed = false;
  switch (disposition) {
    case CREATE_NEW:
      return opener.make(flags, mode);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // A name removed between the two tries is tried again, a few times;
      // a name taken by what cannot be opened (a link to nothing for
      // writing) fails at once.
      for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = opener.make(flags, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        fd = opener.existing(flags);
        if (fd >= 0) *existed = true;
        if (fd >= 0 || errno != ENOENT) return fd;
      }
      // Still there and still nothing behind it: a link to nothing.
      errno = EACCES;
      return -1;
    default:
      *existed = true;
      return opener.existing(flags);
  }
}

// The handle's record for the open file `fd`, which it takes, with its
// share mode taken: null with the last error set.
std::shared_ptr<FileObject> file_object(int fd, bool read, bool write, DWORD share, struct stat* st) {
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->can_read = read;
  file->can_write = write;
  if (::fstat(fd, st) != 0) {
    set_errno_error(errno);
    return nullptr;
  }
  file->regular = S_ISREG(st->st_mode);
  file->dev = st->st_dev;
  file->ino = st->st_ino;
  if (file->regular && (read || write)) {
    ShareRequest request{read, write, (share & FILE_SHARE_READ) != 0, (share & FILE_SHARE_WRITE) != 0};
    if (file->share.acquire(st->st_dev, st->st_ino, request) == ShareResult::Violation) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
  }
  return file;
}

// Empties an existing file that CREATE_ALWAYS or TRUNCATE_EXISTING opened,
// once its share mode allowed it. False with the last error set.
bool empty_file(const FileObject& file, const struct stat& st) {
  if (!file.regular || st.st_size == 0) return true;
  if (mapped_end(st.st_dev, st.st_ino) > 0) {
    SetLastError(ERROR_USER_MAPPED_FILE);
    return false;
  }
  if (::ftruncate(file.fd, 0) != 0) {
    set_errno_error(errno);
    return false;
  }
  return true;
}

}  // namespace

namespace platform::kernel {

HANDLE handle_on_file(int fd, bool read, bool write, DWORD share, bool empty) {
  struct stat st {};
  const auto file = file_object(fd, read, write, share, &st);
  if (!file) return INVALID_HANDLE_VALUE;
  if (!file->regular) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (empty && !empty_file(*file, st)) return INVALID_HANDLE_VALUE;
  HANDLE h = insert_handle(file);
  return h ? h : INVALID_HANDLE_VALUE;
}

}  // namespace platform::kernel

namespace {

HANDLE create_file(const Opener& opener, DWORD access, DWORD share, DWORD disposition, DWORD flags_and_attributes) {
  const bool read = access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE);
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  const mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  bool existed = false;
  const int fd = open_for(opener, disposition, flags, mode, &existed);
  if (fd < 0) {
    opener.failed(errno);
    return INVALID_HANDLE_VALUE;
  }
  const bool empty = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  HANDLE h = handle_on_file(fd, read, write, share, empty);
  if (h == INVALID_HANDLE_VALUE) return h;
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return create_file(PathOpener(platform::native_path(name)), access, share, disposition, flags_and_attributes);
}

namespace {

HANDLE create_file_in(int folder, const plat::HeldFolder* unfollowed, LPCSTR name, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags_and_attributes) {
  if (!name || folder < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string leaf = name;
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) {
    SetLastError(leaf.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return create_file(FolderOpener(folder, leaf, unfollowed), access, share, disposition, flags_and_attributes);
}

}  // namespace

HANDLE CreateFileInFolderA(int folder, LPCSTR name, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags_and_attributes) {
  return create_file_in(folder, nullptr, name, access, share, disposition, flags_and_attributes);
}

HANDLE CreateFileInHeldFolderA(const plat::HeldFolder& folder, LPCSTR name, DWORD access, DWORD share,
                               DWORD disposition, DWORD flags_and_attributes) {
  return create_file_in(folder.fd(), &folder, name, access, share, disposition, flags_and_attributes);
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  auto file = file_of(h);
  if (!file) return FALSE;
  if (overlapped || (!buffer && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->can_read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t n = ::read(file->fd, out + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = total;
      set_errno_error(errno);
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
    if (!file->regular) break;  // a terminal or pipe gives what it has
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto file = file_of(h);
  if (!file) return FALSE;
  if (overlapped || (!buffer && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->can_write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto* in = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t n = ::write(file->fd, in + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      set_errno_error(errno);
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) {
  auto file = file_of(h);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t move = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                             static_cast<uint32_t>(distance))
                      : static_cast<int64_t>(distance);
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    set_errno_error(errno == ESPIPE ? EINVAL : errno);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(base, move, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (!high && target > int64_t{0xFFFFFFFF}) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(file->fd, target, SEEK_SET) < 0) {
    set_errno_error(errno == ESPIPE ? EINVAL : errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (high) *high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(target);
  // The low part may legitimately be all ones; callers then read the last error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
  auto file = file_of(h);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    set_errno_error(errno);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL SetEndOfFile(HANDLE h) {
  auto file = file_of(h);
  if (!file) return FALSE;
  if (!file->can_write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t pos = ::lseek(file->fd, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || ::fstat(file->fd, &st) != 0) {
    set_errno_error(errno == ESPIPE ? EINVAL : errno);
    return FALSE;
  }
  // Cutting under a live view would make its pages fault; Windows refuses it.
  if (pos < st.st_size && static_cast<uint64_t>(pos) < mapped_end(file->dev, file->ino)) {
    SetLastError(ERROR_USER_MAPPED_FILE);
    return FALSE;
  }
  if (::ftruncate(file->fd, pos) != 0) {
    set_errno_error(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto file = file_of(h);
  if (!file) return FALSE;
  if (!file->can_write) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::fdatasync(file->fd) != 0 && file->regular) {
    set_errno_error(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string path = platform::native_path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    set_open_error(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (::access(path.c_str(), W_OK) != 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

HANDLE GetStdHandle(DWORD which) {
  int fd;
  if (which == STD_INPUT_HANDLE)
    fd = 0;
  else if (which == STD_OUTPUT_HANDLE)
    fd = 1;
  else if (which == STD_ERROR_HANDLE)
    fd = 2;
  else {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  static std::mutex lock;
  static HANDLE cached[3] = {};
  std::lock_guard<std::mutex> g(lock);
  if (cached[fd] && file_of(cached[fd])) return cached[fd];
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return nullptr;  // no such stream: Windows answers null too
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->owns_fd = false;
  int acc = fl & O_ACCMODE;
  file->can_read = acc == O_RDONLY || acc == O_RDWR;
  file->can_write = acc == O_WRONLY || acc == O_RDWR;
  struct stat st;
  file->regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  cached[fd] = insert_handle(std::move(file));
  return cached[fd] ? cached[fd] : INVALID_HANDLE_VALUE;
}

namespace {
std::mutex g_console_lock;
bool g_console_allocated = false;
}  // namespace

BOOL AllocConsole() {
  std::lock_guard<std::mutex> g(g_console_lock);
  if (g_console_allocated || ::isatty(0) || ::isatty(1) || ::isatty(2)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_console_allocated = true;
  return TRUE;
}

BOOL FreeConsole() {
  std::lock_guard<std::mutex> g(g_console_lock);
  g_console_allocated = false;
  return TRUE;
}
