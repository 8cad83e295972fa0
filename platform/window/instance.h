// Finding a program's window from another program, for single-instance start,
// and the locks that make that start race-free.
#pragma once

#include <string>

#include "platform/types.h"

// A window of this process whose class (any letter case) and title match, a
// null name matching any. Failing that, with both names given, a window that
// another program of this user on the same display, of the same name (see
// plat::instance_claim), opened with them: each such window answers on a
// socket in the user's private folder named after all of these, and
// SetForegroundWindow on the handle found asks that program to raise it,
// answering TRUE once it says it did. Only a program running as this
// process's user is taken for one.
HWND FindWindowA(const char* className, const char* title);

namespace plat {

// The display this process shows its windows on, as a key: X's DISPLAY
// with the screen number dropped (":1", ":1.0" and "unix:1" are one
// display), else Wayland's WAYLAND_DISPLAY, else "none".
std::string instance_display_key();

enum class InstanceClaim {
  Held,       // this process holds the lock
  Taken,      // another process holds it
  Unchecked,  // no lock can be had (no private folder): nothing to check against
};

// Takes, for the rest of this process's life, the lock of the program named
// `program` whose window will have this class and title on this display, and
// names windows after `program` from then on. The lock lives in the player's
// private folder (plat::private_folder("vorel")), where no other user can
// take it first or answer for the program. The window made later with that
// class and title answers FindWindowA on the lock's socket, so a second
// start finds either the lock free or the first one's window (once it
// exists). The kernel frees the lock when the process ends, however it
// ends. Taking it again is a no-op. Unchecked sets *why, when given, to the
// reason.
InstanceClaim instance_claim(const char* program, const char* class_name, const char* title,
                             std::string* why = nullptr);

}  // namespace plat
