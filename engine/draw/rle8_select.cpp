// The RLE8 selectors' tables: the member of each mode, the class of each
// destination format, and the key in each class's form.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The bytes of an entry and the bits of them the keyed kernels compare.
struct KeyForm {
  int bytes = 0;
  uint32_t mask = 0;
};
KeyForm keyForm(uint32_t dstFmt) {
  switch (rle8Class(dstFmt)) {
    case rcR8G8B8: return {3, 0xFFFFFFu};
    case rcX8R8G8B8: return {4, 0xFFFFFFFFu};
    case rcR5G6B5: return {2, 0xFFFFu};
    case rcX1R5G5B5: return {2, 0x7FFFu};  // bit 15 is not compared
  }
  return {};
}

uint32_t entryAt(const uint8_t* table, int bytes, uint32_t i) {
  uint32_t v = 0;
  std::memcpy(&v, table + size_t(i) * size_t(bytes), size_t(bytes));  // little-endian, as the kernels read it
  return v;
}

}  // namespace

bool rle8KeyCanMatchPortable(const uint8_t* table, uint32_t dstFmt, uint32_t key, uint32_t absent) {
  const KeyForm f = keyForm(dstFmt);
  if (!f.bytes) return true;
  for (uint32_t i = 0; i < 256; ++i)
    if (i != absent && ((entryAt(table, f.bytes, i) ^ key) & f.mask) == 0) return true;
  return false;
}

bool rle8KeyCanMatch(const uint8_t* table, uint32_t dstFmt, uint32_t key, uint32_t absent) {
#if defined(__SSE2__)
  const KeyForm f = keyForm(dstFmt);
  if (f.bytes == 2 || f.bytes == 4) {
    // Entries equal to the key, counted lane by lane (an equal lane compares
    // as -1), then summed: no lane count passes 64.
    const __m128i kv = f.bytes == 2 ? _mm_set1_epi16(int16_t(key & f.mask)) : _mm_set1_epi32(int32_t(key));
    const __m128i mv = f.bytes == 2 ? _mm_set1_epi16(int16_t(f.mask)) : _mm_set1_epi32(-1);
    __m128i lanes = _mm_setzero_si128();
    for (int off = 0; off < 256 * f.bytes; off += 16) {
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + off)), mv);
      lanes = f.bytes == 2 ? _mm_sub_epi16(lanes, _mm_cmpeq_epi16(v, kv))
                           : _mm_sub_epi32(lanes, _mm_cmpeq_epi32(v, kv));
    }
    if (f.bytes == 2) lanes = _mm_madd_epi16(lanes, _mm_set1_epi16(1));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
    const int matched = _mm_cvtsi128_si32(lanes);
    const int absentMatches = absent < 256 && ((entryAt(table, f.bytes, absent) ^ key) & f.mask) == 0 ? 1 : 0;
    return matched > absentMatches;
  }
#endif
  return rle8KeyCanMatchPortable(table, dstFmt, key, absent);
}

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
