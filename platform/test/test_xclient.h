// Test support: the test's own connection to its X server. Included after
// the other headers, as Xlib is: its macros clash with them.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testx {

// A window gone between an event and a look at it fails a request; that is
// no test failure (Xlib's default handler would end the test).
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The connection to the server named `display`, which may take a moment to
// take clients; refused requests are ignored from then on. Null when it
// never answers.
inline Display* open_display(const std::string& display) {
  Display* dpy = nullptr;
  for (int i = 0; i < 100 && !(dpy = XOpenDisplay(display.c_str())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (dpy) XSetErrorHandler(ignore_x_error);
  return dpy;
}

// The first window at or below `w`, down to `depth` levels (a window
// manager puts a client into a frame of its own, icewm into a container
// inside that), for which `is` holds, or 0.
template <class Is>
inline Window window_below(Display* dpy, Window w, int depth, const Is& is) {
  if (is(w)) return w;
  if (depth == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr, hit = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !hit; ++i) hit = window_below(dpy, children[i], depth - 1, is);
  if (children) XFree(children);
  return hit;
}

// The window named `title` at or below `w`, down to `depth` levels, or 0.
inline Window window_named(Display* dpy, Window w, const std::string& title, int depth = 3) {
  return window_below(dpy, w, depth, [&](Window at) {
    char* name = nullptr;
    bool found = false;
    if (XFetchName(dpy, at, &name) && name) {
      found = title == name;
      XFree(name);
    }
    return found;
  });
}

// The root's child that holds `w` (the frame a window manager put round it,
// or `w` itself), or 0.
inline Window top_level(Display* dpy, Window w) {
  for (int depth = 0; w && depth < 16; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// The window's WM_STATE as a window manager keeps it (NormalState,
// IconicState), or -1 where it has none.
inline long wm_state(Display* dpy, Window w) {
  const Atom property = XInternAtom(dpy, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(dpy, w, property, 0, 2, False, property, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 32 && items >= 1)
    state = reinterpret_cast<const long*>(data)[0];
  if (data) XFree(data);
  return state;
}

// Whether the window's _NET_WM_STATE names `state`.
inline bool has_net_wm_state(Display* dpy, Window w, const char* state) {
  const Atom property = XInternAtom(dpy, "_NET_WM_STATE", False), wanted = XInternAtom(dpy, state, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, property, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) found = found || atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace testx
