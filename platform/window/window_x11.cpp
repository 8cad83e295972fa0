// What SDL does not report on X: another client (a window manager's kill, a
// script) may destroy our window, and the server itself may go away (the
// player logs out). A destroyed window shows as a DestroyNotify and as
// failing requests, some of which do not even name the window (a
// full-screen window's focus loss makes SDL translate coordinates of it).
// Xlib's default handlers end the process on the first such error, or when
// the connection breaks, through exit: the configuration is then lost and
// the exit runs on under a display that is gone.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/messages.h"
#include "platform/window/window_x11_seams.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"

// A seam (window_x11_seams.h).
void (*x11_test_before_call)(unsigned long window) = nullptr;

namespace {

std::mutex g_lock;  // never held while Xlib is called
std::vector<unsigned long> g_ours;  // X windows behind our live windows
std::vector<unsigned long> g_gone;  // ours, found destroyed and not yet handled
std::vector<unsigned long> g_dead;  // ours, destroyed: errors naming them are expected
Display* g_display = nullptr;       // SDL's connection, where our windows live

// Errors that named none of our windows, not yet looked into.
struct Failure {
  int error_code, request_code, minor_code;
  unsigned long resource;
};
std::vector<Failure> g_unexplained;  // under g_lock; the first few
bool g_probing = false;              // a request of ours that may fail is under way
int g_reported = 0;                  // failures shown on standard error so far
bool g_lost_one = false;             // a window of ours was destroyed from outside:
                                     // SDL may go on making requests about it
constexpr int kReportedAtMost = 10;

bool contains(const std::vector<unsigned long>& v, unsigned long id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

void note_gone(unsigned long id) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!contains(g_ours, id) || contains(g_dead, id)) return;
  g_dead.push_back(id);
  g_gone.push_back(id);
}

// Runs inside an Xlib call on the window's thread, and may make no request
// itself. An error about one of our windows means it is gone (or going):
// that is handled like a close. No error ends the process: one that names
// nothing of ours is looked into after the call (x11_check_windows), since
// a request about a destroyed window may fail without naming it.
int on_x_error(Display*, XErrorEvent* error) {
  bool ours;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ours = contains(g_ours, error->resourceid) || contains(g_dead, error->resourceid);
  }
  if (ours) {
    note_gone(error->resourceid);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_probing) return 0;
  if (g_unexplained.size() < kReportedAtMost)
    g_unexplained.push_back({error->error_code, error->request_code, error->minor_code, error->resourceid});
  return 0;
}

// The connection to the server is broken: nothing shown can be saved or
// closed any more. Xlib ends the process if this returns, so it never does.
int on_x_io_error(Display* display) {
  std::string why = "the connection to the X server";
  if (const char* name = display ? DisplayString(display) : nullptr) why += std::string(" \"") + name + "\"";
  why += " was lost";
  plat::end_session(why.c_str());
}

// Our X window and its connection, when SDL runs on X.
bool x_window_of(HWND w, Display** display, Window* window) {
  if (!w->sdl) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *window = info.info.x11.window;
  return true;
}

// The X window SDL has under w now, noted as ours: SDL puts a new one there
// when a renderer wants another kind, and the first pump after that may
// come only once the new one is gone too (a report box waited meanwhile).
bool current_x_window(HWND w, Display** display, Window* window) {
  if (!x_window_of(w, display, window)) return false;
  if (*window == w->x_window) return true;
  std::lock_guard<std::mutex> lock(g_lock);
  // SDL destroyed the old one itself: no loss, and errors about it are expected.
  if (w->x_window && !contains(g_dead, w->x_window)) g_dead.push_back(w->x_window);
  w->x_window = *window;
  if (!contains(g_ours, *window)) g_ours.push_back(*window);
  g_display = *display;
  return true;
}

bool known_gone(Window window) {
  std::lock_guard<std::mutex> lock(g_lock);
  return contains(g_dead, window);
}

// The window's attributes; false (and the window noted gone) when the
// server no longer has it, or cannot say.
bool probe(Display* d, Window window, XWindowAttributes* a) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_probing = true;
  }
  const Status got = XGetWindowAttributes(d, window, a);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_probing = false;
  }
  if (!got) note_gone(window);
  return got != 0;
}

// A window manager maps a window when it likes; one that does not within
// this long is not waited for (SDL learns of the map from its event).
constexpr auto kMapWait = std::chrono::seconds(5);

