// A folder of its own for one screenshot test, made in the current folder
// and open as `fd`; removed with what is in it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct ShotFolder {
  std::string path;
  int fd = -1;
  ShotFolder() {
    char name[] = "shots_XXXXXX";
    if (::mkdtemp(name)) path = std::filesystem::absolute(name).string();
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~ShotFolder() {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ShotFolder(const ShotFolder&) = delete;
  ShotFolder& operator=(const ShotFolder&) = delete;
  std::string At(const std::string& name) const { return path + "/" + name; }
};
