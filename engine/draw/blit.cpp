/*
 * Computes the 16.16 source step used by the stretched walks, and finds a kernel entry by name
 * across every kernel table and the two palette-to-palette entries.
 */
#include "engine/draw/blit.h"

#include <cmath>
#include <cstring>

namespace draw {

bool stretchStep(float scale, int32_t& step) {
  // The negated test also rejects NaN, since every comparison with NaN is false.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return false;
  const double v = (1.0 / double(scale)) * 65536.0;
  // A scale of 2.0 gives 32768 and 0.5 gives 131072; a scale near 1e-5 overflows 32 bits and
  // fails.
  if (!(v < 2147483648.0)) return false;
  step = int32_t(v);
  return true;
}

const KernelEntry* findKernel(const char* name) {
  auto scan = [name](const KernelGroup* groups, int n) -> const KernelEntry* {
    for (int g = 0; g < n; ++g)
      for (const KernelEntry& e : groups[g])
        if (e.name && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
  };
  // Tables are searched in this order, so the first entry with a matching name is returned.
  if (const KernelEntry* e = scan(kKernelsFromR8G8B8, kDstGroups)) return e;
  if (const KernelEntry* e = scan(kKernelsFromX8R8G8B8, kDstGroups)) return e;
  if (const KernelEntry* e = scan(kKernelsFromR5G6B5, kDstGroups)) return e;
  if (const KernelEntry* e = scan(kKernelsFromX1R5G5B5, kDstGroups)) return e;
  if (const KernelEntry* e = scan(kKernelsFromA1R5G5B5, kDstGroups)) return e;
  // The palette source has only kPalGroups destination groups.
  if (const KernelEntry* e = scan(kKernelsFromP8, kPalGroups)) return e;
  if (std::strcmp(name, kCopyP8P8.name) == 0) return &kCopyP8P8;
  if (std::strcmp(name, kStretchP8P8.name) == 0) return &kStretchP8P8;
  return nullptr;
}

}  // namespace draw
