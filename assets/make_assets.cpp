// Makes the game's DATA directory (and its first configuration file, named
// after the game's program) in the directory given on the command line.
#include <cstdio>
#include <exception>
#include <string>

#include "assets/assets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <directory that gets DATA/ and the configuration> <the game's program name>\n",
                 argv[0]);
    return 2;
  }
  try {
    std::string error;
    if (!assets::write_assets(argv[1], argv[2], &error)) {
      std::fprintf(stderr, "make_assets: %s\n", error.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
