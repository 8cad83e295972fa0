// RLE8 kernels onto 5-5-5 destinations: X1R5G5B5 and A1R5G5B5. The unkeyed copies and
// stretches are the 5-6-5 ones: the table already holds destination values.
#include "engine/draw/rle8_kernels.h"

const draw::Rle8Group draw::kRle8GroupX1R5G5B5 = VR_RLE8_GROUP(X1R5G5B5, draw::rle8::PX1R5G5B5, R5G6B5, draw::rle8::PR5G6B5);
