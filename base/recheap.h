// A record heap inside a writable mapped file: variable-length records in
// blocks, the free space in a free list inside the file, and a 64-byte
// header of sixteen little-endian words (word 2 `used`, 3 `free_head`,
// 4 `position`, 5 `state`, 6 `root_offset`, 7 `root_length`).
//
// Blocks follow the header; sizes are multiples of 4. A used block is a
// size word (the whole block's size, bit 0 set) and its data; it is named
// by the offset of its data. A free node is a size word (bit 0 clear) and
// the offset of the next free node. The list runs in file order from
// `free_head`; header words 2 and 3 act as its head node at offset 8. The
// last free node lies at `used` - 8 and counts the room up to 4 GiB, so
// requests no other node serves lengthen the file.
//
// The header words live in the MappedFile record while the file is open and
// reach the file whenever it is closed; the free list lives in the file.
#pragma once

#include <cstdint>

#include "base/mapfile.h"

constexpr uint32_t BL_HEAP_HEADER_SIZE = 64;
constexpr uint32_t BL_HEAP_FAILED = 0xFFFFFFFF;

// The data offset of a new block of at least `size` bytes (first fit), or
// BL_HEAP_FAILED: size 0 (nothing raised), no room (-2 raised), the file
// cannot grow (its error raised; the free list unchanged), a read-only file
// (-22 raised) or a broken free list (-41 raised).
uint32_t bl_heap_alloc(MappedFile* file, uint32_t size);
// Returns a block to the free list, merged with free neighbours. Offsets
// that name no block in use (0, past `used`, already free) change nothing.
void bl_heap_free(MappedFile* file, uint32_t offset);
// Writes `length` bytes of `data` at a block's data offset; offset 1 first
// allocates a block. The data offset, or BL_HEAP_FAILED (a block allocated
// here is freed again). A record longer than its block is refused.
uint32_t bl_heap_put(MappedFile* file, uint32_t offset, const void* data, uint32_t length);
// When root_offset, root_length and root_data are all set: root_offset :=
// bl_heap_put(file, root_offset, root_data, root_length). Returns root_offset.
uint32_t bl_heap_store_root(MappedFile* file);
// Writes the record's header words into the file's first 64 bytes (with
// `free_head` taken from the file) and sets bit 0 of `state`.
void bl_heap_write_header(MappedFile* file);
// Stores the root record, writes the header and closes the file, cut to
// `used`. A read-only file is only closed. Null does nothing.
void bl_heap_file_close(MappedFile* file);

// Creates (or truncates) `name` as an empty record heap: zero root, the
// whole area one last free node. Mapped in steps of at least `growth`.
// Null on failure, with ErrorBlock.code set as by bl_file_create; nothing raised.
MappedFile* bl_heap_file_create(MappedFile* file, const char* name, uint32_t growth);
// Opens an existing record-heap file writable, its header read back into
// the record. Null on failure: -17 cannot open, -41 not a sound record heap
// (the file is left as it was), -18 cannot write; nothing raised.
MappedFile* bl_heap_file_open(MappedFile* file, const char* name, uint32_t growth);
// The same read-only: blocks can be read through `view`, nothing changes.
MappedFile* bl_heap_file_read(MappedFile* file, const char* name);
