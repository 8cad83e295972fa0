// The blit kernel frame: what one kernel call sees, the 48 members of a
// source/destination group in their fixed order, and the named kernel tables.
//
// A kernel draws one rectangle of a locked source onto a locked destination
// for one fixed combination of formats, variant, colour key and depth test.
// It checks nothing: the entry (ClipDraw, draw.h) clips and validates first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/image/pel.h"

namespace draw {

// A locked image as a kernel walks it: the first pixel to draw (the origin
// for the stretched members, whose source is locked whole) and the distance
// between rows in pixels.
struct PelView {
  uint8_t* pixels = nullptr;
  int32_t pitch = 0;
};

struct BlitFrame {
  PelView src, dst;
  PelView mask;                      // Mask members: one opacity byte per pixel
  PelView srcDepth, dstDepth;        // Z members: signed 16.16 depth values
  const uint8_t* palTable = nullptr;  // palette sources: 256 entries in the destination's layout
  const uint8_t* const* rows = nullptr;  // RLE8 sources: one encoded row per line of the bound rectangle
  rectCTy rect{};                    // w, h drawn; x, y read by the stretched members only
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t alpha = 256;               // 0 (source invisible) to 256 (source alone)
  // The key in the form the member compares, as a little-endian value:
  // 3 bytes b, g, r; a 32-bit pixel; or a 16-bit pixel.
  uint32_t key = 0;
};

using BlitKernel = void (*)(const BlitFrame&);

struct KernelEntry {
  const char* name = nullptr;
  BlitKernel fn = nullptr;
};

// Members of a group, in order.
enum Member : int {
  mStretchKey, mStretch, mStretchAlphaKey, mStretchAlpha, mStretchAddKey, mStretchAdd,
  mCopyKey, mCopy, mCopyKeyZ, mCopyZ,
  mAlphaKey, mAlpha, mPremulKey, mPremul, mMaskKey, mMask,
  mCombineFirst,  // then Key, plain, KeyZ, Z of each combine mode 4..11
  kMembers = mCombineFirst + 32,
};
using KernelGroup = std::array<KernelEntry, kMembers>;

// The member of Copy (mode 0) or a combine mode (4..11) with key and depth.
constexpr int copyOrCombineMember(uint32_t mode, bool key, bool z) {
  const int base = mode == 0 ? int(mCopyKey) : int(mCombineFirst) + int(mode - 4) * 4;
  return base + (key ? 0 : 1) + (z ? 2 : 0);
}

// Destination groups of a direct-colour source, by the lowest format they serve.
enum DstGroup : int { gR8G8B8, gX8R8G8B8, gR5G6B5, gX1R5G5B5, gA1R5G5B5, kDstGroups };
// Destination groups of a palette source: 5-5-5 formats share one group.
enum PalGroup : int { pR8G8B8, pX8R8G8B8, pR5G6B5, pX1R5G5B5, kPalGroups };

// Kernel tables, one translation unit each, indexed by destination group.
extern const KernelGroup kKernelsFromR8G8B8[kDstGroups];
extern const KernelGroup kKernelsFromX8R8G8B8[kDstGroups];  // X8R8G8B8 and A8R8G8B8
extern const KernelGroup kKernelsFromR5G6B5[kDstGroups];
extern const KernelGroup kKernelsFromX1R5G5B5[kDstGroups];
extern const KernelGroup kKernelsFromA1R5G5B5[kDstGroups];
extern const KernelGroup kKernelsFromP8[kPalGroups];
// Index copies between two palette images.
extern const KernelEntry kCopyP8P8;
extern const KernelEntry kStretchP8P8;

// The 16.16 source step of a stretch factor: (int)((1.0 / scale) * 65536.0)
// in double precision. False when the scale is not positive and finite or the
// step does not fit in 32 bits.
bool stretchStep(float scale, int32_t& step);

// Every kernel entry that exists, for lookups by name (tests, logs, benchmarks).
const KernelEntry* findKernel(const char* name);

}  // namespace draw
