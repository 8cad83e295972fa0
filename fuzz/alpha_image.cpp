// Serialised alpha-run images (header and run storage) read back and drawn
// with every alpha mode.
#include "engine/image/img_alpha.h"
#include "fuzz/fuzz.h"
#include "fuzz/rw.h"

namespace vr_fuzz {

void alpha_image(const uint8_t* data, size_t size) { read_record<imgAlpha>(data, size, choice(data, size), false); }

}  // namespace vr_fuzz
