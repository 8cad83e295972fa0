/*
 * Makes a per-process scratch directory for zip tests, first removing whatever stood there.
 */
#include "vorel/test_zip.h"

#include <unistd.h>

#include <filesystem>

namespace vorel::test {

std::string scratch_dir(const std::string& name) {
  const std::string path = name + "_" + std::to_string(::getpid());
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace vorel::test
