// The alpha-run kernels onto X8R8G8B8 destinations.
#include "engine/draw/alpha_kernels.h"

namespace draw {

extern const std::array<AlphaKernel, 64> kAlphaKernelsX8R8G8B8;
const std::array<AlphaKernel, 64> kAlphaKernelsX8R8G8B8 = akern::group<pel_FMT_X8R8G8B8>();

}  // namespace draw
