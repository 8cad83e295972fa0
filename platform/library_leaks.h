// What a library leaks in a call of ours that runs nothing of ours, kept out
// of the sanitizer build's leak check.
//
// SDL drops a few blocks when a subsystem starts (its audio start 88 bytes,
// its video start on X11 some more, with D-Bus's). SDL's own functions carry
// no names in the libraries a system installs (only thin entry points are
// exported, the code behind them is local), so no suppression can name
// them, and one naming the whole library would hide every leak of ours that
// SDL calls into: the whole mixing path runs in its audio callback, and the
// X error handlers under its event pump. The check instead looks away from
// what this thread allocates during such a call only, and only around calls
// that call nothing of ours back (no hint callback, event filter or watch of
// ours is registered with SDL); a callback SDL runs on its own thread
// meanwhile is checked as ever.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VR_LIBRARY_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VR_LIBRARY_LEAKS_CHECKED 1
#endif
#endif

#ifdef VR_LIBRARY_LEAKS_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

// For as long as it lives, what this thread allocates is not checked for
// leaks. Only around a library call that calls nothing of ours.
class LibraryLeaksIgnored {
 public:
#ifdef VR_LIBRARY_LEAKS_CHECKED
  LibraryLeaksIgnored() { __lsan_disable(); }
  ~LibraryLeaksIgnored() { __lsan_enable(); }
#else
  LibraryLeaksIgnored() {}
#endif
  LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
  LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;
};

}  // namespace plat
