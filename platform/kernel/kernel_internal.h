// Shared machinery of the kernel services: the handle table and the
// translation of POSIX errors into Win32 codes. Not for callers outside the
// platform layer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/kernel/kernel_share.h"
#include "platform/types.h"

namespace platform::kernel {

enum class Kind { File, Mapping, Thread, Find };

// Everything a HANDLE can stand for.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// Puts an object into the process's handle table; null when the table is
// full (last error ERROR_TOO_MANY_OPEN_FILES).
HANDLE insert_handle(std::shared_ptr<Object> object);

// The object behind a handle when it is of the given kind; otherwise null with
// last error ERROR_INVALID_HANDLE.
std::shared_ptr<Object> find_handle(HANDLE h, Kind kind);

template <class T>
std::shared_ptr<T> find(HANDLE h, Kind kind) {
  return std::static_pointer_cast<T>(find_handle(h, kind));
}

// Takes a handle out of the table; the object lives on while others hold it.
// Null (ERROR_INVALID_HANDLE) when the handle is not there or of another kind.
std::shared_ptr<Object> remove_handle(HANDLE h, Kind kind);
std::shared_ptr<Object> remove_if(HANDLE h, bool (*accept)(Kind));

// An open file (or standard stream) behind a file handle.
struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  ~FileObject() override;
  int fd = -1;
  bool owns_fd = true;  // false for the standard streams
  bool can_read = false;
  bool can_write = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  ShareHold share;
};

// A handle on the regular file open as `fd`, which it takes over, once its
// share mode was checked against every other handle of the file; emptied
// then when `empty` (an existing file that CREATE_ALWAYS or
// TRUNCATE_EXISTING opened). INVALID_HANDLE_VALUE with the last error set
// otherwise, and `fd` is closed.
HANDLE handle_on_file(int fd, bool read, bool write, DWORD share, bool empty);

// The end of the furthest view of a file that is mapped in this process, 0
// when none is.
uint64_t mapped_end(dev_t dev, ino_t ino);

// Every thread that calls into the kernel services has a record; blocking
// calls wait on it so that suspension and termination can reach them.
struct ThreadRec;

// The calling thread's record (made on first use for threads that
// CreateThread did not start).
ThreadRec& current_thread();

enum class Wake { Ready, Timeout, Terminated };

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Blocks the calling thread until ready(context) holds, the deadline passes or the
// thread is asked to end; waits while it is suspended. ready runs under the
// record's own lock and must only read atomics.
Wake block_until(ThreadRec& me, bool (*ready)(const void* context), const void* context, Deadline deadline);

// Wakes a thread blocked in block_until so that it checks again.
void wake(ThreadRec& r);

// Unwinds the calling thread after TerminateThread asked it to end.
[[noreturn]] void end_terminated_thread();

// The Win32 code that stands for a POSIX errno value.
DWORD error_from_errno(int e);

// SetLastError(error_from_errno(e)).
void set_errno_error(int e);

}  // namespace platform::kernel
