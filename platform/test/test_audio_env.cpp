// Sound tests run headless: without a driver chosen by the environment they
// use SDL's dummy audio driver rather than whatever sound card is around.
#include <cstdlib>

namespace {
const bool g_headless = [] {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  return true;
}();
}  // namespace
