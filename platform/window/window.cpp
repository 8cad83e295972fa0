// Windows over SDL2. Our own record of each window (outer rectangle, styles,
// update rectangle, activation) is authoritative; the SDL window follows it
// and shows the client area.
#include "platform/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/window/display.h"
#include "platform/window/gdi.h"
#include "platform/kernel/kernel_error.h"
#include "platform/library_leaks.h"
#include "platform/window/messages.h"
#include "platform/window/x11_answer.h"
#include "platform/shown.h"

namespace {

struct WindowClass {
  WNDCLASSEXA cls{};
  std::string name;
};

std::map<std::string, WindowClass>& classes() {
  static std::map<std::string, WindowClass> c;
  return c;
}

std::mutex g_registry_lock;
std::vector<HWND>& registry() {
  static std::vector<HWND> r;
  return r;
}

HWND g_foreground = nullptr;
HWND g_focus = nullptr;
bool g_active = false;
// Shown, not yet on the screen: a window manager places a window when it is
// first mapped, and a program moves the window it has just shown (as
// CreateWindow with WS_VISIBLE followed by SetWindowPos does) before it
// paints or takes messages. Mapping it then shows it in its place at once.
std::vector<HWND> g_pending_show;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Class names compare without regard to case, as on Windows.
WindowClass* find_class(const char* name) {
  if (!name) return nullptr;
  auto it = classes().find(lower(name));
  return it == classes().end() ? nullptr : &it->second;
}

// Frame thickness around the client area for a style: left, top, right, bottom.
RECT frame_of(DWORD style, DWORD ex_style) {
  LONG border = 0;
  if (style & WS_THICKFRAME)
    border = 4;
  else if (style & WS_DLGFRAME)
    border = 3;
  else if (style & WS_BORDER)
    border = 1;
  LONG caption = ((style & WS_CAPTION) == WS_CAPTION) ? 23 : 0;
  if (ex_style & WS_EX_CLIENTEDGE) border += 2;
  return RECT{border, border + caption, border, border};
}

// Sides of any rectangle, however far apart its edges (a caller's may be
// inverted or span every number).
int64_t width_of(const RECT& r) { return int64_t(r.right) - r.left; }
int64_t height_of(const RECT& r) { return int64_t(r.bottom) - r.top; }

LONG to_long(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Two edges as LONG holds them, never wrapped round to the other end of the
// numbers: a span past their ends that fits in them keeps its length and is
// moved in just enough; a longer one is cut at them.
void fit_span(int64_t low, int64_t high, LONG* out_low, LONG* out_high) {
  if (low != to_long(low) || high != to_long(high)) {
    const int64_t length = high - low;
    if (length >= 0 && length <= INT32_MAX) {
      low = std::clamp<int64_t>(low, INT32_MIN, INT32_MAX - length);
      high = low + length;
    } else {
      low = to_long(low), high = to_long(high);
    }
  }
  *out_low = LONG(low);
  *out_high = LONG(high);
}

// A rectangle of the size given (up to LONG's greatest) at the corner given,
// or as near it as LONG holds the whole rectangle.
RECT rect_at(int64_t left, int64_t top, int64_t width, int64_t height) {
  RECT r;
  fit_span(left, left + std::clamp<int64_t>(width, 0, INT32_MAX), &r.left, &r.right);
  fit_span(top, top + std::clamp<int64_t>(height, 0, INT32_MAX), &r.top, &r.bottom);
  return r;
}

// A place as SDL and X take it: X carries 16-bit coordinates, and SDL reads
// some larger numbers as "undefined" or "centred". Beyond that range the
// window stands at its end, not wrapped round.
int sdl_coordinate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

bool has_frame(DWORD style) { return (style & (WS_CAPTION | WS_THICKFRAME)) != 0; }

// Pushes our geometry and styles to the SDL window. Where a window manager
// frames it, the frame goes to the outer rectangle's corner; elsewhere the
// client area goes inside the frame we reckon with.
void apply_geometry(HWND w) {
  if (!w->sdl || w->fullscreen) return;
  SIZE size = plat::client_size(w);
  POINT origin = plat::client_origin(w);
  const bool framed = has_frame(w->style);
  const Uint32 flags = SDL_GetWindowFlags(w->sdl);
  if (framed == bool(flags & SDL_WINDOW_BORDERLESS)) {
    // On a shown window SDL then waits until the window is viewable: made
    // only where it is, else at a later placement.
    auto call = [&] { SDL_SetWindowBordered(w->sdl, framed ? SDL_TRUE : SDL_FALSE); };
    if (flags & SDL_WINDOW_HIDDEN)
      call();
    else if (plat::x11_call_held(w, plat::X11Need::Viewable, call) == plat::X11Call::Gone) {
      plat::window_lost(w);
      return;
    }
  }
  // On X, SDL sizing a fixed-size window also moves it back to where SDL
  // last saw it, which under a window manager is not yet where it was just
  // placed: there a size that stands is not set again, and a new one is
  // followed by the placement.
  const int cx = std::clamp<LONG>(size.cx, 1, INT16_MAX), cy = std::clamp<LONG>(size.cy, 1, INT16_MAX);
  int now_cx = 0, now_cy = 0;
  SDL_GetWindowSize(w->sdl, &now_cx, &now_cy);
  if (now_cx != cx || now_cy != cy || !plat::x11_framed(w)) SDL_SetWindowSize(w->sdl, cx, cy);
  if (!plat::x11_place(w, w->rect.left, w->rect.top))
    SDL_SetWindowPosition(w->sdl, sdl_coordinate(origin.x), sdl_coordinate(origin.y));
}

// The style's topmost state, to SDL (and, where no window manager runs, to
// the window's own state). SDL takes no such change while the window is
// full screen: leaving full screen applies it again. A window not on the
// screen is mapped without it and asks for it once it is there (map_now):
// SDL would write it into the state the window is first shown with, and
// icewm keeps a window shown "above" above for good, deaf to the requests
// that take the state away.
void apply_topmost(HWND w) {
  if (!w->sdl) return;
  const bool shown = !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_HIDDEN);
  SDL_SetWindowAlwaysOnTop(w->sdl, shown && (w->ex_style & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
  plat::x11_keep_state(w);
}

void forget_pending_show(HWND w) {
  g_pending_show.erase(std::remove(g_pending_show.begin(), g_pending_show.end(), w), g_pending_show.end());
}

// Puts a window shown before on the screen now.
void map_now(HWND w) {
  forget_pending_show(w);
  if (!w->sdl || !(w->style & WS_VISIBLE) || !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_HIDDEN)) return;
  if (plat::x11_show(w, [&] { SDL_ShowWindow(w->sdl); }) == plat::X11Call::Gone) {
    plat::window_lost(w);
    return;
  }
  apply_topmost(w);
}

// Shows the SDL window: at the next pump or paint when it is not on the
// screen yet, so that a placement made meanwhile is where it first appears.
void map_later(HWND w) {
  if (!w->sdl) return;
  if (!(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_HIDDEN)) return;
  if (std::find(g_pending_show.begin(), g_pending_show.end(), w) == g_pending_show.end())
    g_pending_show.push_back(w);
}

RECT rect_of(const SDL_Rect& r) { return rect_at(r.x, r.y, r.w, r.h); }

RECT screen_bounds() {
  SDL_Rect r{0, 0, 1024, 768};
  if (plat::video_init()) SDL_GetDisplayBounds(0, &r);
  return rect_of(r);
}

// The part of display `index` that panels and docks leave free: the whole
// display where the system tells none.
RECT work_area(int index = 0) {
  SDL_Rect r{0, 0, 1024, 768};
  if (plat::video_init() && (SDL_GetDisplayUsableBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0))
    SDL_GetDisplayBounds(index, &r);
  return rect_of(r);
}

// The displays' rectangles, the primary first; with no display to ask,
// the one screen_bounds reckons with.
std::vector<RECT> display_rects() {
  std::vector<RECT> out;
  const int n = plat::video_init() ? SDL_GetNumVideoDisplays() : 0;
  for (int i = 0; i < n; ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(rect_of(r));
  }
  if (out.empty()) out.push_back(screen_bounds());
  return out;
}

// Monitor handles are display indexes from 1 up: null is no monitor.
HMONITOR monitor_handle(int index) {
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index) + 1);
}

