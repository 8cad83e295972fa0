// Kernels for X1R5G5B5 sources. Bit 15 of the source is no colour: the key
// compares the three fields alone, and only the copies onto X1R5G5B5 carry
// it across (they move the value whole). Copies onto 4-byte destinations set
// byte 3 to 255 and onto A1R5G5B5 set bit 15; every blend and combine keeps
// the destination's byte 3 or bit 15.
#include "engine/draw/blit_shared16.h"

namespace {
using namespace draw;
using namespace draw::kern;
using namespace draw::kern::shared16;
using Src = SrcDirect<2, KeyCmp::B15>;
using P_R8G8B8 = Pair<3, Src, ClsR8G8B8, ClsX1R5G5B5, CopyConv<StoreR8G8B8, ClsX1R5G5B5>, RoundSplit>;
using P_X8R8G8B8 = Pair<4, Src, ClsR8G8B8, ClsX1R5G5B5, CopyConv<StoreX8R8G8B8, ClsX1R5G5B5>, RoundSplit>;
using P_A1R5G5B5 = Pair<2, Src, ClsA1R5G5B5, ClsX1R5G5B5, Copy555To555<true>, RoundSplit>;
}  // namespace

// Onto R5G6B5 and onto X1R5G5B5 the unkeyed moves and blends are the shared
// 16-bit routines, which the A1R5G5B5 source's groups take as well.
const draw::KernelGroup draw::kKernelsFromX1R5G5B5[draw::kDstGroups] = {
    VR_KERNEL_GROUP(R8G8B8, X1R5G5B5, P_R8G8B8),
    VR_KERNEL_GROUP(X8R8G8B8, X1R5G5B5, P_X8R8G8B8),
    with555To565(VR_KERNEL_GROUP(R5G6B5, X1R5G5B5, From555To565)),
    withSame16Moves(with555Blends(VR_KERNEL_GROUP(X1R5G5B5, X1R5G5B5, From555To555))),
    VR_KERNEL_GROUP(A1R5G5B5, X1R5G5B5, P_A1R5G5B5),
};
