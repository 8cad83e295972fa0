// The alpha-run kernels onto A1R5G5B5 destinations.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsA1R5G5B5;
const std::array<AlphaKernel, 64> kAlphaKernelsA1R5G5B5 = akern::group<pel_FMT_A1R5G5B5>();

}  // namespace draw
