#include "base/mapfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/format.h"
#include "base/report.h"
#include "platform/files/descriptor.h"
#include "platform/kernel/exit_order.h"
#include "platform/files/file_read.h"
#include "platform/kernel/kernel.h"
#include "platform/shown.h"

namespace {

// The list is only touched for linking and unlinking; the records themselves
// belong to one thread at a time.
std::mutex g_list_lock;
MappedFile* g_open = nullptr;
bool g_exit_registered = false;
void (*g_heap_closer)(MappedFile*) = nullptr;
void (*g_heap_header_writer)(MappedFile*) = nullptr;

void set_code(int32_t code) { bl_error_block()->code = code; }

// The end of the process, with or without exit handlers: the threads that
// read the files' views (the sound's) stop before the views go under them.
void close_all_at_end() {
  plat::run_process_end();
  bl_file_close_all();
}

void link_open(MappedFile* f) {
  std::lock_guard<std::mutex> lock(g_list_lock);
  f->next = g_open;
  g_open = f;
  if (!g_exit_registered) {
    g_exit_registered = true;
    std::atexit(close_all_at_end);
    bl_add_abort_cleanup(close_all_at_end);
  }
}

void unlink_open(MappedFile* f) {
  std::lock_guard<std::mutex> lock(g_list_lock);
  for (MappedFile** link = &g_open; *link; link = &(*link)->next) {
    if (*link == f) {
      *link = f->next;
      break;
    }
  }
  f->next = nullptr;
}

// A cleared record, the caller's or a new one of the library's; the name copied.
MappedFile* open_record(MappedFile* file, const char* name) {
  MappedFile* f = file;
  if (f) {
    std::memset(f, 0, sizeof *f);
  } else {
    f = static_cast<MappedFile*>(AllocHooks.calloc(1, sizeof(MappedFile)));
    if (!f) return nullptr;
    f->flags = MF_OWNED;
  }
  f->handle = INVALID_HANDLE_VALUE;
  const size_t n = std::strlen(name) + 1;
  f->name = static_cast<char*>(AllocHooks.string_malloc(n));
  if (!f->name) {
    if (f->flags & MF_OWNED) AllocHooks.free(f);
    return nullptr;
  }
  std::memcpy(f->name, name, n);
  return f;
}

// Reads the file `name` whole, to where it ends within `limit`, into a
// block of its own that becomes the read-only record's view: 0, or the
// code to set. The file is read, not mapped, so that another user who
// shortens it meanwhile takes nothing from under a reader (a mapping would
// fault with SIGBUS).
int32_t read_whole(MappedFile* f, const char* name, uint64_t limit) {
  const uint64_t most = std::min<uint64_t>(limit, UINT32_MAX);
  const int fd = plat::open_read(name, most);
  if (fd < 0) return errno == plat::kFileTooLarge ? BL_E_FILE_LENGTH : BL_E_OPEN;
  int32_t code = 0;
  auto* bytes = new (std::nothrow) std::vector<uint8_t>;
  try {
    if (!bytes)
      code = BL_E_NO_MEMORY;
    else if (!plat::read_all(fd, most, bytes))
      code = errno == plat::kFileTooLarge ? BL_E_FILE_LENGTH : BL_E_OPEN;
  } catch (const std::bad_alloc&) {
    code = BL_E_NO_MEMORY;
  }
  plat::close_file(fd);
  if (code || bytes->empty()) {
    delete bytes;
    return code;
  }
  f->bytes = bytes;
  f->view = bytes->data();
  f->used = f->mapped_size = static_cast<uint32_t>(bytes->size());
  return 0;
}

// Maps `size` bytes of a writable file; the view or null.
void* map_writable(HANDLE handle, uint32_t size) {
  HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READWRITE, 0, size, nullptr);
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  const DWORD error = GetLastError();
  CloseHandle(mapping);
  SetLastError(error);
  return view;
}

// Raises a failed growth as a write error whose text carries the system's.
void raise_growth_failure(MappedFile* f, DWORD system_code) {
  // Inside the handler (an Abort clean-up closing files) the raise would
  // only return, and the shared buffer holds the text being reported.
  if (bl_error_block()->control & BL_CONTROL_IN_HANDLER) return;
  char system_text[200] = "";
  if (system_code == 0 ||
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, system_code, 0, system_text, sizeof system_text, nullptr) == 0) {
    bl_snprintf(system_text, sizeof system_text, "%s", "Unknown error");
  }
  char* text = bl_message_buffer();
  bl_snprintf(text, BL_MESSAGE_SIZE, "Can't write to file '%s': %s (system error %u)", plat::shown(f->name).c_str(),
              system_text, static_cast<unsigned>(system_code));
  bl_break_on_retry(bl_dispatch_error(BL_SEVERITY_ERROR, BL_E_WRITE, reinterpret_cast<uintptr_t>(f->name),
                                      text, nullptr, -1));
}