// A window manager of today names its check window on the root.
bool ewmh_manager_runs(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                     &after, &data);
  if (data) XFree(data);
  return got == Success && items > 0;
}

// Only a window manager selects the redirection of the root's children.
bool window_manager_runs(Display* d) {
  XWindowAttributes root{};
  return XGetWindowAttributes(d, DefaultRootWindow(d), &root) && (root.all_event_masks & SubstructureRedirectMask);
}

// Whether our window is there as the server says now.
enum class Presence { NotOnX, Gone, There };
// Our window's state asked of the server before SDL's call about it.
struct WindowState {
  Presence presence = Presence::NotOnX;
  Display* display = nullptr;
  Window window = 0;
  XWindowAttributes attributes{};  // when There
  bool held = false;  // the server was held before the window was asked about
};

// The opening of every call about our window: where SDL is not on X there
// is nothing to ask; a window found gone before is not asked about again;
// else the server says how the window is now, held first when `hold` says
// (the caller lets go of it).
WindowState window_state_now(HWND w, bool hold) {
  WindowState now;
  if (!current_x_window(w, &now.display, &now.window)) return now;
  now.presence = Presence::Gone;
  if (known_gone(now.window)) return now;
  if (hold) XGrabServer(now.display);
  now.held = hold;
  if (probe(now.display, now.window, &now.attributes)) now.presence = Presence::There;
  return now;
}

bool in_state(const XWindowAttributes& a, plat::X11Need need) {
  switch (need) {
    case plat::X11Need::Exists: return true;
    case plat::X11Need::Mapped: return a.map_state != IsUnmapped;
    case plat::X11Need::Viewable: return a.map_state == IsViewable;
  }
  return false;
}

// SDL's call, made where the server says the window is as `need` says.
plat::X11Call call_if_in_state(HWND w, plat::X11Need need, bool hold, const std::function<void()>& call) {
  const WindowState now = window_state_now(w, hold);
  if (now.presence == Presence::NotOnX) {
    call();
    return plat::X11Call::Made;
  }
  plat::X11Call made = plat::X11Call::Gone;
  if (now.presence == Presence::There)
    made = in_state(now.attributes, need) ? plat::X11Call::Made : plat::X11Call::NotMade;
  if (made == plat::X11Call::Made) {
    if (x11_test_before_call) x11_test_before_call(now.window);
    call();
  }
  if (now.held) {
    XUngrabServer(now.display);
    XFlush(now.display);
  }
  return made;
}

}  // namespace

namespace plat {

// Under a window manager a window's outer rectangle is its frame, as the
// frame is part of a window's outer rectangle elsewhere. X moves a framed
// window by its frame's corner (north-west gravity), so the outer corner
// asked for is the corner the manager gives the frame, before the window is
// first mapped as after; without a manager there is no frame here, and the
// caller places the client area inside a frame of its own reckoning.
bool x11_framed(HWND w) {
  Display* d = nullptr;
  Window xw = 0;
  return x_window_of(w, &d, &xw) && window_manager_runs(d);
}

bool x11_place(HWND w, long left, long top) {
  Display* d = nullptr;
  Window xw = 0;
  if (!x_window_of(w, &d, &xw) || !window_manager_runs(d)) return false;
  // X carries 16-bit coordinates: a place beyond them stands at their end.
  const int x = int(std::clamp<long>(left, INT16_MIN, INT16_MAX)), y = int(std::clamp<long>(top, INT16_MIN, INT16_MAX));
  // The hints tell the manager, when it first maps the window, that the
  // place is the player's and which corner it is.
  if (XSizeHints* hints = XAllocSizeHints()) {
    long supplied = 0;
    if (!XGetWMNormalHints(d, xw, hints, &supplied)) hints->flags = 0;
    hints->flags |= USPosition | PWinGravity;
    hints->x = x;
    hints->y = y;
    hints->win_gravity = NorthWestGravity;
    XSetWMNormalHints(d, xw, hints);
    XFree(hints);
  }
  XMoveWindow(d, xw, x, y);
  XFlush(d);
  return true;
}

bool x11_outer_origin(HWND w, POINT* out) {
  Display* d = nullptr;
  Window xw = 0;
  if (!x_window_of(w, &d, &xw) || !window_manager_runs(d)) return false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_probing = true;  // the manager may take its frame away meanwhile
  }
  // The frame is the root's child that holds our window (our window itself
  // under a manager that draws none).
  Window top = xw;
  bool found = false;
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, top, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (!parent || parent == root) {
      found = true;
      break;
    }
    top = parent;
  }
  XWindowAttributes a{};
  found = found && XGetWindowAttributes(d, top, &a);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_probing = false;
  }
  if (!found) return false;
  // The frame's outer corner is where a manager of today puts the corner
  // asked for; older ones (twm) put the corner inside the frame's own X
  // border there.
  const int border = ewmh_manager_runs(d) ? 0 : a.border_width;
  *out = POINT{a.x + border, a.y + border};
  return true;
}

