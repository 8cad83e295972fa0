// The message queue. Posting takes a lock, so the MIDI callback and the sound
// thread may post from their own threads; SDL events are pumped only by the
// thread that started SDL video (the window's thread).
#include "platform/window/messages.h"
#include "platform/window/messages_seams.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/window/display.h"
#include "platform/window/input.h"
#include "platform/window/window.h"

namespace {

std::mutex g_queue_lock;
std::deque<MSG>& queue() {
  static std::deque<MSG> q;
  return q;
}
DWORD g_last_message_time = 0;
std::atomic<bool> g_close_request{false};  // SIGTERM, SIGINT or SIGHUP came and is not yet a WM_CLOSE
std::atomic<bool> g_terminating{false};     // one came at all during this run
bool g_pump_open = false;  // a pump runs until a PeekMessageA finds nothing

bool in_range(UINT message, UINT lo, UINT hi) {
  return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

// A message for `filter` (null: any message of this thread, window-less ones included).
bool matches(const MSG& m, HWND filter) { return !filter || m.hwnd == filter; }

WPARAM mouse_key_flags() {
  WPARAM flags = 0;
  if (plat::input_key_held(VK_LBUTTON)) flags |= MK_LBUTTON;
  if (plat::input_key_held(VK_RBUTTON)) flags |= MK_RBUTTON;
  if (plat::input_key_held(VK_MBUTTON)) flags |= MK_MBUTTON;
  if (plat::input_key_held(VK_SHIFT)) flags |= MK_SHIFT;
  if (plat::input_key_held(VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

HWND target_of(uint32_t sdl_window_id) {
  HWND w = plat::window_from_sdl(sdl_window_id);
  if (!w) w = GetFocus();
  if (!w) w = plat::main_window();
  return w;
}

bool is_extended(int vk) {
  switch (vk) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_INSERT: case VK_DELETE:
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT: case VK_RCONTROL: case VK_RMENU:
    case VK_DIVIDE:
      return true;
    default:
      return false;
  }
}

void translate_key(const SDL_KeyboardEvent& key) {
  int vk = platform_vk_from_scancode(key.keysym.scancode);
  if (vk == 0) return;
  bool down = key.state == SDL_PRESSED;
  bool was_down = plat::input_key_held(vk);
  plat::input_key(vk, down);
  HWND w = target_of(key.windowID);
  if (!w) return;
  // Generic codes in the messages, as Windows sends them.
  int msg_vk = vk;
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) msg_vk = VK_SHIFT;
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) msg_vk = VK_CONTROL;
  if (vk == VK_LMENU || vk == VK_RMENU) msg_vk = VK_MENU;
  // Alt as the program sees it: an Alt tapped in this pump still counts, so
  // Alt+Enter typed as one quick chord (Alt released first) is a system key.
  bool alt_held = (plat::input_key_byte(VK_MENU) & 0x80) != 0 || (key.keysym.mod & KMOD_ALT);
  // Keys pressed or released while Alt is held, Alt itself and F10 are system
  // keys. A key pressed with Alt is released as one too, whenever Alt went
  // up: a chord let go of Alt first, in a later pump than Alt, is still
  // Alt+Enter.
  static bool pressed_with_alt[256];
  const bool chord = alt_held || (!down && pressed_with_alt[vk & 0xFF]);
  pressed_with_alt[vk & 0xFF] = down && alt_held && msg_vk != VK_MENU;
  bool sys = chord || msg_vk == VK_MENU || vk == VK_F10;
  LPARAM lp = 1 | (static_cast<LPARAM>(key.keysym.scancode & 0xFF) << 16);
  if (is_extended(vk)) lp |= LPARAM(1) << 24;
  if (alt_held && msg_vk != VK_MENU) lp |= LPARAM(1) << 29;
  if (!down || was_down) lp |= LPARAM(1) << 30;
  if (!down) lp |= LPARAM(1) << 31;
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  plat::post(w, message, static_cast<WPARAM>(msg_vk), lp);
}

int button_vk(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    case SDL_BUTTON_X1: return VK_XBUTTON1;
    case SDL_BUTTON_X2: return VK_XBUTTON2;
    default: return 0;
  }
}

UINT button_message(int vk, bool down, bool double_click) {
  switch (vk) {
    case VK_LBUTTON: return down ? (double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    case VK_RBUTTON: return down ? (double_click ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
    case VK_MBUTTON: return down ? (double_click ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
    default: return 0;
  }
}

void pointer_entered(HWND w) { w->pointer_inside = true; }

void pointer_left(HWND w) {
  w->pointer_inside = false;
  if (w->track_leave) {
    w->track_leave = false;
    plat::post(w, WM_MOUSELEAVE, 0, 0);
  }
}

void translate_window_event(const SDL_WindowEvent& e) {
  HWND w = plat::window_from_sdl(e.windowID);
  if (!w) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
      InvalidateRect(w, nullptr, FALSE);
      plat::display_mark_whole();
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      plat::display_mark_whole();  // the picture is scaled to a new output
      break;
    case SDL_WINDOWEVENT_CLOSE:
      plat::post(w, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      plat::set_app_active(w, true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      plat::set_app_active(w, false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      plat::set_iconic(w, true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      plat::set_iconic(w, false);
      break;
    case SDL_WINDOWEVENT_MOVED:
      plat::window_moved(w, e.data1, e.data2);
      break;
    case SDL_WINDOWEVENT_ENTER:
      pointer_entered(w);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      pointer_left(w);
      break;
    default:
      break;
  }
}

// Only flags here: the pump turns them into WM_CLOSE, and a box waiting for
// an answer sees them (SDL's own handler would hold the request until the
// next pump, which never comes while a box waits).
void on_termination(int) {
  g_terminating.store(true);
  g_close_request.store(true);
}

// Takes `sig` only while nobody else has: an ignored signal (nohup) stays ignored.
bool signal_is_default(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

}  // namespace

namespace plat {

void signals_start() {
  struct sigaction a {};
  a.sa_handler = &on_termination;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  // The terminal hung up: a request to end, as SIGTERM is, not the end of
  // the process with nothing saved.
  if (signal_is_default(SIGHUP)) sigaction(SIGHUP, &a, nullptr);
  // SIGTERM and Ctrl+C's SIGINT replace the handlers SDL set when video
  // started (which only queue SDL_QUIT for the next pump, never seen while a
  // box waits); one ignored before stays ignored.
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_IGN))
      sigaction(sig, &a, nullptr);
  }
  // A write to a display server that has gone must fail and be reported as
  // the broken connection it is, which ends the program in order.
  if (signal_is_default(SIGPIPE)) signal(SIGPIPE, SIG_IGN);
}

void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = SDL_GetTicks();
  std::lock_guard<std::mutex> lock(g_queue_lock);
  queue().push_back(m);
}

void remove_messages_for(HWND window) {
  std::lock_guard<std::mutex> lock(g_queue_lock);
  auto& q = queue();
  for (auto it = q.begin(); it != q.end();) it = (it->hwnd == window) ? q.erase(it) : it + 1;
}

void translate_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      translate_window_event(e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      translate_key(e.key);
      break;
    case SDL_MOUSEMOTION: {
      HWND w = target_of(e.motion.windowID);
      if (!w) break;
      POINT p = display_window_to_client(w, e.motion.x, e.motion.y);
      input_cursor(w, p.x, p.y);
      pointer_entered(w);
      post(w, WM_MOUSEMOVE, mouse_key_flags(), MAKELPARAM(p.x, p.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int vk = button_vk(e.button.button);
      if (!vk) break;
      bool down = e.button.state == SDL_PRESSED;
      input_key(vk, down);
      HWND w = target_of(e.button.windowID);
      if (!w) break;
      POINT p = display_window_to_client(w, e.button.x, e.button.y);
      input_cursor(w, p.x, p.y);
      // Double clicks only for classes that ask for them.
      bool dbl = down && e.button.clicks >= 2 && (w->class_style & CS_DBLCLKS);
      UINT message = button_message(vk, down, dbl);
      if (message) post(w, message, mouse_key_flags(), MAKELPARAM(p.x, p.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      HWND w = target_of(e.wheel.windowID);
      if (!w) break;
      POINT p{};
      GetCursorPos(&p);
      ClientToScreen(w, &p);
      WPARAM wp = mouse_key_flags() | (static_cast<WPARAM>(static_cast<WORD>(e.wheel.y * 120)) << 16);
      post(w, WM_MOUSEWHEEL, wp, MAKELPARAM(p.x, p.y));
      break;
    }
    case SDL_SYSWMEVENT:
      x11_note_event(e);
      break;
    case SDL_QUIT:
      // A termination request (a signal, the session ending) closes the main window.
      if (HWND w = main_window()) post(w, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void pump_events() {
  if (!video_init()) return;
  show_pending_windows();
  // The X windows under ours as they are now, before their events are read.
  for (HWND w : local_windows()) x11_track(w);
  SDL_PumpEvents();
  if (g_close_request.load()) {
    if (HWND w = main_window()) {
      g_close_request.store(false);
      post(w, WM_CLOSE, 0, 0);
    }
  }
  SDL_Event e;
  while (SDL_PollEvent(&e) == 1) translate_event(e);
  x11_check_windows();
  for (unsigned long gone : x11_take_gone())
    for (HWND w : local_windows())
      if (x11_window_is_gone(w, gone)) window_lost(w);
  instance_poll();
}

}  // namespace plat

bool platform_termination_requested() { return g_terminating.load(); }

// A seam (messages_seams.h): it sets the flag a signal sets, and nothing else.
void messages_test_request_end(bool requested) { g_terminating.store(requested); }

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (!msg) return FALSE;
  if (window && !plat::lookup(window)) return FALSE;
  bool pumping = plat::on_video_thread();
  if (pumping) {
    if (!g_pump_open) plat::input_pump_begin();
    g_pump_open = true;
    plat::pump_events();
  }
  {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    auto& q = queue();
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (!matches(*it, window) || !in_range(it->message, filterMin, filterMax)) continue;
      *msg = *it;
      if (remove & PM_REMOVE) q.erase(it);
      g_last_message_time = msg->time;
      GetCursorPos(&msg->pt);
      return TRUE;
    }
  }
  // Paint messages come when nothing else waits, and stay until validated.
  if (in_range(WM_PAINT, filterMin, filterMax)) {
    for (HWND w : plat::local_windows()) {
      if (!matches(MSG{w, 0, 0, 0, 0, {}}, window) || !w->has_update || !(w->style & WS_VISIBLE))
        continue;
      *msg = MSG{w, WM_PAINT, 0, 0, SDL_GetTicks(), {}};
      g_last_message_time = msg->time;
      return TRUE;
    }
  }
  if (pumping) {
    g_pump_open = false;
    plat::display_present_if_changed();
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  return msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int TranslateAcceleratorA(HWND, HACCEL, LPMSG) { return 0; }

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && (!plat::is_live(window) || window->remote)) return FALSE;
  plat::post(window, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  plat::post(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<uint32_t>(exitCode)), 0);
}

DWORD GetMessageTime() { return g_last_message_time; }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) return FALSE;
  if (track->dwFlags & TME_QUERY) {
    track->dwFlags = 0;
    track->hwndTrack = nullptr;
    for (HWND w : plat::local_windows())
      if (w->track_leave) {
        track->dwFlags = TME_LEAVE;
        track->hwndTrack = w;
      }
    return TRUE;
  }
  HWND w = plat::lookup(track->hwndTrack);
  if (!w) return FALSE;
  if (!(track->dwFlags & TME_LEAVE)) return TRUE;
  if (track->dwFlags & TME_CANCEL) {
    w->track_leave = false;
    return TRUE;
  }
  // Asked while the pointer is already outside: the leave comes at once.
  if (!w->pointer_inside) {
    plat::post(w, WM_MOUSELEAVE, 0, 0);
    w->track_leave = false;
  } else {
    w->track_leave = true;
  }
  return TRUE;
}

// A seam (messages_seams.h).
void messages_test_inject(const SDL_Event& event) { plat::translate_event(event); }
