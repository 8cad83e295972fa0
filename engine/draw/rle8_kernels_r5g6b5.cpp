// RLE8 kernels onto 5-6-5 destinations.
#include "engine/draw/rle8_kernels.h"

const draw::Rle8Group draw::kRle8GroupR5G6B5 = VR_RLE8_GROUP(R5G6B5, draw::rle8::PR5G6B5, R5G6B5, draw::rle8::PR5G6B5);
