// Kernels for R5G6B5 sources. The R5G6B5-onto-R5G6B5 group's Stretch, Copy
// and CopyZ are the plain 16-bit copies that also serve X1R5G5B5 and
// A1R5G5B5 onto themselves; its constant-alpha blend works on the raw fields
// as d + (((s - d) * a) >> 8).
#include "engine/draw/blit_shared16.h"

namespace {
using namespace draw;
using namespace draw::kern;
using Src = SrcDirect<2, KeyCmp::B16>;
using P_R8G8B8 = Pair<3, Src, ClsR8G8B8, ClsR5G6B5, CopyConv<StoreR8G8B8, ClsR5G6B5>, RoundSplit>;
using P_X8R8G8B8 = Pair<4, Src, ClsR8G8B8, ClsR5G6B5, CopyConv<StoreX8R8G8B8, ClsR5G6B5>, RoundSplit>;
struct P_R5G6B5 : Pair<2, Src, ClsR5G6B5, ClsR5G6B5, CopyRaw<2>, RoundDelta> {
  using Blend = Alpha565Delta;
};
using P_X1R5G5B5 = Pair<2, Src, ClsX1R5G5B5, ClsR5G6B5, Copy565To555<false>, RoundSplit>;
using P_A1R5G5B5 = Pair<2, Src, ClsA1R5G5B5, ClsR5G6B5, Copy565To555<true>, RoundSplit>;
}  // namespace

const draw::KernelGroup draw::kKernelsFromR5G6B5[draw::kDstGroups] = {
    VR_KERNEL_GROUP(R8G8B8, R5G6B5, P_R8G8B8),     VR_KERNEL_GROUP(X8R8G8B8, R5G6B5, P_X8R8G8B8),
    draw::kern::shared16::withSame16Moves(VR_KERNEL_GROUP(R5G6B5, R5G6B5, P_R5G6B5)),
    VR_KERNEL_GROUP(X1R5G5B5, R5G6B5, P_X1R5G5B5),
    VR_KERNEL_GROUP(A1R5G5B5, R5G6B5, P_A1R5G5B5),
};
