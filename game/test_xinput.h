// Test support: input sent to the game's window from outside, through XTest.
// Included after the other headers, as Xlib is: its macros clash with them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testx {

// Alt with `key`, sent to the window that has the focus.
inline void press_with_alt(Display* dpy, KeySym key) {
  const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L), code = XKeysymToKeycode(dpy, key);
  XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
  XFlush(dpy);
}

// Alt+Enter with the pointer at (x, y): keys go to the window under the
// pointer on a server without a window manager.
inline void press_alt_enter(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  press_with_alt(dpy, XK_Return);
}

}  // namespace testx
