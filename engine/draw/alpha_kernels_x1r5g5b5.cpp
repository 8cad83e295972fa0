// The alpha-run kernels onto X1R5G5B5 destinations.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsX1R5G5B5;
const std::array<AlphaKernel, 64> kAlphaKernelsX1R5G5B5 = akern::group<pel_FMT_X1R5G5B5>();

}  // namespace draw
