// Test support: a window whose procedure records every message, and builders
// of the SDL events that the platform turns into messages.
#pragma once

#include <SDL.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/input.h"
#include "platform/window/messages.h"
#include "platform/window/window.h"

namespace testwin {

// One message as the procedure received it, logged before any handler or DefWindowProcA answered
// it.
struct Logged {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Each object gets a window class of its own, so the one static procedure can find the object by
// handle in windows() and log to it.
class RecordingWindow {
 public:
  explicit RecordingWindow(DWORD style = WS_POPUP | WS_VISIBLE, int width = 320, int height = 240,
                           const std::string& title = "", DWORD ex_style = 0, UINT class_style = CS_DBLCLKS) {
    static int serial = 0;
    // The pid and a counter that only grows keep names apart, e.g. "TestWnd4321_2" for the second
    // window of process 4321.
    class_name_ = "TestWnd" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    WNDCLASSA cls{};
    cls.style = class_style;
    cls.lpfnWndProc = &RecordingWindow::proc;
    cls.lpszClassName = class_name_.c_str();
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&cls);
    // An empty title falls back to the class name.
    std::string t = title.empty() ? class_name_ : title;
    hwnd = CreateWindowExA(ex_style, class_name_.c_str(), t.c_str(), style, 0, 0, width, height,
                           nullptr, nullptr, nullptr, nullptr);
    // Until this entry exists, proc finds no object for the handle, so any message it gets while
    // CreateWindowExA runs goes unlogged to DefWindowProcA.
    if (hwnd) windows()[hwnd] = this;
  }
  ~RecordingWindow() {
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    // Runs even for a null or already destroyed handle: erasing a key the map lacks does nothing.
    windows().erase(hwnd);
    UnregisterClassA(class_name_.c_str(), nullptr);
  }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  // Pumps and dispatches everything that waits for this window.
  void pump() {
    MSG m;
    // Only messages for this handle are taken; others stay queued.
    while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // Copies the matching entries; the log is not cleared, so a later call sees them again.
  std::vector<Logged> take(UINT message) {
    std::vector<Logged> out;
    for (const Logged& l : log)
      if (l.message == message) out.push_back(l);
    return out;
  }
  int count(UINT message) { return static_cast<int>(take(message).size()); }

  // 0 when the window could not be made.
  uint32_t sdl_id() const { return hwnd ? hwnd->sdl_id : 0; }
  const std::string& class_name() const { return class_name_; }

  HWND hwnd = nullptr;
  std::vector<Logged> log;
  // Lets a test answer a message itself; returning true skips DefWindowProcA.
  bool (*handler)(HWND, UINT, WPARAM, LPARAM, LRESULT*) = nullptr;

 private:
  static std::map<HWND, RecordingWindow*>& windows() {
    static std::map<HWND, RecordingWindow*> w;
    return w;
  }
  static LRESULT proc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    auto it = windows().find(w);
    if (it != windows().end()) {
      // Logged before the handler runs, so a message the test answers itself still appears in the
      // log.
      it->second->log.push_back(Logged{message, wp, lp});
      LRESULT r = 0;
      if (it->second->handler && it->second->handler(w, message, wp, lp, &r)) return r;
    }
    return DefWindowProcA(w, message, wp, lp);
  }
  std::string class_name_;
};

inline SDL_Event window_event(uint32_t id, Uint8 event, int d1 = 0, int d2 = 0) {
  // Fields not set below stay zero.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = event;
  e.window.data1 = d1;
  e.window.data2 = d2;
  return e;
}

inline SDL_Event key_event(uint32_t id, SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  // The key is derived from the scancode, so the pair agrees as SDL's own events would.
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  return e;
}

inline SDL_Event button_event(uint32_t id, Uint8 button, bool down, int x, int y, Uint8 clicks = 1) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  // SDL's count of quick clicks: 2 is the second click of a double click.
  e.button.clicks = clicks;
  e.button.x = x;
  e.button.y = y;
  return e;
}

inline SDL_Event motion_event(uint32_t id, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// Puts an event in SDL's own queue, so it travels through the pump.
inline void push(SDL_Event e) { SDL_PushEvent(&e); }

}  // namespace testwin
