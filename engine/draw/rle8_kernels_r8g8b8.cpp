// RLE8 kernels onto 3-byte destinations: R8G8B8.
#include "engine/draw/rle8_kernels.h"

const draw::Rle8Group draw::kRle8GroupR8G8B8 = VR_RLE8_GROUP(R8G8B8, draw::rle8::PR8G8B8, R8G8B8, draw::rle8::PR8G8B8);
