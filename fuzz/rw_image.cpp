// Serialised plain images (header, palette, pixel rows) read back by the
// class's creator and drawn.
#include "engine/image/img_row.h"
#include "fuzz/fuzz.h"
#include "fuzz/rw.h"

namespace vr_fuzz {

void rw_image(const uint8_t* data, size_t size) { read_record<imgRowCTy>(data, size, choice(data, size), true); }

}  // namespace vr_fuzz
