// Kernels for X8R8G8B8 and A8R8G8B8 sources: one set serves both. Byte 3 of
// the source takes part in the key (all 32 bits compare) and in the copies:
// whole onto 4-byte destinations, its top bit as bit 15 onto A1R5G5B5,
// dropped elsewhere; no blend weighs by it. The constant-alpha and mask blends
// onto 4-byte destinations shift the weighted sum once, so a colour blended
// over itself stays unchanged.
#include "engine/draw/blit_kernels.h"

namespace {
using namespace draw;
using namespace draw::kern;
using Src = SrcDirect<4, KeyCmp::B32>;
using P_R8G8B8 = Pair<3, Src, ClsR8G8B8, ClsR8G8B8, CopyRaw<3>, RoundSplit>;
struct P_X8R8G8B8 : Pair<4, Src, ClsR8G8B8, ClsR8G8B8, CopyRaw<4>, RoundOnce> {
  using Blend = AlphaOnce32;
  template <class F>
  using Op = std::conditional_t<std::is_same_v<F, FAdd>, AddBytes32, Comb<ClsR8G8B8, ClsR8G8B8, F>>;
};
using P_R5G6B5 = Pair<2, Src, ClsR5G6B5, ClsR8G8B8, CopyConv<StoreR5G6B5, ClsR8G8B8>, RoundSplit>;
using P_X1R5G5B5 = Pair<2, Src, ClsX1R5G5B5, ClsR8G8B8, CopyConv<StoreX1R5G5B5, ClsR8G8B8>, RoundSplit>;
using P_A1R5G5B5 = Pair<2, Src, ClsA1R5G5B5, ClsR8G8B8, CopyA8ToA1, RoundSplit>;
}  // namespace

const draw::KernelGroup draw::kKernelsFromX8R8G8B8[draw::kDstGroups] = {
    VR_KERNEL_GROUP(R8G8B8, X8R8G8B8, P_R8G8B8),     VR_KERNEL_GROUP(X8R8G8B8, X8R8G8B8, P_X8R8G8B8),
    VR_KERNEL_GROUP(R5G6B5, X8R8G8B8, P_R5G6B5),     VR_KERNEL_GROUP(X1R5G5B5, X8R8G8B8, P_X1R5G5B5),
    VR_KERNEL_GROUP(A1R5G5B5, X8R8G8B8, P_A1R5G5B5),
};
