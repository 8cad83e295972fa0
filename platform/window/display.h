// Internals shared by the windowing, message, input, DirectDraw and GDI
// stand-ins. Game code never includes this header; the seams that tests use
// to drive them are declared beside each part (display_seams.h,
// messages_seams.h, input_seams.h, instance_seams.h, ddraw_seams.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/window/window.h"

struct SDL_Window;
union SDL_Event;

// A window handle points at one of these.
struct HWND__ {
  std::string class_name;
  std::string title;
  WNDPROC proc = nullptr;
  UINT class_style = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  LONG id = 0;
  RECT rect{};         // outer rectangle in screen coordinates while windowed
  RECT normal_rect{};  // outer rectangle when neither minimised nor full screen
  bool iconic = false;
  bool fullscreen = false;  // showing a display mode of fullscreen_size
  SIZE fullscreen_size{};
  RECT update{};
  bool has_update = false;
  bool track_leave = false;   // TrackMouseEvent(TME_LEAVE) pending
  bool pointer_inside = false;
  SDL_Window* sdl = nullptr;
  uint32_t sdl_id = 0;
  unsigned long x_window = 0;     // the X window behind sdl, on X
  SDL_Window* lost_sdl = nullptr; // the SDL window of a window destroyed from outside
  bool remote = false;      // another program's window, found by FindWindowA
  std::string remote_name;  // its single-instance socket name
  int instance_socket = -1; // our listening socket for single-instance lookups
  int raise_requests = 0;   // raise requests received from other programs
};

namespace plat {

// SDL's video subsystem, started on first use with this layer's hints.
bool video_init();
bool on_video_thread();  // SDL events may be pumped only there
bool is_video_thread();  // the same, without starting SDL video

// Window registry (all on the window's thread, except is_live which any thread may call).
bool is_live(HWND window);        // a window of ours or a remote proxy
HWND lookup(HWND window);         // the handle when it is a live local window, else null
HWND window_from_sdl(uint32_t sdl_window_id);
HWND main_window();               // the first live local window, or null
std::vector<HWND> local_windows();
HWND add_remote_window(const std::string& class_name, const std::string& title,
                       const std::string& socket_name);

// Client area: its size and its origin in screen coordinates.
SIZE client_size(HWND window);
POINT client_origin(HWND window);

// MonitorFromRect over the displays' rectangles: the index of the one that
// `rect` overlaps most (the first of equals); where it overlaps none, by
// `flags` the nearest (the least distance between the two rectangles), the
// first, or -1.
int monitor_from_rect(const RECT& rect, const std::vector<RECT>& displays, DWORD flags);

// Activation, as the window-event translation reports it.
void set_app_active(HWND window, bool active);
bool app_active();
void set_iconic(HWND window, bool iconic);
void window_moved(HWND window, int client_x, int client_y);
// The window was destroyed from outside: nothing touches it any more, the
// program loses the focus and gets WM_CLOSE, as when the user closes it.
void window_lost(HWND window);
void bring_to_front(HWND window);  // restore, raise and activate
// Windows shown since the last pump appear now (window.cpp): a window is
// put on the screen once the program has placed it, not at its creation.
void show_pending_windows();

// Full screen at a logical size (a display mode), or back to the window.
void window_enter_fullscreen(HWND window, int width, int height);
void window_leave_fullscreen(HWND window);

// The X server's side (window_x11.cpp): windows destroyed by other clients.
void x11_watch_start();
void x11_window_created(HWND window);
void x11_window_destroyed(HWND window);
bool x11_window_is_gone(HWND window, unsigned long gone);  // false when SDL only replaced it
void x11_note_event(const SDL_Event& event);
// SDL's show, restore and border calls wait on the X server without a bound
// (for the window's MapNotify, until it is viewable), which never ends once
// another client has unmapped or destroyed the window after SDL asked about
// it. These make such a call where its wait ends: Gone when the window was
// found destroyed (the call is not made; the caller treats the window as
// lost), NotMade when it was not in the state asked for. Elsewhere than on
// X the call is made as is.
enum class X11Call { Made, NotMade, Gone };
enum class X11Need { Exists, Mapped, Viewable };
// The call with the server held from the question about the window to the
// call's end, where the window is as `need` says: nobody can change the
// window between SDL's question and its wait, and the wait ends at once.
X11Call x11_call_held(HWND window, X11Need need, const std::function<void()>& call);
// The same without the hold, for a call whose wait ends however the window
// changes meanwhile (SDL's hide).
X11Call x11_call(HWND window, X11Need need, const std::function<void()>& call);
// SDL_ShowWindow or SDL_RestoreWindow: the window is mapped first, waited
// for with a bound and the server not held, then the call made held.
X11Call x11_show(HWND window, const std::function<void()>& call);
// Whether the server still has the window (Made) or not (Gone).
X11Call x11_probe(HWND window);
// Notes the X window SDL has under `window` now (a renderer may replace it).
void x11_track(HWND window);
// A window gone full screen covers the display where no window manager makes it.
void x11_cover_display(HWND window);
// Where no window manager runs, nobody answers requests to change a shown
// window's state, and the state it was first shown with would stay in its
// _NET_WM_STATE for a manager started later to take up: there the window's
// own property is made to say whether it is topmost and full screen.
void x11_keep_state(HWND window);
// Under a window manager the outer rectangle's corner is the frame's: the
// window is moved there and read back from there. False where no manager
// runs (or not on X): the caller reckons with a frame of its own.
bool x11_framed(HWND window);  // on X, with a window manager running
bool x11_place(HWND window, long left, long top);
bool x11_outer_origin(HWND window, POINT* out);
// After requests that failed without naming a window of ours: asks the
// server whether our windows still exist; failures that none explains are
// shown on standard error and the program goes on.
void x11_check_windows();
std::vector<unsigned long> x11_take_gone();  // X windows found destroyed since the last call
// The X display's name and the X window SDL has under `window` now, for a
// watch from another thread; false where SDL is not on X.
bool x11_window_name(HWND window, std::string* display, unsigned long* id);

// Watches one X window for its destruction over a connection of its own, so
// that a thread other than the window's may wait on it (a report box shown
// from another process stands over the window while the window's thread
// waits for the box). Errors about the window go to the process's handler,
// which notes a window of ours gone. The server going away is only seen
// here, never read: SDL's own connection reports that.
enum class X11Watch { Watching, Gone, Off };
class X11WindowWatch {
 public:
  X11WindowWatch(const std::string& display, unsigned long window);
  ~X11WindowWatch();
  X11WindowWatch(const X11WindowWatch&) = delete;
  X11WindowWatch& operator=(const X11WindowWatch&) = delete;
  // Waits up to `ms` milliseconds for news: Gone once the window was found
  // destroyed, Off when it cannot be watched (no connection, the server gone).
  X11Watch Wait(int ms);

