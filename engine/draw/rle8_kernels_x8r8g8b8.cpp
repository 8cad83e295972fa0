// RLE8 kernels onto 4-byte destinations: X8R8G8B8 and A8R8G8B8 (copies write the entry's fourth byte).
#include "engine/draw/rle8_kernels.h"

const draw::Rle8Group draw::kRle8GroupX8R8G8B8 = VR_RLE8_GROUP(X8R8G8B8, draw::rle8::PX8R8G8B8, X8R8G8B8, draw::rle8::PX8R8G8B8);
