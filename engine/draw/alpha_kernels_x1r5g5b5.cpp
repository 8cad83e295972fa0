// The alpha-run kernels onto X1R5G5B5 destinations, with and without SSE2.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsX1R5G5B5;
extern const std::array<AlphaKernel, 64> kAlphaPortableKernelsX1R5G5B5;
const std::array<AlphaKernel, 64> kAlphaKernelsX1R5G5B5 = akern::group<pel_FMT_X1R5G5B5, true>();
const std::array<AlphaKernel, 64> kAlphaPortableKernelsX1R5G5B5 = akern::group<pel_FMT_X1R5G5B5, false>();

}  // namespace draw
