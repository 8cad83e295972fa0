// Kernels for A1R5G5B5 sources. The alpha bit is no transparency: the key
// (whose bit 15 is always set) compares all 16 bits, and the copies carry the
// bit into byte 3 of a 4-byte destination (255 or 0) and into an A1R5G5B5
// destination; onto X1R5G5B5 and R5G6B5 it is dropped. Blends and combines
// read the colour fields only and keep the destination's byte 3 or bit 15.
#include "engine/draw/blit_shared16.h"

namespace {
using namespace draw;
using namespace draw::kern;
using namespace draw::kern::shared16;
using Src = SrcDirect<2, KeyCmp::B16>;
using P_R8G8B8 = Pair<3, Src, ClsR8G8B8, ClsA1R5G5B5, CopyConv<StoreR8G8B8, ClsA1R5G5B5>, RoundSplit>;
using P_X8R8G8B8 = Pair<4, Src, ClsR8G8B8, ClsA1R5G5B5, CopyA1ToX8, RoundSplit>;
using P_R5G6B5 = Pair<2, Src, ClsR5G6B5, ClsA1R5G5B5, Copy555To565, RoundSplit>;
using P_X1R5G5B5 = Pair<2, Src, ClsX1R5G5B5, ClsA1R5G5B5, Copy555To555<false>, RoundSplit>;
using P_A1R5G5B5 = Pair<2, Src, ClsA1R5G5B5, ClsA1R5G5B5, CopyRaw<2>, RoundSplit>;
}  // namespace

// The unkeyed members that ignore bit 15 are the X1R5G5B5 source's routines;
// the unkeyed moves onto A1R5G5B5 are the plain 16-bit copies.
const draw::KernelGroup draw::kKernelsFromA1R5G5B5[draw::kDstGroups] = {
    VR_KERNEL_GROUP(R8G8B8, A1R5G5B5, P_R8G8B8),
    VR_KERNEL_GROUP(X8R8G8B8, A1R5G5B5, P_X8R8G8B8),
    with555To565(VR_KERNEL_GROUP(R5G6B5, A1R5G5B5, P_R5G6B5)),
    VR_KERNEL_GROUP(X1R5G5B5, A1R5G5B5, P_X1R5G5B5),
    withSame16Moves(with555Blends(VR_KERNEL_GROUP(A1R5G5B5, A1R5G5B5, P_A1R5G5B5))),
};
