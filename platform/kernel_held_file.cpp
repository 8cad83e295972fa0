/*
 * Opens files inside a held folder as kernel handles that follow Windows share modes. A write
 * request turns its disposition into make and open attempts on one leaf name, then handle_over
 * checks that the file is regular and registers its share request against the device and inode
 * before inserting the handle. Truncation and the ERROR_ALREADY_EXISTS report come only after that
 * check. CreateNumberedFileA reuses this path for numbered names.
 */
#include "platform/kernel_held_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/file_write.h"
#include "platform/kernel_error.h"
#include "platform/kernel_internal.h"

using namespace platform::kernel;

namespace {

// A missing file gets the Windows not-found code; every other errno goes through the general
// mapping.
void set_open_error(int e) {
  if (e == ENOENT)
    SetLastError(ERROR_FILE_NOT_FOUND);
  else
    set_errno_error(e);
}

// A handle on the regular file open as `fd` (which it takes over) once
// its share mode was checked against every other handle of the file.
// INVALID_HANDLE_VALUE with the last error set otherwise; `fd` is closed.
HANDLE handle_over(int fd, bool read, bool write, DWORD share) {
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->can_read = read;
  file->can_write = write;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    set_errno_error(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  file->regular = true;
  file->dev = st.st_dev;
  file->ino = st.st_ino;
  // Example: GENERIC_WRITE with FILE_SHARE_READ asks to write while letting other handles read,
  // but not write.
  const ShareRequest request{read, write, (share & FILE_SHARE_READ) != 0, (share & FILE_SHARE_WRITE) != 0};
  if (file->share.acquire(st.st_dev, st.st_ino, request) == ShareResult::Violation) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = insert_handle(std::move(file));
  return h ? h : INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateFileInHeldFolderA(const plat::HeldFolder& folder, LPCSTR name, DWORD access, DWORD share,
                               DWORD disposition, DWORD flags_and_attributes) {
  const bool read = access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE);
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
  if (!write) return CreateFileInFolderA(folder.fd(), name, access, share, disposition, flags_and_attributes);
  if (!name || !folder.held() || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string leaf = name;
  // Only a single leaf of the folder is accepted: an empty name reads as not found, and dots or a
  // slash read as an invalid name.
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) {
    SetLastError(leaf.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const int flags = (read ? O_RDWR : O_WRONLY) | O_CLOEXEC;
  const mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // Example: OPEN_ALWAYS may both make and open, CREATE_NEW may only make, and OPEN_EXISTING and
  // TRUNCATE_EXISTING may only open.
  const bool may_make = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  const bool may_open = disposition != CREATE_NEW;
  int fd = -1;
  bool existed = false;
  // A name removed between the two tries is tried again, a few times.
  for (int tries = 0; fd < 0 && tries < 4; ++tries) {
    if (may_make) {
      fd = plat::make_new_file(folder.fd(), leaf, flags, mode);
      // EEXIST under OPEN_ALWAYS or CREATE_ALWAYS falls through to opening the existing file;
      // under CREATE_NEW it ends the loop as a failure.
      if (fd >= 0 || errno != EEXIST || !may_open) break;
    }
    fd = plat::open_own_file_unfollowed(folder, leaf, flags);
    existed = fd >= 0;
    // ENOENT here means the name went away after EEXIST, so a disposition that may make loops back
    // to create it.
    if (fd >= 0 || errno != ENOENT || !may_make) break;
  }
  if (fd < 0) {
    set_open_error(errno);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = handle_over(fd, read, write, share);
  if (h == INVALID_HANDLE_VALUE) return h;
  // Emptied only once no other handle denies this one.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && !SetEndOfFile(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Success still sets the last error, so callers can tell a replaced or reopened existing file.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
  return h;
}

HANDLE CreateNumberedFileA(const plat::HeldFolder& folder, const std::function<std::string(uint32_t)>& name_of,
                           uint32_t count, DWORD access, DWORD share, std::string* name) {
  if (access != GENERIC_WRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE taken = INVALID_HANDLE_VALUE;
  // Each candidate name is opened through the share-checked path, and a handle that comes back is
  // returned as is.
  plat::NewFile made = plat::make_numbered_file(folder, name_of, count, count, [&](const std::string& own) {
    taken = CreateFileInHeldFolderA(folder, own.c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    return taken != INVALID_HANDLE_VALUE;
  });
  if (name) *name = made.name();
  if (taken != INVALID_HANDLE_VALUE) return taken;
  if (!made.is_open()) {
    set_open_error(made.error());
    return INVALID_HANDLE_VALUE;
  }
  // Otherwise the file that make_numbered_file opened itself is wrapped write-only, and release
  // hands its descriptor to handle_over.
  return handle_over(made.release(), false, true, share);
}
