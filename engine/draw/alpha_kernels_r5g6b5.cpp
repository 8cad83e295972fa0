// The alpha-run kernels onto R5G6B5 destinations, with and without SSE2.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsR5G6B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsR5G6B5;
const std::array<AlphaKernel, 64> kAlphaKernelsR5G6B5 = akern::group<pel_FMT_R5G6B5, true>();
const std::array<AlphaKernel, 64> kAlphaPortableKernelsR5G6B5 = akern::group<pel_FMT_R5G6B5, false>();

}  // namespace draw
