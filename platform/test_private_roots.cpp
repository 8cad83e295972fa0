// Every platform test process makes its private folders in a place of its
// own (see test_private_dir.h).
#include "platform/test_private_dir.h"

namespace {

const bool kOwnRoots = plat::testing::use_own_private_roots();

}  // namespace
