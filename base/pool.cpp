/*
 * Keeps numbered memory pools on top of malloc; pool 0 is the plain heap and -1 means the selected
 * pool. Each numbered block is preceded by a BL_POOL_HEADER area whose first word links to the
 * next older block. g_table holds the newest header of each pool, so a pool is a singly linked
 * chain that bl_pool_free_all walks and releases. Work on the chains runs under one recursive
 * lock. g_numbered_blocks lets heap frees skip both the lock and the owner search when no numbered
 * block exists. Every block handed out also widens a global lowest-to-highest address range.
 */
#include "base/pool.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// Marks a number whose pool was released. bl_pool_create reuses such numbers before growing the
// table.
constexpr uintptr_t kFreeNumber = UINTPTR_MAX;  // table entry of an unused number

std::recursive_mutex g_lock;
uintptr_t* g_table = nullptr;           // per pool: header of its newest block, 0, or kFreeNumber
std::atomic<int32_t> g_count{0};        // 0: not initialised; 1: only pool 0
std::atomic<int32_t> g_current{0};
std::atomic<size_t> g_numbered_blocks{0};
std::atomic<uintptr_t> g_lowest{UINTPTR_MAX};
std::atomic<uintptr_t> g_highest_end{0};

void init_layer() {
  int32_t expected = 0;
  // Only the caller that moves the count from 0 to 1 resets the selection. After bl_pool_shutdown
  // the count is 0 again, so the next call re-initialises.
  if (g_count.compare_exchange_strong(expected, 1)) g_current.store(0);
}

int32_t resolve(int32_t pool) { return pool == -1 ? g_current.load() : pool; }

// Under g_lock: a numbered pool that is live.
bool live(int32_t pool) {
  // Pool 0 is never live here, so callers that accept the heap test for 0 first.
  return pool > 0 && pool < g_count.load() && g_table && g_table[pool] != kFreeNumber;
}

uintptr_t& link_of(void* header) { return *static_cast<uintptr_t*>(header); }
void* header_of(void* block) { return static_cast<char*>(block) - BL_POOL_HEADER; }
void* block_of(void* header) { return static_cast<char*>(header) + BL_POOL_HEADER; }

void link_front(int32_t pool, void* header) {
  link_of(header) = g_table[pool];
  g_table[pool] = reinterpret_cast<uintptr_t>(header);
}

// Takes `header` out of the pool's chain; false when it is not there.
bool unlink_from(int32_t pool, void* header) {
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(header);
  uintptr_t* link = &g_table[pool];
  // Walks the link words. A kFreeNumber head ends the walk just as an empty chain would.
  while (*link != 0 && *link != kFreeNumber) {
    if (*link == wanted) {
      *link = link_of(header);
      return true;
    }
    link = &link_of(reinterpret_cast<void*>(*link));
  }
  return false;
}

// Under g_lock: the live numbered pool whose chain holds the block, or 0.
// Only addresses are compared; the block itself is not read.
int32_t owner_of(void* block) {
  // The search is linear in the number of blocks across all live numbered pools.
  if (g_numbered_blocks.load() == 0 || !g_table) return 0;
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(header_of(block));
  for (int32_t k = 1; k < g_count.load(); ++k) {
    if (g_table[k] == kFreeNumber) continue;
    for (uintptr_t h = g_table[k]; h != 0; h = link_of(reinterpret_cast<void*>(h)))
      if (h == wanted) return k;
  }
  return 0;
}

}  // namespace

void bl_alloc_init() { init_layer(); }

intptr_t bl_hook_zero() { return 0; }

int32_t bl_pool_create() {
  init_layer();
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  const int32_t count = g_count.load();
  for (int32_t k = 1; k < count && g_table; ++k) {
    if (g_table[k] == kFreeNumber) {
      g_table[k] = 0;
      return k;
    }
  }
  // Growth is one entry at a time. With count 1 the table becomes two entries, 1 is returned and
  // count becomes 2.
  if (count >= INT32_MAX - 1) return BL_E_NO_MEMORY;
  // Entry 0 is never used, so the first numbered pool is 1.
  void* grown = AllocHooks.pool_realloc(0, g_table, static_cast<size_t>(count + 1) * sizeof(uintptr_t));
  if (!grown) return BL_E_NO_MEMORY;
  // The table itself is allocated through the pool 0 hook.
  g_table = static_cast<uintptr_t*>(grown);
  g_table[0] = 0;
  g_table[count] = 0;
  g_count.store(count + 1);
  return count;
}

int32_t bl_pool_select(int32_t pool) {
  init_layer();
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  const int32_t previous = g_current.load();
  pool = resolve(pool);
  if (pool != 0 && !live(pool)) return BL_E_BAD_ARGUMENT;
  g_current.store(pool);
  return previous;
}

void* bl_pool_alloc(int32_t pool, size_t size) {
  init_layer();
  pool = resolve(pool);
  // Size 0 is raised to 1 so the heap still returns a distinct pointer. Heap blocks carry no
  // header.
  if (pool == 0) return bl_note_block_bounds(std::malloc(size ? size : 1), size);
  // Keeps size + BL_POOL_HEADER from wrapping.
  if (size > SIZE_MAX - BL_POOL_HEADER) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!live(pool)) return nullptr;
  void* header = std::malloc(size + BL_POOL_HEADER);
  if (!header) return nullptr;
  // New blocks go to the front, so each chain runs from newest to oldest.
  link_front(pool, header);
  g_numbered_blocks.fetch_add(1);
  return bl_note_block_bounds(block_of(header), size);
}

