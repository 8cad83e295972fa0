/*
 * Copies the path and swaps each backslash for a slash, leaving every other byte as it is.
 */
#include "platform/kernel_path.h"

namespace platform {

std::string native_path(const char* path) {
  if (!path) return {};
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace platform
