// Test support: input sent to the game's window from outside, through XTest.
// Included after the other headers, as Xlib is: its macros clash with them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/test/test_xclient.h"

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

// A viewable window titled `title` at or below `w`, down to `depth` levels
// (a window manager frames its clients), whatever type its name has (SDL
// names its message boxes in UTF-8, which XFetchName does not read); 0
// when there is none.
inline Window viewable_named(Display* dpy, Window w, const std::string& title, int depth = 3) {
  return window_below(dpy, w, depth, [&](Window at) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, at, &a) || a.map_state != IsViewable) return false;
    XTextProperty name{};
    if (!XGetWMName(dpy, at, &name) || !name.value) return false;
    const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
    XFree(name.value);
    return same;
  });
}

// `key` pressed and let go on `w` as a player would: the pointer over it
// (keys go to the window under the pointer on a server without a window
// manager) and the focus given to it.
inline void press_on(Display* dpy, Window w, KeySym key) {
  XWindowAttributes a{};
  Window child = 0;
  int x = 0, y = 0;
  if (XGetWindowAttributes(dpy, w, &a) &&
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y, &child))
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  const KeyCode code = XKeysymToKeycode(dpy, key);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
}

// A click of the first button at (x, y) on the screen, as a player's.
inline void click(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

// Whether the screen is drawn (not black) at (x, y).
inline bool lit(Display* dpy, int x, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const bool any = XGetPixel(img, 0, 0) != 0;
  XDestroyImage(img);
  return any;
}

// Asks `w` to close as a window manager's close button does.
inline void ask_to_close(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

}  // namespace testx
