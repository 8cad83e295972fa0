// The alpha-run kernels onto A8R8G8B8 destinations, with and without SSE2.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsA8R8G8B8;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsA8R8G8B8;
const std::array<AlphaKernel, 64> kAlphaKernelsA8R8G8B8 = akern::group<pel_FMT_A8R8G8B8, true>();
const std::array<AlphaKernel, 64> kAlphaPortableKernelsA8R8G8B8 = akern::group<pel_FMT_A8R8G8B8, false>();

}  // namespace draw
