/*
 * Keeps a DynArray's elements in one block, grown by AllocHooks.realloc in grow_quietly, with each
 * element copied by memcpy at index × elem_size. Create, grow and append share that one growth and
 * raise whatever it answers exactly once. Get and remove only return codes. BL_ARRAY_OWNED, set
 * only when create allocated the header, decides whether free releases the header too.
 */
#include "base/array.h"

#include <cstddef>
#include <cstring>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// Gives the code back after raising it, so a caller can end with return raise_code(...).
int32_t raise_code(int32_t code) {
  bl_break_on_retry(bl_raise(code));
  return code;
}

// The growth without a raise, so that every caller raises its failure once.
int32_t grow_quietly(DynArray* a, uint32_t step) {
  // Summed in 64 bits so that capacity plus step cannot wrap. For example, capacity 10, step 10
  // and 4-byte elements ask for 20 slots, 80 bytes.
  const uint64_t capacity = static_cast<uint64_t>(a->capacity) + step;
  const uint64_t bytes = capacity * a->elem_size;  // both factors below 2^33: no wrap
  // When there is nothing to allocate (capacity and step both 0, or elem_size 0), the array is
  // left as it is and the call succeeds.
  if (bytes == 0) return 0;
  // Indexes travel as i32 results, and the block size must fit size_t.
  if (capacity > INT32_MAX || bytes > SIZE_MAX) return BL_E_ARRAY_TOO_LARGE;
  void* data = AllocHooks.realloc(a->data, static_cast<size_t>(bytes));
  // On failure the old block and capacity are untouched, so the array stays as it was.
  if (!data) return BL_E_NO_MEMORY;
  // Runs before capacity is updated, so it sees the old capacity, and the added slots start at
  // that index.
  if ((a->flags & BL_ARRAY_ON_GROW) && a->on_grow) a->on_grow(data, a->capacity, step);
  a->data = data;
  a->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

}  // namespace

DynArray* bl_array_create(DynArray* array, uint32_t initial, uint32_t elem_size, uint32_t grow_step) {
  DynArray* a = array;
  // A caller's header is zeroed so no stale cursor or on_grow survives. It is never marked owned.
  if (a) {
    *a = DynArray{};
  } else {
    a = static_cast<DynArray*>(AllocHooks.calloc(1, sizeof(DynArray)));
    if (!a) {
      raise_code(BL_E_NO_MEMORY);
      return nullptr;
    }
    a->flags = BL_ARRAY_OWNED;
  }
  a->elem_size = elem_size;
  if (int32_t code = grow_quietly(a, initial)) {
    // Only the library's header is freed; a caller's header stays cleared apart from elem_size.
    if (a->flags & BL_ARRAY_OWNED) AllocHooks.free(a);
    raise_code(code);
    return nullptr;
  }
  a->grow_step = grow_step;
  return a;
}

int32_t bl_array_grow(DynArray* array) {
  if (!array) return raise_code(BL_E_NOT_CREATED);
  if (int32_t code = grow_quietly(array, array->grow_step)) return raise_code(code);
  return 0;
}

int32_t bl_array_append(DynArray* array, const void* element) {
  if (!array) return raise_code(BL_E_NOT_CREATED);
  if (array->count >= array->capacity) {
    if (int32_t code = grow_quietly(array, array->grow_step)) return raise_code(code);
    // A grow step of 0 adds no room: the array is full for good.
    if (array->count >= array->capacity) return raise_code(BL_E_ARRAY_OVERFLOW);
  }
  // The offset is computed in size_t, so count × elem_size cannot overflow 32 bits.
  auto* slot = static_cast<char*>(array->data) + static_cast<size_t>(array->count) * array->elem_size;
  // A null element claims the slot without writing to it.
  if (element) std::memcpy(slot, element, array->elem_size);
  return static_cast<int32_t>(array->count++);
}

int32_t bl_array_get(const DynArray* array, uint32_t index, void* out) {
  if (!array || index >= array->count) return BL_E_BAD_INDEX;
  const auto* slot = static_cast<const char*>(array->data) + static_cast<size_t>(index) * array->elem_size;
  if (out) std::memcpy(out, slot, array->elem_size);
  return static_cast<int32_t>(index);
}

int32_t bl_array_remove(DynArray* array, int32_t index) {
  if (!array || index < 0 || static_cast<uint32_t>(index) >= array->count) return BL_E_BAD_INDEX;
  auto* base = static_cast<char*>(array->data);
  const size_t size = array->elem_size;
  // Elements after the index: with count 5 and index 2, two elements move down, through memmove
  // since the ranges overlap.
  const size_t later = array->count - 1 - static_cast<uint32_t>(index);
  std::memmove(base + static_cast<size_t>(index) * size, base + (static_cast<size_t>(index) + 1) * size,
               later * size);
  --array->count;
  // A cursor past the removed index keeps naming the same element. One at the index stays and now
  // names the element that moved into it.
  if (array->cursor > static_cast<uint32_t>(index)) --array->cursor;
  return 0;
}

void bl_array_free(DynArray* array) {
  if (!array) return;
  AllocHooks.free(array->data);
  if (array->flags & BL_ARRAY_OWNED) {
    AllocHooks.free(array);
    return;
  }
  // The other fields of a caller's header, flags and elem_size among them, stay as they were.
  array->data = nullptr;
  array->count = 0;
  array->capacity = 0;
}
