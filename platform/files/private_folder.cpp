// The program's private folders, in the real places. Alone in its file, so
// that a test program's own private_folder
// (platform/test/test_private_roots.cpp) takes its place and this one is
// never linked there.
#include "platform/files/private_dir.h"

namespace plat {

std::string private_folder(const char* name, std::string* why) { return private_folder_in(PrivateRoots{}, name, why); }

}  // namespace plat