// SDL_HideWindow, unless the window is known gone. SDL hides only a window
// it takes as shown, and then waits for its UnmapNotify when the server says
// the window is mapped (or says nothing, the window destroyed: SDL reads an
// answer it never got). That wait ends however the window changed after
// SDL last heard of it: the window was mapped then, so unmapping or
// destroying it since has sent the UnmapNotify, which waits in SDL's queue.
// No hold is needed.
plat::X11Call hide_sdl(HWND w) {
  return plat::x11_call(w, plat::X11Need::Exists, [&] { SDL_HideWindow(w->sdl); });
}

void destroy_sdl(HWND w) {
  // A window destroyed from outside is left to SDL as it is: every call on
  // it would be a request about a window the server no longer has.
  w->lost_sdl = nullptr;
  // SDL hides a shown window before destroying it (hide_sdl).
  if (w->sdl && !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_HIDDEN) && hide_sdl(w) == plat::X11Call::Gone) {
    w->sdl = nullptr;
    w->sdl_id = 0;
  }
  if (w->sdl) {
    SDL_DestroyWindow(w->sdl);
    w->sdl = nullptr;
    w->sdl_id = 0;
  }
}

ATOM register_class(const WNDCLASSEXA& cls) {
  if (!cls.lpszClassName || !cls.lpfnWndProc) return 0;
  std::string key = lower(cls.lpszClassName);
  if (classes().count(key)) return 0;
  WindowClass& entry = classes()[key];
  entry.cls = cls;
  entry.name = cls.lpszClassName;
  entry.cls.lpszClassName = entry.name.c_str();
  entry.cls.lpszMenuName = nullptr;
  return static_cast<ATOM>(0xC000 + classes().size());
}