// The write; `raised` tells whether a failure was raised here already.
int32_t write_at(MappedFile* f, uint32_t position, const void* data, uint32_t length, bool* raised) {
  *raised = false;
  if (!f || !f->view) return BL_E_NOT_CREATED;
  if (!(f->flags & MF_WRITABLE)) return 0;
  if (position == 0xFFFFFFFF || position == 0xFFFFFFFE) position = f->position;
  const uint64_t end = static_cast<uint64_t>(position) + length;
  if (end > UINT32_MAX) {
    // The end would wrap in 32 bits and the copy land before the view.
    *raised = true;
    bl_break_on_retry(bl_raise_arg(BL_E_FILE_LENGTH, f->name));
    return BL_E_FILE_LENGTH;
  }
  if (end > f->mapped_size) {
    uint64_t step = end - f->mapped_size;
    if (step < f->growth) step = f->growth;
    uint64_t size = f->mapped_size + step;
    if (size > UINT32_MAX) size = UINT32_MAX;  // still covers `end`
    UnmapViewOfFile(f->view);
    f->view = map_writable(f->handle, static_cast<uint32_t>(size));
    if (!f->view) {
      const DWORD system_code = GetLastError();
      // Keep the file usable at its previous size.
      f->view = map_writable(f->handle, f->mapped_size);
      if (!f->view) f->mapped_size = 0;
      *raised = true;
      raise_growth_failure(f, system_code);
      return BL_E_WRITE;
    }
    f->mapped_size = static_cast<uint32_t>(size);
  }
  if (data && length) std::memcpy(static_cast<char*>(f->view) + position, data, length);
  if (end > f->used) f->used = static_cast<uint32_t>(end);
  f->position = static_cast<uint32_t>(end);
  return 0;
}

}  // namespace

MappedFile* bl_file_map(MappedFile* file, const char* name, uint64_t limit) {
  if (!name) {
    set_code(BL_E_OPEN);
    return nullptr;
  }
  MappedFile* f = open_record(file, name);
  if (!f) {
    set_code(BL_E_NO_MEMORY);
    return nullptr;
  }
  const int32_t code = read_whole(f, name, limit);
  if (code) {
    bl_file_close(f, 0);
    set_code(code);
    return nullptr;
  }
  link_open(f);
  set_code(0);
  return f;
}

MappedFile* bl_file_create(MappedFile* file, const char* name, uint32_t initial_size, uint32_t growth) {
  if (!name) {
    set_code(BL_E_CREATE);
    return nullptr;
  }
  MappedFile* f = open_record(file, name);
  if (!f) {
    set_code(BL_E_NO_MEMORY);
    return nullptr;
  }
  f->flags |= MF_WRITABLE;
  f->handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (f->handle != INVALID_HANDLE_VALUE && initial_size != 0) f->view = map_writable(f->handle, initial_size);
  if (!f->view) {
    bl_file_close(f, 0);
    set_code(BL_E_CREATE);
    return nullptr;
  }
  f->mapped_size = initial_size;
  f->growth = growth;
  link_open(f);
  set_code(0);
  return f;
}

int32_t bl_file_write_at(MappedFile* file, uint32_t position, const void* data, uint32_t length) {
  bool raised;
  return write_at(file, position, data, length, &raised);
}

void bl_file_close(MappedFile* file, uint32_t length) {
  if (!file) return;
  const DWORD saved = GetLastError();
  if ((file->flags & MF_RECORD_HEAP) && (file->flags & MF_WRITABLE) && file->view && g_heap_header_writer)
    g_heap_header_writer(file);
  if (file->view && (file->flags & MF_WRITABLE)) UnmapViewOfFile(file->view);
  delete file->bytes;
  file->bytes = nullptr;
  file->view = nullptr;
  if (file->handle && file->handle != INVALID_HANDLE_VALUE) {
    if (file->flags & MF_WRITABLE) {
      const uint32_t end = length ? length : file->used;
      // Positions up to 4 GiB - 1 need the high word to stay unsigned.
      LONG high = 0;
      SetLastError(NO_ERROR);
      if (SetFilePointer(file->handle, static_cast<LONG>(end), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
          GetLastError() == NO_ERROR) {
        SetEndOfFile(file->handle);
      }
    }
    CloseHandle(file->handle);
  }
  file->handle = INVALID_HANDLE_VALUE;
  AllocHooks.free(file->name);
  file->name = nullptr;
  unlink_open(file);
  if (file->flags & MF_OWNED) AllocHooks.free(file);
  SetLastError(saved);
}

void bl_file_close_all() {
  for (;;) {
    MappedFile* f;
    {
      std::lock_guard<std::mutex> lock(g_list_lock);
      f = g_open;
    }
    if (!f) return;
    if ((f->flags & MF_RECORD_HEAP) && g_heap_closer) {
      unlink_open(f);  // first: the closer may free the record
      g_heap_closer(f);
    } else {
      bl_file_close(f, 0);
    }
  }
}

void bl_file_set_heap_closer(void (*closer)(MappedFile* file)) { g_heap_closer = closer; }
void bl_file_set_heap_header_writer(void (*writer)(MappedFile* file)) { g_heap_header_writer = writer; }

MappedFile* bl_file_open_list() {
  std::lock_guard<std::mutex> lock(g_list_lock);
  return g_open;
}

MappedFile* bl_file_map_or_raise(MappedFile* file, const char* name, uint64_t limit) {
  MappedFile* f = bl_file_map(file, name, limit);
  if (!f) bl_break_on_retry(bl_raise_arg(bl_error_block()->code, name));
  return f;
}

MappedFile* bl_file_create_or_raise(MappedFile* file, const char* name, uint32_t initial_size,
                                    uint32_t growth) {
  MappedFile* f = bl_file_create(file, name, initial_size, growth);
  if (!f) bl_break_on_retry(bl_raise_arg(bl_error_block()->code, name));
  return f;
}

int32_t bl_file_write_at_or_raise(MappedFile* file, uint32_t position, const void* data, uint32_t length) {
  bool raised;
  const int32_t result = write_at(file, position, data, length, &raised);
  if (result != 0 && !raised) bl_break_on_retry(bl_raise_arg(result, file ? file->name : nullptr));
  return result;
}
