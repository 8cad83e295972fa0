// Paths written for Windows may use "\" as separator. Every kernel call that
// takes a path goes through native_path, and other code that hands a path to
// the C library or SDL should do the same.
#pragma once

#include <string>

namespace platform {

// The path with every "\" turned into "/"; null gives an empty string.
std::string native_path(const char* path);

// The folder part of a path ("." for a bare name, "/" for a name in the
// root), its last part, and a name in a folder said the way the folder was.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);
std::string path_in(const std::string& folder, const std::string& name);

}  // namespace platform
