// Kernels for palette sources. Each index is looked up in the palette's table,
// which the selector has built in the destination's layout, and the entry is
// copied, blended or combined as a pixel of the destination's own class. The
// three constant-alpha blends differ by destination on purpose: R8G8B8 shifts
// each product, X8R8G8B8 shifts the sum once, R5G6B5 blends raw fields as
// d + (((e - d) * a) >> 8); 5-5-5 uses pelAlpha_X1R5G5B5_X1R5G5B5.
#include "engine/draw/blit_kernels.h"

namespace {
using namespace draw;
using namespace draw::kern;
using P_R8G8B8 = Pair<3, SrcPal<3, KeyCmp::B24>, ClsR8G8B8, ClsR8G8B8, CopyRaw<3>, RoundSplit>;
using P_X8R8G8B8 = Pair<4, SrcPal<4, KeyCmp::B32>, ClsR8G8B8, ClsR8G8B8, CopyRaw<4>, RoundOnce>;
using P_R5G6B5 = Pair<2, SrcPal<2, KeyCmp::B16>, ClsR5G6B5, ClsR5G6B5, CopyRaw<2>, RoundDelta>;
using P_X1R5G5B5 = Pair<2, SrcPal<2, KeyCmp::B15>, ClsX1R5G5B5, ClsX1R5G5B5, CopyRaw<2>, RoundSplit>;
// Palette indices copied between two palette images.
using P_P8 = Pair<1, SrcDirect<1, KeyCmp::B24>, ClsR8G8B8, ClsR8G8B8, CopyRaw<1>, RoundSplit>;

constexpr KernelGroup kR5G6B5 = VR_KERNEL_GROUP(R5G6B5, P8, P_R5G6B5);
}  // namespace

// The 5-5-5 group takes the unkeyed entry moves of the R5G6B5 group: the
// table is already in the destination's layout.
const draw::KernelGroup draw::kKernelsFromP8[draw::kPalGroups] = {
    VR_KERNEL_GROUP(R8G8B8, P8, P_R8G8B8),
    VR_KERNEL_GROUP(X8R8G8B8, P8, P_X8R8G8B8),
    kR5G6B5,
    withShared(VR_KERNEL_GROUP(X1R5G5B5, P8, P_X1R5G5B5), kR5G6B5, {mStretch, mCopy, mCopyZ}),
};

const draw::KernelEntry draw::kCopyP8P8{"imgDrawCopy_P8_P8", &U<P_P8, CopyRaw<1>, Weight::None, false, false>};
const draw::KernelEntry draw::kStretchP8P8{"imgDrawStretch_P8_P8", &St<P_P8, CopyRaw<1>, Weight::None, false>};
