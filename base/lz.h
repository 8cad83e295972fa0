// The LZ packer: one pass over a byte stream with a sliding window of 8192
// bytes, hash chains for the match search and matches of up to 253 bytes,
// into the library's packed format:
//
// - groups of a 16-bit little-endian flag word (bits taken from bit 0 up)
//   followed by the data bytes of the tokens put since the previous group;
// - literal: flag 1, one byte;
// - short match: flags 0 0 h l, byte X: length 2 + 2h + l, distance 256 - X;
// - long match: flags 0 1, bytes A B [C]: distance 8192 - (A + 256 * (B >> 3));
//   length (B & 7) + 2, or C + 1 when B & 7 is 0 (C present only then);
// - end: a long match with bytes 00 F0 00.
//
// A group is written as soon as the 16th bit of its flag word is put, so the
// data bytes of the token that completes a word follow the next flag word.
// There is no unpacker in the library.
#pragma once

#include <cstddef>
#include <cstdint>

// Places up to the input buffer's size of new bytes at its start and returns
// their number; 0 means the input has ended (and must keep answering 0).
using BlPackFill = uint32_t (*)();
// The first `count` bytes of the output buffer are packed data for the
// caller to take away before returning.
using BlPackFlush = void (*)(uint32_t count);

// Packs the `in_length` bytes at `in`, then whatever `fill` places in the
// same buffer (null: the input is just those bytes), into `out`, handing
// full buffers (and the rest at the end) to `flush`. Without `flush` the
// whole packed stream must fit into `out` with at least one byte to spare.
// Returns the total number of packed bytes, or a negative code, which is
// also raised: -2 no memory for the working record, -9 output overflow
// (also an empty output buffer), -63 a null input buffer with a length,
// -70 more than 2^31 - 1 packed bytes.
int32_t bl_pack(BlPackFill fill, const uint8_t* in, uint32_t in_length, BlPackFlush flush, uint8_t* out,
                uint32_t out_capacity);

// The packer's memory functions, each passing its arguments on to the
// matching AllocHooks slot, and their table in the order allocate,
// reallocate, release.
void* bl_pack_malloc(size_t size);
void* bl_pack_realloc(void* block, size_t size);
void bl_pack_free(void* block);

struct BlPackAllocTable {
  void* (*allocate)(size_t size);
  void* (*reallocate)(void* block, size_t size);
  void (*release)(void* block);
};
extern const BlPackAllocTable bl_pack_alloc_table;
