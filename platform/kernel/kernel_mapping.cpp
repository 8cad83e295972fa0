/*
 * Implements file mappings over the handle table. CreateFileMappingA validates a file handle and
 * protection, sizes or grows the file, and stores a MappingObject; MapViewOfFile checks access and
 * range against it and mmaps the file. Each view is recorded by base address in one process-wide
 * table. Mappings and views both hold a shared reference to the FileObject, so the file stays
 * open, with its share hold, until the last of them goes. mapped_end scans that table to tell how
 * far live views of a file reach.
 */
#include "platform/kernel/kernel_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_sysinfo.h"

using namespace platform::kernel;

namespace {

// file keeps the descriptor alive after the file handle closes; protect holds the page value
// alone, and size the mapping's length in bytes.
struct MappingObject : Object {
  MappingObject() : Object(Kind::Mapping) {}
  std::shared_ptr<FileObject> file;
  DWORD protect = 0;
  uint64_t size = 0;
};

struct View {
  size_t length;
  uint64_t end;  // offset + length in the file
  std::shared_ptr<FileObject> file;
};

struct Views {
  std::mutex lock;
  std::map<const void*, View> by_address;
};

Views& views() {
  static Views* v = new Views;
  return *v;
}

// Read anew on each call; view offsets must be multiples of it.
uint64_t granularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

}  // namespace

namespace platform::kernel {

uint64_t mapped_end(dev_t dev, ino_t ino) {
  Views& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  uint64_t end = 0;
  // A linear scan over every view in the process; files are matched by device and inode, not by
  // handle.
  for (auto& [addr, view] : v.by_address)
    if (view.file->dev == dev && view.file->ino == ino && view.end > end) end = view.end;
  return end;
}

}  // namespace platform::kernel

HANDLE CreateFileMappingA(HANDLE h, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCSTR name) {
  // Mappings backed by no file (INVALID_HANDLE_VALUE) and named mappings are refused outright.
  if (h == INVALID_HANDLE_VALUE || name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto file = find<FileObject>(h, Kind::File);
  if (!file) return nullptr;
  if (!file->regular) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the low byte, the page protection, is kept; higher option bits are ignored.
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A copy-on-write mapping, like a read-only one, needs only read access; only PAGE_READWRITE
  // also needs write access.
  if (!file->can_read || (page == PAGE_READWRITE && !file->can_write)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    set_errno_error(errno);
    return nullptr;
  }
  // Joins the two halves into 64 bits: high 1 and low 0 give 4 GiB.
  uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // Size 0 means the file's current size, so an empty file with size 0 fails for every protection,
  // before any growth is tried.
  if (size == 0) size = file_size;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > file_size) {
    if (page != PAGE_READWRITE) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Lengthening fills with zeros. fallocate reserves the blocks so that a
    // full disk shows here instead of as a fault when the view is written.
    int e = ::posix_fallocate(file->fd, 0, static_cast<off_t>(size));
    // posix_fallocate returns its error code rather than setting errno; where reserving is
    // unsupported, ftruncate still lengthens the file with zeros.
    if (e == EINVAL || e == EOPNOTSUPP) e = ::ftruncate(file->fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (e != 0) {
      set_errno_error(e);
      return nullptr;
    }
  }
  auto mapping = std::make_shared<MappingObject>();
  mapping->file = std::move(file);
  mapping->protect = page;
  mapping->size = size;
  HANDLE out = insert_handle(std::move(mapping));
  // On success the last error is left cleared.
  if (out) SetLastError(ERROR_SUCCESS);
  return out;
}

LPVOID MapViewOfFile(HANDLE h, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  auto mapping = find<MappingObject>(h, Kind::Mapping);
  if (!mapping) return nullptr;
  uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  // For example, offset 11 fails here under any granularity above 11.
  if (offset % granularity() != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Copy-on-write applies only when FILE_MAP_COPY is the whole access; FILE_MAP_ALL_ACCESS
  // contains the FILE_MAP_WRITE bit and so asks for a shared writable view.
  const bool copy = access == FILE_MAP_COPY;
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (!copy && !write && !(access & FILE_MAP_READ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (write && mapping->protect != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Checked without adding offset and bytes, so nothing can overflow: with size 10, offset 0 and
  // 11 bytes, 11 > 10 - 0 fails.
  if (offset >= mapping->size || bytes > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes ? bytes : static_cast<size_t>(mapping->size - offset);
  // A copy view is writable but MAP_PRIVATE, so its writes stay in this process and never reach
  // the file.
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* base = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->file->fd,
                      static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    set_errno_error(errno);
    return nullptr;
  }
  Views& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  // The record shares the file object, which keeps the file open and keeps the view's end visible
  // to mapped_end.
  v.by_address[base] = View{length, offset + length, mapping->file};
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  std::shared_ptr<FileObject> file;  // may close the file: let go after the lock
  Views& v = views();
  std::lock_guard<std::mutex> g(v.lock);
  auto it = v.by_address.find(base);
  if (it == v.by_address.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  ::munmap(const_cast<void*>(base), it->second.length);
  // file was declared before the guard, so the FileObject moved into it is destroyed only after
  // the guard has released the views lock.
  file = std::move(it->second.file);
  v.by_address.erase(it);
  return TRUE;
}