HCURSOR arrow_cursor() {
  static char token;
  return reinterpret_cast<HCURSOR>(&token);
}

}  // namespace

namespace plat {

namespace {
std::thread::id g_video_thread;

bool is_invisible_driver(const char* name) {
  return SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0;
}

// The drivers SDL_VIDEODRIVER names, in its order: one driver or a
// comma-separated list. Empty when it names none.
std::vector<std::string> drivers_asked() {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (!asked) asked = SDL_getenv("SDL_VIDEODRIVER");
  std::vector<std::string> out;
  if (!asked || !*asked) return out;
  const std::string list = asked;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool driver_asked_for(const char* name) {
  for (const std::string& d : drivers_asked())
    if (SDL_strcasecmp(d.c_str(), name) == 0) return true;
  return false;
}

// The display DISPLAY names when SDL would open it, else empty: SDL tries
// X first of all its drivers, unless SDL_VIDEODRIVER names others alone.
std::string x_display_sdl_opens() {
  const char* x = SDL_getenv("DISPLAY");
  if (!x || !*x) return "";
  return drivers_asked().empty() || driver_asked_for("x11") ? x : "";
}

// The drivers SDL may try once X is left out: those SDL_VIDEODRIVER names
// besides it, or where it names none, Wayland where a compositor is named.
// Empty when there are none.
std::string drivers_besides_x11() {
  std::string out;
  for (const std::string& d : drivers_asked())
    if (SDL_strcasecmp(d.c_str(), "x11") != 0 && !d.empty()) out += (out.empty() ? "" : ",") + d;
  const char* wl = SDL_getenv("WAYLAND_DISPLAY");
  if (drivers_asked().empty() && wl && *wl) out = "wayland";
  return out;
}

// Why the X display `name` is not opened, in words: what the server did
// with the question. Its own reason is given as it sent it; the message is
// shown escaped as a whole.
std::string why_x_display_unused(const std::string& name, const XAsked& asked) {
  const std::string display = "the display \"" + name + "\" ";
  switch (asked.answer) {
    case XAnswer::Answers:
      break;
    case XAnswer::Unreachable:
      return display + "cannot be reached";
    case XAnswer::Refuses:
      return display + "refuses the connection" + (asked.reason.empty() ? "" : ": " + asked.reason);
    case XAnswer::Closes:
      return display + "closes the connection without an answer";
    case XAnswer::Silent:
      return display + "does not answer";
  }
  return display + "answers";
}

// Says once why no display can be opened, and keeps it as SDL's error.
void report_no_display(const std::string& why, bool* reported) {
  SDL_SetError("no display can be opened: %s", why.c_str());
  if (!*reported) std::fprintf(stderr, "platform: %s\n", plat::shown(SDL_GetError()).c_str());
  *reported = true;
}

std::atomic<bool> g_video_ready{false};
}

bool on_video_thread() { return video_init() && std::this_thread::get_id() == g_video_thread; }

bool is_video_thread() { return g_video_ready && std::this_thread::get_id() == g_video_thread; }

bool video_init() {
  // Only success is kept: a display that is not there yet may be there
  // later. An X display that did not answer in time is not asked again
  // (ask_display_sdl_opens): every later call fails at once.
  static bool ok = false;
  static bool reported = false;
  if (ok) return true;
  g_video_thread = std::this_thread::get_id();
  // Closing the window is WM_CLOSE for the program to decide, not a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A full-screen game stays on screen when it loses the focus.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // SDL opens an X display and waits for the server's answer without a
  // bound: a server that takes the connection and does not answer yet (one
  // still starting) would keep the program waiting for good. SDL opens only
  // a display that answered; without it SDL goes on to the drivers asked
  // for besides X.
  const std::string x_display = x_display_sdl_opens();
  std::string x_unused;
  bool x_left_out = false;
  if (!x_display.empty()) {
    if (const XAsked asked = ask_display_sdl_opens(); asked.answer != XAnswer::Answers)
      x_unused = why_x_display_unused(x_display, asked);
  }
  if (!x_unused.empty()) {
    const std::string others = drivers_besides_x11();
    if (others.empty()) {
      report_no_display(x_unused, &reported);
      return false;
    }
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, others.c_str(), SDL_HINT_OVERRIDE);
    x_left_out = true;
  }
  int started;
  {
    const plat::LibraryLeaksIgnored sdl_start;  // runs nothing of ours
    started = SDL_InitSubSystem(SDL_INIT_VIDEO);
  }
  if (x_left_out) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  if (started != 0) {
    if (x_left_out)
      report_no_display(x_unused, &reported);
    else if (!reported)
      std::fprintf(stderr, "platform: no display can be opened: %s\n", plat::shown(SDL_GetError()).c_str());
    reported = true;
    return false;
  }
  // SDL falls back to drivers that show nothing when no display answers; a
  // program would then run unseen until killed. They serve only those who
  // name them (tests and measurements).
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && is_invisible_driver(driver) && !driver_asked_for(driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    const char* x = SDL_getenv("DISPLAY");
    const char* wl = SDL_getenv("WAYLAND_DISPLAY");
    report_no_display((x && *x) || (wl && *wl)
                          ? std::string("the display \"") + ((x && *x) ? x : wl) + "\" does not answer"
                          : "neither DISPLAY nor WAYLAND_DISPLAY names one",
                      &reported);
    return false;
  }
  // SDL's software renderer draws into the window's surface, which on X SDL
  // would show through a hidden OpenGL renderer of its own: once the window
  // is resized to cover the display that shows the picture shifted and cut.
  // X's own images show it as drawn.
  if (driver && SDL_strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_StopTextInput();
  signals_start();
  x11_watch_start();
  ok = true;
  g_video_ready = true;
  return true;
}

bool is_live(HWND window) {
  if (!window) return false;
  std::lock_guard<std::mutex> lock(g_registry_lock);
  auto& r = registry();
  return std::find(r.begin(), r.end(), window) != r.end();
}

HWND lookup(HWND window) {
  if (!is_live(window) || window->remote) return nullptr;
  return window;
}

HWND window_from_sdl(uint32_t sdl_window_id) {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  for (HWND w : registry())
    if (!w->remote && w->sdl && w->sdl_id == sdl_window_id) return w;
  return nullptr;
}

std::vector<HWND> local_windows() {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  std::vector<HWND> out;
  for (HWND w : registry())
    if (!w->remote) out.push_back(w);
  return out;
}

HWND main_window() {
  auto all = local_windows();
  return all.empty() ? nullptr : all.front();
}

HWND add_remote_window(const std::string& class_name, const std::string& title,
                       const std::string& socket_name) {
  std::lock_guard<std::mutex> lock(g_registry_lock);
  for (HWND w : registry())
    if (w->remote && w->remote_name == socket_name) return w;
  HWND w = new HWND__;
  w->remote = true;
  w->class_name = class_name;
  w->title = title;
  w->remote_name = socket_name;
  registry().push_back(w);
  return w;
}

int monitor_from_rect(const RECT& rect, const std::vector<RECT>& displays, DWORD flags) {
  int best = -1;
  int64_t best_area = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    const RECT& d = displays[i];
    const int64_t w = int64_t(std::min(rect.right, d.right)) - std::max(rect.left, d.left);
    const int64_t h = int64_t(std::min(rect.bottom, d.bottom)) - std::max(rect.top, d.top);
    if (w > 0 && h > 0 && w * h > best_area) best = int(i), best_area = w * h;
  }
  if (best >= 0 || displays.empty()) return best;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return 0;
  if (flags != MONITOR_DEFAULTTONEAREST) return -1;
  // The gap between the rectangles, across and down (0 where they meet).
  unsigned __int128 best_distance = ~static_cast<unsigned __int128>(0);
  for (size_t i = 0; i < displays.size(); ++i) {
    const RECT& d = displays[i];
    const int64_t dx = std::max<int64_t>({0, int64_t(d.left) - rect.right, int64_t(rect.left) - d.right});
    const int64_t dy = std::max<int64_t>({0, int64_t(d.top) - rect.bottom, int64_t(rect.top) - d.bottom});
    // Each gap is below 2^32, so the sum of their squares is below 2^65.
    const unsigned __int128 distance =
        static_cast<unsigned __int128>(uint64_t(dx) * uint64_t(dx)) + uint64_t(dy) * uint64_t(dy);
    if (distance < best_distance) best = int(i), best_distance = distance;
  }
  return best;
}

SIZE client_size(HWND w) {
  if (w->fullscreen) return w->fullscreen_size;
  RECT f = frame_of(w->style, w->ex_style);
  return SIZE{to_long(std::max<int64_t>(0, width_of(w->rect) - f.left - f.right)),
              to_long(std::max<int64_t>(0, height_of(w->rect) - f.top - f.bottom))};
}

POINT client_origin(HWND w) {
  if (w->fullscreen) return POINT{0, 0};
  RECT f = frame_of(w->style, w->ex_style);
  return POINT{to_long(int64_t(w->rect.left) + f.left), to_long(int64_t(w->rect.top) + f.top)};
}

void set_app_active(HWND window, bool active) {
  if (active == g_active && (!active || g_foreground == window)) return;
  g_active = active;
  g_foreground = active ? window : nullptr;
  if (active) g_focus = window;
  if (active) display_mark_whole();  // whatever covered the window, it is shown whole
  for (HWND w : local_windows()) SendMessageA(w, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
  // Sound buffers without global focus fall silent while we are inactive.
  platform_audio_set_focus(active);
}

bool app_active() { return g_active; }

void set_iconic(HWND w, bool iconic) {
  if (w->iconic == iconic) return;
  w->iconic = iconic;
  if (iconic) {
    w->style |= WS_MINIMIZE;
    if (g_foreground == w) set_app_active(w, false);
  } else {
    w->style &= ~WS_MINIMIZE;
    InvalidateRect(w, nullptr, FALSE);
    display_mark_whole();
  }
}

void window_moved(HWND w, int client_x, int client_y) {
  if (w->fullscreen || w->iconic) return;
  // Read back as it is placed (apply_geometry): the frame's corner where a
  // window manager draws one.
  RECT f = frame_of(w->style, w->ex_style);
  POINT outer{to_long(int64_t(client_x) - f.left), to_long(int64_t(client_y) - f.top)};
  x11_outer_origin(w, &outer);
  if (outer.x == w->rect.left && outer.y == w->rect.top) return;
  w->rect = rect_at(outer.x, outer.y, width_of(w->rect), height_of(w->rect));
  w->normal_rect = w->rect;
}

void window_lost(HWND w) {
  if (!w->sdl) return;
  forget_pending_show(w);
  display_window_lost(w);
  w->lost_sdl = w->sdl;
  w->sdl = nullptr;
  w->style &= ~WS_VISIBLE;
  if (g_foreground == w) set_app_active(w, false);
  post(w, WM_CLOSE, 0, 0);
}

void bring_to_front(HWND w) {
  if (w->iconic) ShowWindow(w, SW_RESTORE);
  if (!(w->style & WS_VISIBLE)) ShowWindow(w, SW_SHOW);
  map_now(w);
  if (w->sdl) SDL_RaiseWindow(w->sdl);
  set_app_active(w, true);
}

void show_pending_windows() {
  std::vector<HWND> pending;
  pending.swap(g_pending_show);
  for (HWND w : pending)
    if (lookup(w)) map_now(w);
}

void window_enter_fullscreen(HWND w, int width, int height) {
  w->fullscreen = true;
  w->fullscreen_size = SIZE{width, height};
  map_now(w);
  if (w->sdl && x11_probe(w) == X11Call::Gone) window_lost(w);
  if (w->sdl) {
    SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    x11_cover_display(w);
    x11_keep_state(w);
  }
  InvalidateRect(w, nullptr, FALSE);
  display_mark_whole();
}

void window_leave_fullscreen(HWND w) {
  if (!w->fullscreen) return;
  w->fullscreen = false;
  if (w->sdl && x11_probe(w) == X11Call::Gone) window_lost(w);
  if (w->sdl) {
    SDL_SetWindowFullscreen(w->sdl, 0);
    // A topmost style set or taken away meanwhile takes effect now.
    apply_topmost(w);
  }
  apply_geometry(w);
  InvalidateRect(w, nullptr, FALSE);
  display_mark_whole();
}

}  // namespace plat

// ---- classes ----

ATOM RegisterClassA(const WNDCLASSA* cls) {
  if (!cls) return 0;
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = cls->style;
  ex.lpfnWndProc = cls->lpfnWndProc;
  ex.cbClsExtra = cls->cbClsExtra;
  ex.cbWndExtra = cls->cbWndExtra;
  ex.hInstance = cls->hInstance;
  ex.hIcon = cls->hIcon;
  ex.hCursor = cls->hCursor;
  ex.hbrBackground = cls->hbrBackground;
  ex.lpszClassName = cls->lpszClassName;
  return register_class(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* cls) {
  if (!cls || cls->cbSize != sizeof(WNDCLASSEXA)) return 0;
  return register_class(*cls);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  std::string key = lower(className);
  for (HWND w : plat::local_windows())
    if (lower(w->class_name) == key) return FALSE;  // still in use
  return classes().erase(key) ? TRUE : FALSE;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return name == IDC_ARROW ? arrow_cursor() : nullptr; }

HICON LoadIconA(HINSTANCE, LPCSTR) { return nullptr; }

// ---- creation ----

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU, HINSTANCE instance, void*) {
  WindowClass* cls = find_class(className);
  if (!cls) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!plat::video_init()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }

