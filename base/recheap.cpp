#include "base/recheap.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "platform/files/file_write.h"

namespace {

constexpr uint32_t kHeadNode = 8;  // header words 2 and 3
constexpr uint32_t kFirstBlock = BL_HEAP_HEADER_SIZE;
constexpr uint64_t kFileLimit = uint64_t{1} << 32;

uint8_t* bytes(MappedFile* f) { return static_cast<uint8_t*>(f->view); }
uint32_t word_at(MappedFile* f, uint32_t offset) { return le::u32(bytes(f) + offset); }
void set_word(MappedFile* f, uint32_t offset, uint32_t v) { le::put32(bytes(f) + offset, v); }

uint32_t* header_word(MappedFile* f, int i) {
  switch (i) {
    case 0: return &f->word0;
    case 1: return &f->word1;
    case 2: return &f->used;
    case 3: return &f->free_head;
    case 4: return &f->position;
    case 5: return &f->state;
    case 6: return &f->root_offset;
    case 7: return &f->root_length;
    default: return &f->word8[i - 8];
  }
}

bool writable_heap(MappedFile* f) {
  return f && f->view && (f->flags & MF_WRITABLE) && f->used >= kFirstBlock + 8 && f->used <= f->mapped_size;
}

// A free-list node that can be read: past the header, aligned, inside the
// heap area and after its predecessor.
bool node_ok(MappedFile* f, uint32_t node, uint32_t prev) {
  return node >= kFirstBlock && node % 4 == 0 && uint64_t{node} + 8 <= f->used && node > prev;
}

// The size of the used block whose data starts at `offset`, or 0 when the
// offset names no block in use inside the heap area.
uint32_t used_block_size(MappedFile* f, uint32_t offset) {
  if (offset < kFirstBlock + 4 || offset % 4 != 0 || uint64_t{offset} >= f->used) return 0;
  const uint32_t word = word_at(f, offset - 4);
  const uint32_t size = word & ~1u;
  if (!(word & 1) || size < 8 || size % 4 != 0) return 0;
  if (uint64_t{offset} - 4 + size > uint64_t{f->used} - 8) return 0;  // would reach into the last node
  return size;
}

int32_t raise_code(int32_t code) { return bl_break_on_retry(bl_raise(code)); }

// The last node counts the room up to the end of 32-bit offsets.
void write_last_node(MappedFile* f) {
  set_word(f, f->used - 8, static_cast<uint32_t>(kFileLimit - 8 - (f->used - 8)));
  set_word(f, f->used - 4, 0);
}

// Checks a file's header and free list before it is taken as a heap.
bool sound_heap(const uint8_t* data, uint32_t size) {
  if (size < kFirstBlock + 8) return false;
  const uint32_t used = le::u32(data + 8);
  if (used < kFirstBlock + 8 || used > size || used % 4 != 0) return false;
  uint32_t prev = kHeadNode;
  uint32_t node = le::u32(data + 12);
  for (;;) {
    if (node < kFirstBlock || node % 4 != 0 || uint64_t{node} + 8 > used || node <= prev) return false;
    const uint32_t node_size = le::u32(data + node);
    if (node_size & 1) return false;
    if (node + 8 == used) return true;  // reached the last node
    if (node_size < 8 || uint64_t{node} + node_size > used - 8) return false;
    prev = node;
    node = le::u32(data + node + 4);
  }
}

void take_header(MappedFile* f, const uint8_t* data) {
  for (int i = 0; i < 16; ++i) *header_word(f, i) = le::u32(data + 4 * i);
  f->root_data = nullptr;
}

void install_hooks() {
  bl_file_set_heap_closer(bl_heap_file_close);
  bl_file_set_heap_header_writer(bl_heap_write_header);
}

}  // namespace

