// Kernels for R8G8B8 sources: five destination groups of 48 members. Copies
// onto 4-byte destinations set byte 3 to 255, onto A1R5G5B5 set bit 15, onto
// X1R5G5B5 keep it; blends onto 3- and 4-byte destinations shift each product
// on its own.
#include "engine/draw/blit_kernels.h"

namespace {
using namespace draw;
using namespace draw::kern;
using Src = SrcDirect<3, KeyCmp::B24>;
using P_R8G8B8 = Pair<3, Src, ClsR8G8B8, ClsR8G8B8, CopyRaw<3>, RoundSplit>;
using P_X8R8G8B8 = Pair<4, Src, ClsR8G8B8, ClsR8G8B8, CopyConv<StoreX8R8G8B8, ClsR8G8B8>, RoundSplit>;
using P_R5G6B5 = Pair<2, Src, ClsR5G6B5, ClsR8G8B8, CopyConv<StoreR5G6B5, ClsR8G8B8>, RoundSplit>;
using P_X1R5G5B5 = Pair<2, Src, ClsX1R5G5B5, ClsR8G8B8, CopyConv<StoreX1R5G5B5, ClsR8G8B8>, RoundSplit>;
using P_A1R5G5B5 = Pair<2, Src, ClsA1R5G5B5, ClsR8G8B8, CopyConv<StoreA1R5G5B5, ClsR8G8B8>, RoundSplit>;
}  // namespace

const draw::KernelGroup draw::kKernelsFromR8G8B8[draw::kDstGroups] = {
    VR_KERNEL_GROUP(R8G8B8, R8G8B8, P_R8G8B8),     VR_KERNEL_GROUP(X8R8G8B8, R8G8B8, P_X8R8G8B8),
    VR_KERNEL_GROUP(R5G6B5, R8G8B8, P_R5G6B5),     VR_KERNEL_GROUP(X1R5G5B5, R8G8B8, P_X1R5G5B5),
    VR_KERNEL_GROUP(A1R5G5B5, R8G8B8, P_A1R5G5B5),
};
