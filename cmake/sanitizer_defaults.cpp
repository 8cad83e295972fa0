// The sanitizers' settings of every program the sanitizer builds make (the
// tests, the game, the tools the build runs, the fuzz targets). The
// sanitizers read them from these functions when the program starts, so a
// program checks the same way whether ctest, a script or a developer starts
// it. ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS, where set, are read
// after them: a setting there overrides the one here, and a suppressions
// file there adds to the list below.

extern "C" {

const char* __asan_default_options() { return "detect_leaks=1:strict_string_checks=1"; }

// The end-to-end test programs show real windows, and LeakSanitizer's check
// at their exit now and then crashed in its own tracer ("Tracer caught
// signal 11") while it scanned the thread-local storage of a library the
// display's OpenGL had loaded. They leave that storage out of the scan, as
// the games they start do, and let pass only what third-party code keeps
// there alone (lsan_without_tls.inc, made from scripts/lsan_without_tls.supp).
// Leaving it out can only report more: nothing of the project's own is
// reached through it alone (the threads' records are on a global list).
#ifdef VR_WITHOUT_TLS
const char* __lsan_default_options() { return "print_suppressions=0:use_tls=0"; }
#else
const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Leaks inside third-party libraries that the process cannot free, named by
// their module only: a leak of the project's own code is never suppressed.
// libvorbisfile 1.3.7 drops the list of serial numbers it gathered when
// ov_open fails on broken headers (8 bytes a stream). Its frames carry no
// frame pointers, so only the module names it. What a stream holds after
// ov_open is made by libvorbis and libogg, so a missing ov_clear still shows.
const char* __lsan_default_suppressions() {
  return "leak:libSDL2\n"
         "leak:libfluidsynth\n"
         "leak:libglib\n"
         "leak:libdbus\n"
         "leak:libX11\n"
         "leak:libpulse\n"
         "leak:libasound\n"
         "leak:libvorbisfile\n"
#ifdef VR_WITHOUT_TLS
#include "lsan_without_tls.inc"
#endif
      ;
}
}
