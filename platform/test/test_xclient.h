// Test support: the test's own connection to its X server. Included after
// the other headers, as Xlib is: its macros clash with them.
#pragma once

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace testx
