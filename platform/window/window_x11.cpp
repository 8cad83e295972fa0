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
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/messages.h"
#include "platform/window/window_x11_seams.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"
#include "platform/test/test_box_watch.h"

// A seam (window_x11_seams.h).
void (*x11_test_before_call)(unsigned long window) = nullptr;
// The tests' step as a box's watch begins (platform/test/test_box_watch.h).
void (*x11_test_box_watch_begins)() = nullptr;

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

namespace {

using BoxClock = std::chrono::steady_clock;

// The box's window comes this long after the box's process at the most; a
// box that shows none by then is not looked for any longer.
constexpr auto kBoxComesWithin = std::chrono::seconds(15);
// New windows not yet known for what they are are looked at again this
// often (at once when one of their properties changes).
constexpr auto kLookEvery = std::chrono::milliseconds(50);
// A window manager takes a moment to take up a window unmapped by another
// client (it gives it back to the root) or to iconify one (it says so in
// WM_STATE): an unmapped box's window is judged once it has been unmapped
// this long.
constexpr auto kUnmapSettles = std::chrono::milliseconds(200);
// ICCCM's WM_STATE value of an iconified window.
constexpr uint32_t kIconicState = 3;

// XCB hands each reply and event over in memory of the C library's own.
struct Freed {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed>;

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_get_property_cookie_t asked) {
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, asked, nullptr));
}

// The 32-bit items of a property (windows, atoms, cardinals).
std::vector<uint32_t> items_of(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32) return {};
  const auto* first = static_cast<const uint32_t*>(xcb_get_property_value(r));
  return std::vector<uint32_t>(first, first + xcb_get_property_value_length(r) / 4);
}

std::string text_of(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
}

}  // namespace

