/*
 * Sends the library's allocation calls through AllocHooks, a global table of function pointers
 * whose defaults work on the current pool (index -1). The bl_ wrappers turn a size of zero into
 * one byte. When a hook returns null they call no_memory, which raises BL_E_NO_MEMORY, passes the
 * result to bl_break_on_retry and returns null.
 */
#include "base/alloc.h"

#include <cstring>

#include "base/error.h"
#include "base/pool.h"

namespace {

void* no_memory() {
  bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
  return nullptr;
}

// The default slots work on the current pool.
void* current_malloc(size_t size) { return bl_pool_alloc(-1, size); }
void* current_calloc(size_t count, size_t size) {
  // Returns null when count * size would not fit in size_t.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;  // the product would wrap
  return bl_alloc_zeroed(count * size, BL_ALLOC_ZERO);
}
void* current_realloc(void* block, size_t size) { return bl_pool_realloc(-1, block, size); }
void current_free(void* block) { bl_pool_free(-1, block); }
void do_nothing() {}

constexpr AllocHookTable kDefaults = {
    bl_alloc_init,    bl_hook_zero,       current_malloc,   current_calloc,    current_realloc,
    current_free,     current_malloc,     current_malloc,   current_malloc,    bl_alloc_zeroed,
    do_nothing,       do_nothing,         bl_hook_zero,     bl_pool_create,    bl_pool_select,
    bl_pool_free_all, bl_pool_alloc,      bl_pool_realloc,  bl_pool_free,      bl_pool_move,
    bl_pool_block_size, bl_pool_shutdown,
};

}  // namespace

// Constant-initialised, so allocations from static constructors find it ready.
constinit AllocHookTable AllocHooks = kDefaults;

// Always returns the built-in defaults, even after AllocHooks has been replaced.
const AllocHookTable& bl_default_alloc_hooks() { return kDefaults; }

void* bl_malloc(size_t size) {
  void* p = AllocHooks.malloc(size ? size : 1);
  return p ? p : no_memory();
}

void* bl_calloc(size_t size) {
  void* p = AllocHooks.calloc(size ? size : 1, 1);
  return p ? p : no_memory();
}

void* bl_calloc_n(size_t count, size_t size) {
  // Unlike current_calloc, an overflowing product here also raises the out-of-memory error.
  if (size != 0 && count > SIZE_MAX / size) return no_memory();
  size_t total = count * size;
  void* p = AllocHooks.calloc(total ? total : 1, 1);
  return p ? p : no_memory();
}

void* bl_realloc(void* block, size_t size) {
  void* p = AllocHooks.realloc(block, size ? size : 1);
  return p ? p : no_memory();
}

void* bl_malloc_str(size_t size) {
  void* p = AllocHooks.string_malloc(size ? size : 1);
  return p ? p : no_memory();
}

char* bl_strdup(const char* text) {
  // A null text gives null without raising an error.
  if (!text) return nullptr;
  // The + 1 copies the terminating zero as well.
  size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(AllocHooks.string_malloc(n));
  if (!p) return static_cast<char*>(no_memory());
  std::memcpy(p, text, n);
  return p;
}

void bl_free(void* block) {
  // A null block is ignored, so the free hook never receives null.
  if (block) AllocHooks.free(block);
}
