#include "img/op_alpha_k.h"

namespace vorel::g {

// Nothing in the system blends with a constant alpha through the library
// yet; until the kernels are written every format reports that it has none.
void BOpAlphaK::apply(const Rgbx4444*) { not_implemented(); }
void BOpAlphaK::apply(const Rgba4444*) { not_implemented(); }
void BOpAlphaK::apply(const Rgbx5551*) { not_implemented(); }
void BOpAlphaK::apply(const Rgba5551*) { not_implemented(); }
void BOpAlphaK::apply(const Rgb565*) { not_implemented(); }
void BOpAlphaK::apply(const Rgb888*) { not_implemented(); }
void BOpAlphaK::apply(const Rgba8888*) { not_implemented(); }
void BOpAlphaK::apply(const Rgbx8888*) { not_implemented(); }

}  // namespace vorel::g
