// Serialised RLE8 images (version word, header, bound, row table and rows)
// read back, copied and mapped, and drawn plain, blended, stretched and
// mirrored.
#include "engine/image/img_rle8.h"
#include "fuzz/fuzz.h"
#include "fuzz/rw.h"

namespace vr_fuzz {

void rle8_image(const uint8_t* data, size_t size) { read_record<imgRle8CTy>(data, size, choice(data, size), true); }

}  // namespace vr_fuzz
