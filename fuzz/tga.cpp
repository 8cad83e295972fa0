// TGA pictures through the image library's decoder.
#include "fuzz/decode.h"
#include "fuzz/fuzz.h"
#include "img/tga.h"

namespace vr_fuzz {

void tga(const uint8_t* data, size_t size) { decode_picture<vorel::g::TgaDecoder>(data, size, choice(data, size)); }

}  // namespace vr_fuzz