void* bl_pool_realloc(int32_t pool, void* block, size_t size) {
  init_layer();
  if (!block) return bl_pool_alloc(pool, size);
  pool = resolve(pool);
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (pool == 0) pool = owner_of(block);  // a numbered block is never a heap block of its own
  if (pool == 0) return bl_note_block_bounds(std::realloc(block, size ? size : 1), size);
  if (size > SIZE_MAX - BL_POOL_HEADER || !live(pool)) return nullptr;
  void* header = header_of(block);
  // The block must be in this pool's chain. Otherwise nothing is reallocated and null is returned.
  if (!unlink_from(pool, header)) return nullptr;
  void* moved = std::realloc(header, size + BL_POOL_HEADER);
  // realloc leaves the old allocation in place when it fails, so the old header is linked back and
  // the caller keeps its block.
  if (!moved) {
    link_front(pool, header);
    return nullptr;
  }
  link_front(pool, moved);
  return bl_note_block_bounds(block_of(moved), size);
}

void bl_pool_free(int32_t pool, void* block) {
  if (!block) return;
  pool = resolve(pool);
  // Fast path without the lock: when no numbered blocks exist anywhere, a pool 0 block can only be
  // a heap block.
  if (pool == 0 && g_numbered_blocks.load() == 0) {
    std::free(block);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (pool == 0) pool = owner_of(block);
  if (pool == 0) {
    std::free(block);
    return;
  }
  // A released or unknown pool, or a block outside its chain, is left untouched.
  if (!live(pool)) return;
  void* header = header_of(block);
  if (!unlink_from(pool, header)) return;  // not this pool's block: nothing is released
  g_numbered_blocks.fetch_sub(1);
  std::free(header);
}

void bl_pool_free_all(int32_t pool) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  pool = resolve(pool);
  if (!live(pool) || g_table[pool] == 0) return;
  for (uintptr_t h = g_table[pool]; h != 0;) {
    void* header = reinterpret_cast<void*>(h);
    h = link_of(header);  // read before the block goes
    // Each block is released through the hook with the lock held. Because the lock is recursive, a
    // hook that calls back into these functions on the same thread does not deadlock.
    AllocHooks.pool_free(pool, block_of(header));
  }
  // The number becomes reusable, and if it was selected, the selection falls back to the heap.
  g_table[pool] = kFreeNumber;
  if (g_current.load() == pool) g_current.store(0);
}

void* bl_pool_move(int32_t to, int32_t from, void* block) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  to = resolve(to);
  from = resolve(from);
  // A block from the heap, from an empty or released pool, or one that would stay in the same pool
  // comes back unchanged.
  if (!block || from == 0 || from == to || !live(from) || g_table[from] == 0) return block;
  if (to != 0 && !live(to)) return block;
  void* header = header_of(block);
  if (!unlink_from(from, header)) return block;
  if (to > 0) {
    link_front(to, header);
  } else {
    g_numbered_blocks.fetch_sub(1);  // in no chain any more; nothing will release it
  }
  return block;
}

size_t bl_pool_block_size(void* block) {
  if (!block) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  const int32_t current = g_current.load();
  int32_t pool = 0;
  // When a numbered pool is selected, only its chain is searched, so a block of another pool is
  // measured as a heap block.
  if (current > 0 && live(current)) {
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(header_of(block));
    for (uintptr_t h = g_table[current]; h != 0; h = link_of(reinterpret_cast<void*>(h)))
      if (h == wanted) pool = current;
  } else {
    pool = owner_of(block);
  }
  // A numbered block is measured from its header, since that is the address malloc returned.
  return pool > 0 ? malloc_usable_size(header_of(block)) : malloc_usable_size(block);
}

void bl_pool_shutdown() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (g_count.load() <= 0) return;
  // Only the table is released, and the layer goes back to the uninitialised state with just the
  // heap.
  AllocHooks.pool_free(0, g_table);
  g_table = nullptr;
  g_count.store(0);
  g_current.store(0);
  g_numbered_blocks.store(0);
}

void* bl_alloc_zeroed(size_t size, uint32_t flags) {
  void* p = bl_pool_alloc(-1, size);
  // Zeroing is optional; without BL_ALLOC_ZERO the contents are whatever the allocator left.
  if (p && (flags & BL_ALLOC_ZERO)) std::memset(p, 0, size);
  return p;
}

void* bl_note_block_bounds(void* block, size_t size) {
  if (!block) return block;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(block);
  const uintptr_t hi = lo + size;
  // Widens the range without a lock: each loop retries only while this block still extends its
  // bound, and the two bounds are updated independently with relaxed ordering.
  uintptr_t cur = g_lowest.load(std::memory_order_relaxed);
  while (lo < cur && !g_lowest.compare_exchange_weak(cur, lo, std::memory_order_relaxed)) {
  }
  cur = g_highest_end.load(std::memory_order_relaxed);
  while (hi > cur && !g_highest_end.compare_exchange_weak(cur, hi, std::memory_order_relaxed)) {
  }
  return block;
}

int32_t bl_pool_current() { return g_current.load(); }
int32_t bl_pool_count() { return g_count.load(); }
uintptr_t bl_lowest_block() { return g_lowest.load(); }
uintptr_t bl_highest_block_end() { return g_highest_end.load(); }