  HWND w = new HWND__;
  w->class_name = cls->name;
  w->title = title ? title : "";
  w->proc = cls->cls.lpfnWndProc;
  w->class_style = cls->cls.style;
  w->style = style & ~(WS_VISIBLE | WS_MINIMIZE);
  w->ex_style = exStyle;
  w->parent = parent;
  w->instance = instance;
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  w->rect = rect_at(x, y, width, height);
  w->normal_rect = w->rect;

  SIZE size = plat::client_size(w);
  POINT origin = plat::client_origin(w);
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!has_frame(style)) flags |= SDL_WINDOW_BORDERLESS;  // topmost once shown (apply_topmost)
  w->sdl = SDL_CreateWindow(w->title.c_str(), sdl_coordinate(origin.x), sdl_coordinate(origin.y),
                            std::clamp<LONG>(size.cx, 1, INT16_MAX), std::clamp<LONG>(size.cy, 1, INT16_MAX), flags);
  if (!w->sdl) {
    std::fprintf(stderr, "platform: SDL window: %s\n", plat::shown(SDL_GetError()).c_str());
    delete w;
    return nullptr;
  }
  w->sdl_id = SDL_GetWindowID(w->sdl);
  plat::x11_window_created(w);
  // Under a window manager the outer corner is the frame's from the start.
  plat::x11_place(w, w->rect.left, w->rect.top);
  {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    registry().push_back(w);
  }
  plat::instance_register(w);
  if (style & WS_VISIBLE) ShowWindow(w, SW_SHOW);
  return w;
}