 private:
  void* display_ = nullptr;  // the Display of the connection, kept out of Xlib's macros' way
  unsigned long window_ = 0;
  bool gone_ = false;
  bool server_gone_ = false;  // the connection is then left alone: any use of it ends the process
};

// Message queue (messages.cpp).
// SIGTERM, SIGINT and SIGHUP become WM_CLOSE to the main window at the next
// pump (and close a report box that waits); SIGPIPE is ignored. An ignored
// SIGTERM or SIGINT stays ignored; SIGHUP and SIGPIPE are left to whoever
// handles or ignores them already.
void signals_start();
void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void remove_messages_for(HWND window);
void translate_event(const SDL_Event& event);
void pump_events();  // SDL events to messages, single-instance requests

// Input state (input.cpp), fed by translate_event. A pump is the run of
// PeekMessageA calls up to the one that finds nothing; releases of keys that
// went down within a pump reach the table when the next pump begins.
void input_key(int vk, bool down);
void input_pump_begin();
bool input_key_held(int vk);  // the device's state, taps not held back
void input_cursor(HWND window, int x, int y);
void input_apply_cursor_visibility();
BYTE input_key_byte(int vk);
void input_reset();

// Single instance (instance.cpp).
void instance_register(HWND window);
void instance_unregister(HWND window);
void instance_poll();
bool instance_request_raise(HWND remote);

// Presentation (display.cpp): the primary surface's front buffer is shown in
// the window it belongs to, drawn into the window's surface where SDL draws
// in software (only what changed is sent), through a streaming texture on a
// graphics card.
struct Picture {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes
  int bits = 0;   // 16, 24 or 32
  DWORD red_mask = 0;
  DWORD green_mask = 0;
  DWORD blue_mask = 0;
};
using PictureSource = bool (*)(void* context, Picture* out);
void display_set_source(HWND window, PictureSource source, void* context);
void display_clear_source(void* context);
// The picture may have changed: the next present sends what differs from
// the last one.
void display_mark_changed();
// The window must be drawn again whole (exposed, shown, resized, a new
// display mode): the next present sends all of it, its border too.
void display_mark_whole();
void display_present_if_changed();
void display_present_now();
// The window is about to be shown: the window it presents to gets its renderer,
// or its surface, now.
void display_window_showing(HWND window);
void display_window_destroyed(HWND window);
void display_window_lost(HWND window);  // forgets its renderer without a call on it
// Pointer position in window points to client coordinates of the shown picture.
POINT display_window_to_client(HWND window, int x, int y);

}  // namespace plat
