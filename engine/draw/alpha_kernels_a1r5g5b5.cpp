// The alpha-run kernels onto A1R5G5B5 destinations, with and without SSE2.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsA1R5G5B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsA1R5G5B5;
const std::array<AlphaKernel, 64> kAlphaKernelsA1R5G5B5 = akern::group<pel_FMT_A1R5G5B5, true>();
const std::array<AlphaKernel, 64> kAlphaPortableKernelsA1R5G5B5 = akern::group<pel_FMT_A1R5G5B5, false>();

}  // namespace draw
