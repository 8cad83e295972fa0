/*
 * Turns the VR_FUZZ_TARGETS list into a name/function table ended by a null pair.
 */
#include "fuzz/fuzz.h"

namespace vr_fuzz {

#define VR_FUZZ_ENTRY(name) {#name, name},
const Target kTargets[] = {VR_FUZZ_TARGETS(VR_FUZZ_ENTRY){nullptr, nullptr}};
#undef VR_FUZZ_ENTRY

}  // namespace vr_fuzz
