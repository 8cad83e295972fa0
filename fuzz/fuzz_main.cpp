// The libFuzzer entry of one target, named by VR_FUZZ_TARGET at build time.
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vr_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vr_fuzz::VR_FUZZ_TARGET(data, size);
  return 0;
}
