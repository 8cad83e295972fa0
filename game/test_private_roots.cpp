// Every game test process makes the private folders of the games it runs
// in-process in a place of its own (see platform/test_private_dir.h); the
// programs it starts get a /tmp of the test's own (test_program.h).
#include "platform/test_private_dir.h"

namespace {

const bool kOwnRoots = plat::testing::use_own_private_roots();

}  // namespace
