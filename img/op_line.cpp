#include "img/op_line.h"

namespace vorel::g {

// Nothing in the system draws lines through the library yet; until their
// kernels are written every format reports that it has none.
#define VR_NO_KERNELS(Class)                                        \
  void Class::apply(const Rgbx4444*) { not_implemented(); }         \
  void Class::apply(const Rgba4444*) { not_implemented(); }         \
  void Class::apply(const Rgbx5551*) { not_implemented(); }         \
  void Class::apply(const Rgba5551*) { not_implemented(); }         \
  void Class::apply(const Rgb565*) { not_implemented(); }           \
  void Class::apply(const Rgb888*) { not_implemented(); }           \
  void Class::apply(const Rgba8888*) { not_implemented(); }         \
  void Class::apply(const Rgbx8888*) { not_implemented(); }

VR_NO_KERNELS(UOpHLineStd)
VR_NO_KERNELS(UOpVLineStd)
VR_NO_KERNELS(UOpLineStd)

#undef VR_NO_KERNELS

}  // namespace vorel::g
