// Drawing RLE8 images: the kernel tables by destination class and the two
// selectors. The kernels are blit kernels (BlitFrame, KernelEntry) whose
// source is the row table in BlitFrame::rows instead of a pixel view; they
// walk the encoded rows and apply the same per-pixel functors as the palette
// kernels.
//
// A kernel draws the kernel rectangle (BlitFrame::rect, in bound-rectangle
// coordinates; scaled ones for the stretch members) onto the destination from
// its pixel pointer on, with palTable holding the palette in the
// destination's layout. It checks nothing: the entries (rle8_entry.cpp) clip
// first.
#pragma once

#include <array>
#include <cstdint>

#include "engine/draw/blit.h"
#include "engine/image/pel.h"

namespace draw {

// Destination classes: 3-byte, 4-byte (X8 and A8), 5-6-5, 5-5-5 (X1 and A1).
enum Rle8Class : int { rcR8G8B8, rcX8R8G8B8, rcR5G6B5, rcX1R5G5B5, kRle8Classes };
// The class of a destination format; -1 for formats that draw nothing.
int rle8Class(uint32_t fmt);

// Members of a class's group, in order.
enum Rle8Member : int {
  rCopyKey, rCopy, rCopyKeyZ, rCopyZ,
  rAlphaKey, rAlpha,
  rCombineFirst,                        // then Key, plain, KeyZ, Z of each combine mode 4..11
  rStretch = rCombineFirst + 32,
  rMirrorCopyKey, rMirrorCopy,
  rMirrorAlphaKey, rMirrorAlpha,
  rMirrorCombineFirst,                  // then Key, plain of each combine mode 4..11
  rMirrorStretch = rMirrorCombineFirst + 16,
  kRle8Members,
};
using Rle8Group = std::array<KernelEntry, kRle8Members>;

// Named imgRle8Draw[Mirror]<Op>[Key][Z]_<class token>; the 5-5-5 group shares
// the 5-6-5 group's Copy, CopyZ, Stretch, MirrorCopy and MirrorStretch. One
// translation unit each.
extern const Rle8Group kRle8GroupR8G8B8;
extern const Rle8Group kRle8GroupX8R8G8B8;
extern const Rle8Group kRle8GroupR5G6B5;
extern const Rle8Group kRle8GroupX1R5G5B5;
// The group of a class (0 to kRle8Classes - 1).
const Rle8Group& rle8Group(int cls);

// The member drawing a DrawEx mode: -1 when the mode draws nothing. Depth is
// tested by opCopy and the combine modes only; opAlpha with a key tests the
// key, opStretch neither.
int rle8Member(uint32_t mode, bool key, bool depth);
int rle8MirrorMember(uint32_t mode, bool key);

// The kernel a selector takes; null: nothing is drawn.
const KernelEntry* chooseRle8(uint32_t dstFmt, uint32_t mode, bool key, bool depth);
const KernelEntry* chooseRle8Mirror(uint32_t dstFmt, uint32_t mode, bool key);

// The key a keyed kernel compares, in the class's form (as PalettedKey).
uint32_t rle8Key(uint32_t dstFmt, const clrCTy& key);

// Whether a keyed draw can differ from an unkeyed one: true when some entry
// of the 256-entry palette table (in the layout of dstFmt's class) other than
// entry `absent` equals the key in the way the class's keyed kernels compare
// it. `absent` is an index the rows never hold (256 or more: none). The
// portable form tests entry by entry; the other uses vectors where it can.
bool rle8KeyCanMatch(const uint8_t* table, uint32_t dstFmt, uint32_t key, uint32_t absent);
bool rle8KeyCanMatchPortable(const uint8_t* table, uint32_t dstFmt, uint32_t key, uint32_t absent);

// An RLE8 kernel by name (tests, benchmarks).
const KernelEntry* findRle8Kernel(const char* name);

// One past the last scaled coordinate whose sample lies inside n pixels and
// whose 16.16 product stays below 2^32.
int64_t rle8StretchLimit(int32_t n, int32_t step);

}  // namespace draw
