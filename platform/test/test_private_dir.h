// Test support: the places the player's private folders are made in
// (plat::private_folder), moved into a folder of the test's own. Tests then
// leave nothing in /tmp or /run/user, never meet a game the player runs,
// and can make there whatever state they need, another user's folder
// included.
//
// Every test executable links platform/test/test_private_roots.cpp, which
// defines plat::private_folder() over the places set here, in place of the
// library's (platform/files/private_folder.cpp): the program itself links that
// one, which looks in the real places and reads nothing.
#pragma once

#include <string>

#include "platform/files/private_dir.h"

namespace plat::testing {

// The places plat::private_folder() looks in, for this process and the
// children it forks; a program started afresh (exec) begins with the places
// of its own test executable again, or with those named in
// kOwnRootsVariable.
PrivateRoots private_roots();
void set_private_roots(const PrivateRoots& roots);

// The variable through which a test process hands its places to the test
// programs it starts again (only test code reads it): a folder that holds
// "tmp" and "run_user".
inline constexpr char kOwnRootsVariable[] = "VR_TEST_PRIVATE_ROOTS";

}  // namespace plat::testing
