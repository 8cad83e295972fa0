// Numbered memory pools under the allocation hooks. Pool 0 is the plain C
// heap. A block of pool k > 0 carries a 16-byte header (keeping the
// caller's pointer 16-byte aligned) that links it into its pool's chain,
// newest first, so that bl_pool_free_all releases the whole pool at once.
// One pool is current; the default AllocHooks slots work on it.
//
// Pool numbers: -1 means the current pool; other numbers must be 0 or a
// live pool, anything else is refused (allocation gives null, release and
// move do nothing). The default free/realloc/block-size slots find a
// numbered block only while its pool is current (bl_pool_free with the
// block's own number works whatever is current); with pool 0 current, a
// numbered block given to them is found in its own pool.
// Pools are for one thread at a time; the pool-0 path is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t BL_ALLOC_ZERO = 0x100;  // flag of bl_alloc_zeroed
constexpr size_t BL_POOL_HEADER = 16;      // bytes in front of a numbered pool's block

// Sets up the layer when it is not yet: pool 0 current.
void bl_alloc_init();
// Returns 0 (the spare slots).
intptr_t bl_hook_zero();
// A new empty pool (lowest free number first), or -2 when the table cannot grow.
int32_t bl_pool_create();
// Makes `pool` current and returns the previous current number; a number
// that is neither 0, -1 nor a live pool is refused with -63 (nothing changes).
int32_t bl_pool_select(int32_t pool);
// A block of `size` bytes in `pool`; null on failure or a bad pool.
void* bl_pool_alloc(int32_t pool, size_t size);
// Resizes a block of `pool` keeping it there (null block: allocates). On
// failure returns null and the old block stays valid in its pool.
void* bl_pool_realloc(int32_t pool, void* block, size_t size);
// Releases a block of `pool`; a block not in that pool is left alone.
void bl_pool_free(int32_t pool, void* block);
// Releases every block of a numbered pool and frees its number (a pool with
// no blocks keeps its number). When it was current, pool 0 becomes current.
void bl_pool_free_all(int32_t pool);
// Moves a block from one numbered pool's chain to another's (to 0: into no
// chain, so no operation of the layer releases it). Returns the block.
void* bl_pool_move(int32_t to, int32_t from, void* block);
// The C heap's size of the block behind the pointer, header included for
// numbered pools; 0 for null.
size_t bl_pool_block_size(void* block);
// Forgets every pool and frees the table; the pools' blocks stay allocated.
void bl_pool_shutdown();
// bl_pool_alloc on the current pool; BL_ALLOC_ZERO zeroes the bytes.
void* bl_alloc_zeroed(size_t size, uint32_t flags);
// Widens the bounds of handed-out blocks by this one; returns `block`.
void* bl_note_block_bounds(void* block, size_t size);

// State, for diagnostics and tests.
int32_t bl_pool_current();
int32_t bl_pool_count();
uintptr_t bl_lowest_block();
uintptr_t bl_highest_block_end();