void x11_watch_start() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || SDL_strcmp(driver, "x11") != 0) return;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  XSetErrorHandler(&on_x_error);
  XSetIOErrorHandler(&on_x_io_error);
}

void x11_track(HWND w) {
  Display* d = nullptr;
  Window xw = 0;
  current_x_window(w, &d, &xw);
}

// While the server is held nobody else's request is carried out: the
// window cannot be unmapped or go between the server's answer about it and
// SDL's requests, and SDL's wait for its own request's answer (a MapNotify,
// a viewable window) ends at once. Nothing SDL waits for here needs another
// client, so the hold lasts a few requests.
X11Call x11_call_held(HWND w, X11Need need, const std::function<void()>& call) {
  return call_if_in_state(w, need, true, call);
}

X11Call x11_call(HWND w, X11Need need, const std::function<void()>& call) {
  return call_if_in_state(w, need, false, call);
}

X11Call x11_show(HWND w, const std::function<void()>& call) {
  WindowState now = window_state_now(w, false);
  if (now.presence == Presence::NotOnX) {
    call();
    return X11Call::Made;
  }
  if (now.presence == Presence::Gone) return X11Call::Gone;
  // SDL maps the window and waits for its MapNotify without a bound, which
  // never comes once another client destroyed it (or from a window manager
  // that does not map it). It is mapped here first, with the same request,
  // and waited for with a bound, the server not held: a window manager
  // maps it meanwhile. SDL then finds it mapped and waits for nothing.
  if (now.attributes.map_state == IsUnmapped) {
    XMapRaised(now.display, now.window);
    XFlush(now.display);
    for (const auto until = std::chrono::steady_clock::now() + kMapWait;;) {
      if (!probe(now.display, now.window, &now.attributes)) return X11Call::Gone;
      if (now.attributes.map_state != IsUnmapped) break;
      if (std::chrono::steady_clock::now() > until || platform_termination_requested()) return X11Call::NotMade;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return x11_call_held(w, X11Need::Mapped, call);
}

X11Call x11_probe(HWND w) {
  return window_state_now(w, false).presence == Presence::Gone ? X11Call::Gone : X11Call::Made;
}

void x11_window_created(HWND w) {
  Display* d = nullptr;
  Window xw = 0;
  if (!x_window_of(w, &d, &xw)) return;
  w->x_window = xw;
  std::lock_guard<std::mutex> lock(g_lock);
  g_display = d;
  g_ours.push_back(w->x_window);
}

bool x11_window_is_gone(HWND w, unsigned long gone) {
  if (!w->sdl || w->x_window != gone) return false;
  // SDL makes a new X window under the same SDL window when a renderer
  // needs another kind of window: the old one going is no loss.
  Display* d = nullptr;
  Window xw = 0;
  if (x_window_of(w, &d, &xw) && xw != gone) {
    w->x_window = xw;
    std::lock_guard<std::mutex> lock(g_lock);
    g_ours.push_back(w->x_window);
    return false;
  }
  g_lost_one = true;
  return true;
}

void x11_window_destroyed(HWND w) {
  if (!w->x_window) return;
  std::lock_guard<std::mutex> lock(g_lock);
  g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), w->x_window), g_ours.end());
  g_gone.erase(std::remove(g_gone.begin(), g_gone.end(), w->x_window), g_gone.end());
}

void x11_note_event(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify) note_gone(x.xdestroywindow.window);
}