struct X11BoxWatch::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0, owner = 0;
  std::string caption;
  xcb_atom_t wm_state = 0, window_type = 0, dialog = 0, net_name = 0;
  bool tells_makers = false;  // the server has X-Resource
  bool begun = false;         // the watch has waited once

  // Windows made on the screen since the watch began, not yet known for
  // what they are, and whether each was seen mapped.
  struct Candidate {
    xcb_window_t window;
    bool mapped;
  };
  std::vector<Candidate> candidates;
  bool look_again = false;
  BoxClock::time_point last_look{}, look_until{};

  xcb_window_t box = 0;  // the box's window, once found
  bool shown = false;    // it was mapped once
  std::optional<BoxClock::time_point> unmapped_since;
  bool judge = false;  // its unmapped state is to be judged (again)
  bool gone = false;
  bool withdrawn = false;  // its withdrawal was told to the root
  xcb_window_t withdrawn_unseen = 0;  // the last window told withdrawn before the box's was found

  Candidate* candidate(xcb_window_t w) {
    for (Candidate& k : candidates)
      if (k.window == w) return &k;
    return nullptr;
  }
  void Unmapped() {
    if (!shown || unmapped_since) return;
    unmapped_since = BoxClock::now();
    judge = true;
  }

  // The events that came: new windows, and what became of the box's.
  // Events another client made up (sent with the synthetic bit) tell
  // nothing of the windows, but one: the unmap a client sends the root as
  // it withdraws its window (ICCCM), which the box sends as it closes
  // itself after a person's answer.
  void Take() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      const Reply<xcb_generic_event_t> e(raw);
      if (e->response_type & 0x80) {
        const auto* n = reinterpret_cast<const xcb_unmap_notify_event_t*>(raw);
        if ((e->response_type & 0x7f) == XCB_UNMAP_NOTIFY && n->event == root) {
          if (box && n->window == box) withdrawn = true;
          if (!box) withdrawn_unseen = n->window;
        }
        continue;
      }
      switch (e->response_type) {
        case XCB_CREATE_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_create_notify_event_t*>(raw);
          if (box || n->parent != root) break;
          candidates.push_back({n->window, false});
          // Its changes are heard from now on, wherever a window manager
          // puts it; one that is gone already answers with an error event.
          const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(c, n->window, XCB_CW_EVENT_MASK, &mask);
          look_again = true;
          break;
        }
        case XCB_DESTROY_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
          if (box && n->window == box) {
            gone = true;
          } else if (!box && MadeByAChild(n->window)) {
            // The box's window, destroyed before it could be looked at
            // (its process is the only child of ours that makes windows).
            Found(n->window, true, false);
            gone = true;
          }
          std::erase_if(candidates, [&](const Candidate& k) { return k.window == n->window; });
          break;
        }
        case XCB_UNMAP_NOTIFY:
          if (box && reinterpret_cast<const xcb_unmap_notify_event_t*>(raw)->window == box) Unmapped();
          break;
        case XCB_MAP_NOTIFY: {
          const xcb_window_t w = reinterpret_cast<const xcb_map_notify_event_t*>(raw)->window;
          if (box && w == box) {
            shown = true;
            unmapped_since.reset();
            judge = false;
          } else if (Candidate* k = candidate(w)) {
            k->mapped = true;
          }
          break;
        }
        case XCB_REPARENT_NOTIFY:
          if (box && reinterpret_cast<const xcb_reparent_notify_event_t*>(raw)->window == box && unmapped_since)
            judge = true;
          break;
        case XCB_PROPERTY_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
          if (box && n->window == box) {
            if (n->atom == wm_state && unmapped_since) judge = true;
          } else if (candidate(n->window)) {
            look_again = true;
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // Looks at the new windows for the box's. It sets its properties before
  // it asks to be mapped: a window mapped (or asked to be) without them is
  // another's. All questions go before the first answer is read: one
  // round trip, however many windows came.
  void Look() {
    const auto now = BoxClock::now();
    if (candidates.empty() || (!look_again && now < last_look + kLookEvery)) return;
    look_again = false;
    last_look = now;
    struct Asked {
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_property_cookie_t transient, type, net_name, name;
    };
    std::vector<Asked> asked;
    for (const Candidate& k : candidates) {
      Asked a{};
      // The map state first: a window found mapped has its properties set
      // by the time they are read.
      a.attributes = xcb_get_window_attributes(c, k.window);
      a.transient = xcb_get_property(c, 0, k.window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
      a.type = xcb_get_property(c, 0, k.window, window_type, XCB_ATOM_ATOM, 0, 32);
      if (!owner) {
        a.net_name = xcb_get_property(c, 0, k.window, net_name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        a.name = xcb_get_property(c, 0, k.window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
      }
      asked.push_back(a);
    }
    std::vector<Candidate> still;
    for (size_t i = 0; i < asked.size(); ++i) {
      const Candidate k = candidates[i];
      const Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, asked[i].attributes, nullptr));
      const auto transient = property(c, asked[i].transient), type = property(c, asked[i].type);
      Reply<xcb_get_property_reply_t> named, plain;
      if (!owner) {
        named = property(c, asked[i].net_name);
        plain = property(c, asked[i].name);
      }
      if (!attributes || box) continue;  // gone, or the box was found among them
      const std::vector<uint32_t> transient_for = items_of(transient.get()), types = items_of(type.get());
      const bool is_dialog = std::find(types.begin(), types.end(), dialog) != types.end();
      const bool named_so = text_of(named.get()) == caption || text_of(plain.get()) == caption;
      const bool is_box = is_dialog && (owner ? !transient_for.empty() && transient_for[0] == owner
                                              : transient_for.empty() && named_so);
      const bool mapped = k.mapped || attributes->map_state != XCB_MAP_STATE_UNMAPPED;
      if (is_box) {
        Found(k.window, mapped, attributes->map_state == XCB_MAP_STATE_UNMAPPED);
      } else if (!mapped) {
        still.push_back(k);
      }
    }
    if (!box) candidates = std::move(still);
  }

  // Whether a process of ours (the box's, a copy of this one) made the
  // window `w`. The server tells which local process is behind a client
  // from any number of that client's, even one of a window already
  // destroyed, for as long as the client is connected, as the box's process
  // is while it waits. Not told (a remote server, or one without
  // X-Resource): no.
  bool MadeByAChild(xcb_window_t w) {
    if (!tells_makers) return false;
    const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_generic_error_t* refused = nullptr;
    const Reply<xcb_res_query_client_ids_reply_t> r(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), &refused));
    std::free(refused);
    if (!r) return false;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
      if (it.data->spec.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || it.data->length < 4) continue;
      const auto pid = id_t(*xcb_res_client_id_value_value(it.data));
      // Fails (ECHILD) for a process that is not a child of this one;
      // WNOWAIT reaps nothing: SDL waits for the box's process itself.
      siginfo_t info{};
      if (pid > 0 && waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
    }
    return false;
  }

  void Found(xcb_window_t w, bool was_mapped, bool unmapped_now) {
    box = w;
    candidates.clear();
    // A person's answer may have come first: the box then withdrew it.
    if (w == withdrawn_unseen) withdrawn = true;
    shown = was_mapped;
    if (unmapped_now) Unmapped();
  }

  // Judges the box's window once it has been unmapped a while: gone when
  // no window manager holds it any longer (it is the root's child again,
  // or it says it is withdrawn); kept when iconified, or held in a frame
  // (on another desktop), until its state or its parent changes again.
  void Judge() {
    if (!box || !judge || !unmapped_since || BoxClock::now() < *unmapped_since + kUnmapSettles) return;
    judge = false;
    const auto attributes_asked = xcb_get_window_attributes(c, box);
    const auto tree_asked = xcb_query_tree(c, box);
    const auto state_asked = xcb_get_property(c, 0, box, wm_state, wm_state, 0, 2);
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributes_asked, nullptr));
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_asked, nullptr));
    const auto state = property(c, state_asked);
    if (!attributes || !tree) {
      gone = true;
      return;
    }
    if (attributes->map_state != XCB_MAP_STATE_UNMAPPED) {
      unmapped_since.reset();
      return;
    }
    const std::vector<uint32_t> says = items_of(state.get());
    if (!says.empty() && says[0] == kIconicState) return;
    if (tree->parent == root || says.empty() || says[0] == 0) gone = true;
  }

  // When a look or a judgement is due next, if before `until`.
  BoxClock::time_point Next(BoxClock::time_point until) const {
    if (!box && !candidates.empty())
      until = std::min(until, look_again ? BoxClock::time_point{} : last_look + kLookEvery);
    if (box && judge && unmapped_since) until = std::min(until, *unmapped_since + kUnmapSettles);
    return until;
  }
};

