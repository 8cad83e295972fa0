// Every engine test process makes its private folders (the locks of the
// frame's start, the share-mode locks of files its children save as
// another user) in a place of its own (see platform/test_private_dir.h).
#include "platform/test_private_dir.h"

namespace {

const bool kOwnRoots = plat::testing::use_own_private_roots();

}  // namespace
