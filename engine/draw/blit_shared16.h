// Unkeyed 16-bit kernels that serve several source/destination pairs, for
// the tables of the R5G6B5, X1R5G5B5 and A1R5G5B5 sources. Their pair types
// live in a named namespace, so every translation unit that takes one of
// these entries takes the one instantiation: a shared member is the same
// routine in each group that has it, not a copy with the same name.
#pragma once

#include <initializer_list>
#include <utility>

#include "engine/draw/blit_kernels.h"

namespace draw::kern::shared16 {

// R5G6B5, X1R5G5B5 and A1R5G5B5 each onto itself: values moved bit for bit.
using Same16 = Pair<2, SrcDirect<2, KeyCmp::B16>, ClsR5G6B5, ClsR5G6B5, CopyRaw<2>, RoundDelta>;
// X1R5G5B5 and A1R5G5B5 onto R5G6B5; bit 15 of the source is never read.
struct From555To565 : Pair<2, SrcDirect<2, KeyCmp::B15>, ClsR5G6B5, ClsX1R5G5B5, Copy555To565, RoundSplit> {
  using Blend = Alpha555To565;
};
// X1R5G5B5 onto X1R5G5B5 and A1R5G5B5 onto A1R5G5B5: raw-field blends that
// keep the destination's bit 15.
using From555To555 = Pair<2, SrcDirect<2, KeyCmp::B15>, ClsX1R5G5B5, ClsX1R5G5B5, CopyRaw<2>, RoundSplit>;

inline constexpr KernelEntry kStretch_R5G6B5_R5G6B5{"imgDrawStretch_R5G6B5_R5G6B5",
                                                     &St<Same16, CopyRaw<2>, Weight::None, false>};
inline constexpr KernelEntry kCopy_R5G6B5_R5G6B5{"imgDrawCopy_R5G6B5_R5G6B5",
                                                  &U<Same16, CopyRaw<2>, Weight::None, false, false>};
inline constexpr KernelEntry kCopyZ_R5G6B5_R5G6B5{"imgDrawCopyZ_R5G6B5_R5G6B5",
                                                   &U<Same16, CopyRaw<2>, Weight::None, false, true>};

inline constexpr KernelEntry kStretch_R5G6B5_X1R5G5B5{"imgDrawStretch_R5G6B5_X1R5G5B5",
                                                       &St<From555To565, Copy555To565, Weight::None, false>};
inline constexpr KernelEntry kStretchAlpha_R5G6B5_X1R5G5B5{
    "imgDrawStretchAlpha_R5G6B5_X1R5G5B5", &St<From555To565, From555To565::Blend, Weight::Alpha, false>};
inline constexpr KernelEntry kCopy_R5G6B5_X1R5G5B5{"imgDrawCopy_R5G6B5_X1R5G5B5",
                                                    &U<From555To565, Copy555To565, Weight::None, false, false>};
inline constexpr KernelEntry kCopyZ_R5G6B5_X1R5G5B5{"imgDrawCopyZ_R5G6B5_X1R5G5B5",
                                                     &U<From555To565, Copy555To565, Weight::None, false, true>};
inline constexpr KernelEntry kAlpha_R5G6B5_X1R5G5B5{
    "imgDrawAlpha_R5G6B5_X1R5G5B5", &U<From555To565, From555To565::Blend, Weight::Alpha, false, false>};
inline constexpr KernelEntry kMask_R5G6B5_X1R5G5B5{
    "imgDrawMask_R5G6B5_X1R5G5B5", &U<From555To565, From555To565::Blend, Weight::Mask, false, false>};

inline constexpr KernelEntry kStretchAlpha_X1R5G5B5_X1R5G5B5{
    "imgDrawStretchAlpha_X1R5G5B5_X1R5G5B5", &St<From555To555, From555To555::Blend, Weight::Alpha, false>};
inline constexpr KernelEntry kAlpha_X1R5G5B5_X1R5G5B5{
    "imgDrawAlpha_X1R5G5B5_X1R5G5B5", &U<From555To555, From555To555::Blend, Weight::Alpha, false, false>};
inline constexpr KernelEntry kMask_X1R5G5B5_X1R5G5B5{
    "imgDrawMask_X1R5G5B5_X1R5G5B5", &U<From555To555, From555To555::Blend, Weight::Mask, false, false>};

// A group whose members listed are replaced by shared entries.
constexpr KernelGroup withEntries(KernelGroup g, std::initializer_list<std::pair<int, KernelEntry>> entries) {
  for (const auto& [m, e] : entries) g[size_t(m)] = e;
  return g;
}

// The straight moves of a 16-bit format onto itself.
constexpr KernelGroup withSame16Moves(const KernelGroup& g) {
  return withEntries(g, {{mStretch, kStretch_R5G6B5_R5G6B5}, {mCopy, kCopy_R5G6B5_R5G6B5},
                         {mCopyZ, kCopyZ_R5G6B5_R5G6B5}});
}
// The unkeyed members of a 5-5-5 source onto R5G6B5 that ignore bit 15.
constexpr KernelGroup with555To565(const KernelGroup& g) {
  return withEntries(g, {{mStretch, kStretch_R5G6B5_X1R5G5B5},
                         {mStretchAlpha, kStretchAlpha_R5G6B5_X1R5G5B5},
                         {mCopy, kCopy_R5G6B5_X1R5G5B5},
                         {mCopyZ, kCopyZ_R5G6B5_X1R5G5B5},
                         {mAlpha, kAlpha_R5G6B5_X1R5G5B5},
                         {mMask, kMask_R5G6B5_X1R5G5B5}});
}
// The unkeyed blends of a 5-5-5 format onto itself.
constexpr KernelGroup with555Blends(const KernelGroup& g) {
  return withEntries(g, {{mStretchAlpha, kStretchAlpha_X1R5G5B5_X1R5G5B5},
                         {mAlpha, kAlpha_X1R5G5B5_X1R5G5B5},
                         {mMask, kMask_X1R5G5B5_X1R5G5B5}});
}

}  // namespace draw::kern::shared16
