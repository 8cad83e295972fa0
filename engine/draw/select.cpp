// The two kernel selectors and the palette table. Every choice is made once
// per draw; the kernels test nothing but the key and the depth.
#include <cstring>

#include "engine/draw/draw.h"
#include "engine/draw/pel_ops.h"

namespace draw {

namespace {

// Kernel tables by source token (X8R8G8B8 serves formats 2 and 3).
const KernelGroup* const kDirectSources[kDstGroups] = {
    kKernelsFromR8G8B8, kKernelsFromX8R8G8B8, kKernelsFromR5G6B5, kKernelsFromX1R5G5B5, kKernelsFromA1R5G5B5,
};

// Direct formats 1 to 6 by group; 2 and 3 share one.
int directGroup(uint32_t fmt) {
  // X1R5G5B5 and A1R5G5B5 get separate groups here, unlike in paletteGroup, because their source
  // keys differ: DirectKey converts an A1R5G5B5 key through its own routine.
  switch (fmt) {
    case pel_FMT_R8G8B8: return gR8G8B8;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return gX8R8G8B8;
    case pel_FMT_R5G6B5: return gR5G6B5;
    case pel_FMT_X1R5G5B5: return gX1R5G5B5;
    case pel_FMT_A1R5G5B5: return gA1R5G5B5;
  }
  // Any other format, P8 included, gives -1, and ChooseDirect then returns an empty Choice.
  return -1;
}

// Both 5-5-5 destinations share one palette group; PalettedKey gives both the same conversion.
int paletteGroup(uint32_t fmt) {
  switch (fmt) {
    case pel_FMT_R8G8B8: return pR8G8B8;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return pX8R8G8B8;
    case pel_FMT_R5G6B5: return pR5G6B5;
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: return pX1R5G5B5;
  }
  return -1;
}

// The member a mode draws with, the same for every format pair; -1: nothing.
int memberFor(const DrawArgs& a, bool hasMask, bool depth, bool key, Choice& c) {
  // Member index is a base plus k, so mStretchKey + 1 is the unkeyed stretch.
  const int k = key ? 0 : 1;  // Key members come first
  c.key = key;
  // Scaling overrides the mode. c.depth stays false here, so a scaled draw never picks a depth
  // member.
  if (a.scaled) {
    c.stretched = true;
    switch (a.mode) {
      case opCopy:
      case opStretch:
      case opBlend: return mStretchKey + k;
      case opAlpha:
      case opBlendAlpha: return mStretchAlphaKey + k;
      case opAdd: return mStretchAddKey + k;
    }
    // A scaled mode outside these cases, such as opMultiply, draws nothing.
    return -1;
  }
  switch (a.mode) {
    case opCopy:
    case opBlend:
    case opMultiply:
    case opMultiply2x:
    case opMultiply4x:
    case opAdd:
    case opAddSigned:
    case opAddSigned2x:
    case opSubtract:
    case opScreen:
      // Depth is recorded only for the copy and combine modes; the other modes have no depth
      // members.
      c.depth = depth;
      // opBlend unscaled draws as a plain copy.
      return copyOrCombineMember(a.mode == opBlend ? uint32_t(opCopy) : a.mode, key, depth);
    case opAlpha:
    case opBlendAlpha: return mAlphaKey + k;
    case opMask:
      if (!hasMask) return -1;  // nothing to read the opacity from
      c.mask = true;
      return mMaskKey + k;
    case opPremul: return mPremulKey + k;
    // opStretch marks the choice stretched even when the draw is not scaled.
    case opStretch:
      c.stretched = true;
      return mStretchKey + k;
  }
  return -1;
}

}  // namespace

Choice ChooseDirect(uint32_t srcFmt, uint32_t dstFmt, const DrawArgs& args, bool hasMask, bool hasSrcDepth,
                    bool hasDstDepth, bool keyOn) {
  Choice c;
  // A P8 source takes this branch before directGroup, which would reject it.
  if (srcFmt == pel_FMT_P8) {
    // Palette indices onto a palette image: copied under every mode; key,
    // mask and depth images are not consulted. opStretch stretches here as
    // it does for every direct-colour pair.
    if (dstFmt != pel_FMT_P8) return c;
    c.stretched = args.scaled || args.mode == opStretch;
    c.kernel = c.stretched ? &kStretchP8P8 : &kCopyP8P8;
    return c;
  }
  const int sg = directGroup(srcFmt), dg = directGroup(dstFmt);
  // A null slot in kDirectSources also means no kernel for that source.
  if (sg < 0 || dg < 0 || !kDirectSources[sg]) return c;
  const int m = memberFor(args, hasMask, hasSrcDepth && hasDstDepth, keyOn, c);
  // Returns a fresh Choice so the key, stretched and depth flags that memberFor set do not survive
  // a failed choice.
  if (m < 0) return Choice{};
  // Indexed by source group, then destination group, then member.
  c.kernel = &kDirectSources[sg][dg][size_t(m)];
  return c;
}

Choice ChoosePaletted(uint32_t dstFmt, const DrawArgs& args, bool hasMask, bool hasSrcDepth, bool hasDstDepth,
                      bool keyOn) {
  Choice c;
  const int dg = paletteGroup(dstFmt);
  if (dg < 0) return c;
  const int m = memberFor(args, hasMask, hasSrcDepth && hasDstDepth, keyOn, c);
  if (m < 0) return Choice{};
  // Paletted kernels are chosen by destination group alone, since the source is always indices.
  c.kernel = &kKernelsFromP8[dg][size_t(m)];
  return c;
}

// Builds the key in the source's own pixel form, so keyed kernels compare raw source pixels
// against it.
uint32_t DirectKey(uint32_t srcFmt, const clrCTy& key) {
  const uint8_t bgr[3] = {key.b, key.g, key.r};
  switch (srcFmt) {
    case pel_FMT_R8G8B8: {
      uint8_t k[3];
      pelConv_R8G8B8_R8G8B8(k, bgr);
      // Packs the three converted bytes little-endian into the low 24 bits.
      return uint32_t(k[0]) | (uint32_t(k[1]) << 8) | (uint32_t(k[2]) << 16);
    }
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return clrValue(key);
    case pel_FMT_R5G6B5: {
      uint16_t k = 0;
      // With r 0x12, g 0x34, b 0x56: (2 << 11) | (13 << 5) | 10 gives 0x11AA.
      return *pelConv_R5G6B5_R8G8B8(&k, bgr);
    }
    case pel_FMT_X1R5G5B5: {
      uint16_t k = 0;  // a new value: bit 15 clear, and never compared
      return *pelConv_X1R5G5B5_R8G8B8(&k, bgr);
    }
    case pel_FMT_A1R5G5B5: {
      uint16_t k = 0;
      return *pelKeyConv_A1R5G5B5(&k, &key);
    }
  }
  // An unlisted format gives key 0.
  return 0;
}

// Builds the key in the destination form, since the palette table holds destination values.
uint32_t PalettedKey(uint32_t dstFmt, const clrCTy& key) {
  const uint8_t bgr[3] = {key.b, key.g, key.r};
  switch (dstFmt) {
    case pel_FMT_R8G8B8: return uint32_t(key.b) | (uint32_t(key.g) << 8) | (uint32_t(key.r) << 16);
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return clrValue(key);
    case pel_FMT_R5G6B5: {
      uint16_t k = 0;
      return *pelConv_R5G6B5_R8G8B8(&k, bgr);
    }
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: {
      uint16_t k = 0;
      return *pelConv_X1R5G5B5_R8G8B8(&k, bgr);
    }
  }
  return 0;
}

// table must hold 256 entries of pelBytes(fmt) bytes. Each input entry takes 4 bytes.
bool BuildPalTable(const uint8_t* entries, uint32_t count, uint32_t fmt, uint8_t* table) {
  // Relies on the direct formats being numbered contiguously from R8G8B8 to A1R5G5B5.
  if (fmt < pel_FMT_R8G8B8 || fmt > pel_FMT_A1R5G5B5) return false;
  const uint32_t bpp = pelBytes(fmt);
  // Zeroed first, so any index at or past count reads as 0 and never reads stale data.
  std::memset(table, 0, 256 * size_t(bpp));
  // Null entries leave an all-zero table and still succeed.
  if (!entries) count = 0;
  if (count > 256) count = 256;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + size_t(i) * 4;
    uint8_t* t = table + size_t(i) * bpp;
    uint16_t v = 0;
    switch (fmt) {
      case pel_FMT_R8G8B8: pelConv_R8G8B8_R8G8B8(t, e); break;
      case pel_FMT_X8R8G8B8:
      case pel_FMT_A8R8G8B8: std::memcpy(t, e, 4); break;
      case pel_FMT_R5G6B5: st16(t, *pelConv_R5G6B5_R8G8B8(&v, e)); break;
      case pel_FMT_X1R5G5B5: st16(t, *pelConv_X1R5G5B5_R8G8B8(&v, e)); break;
      // Alpha decides bit 15: with alpha 0x80 the bit is set, with 0x7F it is clear.
      case pel_FMT_A1R5G5B5: st16(t, *pelConv_A1R5G5B5_A8R8G8B8(&v, e)); break;
    }
  }
  return true;
}

bool BuildPalTable(PalTable& pal, uint32_t fmt) {
  // The table is reused without rebuilding when it was last built for the same nonzero format.
  if (pal.tableFmt == fmt && fmt != 0 && pal.table) return true;
  if (!BuildPalTable(pal.entries, pal.count, fmt, pal.store)) {
    // A failure clears tableFmt so the next call rebuilds, though table keeps its old pointer.
    pal.tableFmt = 0;
    return false;
  }
  pal.table = pal.store;
  pal.tableFmt = fmt;
  return true;
}

}  // namespace draw
