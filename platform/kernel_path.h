// Paths written for Windows may use "\" as separator. Every kernel call that
// takes a path goes through native_path, and other code that hands a path to
// the C library or SDL should do the same.
#pragma once

#include <string>

namespace platform {

// The path with every "\" turned into "/"; null gives an empty string.
std::string native_path(const char* path);

}  // namespace platform
