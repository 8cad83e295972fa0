// A folder of its own for one screenshot test, made in the current folder,
// held as `held` and open as `fd`; removed with what is in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/held_folder.h"

struct ShotFolder {
  std::string path;
  plat::HeldFolder held;
  int fd = -1;
  ShotFolder() {
    char name[] = "shots_XXXXXX";
    if (::mkdtemp(name)) path = std::filesystem::absolute(name).string();
    if (held.hold(path)) fd = held.fd();
  }
  ~ShotFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ShotFolder(const ShotFolder&) = delete;
  ShotFolder& operator=(const ShotFolder&) = delete;
  std::string At(const std::string& name) const { return path + "/" + name; }
};
