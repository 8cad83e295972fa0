// Linked into every test executable: the player's private folders (window
// and configuration locks, share-mode locks) are made in a place of the
// executable's own below its work folder, never in the real /tmp or
// /run/user (see platform/test_private_dir.h).
#include "platform/test_private_dir.h"

namespace {

const bool kOwnRoots = plat::testing::use_own_private_roots(VR_TEST_WORK_DIR "/private_roots");

}  // namespace