void x11_cover_display(HWND w) {
  Display* d = nullptr;
  Window xw = 0;
  if (!x_window_of(w, &d, &xw)) return;
  // A window manager that names its check window on the root answers the
  // full-screen request itself. On a bare server nobody does, while SDL
  // already draws for the display's size: the picture would be cut and
  // clicks would land off what is seen.
  if (ewmh_manager_runs(d)) return;
  SDL_Rect bounds;
  const int display = SDL_GetWindowDisplayIndex(w->sdl);
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
  XMoveResizeWindow(d, xw, bounds.x, bounds.y, unsigned(bounds.w), unsigned(bounds.h));
  XRaiseWindow(d, xw);
  XFlush(d);
}

void x11_keep_state(HWND w) {
  Display* d = nullptr;
  Window xw = 0;
  // A window manager answers SDL's requests and keeps the property itself.
  if (!x_window_of(w, &d, &xw) || window_manager_runs(d)) return;
  const Atom property = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  std::vector<Atom> states;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, xw, property, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i)
      if (atoms[i] != above && atoms[i] != full) states.push_back(atoms[i]);
  }
  if (data) XFree(data);
  if (w->ex_style & WS_EX_TOPMOST) states.push_back(above);
  if (w->fullscreen) states.push_back(full);
  XChangeProperty(d, xw, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                  int(states.size()));
  XFlush(d);
}

void x11_check_windows() {
  std::vector<Failure> failures;
  std::vector<unsigned long> ours;
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    failures.swap(g_unexplained);
    for (unsigned long id : g_ours)
      if (!contains(g_dead, id)) ours.push_back(id);
    // A window found gone in this pump (its DestroyNotify came), or lost
    // before, explains them too.
    lost = g_lost_one || !g_gone.empty();
  }
  if (failures.empty()) return;
  for (unsigned long id : ours) {
    XWindowAttributes a{};
    if (!lost && !probe(g_display, id, &a)) lost = true;
  }
  if (lost) return;  // they were requests about the window that is gone
  for (const Failure& f : failures) {
    if (g_reported++ >= kReportedAtMost) break;
    char text[128] = "";
    if (g_display) XGetErrorText(g_display, f.error_code, text, sizeof text);
    if (!text[0]) std::snprintf(text, sizeof text, "error %d", f.error_code);
    // The text comes from the X server's side (an extension names itself).
    std::fprintf(stderr, "platform: the X server refused a request (%s; request %d.%d, resource 0x%lx); going on\n",
                 plat::shown(text).c_str(), f.request_code, f.minor_code, f.resource);
    if (g_reported == kReportedAtMost) std::fprintf(stderr, "platform: further refused requests are not shown\n");
  }
}

std::vector<unsigned long> x11_take_gone() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<unsigned long> out;
  out.swap(g_gone);
  return out;
}

bool x11_window_name(HWND w, std::string* display, unsigned long* id) {
  Display* d = nullptr;
  Window xw = 0;
  if (!current_x_window(w, &d, &xw)) return false;
  const char* name = DisplayString(d);
  if (!name) return false;
  *display = name;
  *id = xw;
  return true;
}

X11WindowWatch::X11WindowWatch(const std::string& display, unsigned long window) : window_(window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  display_ = d;
  // Its events are asked for first, then its attributes: a window destroyed
  // between the two has no attributes, one destroyed after them sends its
  // DestroyNotify.
  XSelectInput(d, window, StructureNotifyMask);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) gone_ = true;
}

X11WindowWatch::~X11WindowWatch() {
  // A connection whose server went away would end the process at its close.
  if (display_ && !server_gone_) XCloseDisplay(static_cast<Display*>(display_));
}

X11Watch X11WindowWatch::Wait(int ms) {
  if (gone_) return X11Watch::Gone;
  if (!display_ || server_gone_) return X11Watch::Off;
  Display* d = static_cast<Display*>(display_);
  for (;;) {
    while (XEventsQueued(d, QueuedAlready) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == DestroyNotify && e.xdestroywindow.window == window_) {
        gone_ = true;
        return X11Watch::Gone;
      }
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return X11Watch::Watching;
    if (ready < 0) return X11Watch::Off;
    // Xlib ends the process when it reads the end of the connection: the
    // socket is peeked first, and a server gone is left to SDL's connection.
    char c = 0;
    const ssize_t got = recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      server_gone_ = true;
      return X11Watch::Off;
    }
    if (got > 0) XEventsQueued(d, QueuedAfterReading);
    ms = 0;  // what came is handled; no more waiting
  }
}

}  // namespace plat