X11BoxWatch::X11BoxWatch(const std::string& display, unsigned long owner, const std::string& caption) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  auto s = std::make_unique<State>();
  s->c = c;
  s->root = it.data->root;
  s->owner = xcb_window_t(owner);
  s->caption = caption;
  const char* const names[] = {"WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_NAME"};
  xcb_atom_t* const atoms[] = {&s->wm_state, &s->window_type, &s->dialog, &s->net_name};
  xcb_intern_atom_cookie_t asked[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i)
    asked[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i])), names[i]);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  bool named = true;
  for (size_t i = 0; i < std::size(names); ++i) {
    const Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, asked[i], nullptr));
    if (r) *atoms[i] = r->atom;
    named = named && r;
  }
  // Every window made on the screen from now on is told of. The check waits
  // for the server's answer: the selection is in force before the box's
  // process can make its window.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_generic_error_t* refused =
      xcb_request_check(c, xcb_change_window_attributes_checked(c, s->root, XCB_CW_EVENT_MASK, &mask));
  if (!named || refused) {
    std::free(refused);
    xcb_disconnect(c);
    return;
  }
  const xcb_query_extension_reply_t* resource = xcb_get_extension_data(c, &xcb_res_id);
  s->tells_makers = resource && resource->present;
  s->look_until = BoxClock::now() + kBoxComesWithin;
  s_ = s.release();
}

X11BoxWatch::~X11BoxWatch() {
  if (!s_) return;
  xcb_disconnect(s_->c);
  delete s_;
}

bool X11BoxWatch::Withdrawn() const { return s_ && s_->withdrawn; }

X11Watch X11BoxWatch::Wait(int ms) {
  if (!s_) return X11Watch::Off;
  State& s = *s_;
  if (!s.begun) {
    s.begun = true;
    if (x11_test_box_watch_begins) x11_test_box_watch_begins();
  }
  const auto until = BoxClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The events last: the answers read meanwhile may have brought some
    // along, which the poll below would not see come.
    if (!s.gone && !xcb_connection_has_error(s.c)) {
      s.Look();
      s.Judge();
      s.Take();
    }
    if (s.gone) return X11Watch::Gone;
    // The server gone: SDL's own connection reports that.
    if (xcb_connection_has_error(s.c)) return X11Watch::Off;
    const auto now = BoxClock::now();
    if (!s.box && now > s.look_until) return X11Watch::Off;
    if (now >= until) return X11Watch::Watching;
    xcb_flush(s.c);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.Next(until) - now).count();
    pollfd p{xcb_get_file_descriptor(s.c), POLLIN, 0};
    if (poll(&p, 1, int(std::max<int64_t>(left, 0))) < 0 && errno != EINTR) return X11Watch::Off;
  }
}

}  // namespace plat
