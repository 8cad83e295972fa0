// Record-heap files: read whole, then opened writable and used as a
// program would (records put, allocated, freed, the root stored at close).
#include "base/error.h"
#include "base/mapfile.h"
#include "base/recheap.h"
#include "fuzz/fuzz.h"

namespace vr_fuzz {

void record_heap(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.heap", data, size);
  if (MappedFile* ro = bl_heap_file_read(nullptr, path.c_str())) {
    // Every used block's bytes, as far as the heap says they reach.
    const auto* view = static_cast<const volatile uint8_t*>(ro->view);
    uint32_t sum = 0;
    for (uint32_t i = 0; view && i < ro->used; ++i) sum += view[i];
    (void)sum;
    bl_heap_file_close(ro);
  }
  MappedFile* f = bl_heap_file_open(nullptr, path.c_str(), 256);
  if (!f) return;
  static const char kText[] = "0123456789abcdef0123456789abcdef";
  const uint32_t how = choice(data, size);
  if (bl_try([&] {
        const uint32_t a = bl_heap_put(f, 1, kText, 10);
        const uint32_t b = bl_heap_alloc(f, 64 + how % 3000);  // past the mapping, some times: the file grows
        for (uint32_t offset = BL_HEAP_HEADER_SIZE; offset < 160; offset += 4 + 4 * (how >> 12 & 3))
          bl_heap_free(f, offset);
        if (a != BL_HEAP_FAILED) bl_heap_put(f, a, kText, sizeof kText);  // longer than its block: refused
        bl_heap_free(f, b);
        bl_heap_put(f, 1, kText, sizeof kText);
        if (how & 1) {
          f->root_offset = 1;
          f->root_length = sizeof kText;
          f->root_data = const_cast<char*>(kText);
        }
      }))
    bl_try_catch();
  bl_heap_file_close(f);
}

}  // namespace vr_fuzz
