/*
 * Keeps a per-thread last error code, turns errno values into those codes and gives each known
 * code a fixed English text. FormatMessageA looks the text up in one table, adds CR LF unless the
 * width mask is full, then either copies it into the caller's buffer or hands back a LocalAlloc'ed
 * block. Failures of FormatMessageA itself report through the same last error.
 */
#include "platform/kernel/kernel_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kernel/kernel_heap.h"
#include "platform/kernel/kernel_internal.h"

namespace {

// thread_local gives each thread its own code, so one thread's failure never overwrites another's.
thread_local DWORD t_last_error = ERROR_SUCCESS;

struct ErrorText {
  DWORD code;
  const char* text;
};

// Our own wording for the codes this system can meet.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_INVALID_FUNCTION, "The function is not valid here."},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_INVALID_DATA, "The data is not valid."},
    {ERROR_OUTOFMEMORY, "There is not enough storage for this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The medium is write-protected."},
    {ERROR_GEN_FAILURE, "The device does not work."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, "A part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_BROKEN_PIPE, "The pipe has been closed."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_INVALID_NAME, "The file name or path is not valid."},
    {ERROR_NEGATIVE_SEEK, "The file position would be before the start of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "The file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The environment variable is not set."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_INVALID_ADDRESS, "The address is not valid."},
    {ERROR_ARITHMETIC_OVERFLOW, "The result is too large."},
    {ERROR_IO_PENDING, "The operation is in progress."},
    {ERROR_NOACCESS, "The memory cannot be accessed."},
    {ERROR_FILE_INVALID, "The file cannot be mapped."},
    {ERROR_MAPPED_ALIGNMENT, "The offset is not a multiple of the allocation granularity."},
    {ERROR_DEVICE_NOT_CONNECTED, "No display can be opened."},
    {ERROR_USER_MAPPED_FILE, "The file has a mapped section open."},
    {ERROR_INVALID_WINDOW_HANDLE, "The window handle is not valid."},
    {ERROR_CLASS_ALREADY_EXISTS, "The window class already exists."},
    {ERROR_TIMEOUT, "The operation timed out."},
};

// A linear scan of kTexts; any code not listed there yields null.
const char* text_of(DWORD code) {
  for (const ErrorText& e : kTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD code) { t_last_error = code; }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  // Only system texts are served; a message format string or a call without FROM_SYSTEM fails with
  // ERROR_NOT_SUPPORTED.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const char* base = text_of(message_id);
  if (!base) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string text(base);
  // For example ERROR_FILE_NOT_FOUND's 25 characters become 27 with CR LF, which is the length
  // returned; a width mask of 0xFF leaves the text as it is.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK) text += "\r\n";

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // With ALLOCATE_BUFFER, `size` is a minimum: the block is the larger of the text plus
    // terminator and `size`, and `buffer` is really the address of a char* that receives the
    // block.
    size_t bytes = text.size() + 1 > size ? text.size() + 1 : size;
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!block) return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(text.size());
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A short buffer still gets the text cut to size - 1 characters and terminated: size 10 with a
  // 27-character text holds 9 characters, and the result is 0.
  if (text.size() + 1 > size) {
    std::memcpy(buffer, text.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

namespace platform::kernel {

// Translates an errno value into the Win32 code callers test for; several errno values share one
// code, and any value not listed becomes ERROR_GEN_FAILURE.
DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
    case ELOOP: return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    // EAGAIN is reported as a lock conflict.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    case EFAULT: return ERROR_NOACCESS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

// Translates `e` and stores it as the calling thread's last error.
void set_errno_error(int e) { SetLastError(error_from_errno(e)); }

}  // namespace platform::kernel
