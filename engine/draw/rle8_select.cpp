// The RLE8 selectors' tables: the member of each mode, the class of each
// destination format, and the key in each class's form.
#include <cstring>

#include "engine/draw/draw.h"
#include "engine/draw/rle8.h"

namespace draw {

int rle8Class(uint32_t fmt) {
  switch (fmt) {
    case pel_FMT_R8G8B8: return rcR8G8B8;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return rcX8R8G8B8;
    case pel_FMT_R5G6B5: return rcR5G6B5;
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: return rcX1R5G5B5;
  }
  return -1;
}

const Rle8Group& rle8Group(int cls) {
  static const Rle8Group* const groups[kRle8Classes] = {&kRle8GroupR8G8B8, &kRle8GroupX8R8G8B8, &kRle8GroupR5G6B5,
                                                        &kRle8GroupX1R5G5B5};
  return *groups[cls];
}

int rle8Member(uint32_t mode, bool key, bool depth) {
  const int k = key ? 0 : 1;  // Key members come first
  switch (mode) {
    case opCopy: return rCopyKey + k + (depth ? 2 : 0);
    case opAlpha: return rAlphaKey + k;  // no depth test for constant alpha
    case opStretch: return rStretch;     // the rows' skip runs are the only transparency
  }
  if (mode >= opMultiply && mode <= opScreen) return rCombineFirst + int(mode - opMultiply) * 4 + k + (depth ? 2 : 0);
  return -1;
}

int rle8MirrorMember(uint32_t mode, bool key) {
  const int k = key ? 0 : 1;
  switch (mode) {
    case opCopy: return rMirrorCopyKey + k;
    case opAlpha: return rMirrorAlphaKey + k;
    case opStretch: return rMirrorStretch;
  }
  if (mode >= opMultiply && mode <= opScreen) return rMirrorCombineFirst + int(mode - opMultiply) * 2 + k;
  return -1;
}

const KernelEntry* chooseRle8(uint32_t dstFmt, uint32_t mode, bool key, bool depth) {
  const int c = rle8Class(dstFmt), m = rle8Member(mode, key, depth);
  if (c < 0 || m < 0) return nullptr;
  return &rle8Group(c)[size_t(m)];
}

const KernelEntry* chooseRle8Mirror(uint32_t dstFmt, uint32_t mode, bool key) {
  const int c = rle8Class(dstFmt), m = rle8MirrorMember(mode, key);
  if (c < 0 || m < 0) return nullptr;
  return &rle8Group(c)[size_t(m)];
}

uint32_t rle8Key(uint32_t dstFmt, const clrCTy& key) { return PalettedKey(dstFmt, key); }

const KernelEntry* findRle8Kernel(const char* name) {
  for (int c = 0; c < kRle8Classes; ++c)
    for (const KernelEntry& e : rle8Group(c))
      if (e.name && std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

int64_t rle8StretchLimit(int32_t n, int32_t step) {
  if (n <= 0 || step < 0) return 0;
  if (step == 0) return INT64_MAX;  // every sample is pixel 0
  const int64_t s = step;
  const int64_t inside = ((int64_t(n) << 16) + s - 1) / s;
  const int64_t noWrap = ((int64_t(1) << 32) + s - 1) / s;
  return inside < noWrap ? inside : noWrap;
}

}  // namespace draw
