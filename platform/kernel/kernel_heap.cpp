/*
 * Emulates the Win32 global and local heaps over malloc: every live block is recorded in one
 * process-wide map keyed by its handle, and the Global and Local entry points forward to the same
 * helpers. A fixed block's handle is its data address. A moveable block's handle is a separately
 * allocated Token, so its data can move on resize while the handle stays the same. Each helper
 * holds the heap mutex for its lookup and update. Failures set the last error and return null,
 * FALSE or 0.
 */
#include "platform/kernel/kernel_heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/kernel_error.h"

namespace {

// size is the count the caller asked for and may be 0, although at least one byte was allocated;
// locks is only counted for moveable blocks.
struct Block {
  void* data;
  size_t size;
  bool moveable;
  unsigned locks;
};

// A moveable block's handle is the address of this token; a fixed block's
// handle is its data address.
struct Token {
  char unused;
};

struct Heap {
  std::mutex lock;
  std::unordered_map<void*, Block> blocks;
};

Heap& heap() {
  static Heap* h = new Heap;  // outlives static destructors of other modules
  return *h;
}

// The block whose handle is `mem`, under the heap's lock the caller holds;
// null with ERROR_INVALID_HANDLE when there is none.
Block* find_block(Heap& h, HANDLE mem) {
  auto it = h.blocks.find(mem);
  if (it != h.blocks.end()) return &it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

void* allocate(size_t bytes, bool zero) {
  // malloc(0) may return null, which heap_alloc would take for failure, so a zero-size request
  // still gets a real, distinct one-byte allocation.
  if (bytes == 0) bytes = 1;
  return zero ? std::calloc(1, bytes) : std::malloc(bytes);
}

HANDLE heap_alloc(UINT flags, SIZE_T bytes) {
  void* data = allocate(bytes, flags & GMEM_ZEROINIT);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The token is allocated before the lock is taken; if that fails the data is freed again and the
  // map is left untouched.
  bool moveable = flags & GMEM_MOVEABLE;
  void* handle = data;
  if (moveable) {
    handle = new (std::nothrow) Token;
    if (!handle) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  // Each handle is the address of a live allocation, malloc's or the token's, so it does not match
  // another live entry.
  h.blocks[handle] = Block{data, bytes, moveable, 0};
  return handle;
}

LPVOID heap_lock(HANDLE mem) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  Block* found = find_block(h, mem);
  if (!found) return nullptr;
  // Fixed blocks are never counted, so unlocking one always reports FALSE.
  if (found->moveable) ++found->locks;
  return found->data;
}

BOOL heap_unlock(HANDLE mem) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  Block* found = find_block(h, mem);
  if (!found) return FALSE;
  Block& b = *found;
  if (b.locks > 0) --b.locks;
  // FALSE with NO_ERROR marks the last unlock; an unknown handle also gives FALSE, but with
  // ERROR_INVALID_HANDLE from find_block.
  if (b.locks == 0) SetLastError(NO_ERROR);
  return b.locks > 0 ? TRUE : FALSE;
}

HANDLE heap_realloc(HANDLE mem, SIZE_T bytes, UINT flags) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  Block* found = find_block(h, mem);
  if (!found) return nullptr;
  // Works on a copy, so the stored block stays as it was when any step below fails.
  Block b = *found;
  // A locked moveable block must not move under its users' pointers unless the
  // caller allows it.
  if (b.moveable && b.locks > 0 && !(flags & GMEM_MOVEABLE) && bytes > b.size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A zero request is allocated as one byte, as in allocate, while size records 0.
  void* data = std::realloc(b.data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the grown tail is zeroed: growing 16 bytes to 64 clears bytes 16 through 63 and keeps the
  // first 16.
  if ((flags & GMEM_ZEROINIT) && bytes > b.size)
    std::memset(static_cast<char*>(data) + b.size, 0, bytes - b.size);
  b.data = data;
  b.size = bytes;
  HANDLE handle = mem;
  // A moved fixed block is re-keyed under its new address, which becomes the returned handle; a
  // moveable block keeps its token handle and is updated in place.
  if (!b.moveable) {
    h.blocks.erase(mem);
    handle = data;
    h.blocks[handle] = b;
  } else {
    *found = b;
  }
  return handle;
}

SIZE_T heap_size(HANDLE mem) {
  Heap& h = heap();
  std::lock_guard<std::mutex> g(h.lock);
  Block* found = find_block(h, mem);
  if (!found) return 0;
  return found->size;
}

HANDLE heap_free(HANDLE mem) {
  // Freeing null does nothing and returns null.
  if (!mem) return nullptr;
  Block b;
  {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.lock);
    Block* found = find_block(h, mem);
    // An unknown handle comes back unchanged with ERROR_INVALID_HANDLE, the Win32 failure
    // convention.
    if (!found) return mem;
    b = *found;
    h.blocks.erase(mem);
  }
  // The entry is already gone from the map, so no other call can reach the memory or token freed
  // here outside the lock.
  std::free(b.data);
  if (b.moveable) delete static_cast<Token*>(mem);
  return nullptr;
}

}  // namespace

// Both families share one heap, so a handle from either can be passed to the other.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return heap_alloc(flags, bytes); }
LPVOID GlobalLock(HGLOBAL mem) { return heap_lock(mem); }
BOOL GlobalUnlock(HGLOBAL mem) { return heap_unlock(mem); }
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) { return heap_realloc(mem, bytes, flags); }
SIZE_T GlobalSize(HGLOBAL mem) { return heap_size(mem); }
HGLOBAL GlobalFree(HGLOBAL mem) { return heap_free(mem); }

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return heap_alloc(flags, bytes); }
LPVOID LocalLock(HLOCAL mem) { return heap_lock(mem); }
BOOL LocalUnlock(HLOCAL mem) { return heap_unlock(mem); }
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) { return heap_realloc(mem, bytes, flags); }
SIZE_T LocalSize(HLOCAL mem) { return heap_size(mem); }
HLOCAL LocalFree(HLOCAL mem) { return heap_free(mem); }
