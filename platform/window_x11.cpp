// What SDL does not report on X: another client (a window manager's kill, a
// script) may destroy our window. The server then tells us with a
// DestroyNotify, and every later request that names the window fails;
// Xlib's default handler would end the process on the first such error.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/display.h"

namespace {

std::mutex g_lock;  // never held while Xlib is called
std::vector<unsigned long> g_ours;  // X windows behind our live windows
std::vector<unsigned long> g_gone;  // ours, found destroyed and not yet handled
std::vector<unsigned long> g_dead;  // ours, destroyed: errors naming them are expected
XErrorHandler g_previous = nullptr;

bool contains(const std::vector<unsigned long>& v, unsigned long id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

void note_gone(unsigned long id) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!contains(g_ours, id) || contains(g_dead, id)) return;
  g_dead.push_back(id);
  g_gone.push_back(id);
}

// Runs inside an Xlib call on the window's thread. An error about one of our
// windows means it is gone (or going): that is handled like a close, never
// as a reason to end the process. Other errors keep their old treatment.
int on_x_error(Display* display, XErrorEvent* error) {
  bool ours;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ours = contains(g_ours, error->resourceid) || contains(g_dead, error->resourceid);
  }
  if (ours) {
    note_gone(error->resourceid);
    return 0;
  }
  return g_previous ? g_previous(display, error) : 0;
}

}  // namespace

namespace plat {

void x11_watch_start() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || SDL_strcmp(driver, "x11") != 0) return;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  g_previous = XSetErrorHandler(&on_x_error);
}

void x11_window_created(HWND w) {
  if (!w->sdl) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  w->x_window = info.info.x11.window;
  std::lock_guard<std::mutex> lock(g_lock);
  g_ours.push_back(w->x_window);
}

bool x11_window_is_gone(HWND w, unsigned long gone) {
  if (!w->sdl || w->x_window != gone) return false;
  // SDL makes a new X window under the same SDL window when a renderer
  // needs another kind of window: the old one going is no loss.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.window != gone) {
    w->x_window = info.info.x11.window;
    std::lock_guard<std::mutex> lock(g_lock);
    g_ours.push_back(w->x_window);
    return false;
  }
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
  if (!w->sdl) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* d = info.info.x11.display;
  // A window manager names its check window on the root; it answers the
  // full-screen request itself. On a bare server nobody does, while SDL
  // already draws for the display's size: the picture would be cut and
  // clicks would land off what is seen.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                       &items, &after, &data);
    if (data) XFree(data);
    if (got == Success && items > 0) return;
  }
  SDL_Rect bounds;
  const int display = SDL_GetWindowDisplayIndex(w->sdl);
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
  XMoveResizeWindow(d, info.info.x11.window, bounds.x, bounds.y, unsigned(bounds.w), unsigned(bounds.h));
  XRaiseWindow(d, info.info.x11.window);
  XFlush(d);
}

std::vector<unsigned long> x11_take_gone() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<unsigned long> out;
  out.swap(g_gone);
  return out;
}

}  // namespace plat
