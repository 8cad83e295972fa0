// Allocation hooks: all heap memory of the library goes through one
// replaceable table of functions. The raising allocators on top never fail
// silently: a null from their slot raises BL_E_NO_MEMORY (-2), which a
// TryFrame turns into a jump.
#pragma once

#include <cstddef>
#include <cstdint>

// The 22 slots, in their fixed order. The defaults (base/pool.h) work on the
// current pool, which is pool 0, the plain C heap, unless a program selects
// another.
struct AllocHookTable {
  void (*init)();                                      // bl_alloc_init
  intptr_t (*spare1)();                                // bl_hook_zero
  void* (*malloc)(size_t size);                        // null on failure
  void* (*calloc)(size_t count, size_t size);          // zero-filled; null on failure or overflow
  void* (*realloc)(void* block, size_t size);          // null block allocates; on failure the block stays
  void (*free)(void* block);                           // null is ignored
  void* (*string_malloc)(size_t size);                 // strings and DIBs
  void* (*malloc2)(size_t size);
  void* (*malloc3)(size_t size);
  void* (*alloc_zeroed)(size_t size, uint32_t flags);  // flags 0x100: zeroed
  void (*noop1)();
  void (*noop2)();
  intptr_t (*spare2)();                                // bl_hook_zero
  int32_t (*pool_create)();
  int32_t (*pool_select)(int32_t pool);
  void (*pool_free_all)(int32_t pool);
  void* (*pool_alloc)(int32_t pool, size_t size);
  void* (*pool_realloc)(int32_t pool, void* block, size_t size);
  void (*pool_free)(int32_t pool, void* block);
  void* (*pool_move)(int32_t to, int32_t from, void* block);
  size_t (*pool_block_size)(void* block);
  void (*pool_shutdown)();
};

// The process-wide table; replace slots at start-up, before other threads run.
extern AllocHookTable AllocHooks;
// The library's default table.
const AllocHookTable& bl_default_alloc_hooks();

// AllocHooks.malloc; size 0 counts as 1. Raises -2 and returns null on failure.
void* bl_malloc(size_t size);
// A zero-filled block through AllocHooks.calloc(size, 1); size 0 counts as 1.
void* bl_calloc(size_t size);
// count × size zero-filled bytes; an overflowing product raises -2 like a failure.
void* bl_calloc_n(size_t count, size_t size);
// AllocHooks.realloc; size 0 counts as 1. On failure raises -2, returns null
// and the old block stays valid and the caller's.
void* bl_realloc(void* block, size_t size);
// AllocHooks.string_malloc; size 0 counts as 1.
void* bl_malloc_str(size_t size);
// A copy of `text` from AllocHooks.string_malloc; null gives null, no raise.
char* bl_strdup(const char* text);
// Releases a block of the functions above through AllocHooks.free; null is fine.
void bl_free(void* block);
