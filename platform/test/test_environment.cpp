// Linked into every test executable: what its tests need of the process's
// surroundings, set before anything else of the program runs, so that a
// test program started by hand checks as it does under ctest, on a machine
// with no display and no sound device too. A variable the developer set
// wins: SDL_VIDEODRIVER=x11 shows the windows of the tests on the
// developer's display.
//
// - SDL's dummy video and audio drivers. The end-to-end tests that start
//   programs under an X server of their own give those programs the
//   drivers they need.
// - Mesa's software OpenGL (llvmpipe), which SDL's renderer loads on a
//   test's X server, starts no threads that outlive the program's own:
//   llvmpipe's worker threads (LP_NUM_THREADS=0) and the shader cache's disk
//   writer (MESA_SHADER_CACHE_DISABLE). Mesa ends them only in its own exit
//   handler, and LeakSanitizer's check at exit, which stops every thread
//   still there, can crash in its tracer ("Tracer caught signal 11") while
//   one of them runs, ending the program with status 1. The programs the
//   tests start inherit these.
#include <stdlib.h>

namespace {

// Priority 101: before the static objects of the tests and the libraries,
// which may start SDL.
__attribute__((constructor(101))) void set_test_environment() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

}  // namespace