BOOL DestroyWindow(HWND window) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  // Destroying the active window hides it first, which deactivates the program.
  if (g_foreground == w) plat::set_app_active(w, false);
  if (g_focus == w) g_focus = nullptr;
  SendMessageA(w, WM_DESTROY, 0, 0);
  SendMessageA(w, WM_NCDESTROY, 0, 0);
  forget_pending_show(w);
  plat::instance_unregister(w);
  plat::display_window_destroyed(w);
  plat::remove_messages_for(w);
  plat::x11_window_destroyed(w);
  destroy_sdl(w);
  {
    std::lock_guard<std::mutex> lock(g_registry_lock);
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), w), r.end());
  }
  delete w;
  return TRUE;
}

BOOL IsWindow(HWND window) { return plat::is_live(window) ? TRUE : FALSE; }

// ---- procedure plumbing ----

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND w = plat::lookup(window);
  if (!w) return 0;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window through the system menu's command.
      if (wParam == 0x73 /* VK_F4 */ && (lParam & (LPARAM(1) << 29)))
        SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(w, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND w = plat::lookup(window);
  if (!w || !w->proc) return 0;
  return w->proc(w, message, wParam, lParam);
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  HWND w = plat::lookup(window);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_ID: return w->id;
    case GWL_USERDATA: return w->user_data;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  HWND w = plat::lookup(window);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrA(w, index);
  switch (index) {
    case GWL_STYLE: {
      // Visibility and minimisation follow ShowWindow, not the style word.
      DWORD keep = w->style & (WS_VISIBLE | WS_MINIMIZE);
      w->style = (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE)) | keep;
      apply_geometry(w);
      break;
    }
    case GWL_EXSTYLE:
      w->ex_style = static_cast<DWORD>(value);
      apply_topmost(w);
      apply_geometry(w);
      break;
    case GWL_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWL_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
    case GWL_ID: w->id = static_cast<LONG>(value); break;
    case GWL_USERDATA: w->user_data = value; break;
    default: return 0;
  }
  return old;
}