uint32_t bl_heap_alloc(MappedFile* f, uint32_t size) {
  if (size == 0) return BL_HEAP_FAILED;
  if (!writable_heap(f)) {
    raise_code(f && f->view && !(f->flags & MF_WRITABLE) ? BL_E_WRITE_PROTECTED : BL_E_FILE_DATA);
    return BL_HEAP_FAILED;
  }
  uint64_t need64 = (uint64_t{size} + 7) & ~uint64_t{3};
  if (need64 < 8) need64 = 8;
  if (need64 > kFileLimit - kFirstBlock) {
    raise_code(BL_E_NO_MEMORY);
    return BL_HEAP_FAILED;
  }
  const uint32_t need = static_cast<uint32_t>(need64);

  uint32_t prev = kHeadNode;
  uint32_t node = word_at(f, prev + 4);
  uint32_t node_size = 0;
  for (;;) {
    if (node == 0) {
      raise_code(BL_E_NO_MEMORY);
      return BL_HEAP_FAILED;
    }
    if (!node_ok(f, node, prev == kHeadNode ? 0 : prev)) {
      raise_code(BL_E_FILE_DATA);
      return BL_HEAP_FAILED;
    }
    node_size = word_at(f, node);
    if (node_size >= need) break;
    prev = node;
    node = word_at(f, node + 4);
  }

  const bool last = uint64_t{node} + 8 == f->used;
  if (node_size - 8 <= need && !last) {
    // At most 8 bytes would remain: the block takes the whole node.
    set_word(f, prev + 4, word_at(f, node + 4));
    set_word(f, node, node_size | 1);
    return node + 4;
  }
  if (uint64_t{node} + need + 8 > kFileLimit) {
    // The node left after the split would pass the end of 32-bit offsets.
    raise_code(BL_E_NO_MEMORY);
    return BL_HEAP_FAILED;
  }
  uint8_t rest[8];
  le::put32(rest, node_size - need);
  le::put32(rest + 4, word_at(f, node + 4));
  int32_t written = 0;
  TryFrame frame;
  const int32_t caught = frame.run([&] { written = bl_file_write_at_or_raise(f, node + need, rest, 8); });
  if (caught) {
    bl_try_catch();
    raise_code(caught);
    return BL_HEAP_FAILED;
  }
  // The raise returns instead of resuming the frame when no frame may be
  // resumed or the handler is running: it has been dealt with there.
  if (written != 0) return BL_HEAP_FAILED;
  // The mapping may have moved; word_at reads the new view.
  set_word(f, prev + 4, node + need);
  set_word(f, node, need | 1);
  return node + 4;
}

void bl_heap_free(MappedFile* f, uint32_t offset) {
  if (!writable_heap(f)) return;
  const uint32_t size = used_block_size(f, offset);
  if (size == 0) return;  // not a block in use: freeing it again would corrupt the list
  const uint32_t start = offset - 4;
  const uint64_t end = uint64_t{start} + size;

  uint32_t prev = kHeadNode;
  uint32_t after = word_at(f, prev + 4);
  while (after != 0 && after < end) {
    if (!node_ok(f, after, prev == kHeadNode ? 0 : prev)) return;
    prev = after;
    after = word_at(f, after + 4);
  }
  if (after != 0 && !node_ok(f, after, prev == kHeadNode ? 0 : prev)) return;
  // A free node reaching over the block means the list and the block disagree.
  if (prev != kHeadNode && uint64_t{prev} + word_at(f, prev) > start) return;

  uint32_t block = start;
  uint64_t merged = size;
  if (prev != kHeadNode && uint64_t{prev} + word_at(f, prev) == start) {
    block = prev;
    merged += word_at(f, prev);
  } else {
    set_word(f, prev + 4, start);
    set_word(f, start + 4, after);
  }
  if (after != 0 && after == end) {
    set_word(f, block + 4, word_at(f, after + 4));
    merged += word_at(f, after);
    if (uint64_t{after} + 8 == f->used) f->used = block + 8;
  }
  set_word(f, block, static_cast<uint32_t>(merged));
}

