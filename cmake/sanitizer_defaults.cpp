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
// at their exit can crash in its own tracer ("Tracer caught signal 11")
// while it scans the thread-local storage of a library the display's
// OpenGL has loaded. They leave that storage out of the scan, as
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

// What third-party libraries leak of their own. LeakSanitizer lets a leak
// pass when any frame of its allocation matches, so a name here must never
// stand for a frame that calls code of ours: everything allocated below it
// would pass too. A library is named whole only when it calls nothing of
// ours; the libraries' own functions carry no names in the builds a system
// installs (they are stripped), so their modules are all there is to name;
// a module is named by its file, never by a folder it might lie in.
// - D-Bus, GLib, PulseAudio and ALSA are SDL's and FluidSynth's helpers:
//   we give them no callback, and SDL's audio thread, which calls ours, is
//   SDL's own (its frames and the C library's are all above our callback).
// - FluidSynth: we give it no callback (not even for its log), so it never
//   calls ours; it runs inside our mixing, below our frames.
// - libvorbisfile 1.3.7 drops the list of serial numbers it gathered when
//   ov_open fails on broken headers (8 bytes a stream). It calls ours only
//   through sound/ogg.cpp's memory_read, memory_seek and memory_tell, which
//   allocate nothing. What a stream holds after ov_open is made by libvorbis
//   and libogg, so a missing ov_clear still shows.
// SDL and Xlib are not here: they call ours (SDL's audio callback, Xlib's
// error handlers under SDL's event pump). What SDL leaks when a subsystem
// starts is kept out of the check where it is made
// (platform/library_leaks.h); platform/leak_report_e2e_test.cpp shows a
// leak of ours under either is reported.
const char* __lsan_default_suppressions() {
  return "leak:/libdbus-1.so\n"
         "leak:/libglib-2.0.so\n"
         "leak:/libpulse\n"
         "leak:/libasound.so\n"
         "leak:/libfluidsynth.so\n"
         "leak:/libvorbisfile.so\n"
#ifdef VR_WITHOUT_TLS
#include "lsan_without_tls.inc"
#endif
      ;
}
}
