// JPEG pictures through the image library's decoder and its stream source.
#include "fuzz/decode.h"
#include "fuzz/fuzz.h"
#include "img/jpg.h"

namespace vr_fuzz {

void jpeg(const uint8_t* data, size_t size) { decode_picture<vorel::g::JpgDecoder>(data, size, choice(data, size)); }

}  // namespace vr_fuzz
