/*
 * Layer III setup answers 0, and frame decoding returns an all-zero result without reading its
 * input.
 */
#include "sound/mpa_decoder.h"
int32_t mpa_l3_init(MpaDecoder*, const MpaHeader*) { return 0; }
MpaFrameResult mpa_decode_layer3(MpaDecoder*, const uint8_t*, size_t, uint8_t*) { return {0, 0}; }