uint32_t bl_heap_put(MappedFile* f, uint32_t offset, const void* data, uint32_t length) {
  if (!writable_heap(f) || (!data && length)) return BL_HEAP_FAILED;
  const bool allocated = offset == 1;
  if (allocated) {
    offset = bl_heap_alloc(f, length);
    if (offset == BL_HEAP_FAILED) return BL_HEAP_FAILED;
  } else if (used_block_size(f, offset) < uint64_t{length} + 4) {
    return BL_HEAP_FAILED;
  }
  if (bl_file_write_at(f, offset, data, length) != 0) {
    if (allocated) bl_heap_free(f, offset);
    return BL_HEAP_FAILED;
  }
  return offset;
}

uint32_t bl_heap_store_root(MappedFile* f) {
  if (!f) return 0;
  if (f->root_offset && f->root_length && f->root_data)
    f->root_offset = bl_heap_put(f, f->root_offset, f->root_data, f->root_length);
  return f->root_offset;
}

void bl_heap_write_header(MappedFile* f) {
  if (!f || !f->view || !(f->flags & MF_WRITABLE) || f->mapped_size < BL_HEAP_HEADER_SIZE) return;
  f->free_head = word_at(f, 12);
  f->state |= 1;
  for (int i = 0; i < 16; ++i) set_word(f, 4 * i, *header_word(f, i));
}

void bl_heap_file_close(MappedFile* f) {
  if (!f) return;
  if ((f->flags & MF_WRITABLE) && f->view) {
    bl_heap_store_root(f);
    bl_heap_write_header(f);
  }
  bl_file_close(f, 0);
}

MappedFile* bl_heap_file_create(MappedFile* file, const char* name, uint32_t growth) {
  MappedFile* f = bl_file_create(file, name, 4096, growth);
  if (!f) return nullptr;
  f->flags |= MF_RECORD_HEAP;
  std::memset(f->view, 0, BL_HEAP_HEADER_SIZE + 8);
  f->used = kFirstBlock + 8;
  f->position = f->used;
  f->free_head = kFirstBlock;
  set_word(f, 12, kFirstBlock);
  write_last_node(f);
  f->root_data = nullptr;
  install_hooks();
  return f;
}

MappedFile* bl_heap_file_read(MappedFile* file, const char* name) {
  MappedFile* f = bl_file_map(file, name);
  if (!f) return nullptr;
  if (!sound_heap(static_cast<const uint8_t*>(f->view), f->view ? f->used : 0)) {
    bl_file_close(f, 0);
    bl_error_block()->code = BL_E_FILE_DATA;
    return nullptr;
  }
  f->flags |= MF_RECORD_HEAP;
  const uint32_t size = f->used;
  take_header(f, static_cast<const uint8_t*>(f->view));
  if (f->used > size) f->used = size;
  install_hooks();
  return f;
}

MappedFile* bl_heap_file_open(MappedFile* file, const char* name, uint32_t growth) {
  // Read the whole file first: the writable mapping starts by truncating it.
  MappedFile* ro = bl_file_map(nullptr, name);
  if (!ro) return nullptr;
  const uint32_t size = ro->view ? ro->used : 0;
  const bool sound = sound_heap(static_cast<const uint8_t*>(ro->view), size);
  std::vector<uint8_t> content;
  if (sound) content.assign(static_cast<const uint8_t*>(ro->view), static_cast<const uint8_t*>(ro->view) + size);
  bl_file_close(ro, 0);
  if (!sound) {
    bl_error_block()->code = BL_E_FILE_DATA;
    return nullptr;
  }
  MappedFile* f = bl_file_create(file, name, size, growth);
  if (!f || bl_file_write_at(f, 0, content.data(), size) != 0) {
    // Put the bytes back so that a failed open never loses the file.
    if (f) bl_file_close(f, 0);
    if (FILE* out = plat::fopen_write(name)) {
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
    }
    bl_error_block()->code = BL_E_CREATE;
    return nullptr;
  }
  f->flags |= MF_RECORD_HEAP;
  take_header(f, content.data());
  install_hooks();
  return f;
}
