// Growable arrays of fixed-size elements, copied in and out by value.
//
// Creation, growth and append raise their failures (once each); get and
// remove answer BL_E_BAD_INDEX by result only.
#pragma once

#include <cstdint>

// Bits of DynArray.flags.
constexpr uint32_t BL_ARRAY_OWNED = 0x08;    // the header is the library's, freed with the data
constexpr uint32_t BL_ARRAY_ON_GROW = 0x100; // call on_grow after each growth

// Prepares the slots a growth added: the new data block, the capacity before
// the growth and the number of slots added.
using BlArrayGrowFn = void (*)(void* data, uint32_t old_capacity, uint32_t grow_step);

struct DynArray {
  uint32_t flags;         // BL_ARRAY_* bits
  uint32_t cursor;        // an index the owner may keep; moved down by removals before it
  uint32_t elem_size;     // bytes per element
  uint32_t count;         // elements in use
  uint32_t capacity;      // elements allocated
  uint32_t grow_step;     // elements added by each growth
  BlArrayGrowFn on_grow;  // optional, see BL_ARRAY_ON_GROW
  void* data;             // capacity × elem_size bytes
};

// Clears `array` (or allocates a header when null) and allocates room for
// `initial` elements. Null after a failure (raised once: -2 for memory, -3
// when the size does not fit).
DynArray* bl_array_create(DynArray* array, uint32_t initial, uint32_t elem_size, uint32_t grow_step);
// Adds grow_step slots: 0, or the raised code (-2 no memory, -3 the size
// does not fit); a failure leaves the array as it was. A growth of no bytes
// does nothing and answers 0.
int32_t bl_array_grow(DynArray* array);
// Copies the element into a new last slot: its index, or the raised code
// (-66 null array, -2/-3 a failed growth, -9 full with a grow step of 0).
int32_t bl_array_append(DynArray* array, const void* element);
// Copies element `index` to `out`: the index, or -4 when there is none.
int32_t bl_array_get(const DynArray* array, uint32_t index, void* out);
// Removes element `index`, moving the later ones down: 0, or -4.
int32_t bl_array_remove(DynArray* array, int32_t index);
// Frees the data (and the header when it is the library's). A caller's
// header is left empty. Null is ignored.
void bl_array_free(DynArray* array);
