// The alpha-run kernels onto R8G8B8 destinations, with and without SSE2.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsR8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsR8G8B8;
const std::array<AlphaKernel, 64> kAlphaKernelsR8G8B8 = akern::group<pel_FMT_R8G8B8, true>();
const std::array<AlphaKernel, 64> kAlphaPortableKernelsR8G8B8 = akern::group<pel_FMT_R8G8B8, false>();

}  // namespace draw
