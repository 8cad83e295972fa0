/*
 * Turns Windows-style paths into "/"-separated ones and splits and joins them on "/".
 */
#include "platform/kernel/kernel_path.h"

namespace platform {

std::string native_path(const char* path) {
  if (!path) return {};
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string path_in(const std::string& folder, const std::string& name) {
  // A "." folder gives the bare name back, so path_in(folder_of(p), name_of(p)) is p again for a
  // bare name.
  if (folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace platform