LONG GetWindowLongA(HWND window, int index) {
  return static_cast<LONG>(GetWindowLongPtrA(window, index));
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  LONG_PTR v = value;
  if (index == GWL_STYLE || index == GWL_EXSTYLE) v = static_cast<LONG_PTR>(static_cast<DWORD>(value));
  return static_cast<LONG>(SetWindowLongPtrA(window, index, v));
}

// ---- visibility and placement ----

BOOL ShowWindow(HWND window, int command) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  bool was_visible = (w->style & WS_VISIBLE) != 0;
  if (!was_visible && command != SW_HIDE) plat::display_window_showing(w);
  switch (command) {
    case SW_HIDE:
      w->style &= ~WS_VISIBLE;
      forget_pending_show(w);
      if (w->sdl && hide_sdl(w) == plat::X11Call::Gone) plat::window_lost(w);
      apply_topmost(w);  // shown again, it asks anew
      if (g_foreground == w) plat::set_app_active(w, false);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      w->style |= WS_VISIBLE;
      map_now(w);
      if (w->sdl) SDL_MinimizeWindow(w->sdl);
      plat::set_iconic(w, true);
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
      w->style |= WS_VISIBLE;
      map_later(w);
      break;
    default:  // SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_SHOWDEFAULT, SW_SHOWMAXIMIZED
      w->style |= WS_VISIBLE;
      if (w->iconic) {
        // A minimised window is unmapped, and SDL's restore would map it and
        // wait for its MapNotify without a bound: x11_show maps it first and
        // waits for the window manager with a bound, the server not held, so
        // that SDL finds it mapped. SDL_ShowWindow then has SDL take it as
        // shown at once, not at the MapNotify's pump; made first, it would
        // clear SDL's minimised state and its restore would do nothing.
        forget_pending_show(w);
        if (w->sdl && plat::x11_show(w, [&] {
              SDL_RestoreWindow(w->sdl);
              SDL_ShowWindow(w->sdl);
            }) == plat::X11Call::Gone)
          plat::window_lost(w);
      } else {
        map_later(w);
      }
      plat::set_iconic(w, false);
      plat::set_app_active(w, true);
      break;
  }
  if (!was_visible && (w->style & WS_VISIBLE)) {
    InvalidateRect(w, nullptr, TRUE);
    plat::display_mark_whole();
  }
  return was_visible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  const bool move = !(flags & SWP_NOMOVE), size = !(flags & SWP_NOSIZE);
  const RECT r = rect_at(move ? x : w->rect.left, move ? y : w->rect.top, size ? cx : width_of(w->rect),
                         size ? cy : height_of(w->rect));
  bool resized = width_of(r) != width_of(w->rect) || height_of(r) != height_of(w->rect);
  w->rect = r;
  if (!w->iconic) w->normal_rect = r;
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) apply_topmost(w);
  }
  apply_geometry(w);
  if (resized && !(flags & SWP_NOREDRAW)) InvalidateRect(w, nullptr, TRUE);
  if (flags & SWP_HIDEWINDOW) ShowWindow(w, SW_HIDE);
  if (flags & SWP_SHOWWINDOW) ShowWindow(w, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  HWND w = plat::lookup(window);
  if (!w || !placement) return FALSE;
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  placement->showCmd = w->iconic ? SW_SHOWMINIMIZED : (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  placement->rcNormalPosition = w->normal_rect;
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  if (window == GetDesktopWindow()) {
    *rect = screen_bounds();
    return TRUE;
  }
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  *rect = w->fullscreen ? RECT{0, 0, w->fullscreen_size.cx, w->fullscreen_size.cy} : w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  if (window == GetDesktopWindow()) {
    RECT s = screen_bounds();
    *rect = RECT{0, 0, to_long(width_of(s)), to_long(height_of(s))};
    return TRUE;
  }
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  SIZE s = plat::client_size(w);
  *rect = RECT{0, 0, s.cx, s.cy};
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  HWND w = plat::lookup(window);
  if (!w || !point) return FALSE;
  POINT o = plat::client_origin(w);
  point->x = to_long(int64_t(point->x) + o.x);
  point->y = to_long(int64_t(point->y) + o.y);
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  HWND w = plat::lookup(window);
  if (!w || !point) return FALSE;
  POINT o = plat::client_origin(w);
  point->x = to_long(int64_t(point->x) - o.x);
  point->y = to_long(int64_t(point->y) - o.y);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  RECT f = frame_of(style, exStyle);
  fit_span(int64_t(rect->left) - f.left, int64_t(rect->right) + f.right, &rect->left, &rect->right);
  fit_span(int64_t(rect->top) - f.top, int64_t(rect->bottom) + f.bottom, &rect->top, &rect->bottom);
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL IsIconic(HWND window) {
  HWND w = plat::lookup(window);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  HWND w = plat::lookup(window);
  return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  HWND w = plat::lookup(window);
  return w && (w->style & WS_CHILD) ? w->parent : nullptr;
}

HWND GetWindow(HWND window, UINT relation) {
  HWND w = plat::lookup(window);
  if (!w || relation != GW_OWNER) return nullptr;
  return (w->style & WS_CHILD) ? nullptr : w->parent;
}

HWND GetDesktopWindow() {
  static HWND__ desktop;
  return &desktop;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  plat::instance_unregister(w);
  w->title = text ? text : "";
  if (w->sdl) SDL_SetWindowTitle(w->sdl, w->title.c_str());
  plat::instance_register(w);
  return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  HWND w = plat::is_live(window) ? window : nullptr;
  if (!w || !buffer || size <= 0) return 0;
  size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, w->title.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

BOOL SystemParametersInfoA(UINT action, UINT, void* pvParam, UINT) {
  if (action != SPI_GETWORKAREA || !pvParam) return FALSE;
  *static_cast<RECT*>(pvParam) = work_area();
  return TRUE;
}

int GetSystemMetrics(int index) {
  RECT s = screen_bounds();
  switch (index) {
    case SM_CXSCREEN: return to_long(width_of(s));
    case SM_CYSCREEN: return to_long(height_of(s));
    case SM_CXFULLSCREEN: return to_long(width_of(work_area()));
    case SM_CYFULLSCREEN: return to_long(height_of(work_area()) - 23);
    default: return 0;
  }
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  const int index = plat::monitor_from_rect(*rect, display_rects(), flags);
  return index < 0 ? nullptr : monitor_handle(index);
}

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  if (!monitor || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  const uintptr_t index = reinterpret_cast<uintptr_t>(monitor) - 1;
  const std::vector<RECT> displays = display_rects();
  if (index >= displays.size()) return FALSE;
  info->rcMonitor = displays[index];
  // Without a display to ask, display_rects' stand-in is all there is.
  info->rcWork = plat::video_init() ? work_area(int(index)) : displays[index];
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// ---- activation and focus ----

HWND GetForegroundWindow() { return g_active ? g_foreground : nullptr; }

BOOL SetForegroundWindow(HWND window) {
  if (!plat::is_live(window)) return FALSE;
  if (window->remote) return plat::instance_request_raise(window) ? TRUE : FALSE;
  plat::bring_to_front(window);
  return TRUE;
}

HWND GetActiveWindow() { return GetForegroundWindow(); }

HWND GetLastActivePopup(HWND window) { return plat::lookup(window); }

HWND SetFocus(HWND window) {
  HWND old = GetFocus();
  HWND w = plat::lookup(window);
  if (window && !w) return nullptr;
  g_focus = w;
  return old;
}

HWND GetFocus() { return g_active ? g_focus : nullptr; }

// ---- painting ----

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  if (!window) {
    for (HWND w : plat::local_windows()) InvalidateRect(w, rect, FALSE);
    return TRUE;
  }
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  SIZE s = plat::client_size(w);
  RECT r = rect ? *rect : RECT{0, 0, s.cx, s.cy};
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, s.cx);
  r.bottom = std::min<LONG>(r.bottom, s.cy);
  if (r.left >= r.right || r.top >= r.bottom) return TRUE;
  if (!w->has_update) {
    w->update = r;
    w->has_update = true;
  } else {
    w->update.left = std::min(w->update.left, r.left);
    w->update.top = std::min(w->update.top, r.top);
    w->update.right = std::max(w->update.right, r.right);
    w->update.bottom = std::max(w->update.bottom, r.bottom);
  }
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  // One rectangle per window: validating part of it keeps the whole.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->has_update = false;
    w->update = RECT{};
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  if (rect) *rect = w->has_update ? w->update : RECT{};
  return w->has_update ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  HWND w = plat::lookup(window);
  if (!w) return FALSE;
  map_now(w);  // painting it means it is on the screen
  if (w->has_update) SendMessageA(w, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  HWND w = plat::lookup(window);
  if (!w || !paint) return nullptr;
  std::memset(paint, 0, sizeof(*paint));
  paint->rcPaint = w->has_update ? w->update : RECT{};
  paint->hdc = GetDC(w);
  ValidateRect(w, nullptr);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!plat::lookup(window) || !paint) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}
