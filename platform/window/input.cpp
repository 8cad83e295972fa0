// Key table, cursor position and cursor visibility. The table is written only
// by the event translation of the message pump, so a program sees keys change
// between its pumps and never in the middle of a frame. A key (or button)
// pressed and released within one pump - a touchpad tap, a synthetic click -
// stays down in the table until the next pump begins, so the frame that
// polls after the pump sees the press and the next one the release.
#include "platform/window/input.h"
#include "platform/window/input_seams.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

#include "platform/window/display.h"

namespace {

BYTE g_keys[256];        // what the program is told
bool g_held[256];        // what the device says now
bool g_pressed_now[256];  // went down during the current pump
bool g_release_due[256];  // released during the pump it went down in
std::atomic<int> g_cursor_x{0};
std::atomic<int> g_cursor_y{0};
int g_cursor_count = 0;

bool down(int vk) { return (g_keys[vk & 0xFF] & 0x80) != 0; }

void set_key(int vk, bool is_down) {
  BYTE& k = g_keys[vk & 0xFF];
  if (is_down && !(k & 0x80)) k ^= 0x01;  // the toggle flips on each press
  k = static_cast<BYTE>((k & 0x01) | (is_down ? 0x80 : 0));
}

// Writes the table entry; the side-neutral codes follow either side.
void show_key(int vk, bool is_down) {
  set_key(vk, is_down);
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: set_key(VK_SHIFT, down(VK_LSHIFT) || down(VK_RSHIFT)); break;
    case VK_LCONTROL: case VK_RCONTROL: set_key(VK_CONTROL, down(VK_LCONTROL) || down(VK_RCONTROL)); break;
    case VK_LMENU: case VK_RMENU: set_key(VK_MENU, down(VK_LMENU) || down(VK_RMENU)); break;
    default: break;
  }
}

}  // namespace

namespace plat {

void input_key(int vk, bool is_down) {
  vk &= 0xFF;
  g_held[vk] = is_down;
  if (is_down) {
    g_pressed_now[vk] = true;
    g_release_due[vk] = false;
    show_key(vk, true);
  } else if (g_pressed_now[vk]) {
    g_release_due[vk] = true;  // the table shows the press for this pump's frame
  } else {
    show_key(vk, false);
  }
}

void input_pump_begin() {
  for (int vk = 0; vk < 256; ++vk) {
    if (g_release_due[vk]) show_key(vk, false);
    g_release_due[vk] = false;
    g_pressed_now[vk] = false;
  }
}

bool input_key_held(int vk) {
  vk &= 0xFF;
  switch (vk) {
    case VK_SHIFT: return g_held[VK_LSHIFT] || g_held[VK_RSHIFT];
    case VK_CONTROL: return g_held[VK_LCONTROL] || g_held[VK_RCONTROL];
    case VK_MENU: return g_held[VK_LMENU] || g_held[VK_RMENU];
    default: return g_held[vk];
  }
}

void input_cursor(HWND, int x, int y) {
  g_cursor_x = x;
  g_cursor_y = y;
}

BYTE input_key_byte(int vk) { return g_keys[vk & 0xFF]; }

void input_apply_cursor_visibility() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(g_cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
}

void input_reset() {
  std::memset(g_keys, 0, sizeof(g_keys));
  std::memset(g_held, 0, sizeof(g_held));
  std::memset(g_pressed_now, 0, sizeof(g_pressed_now));
  std::memset(g_release_due, 0, sizeof(g_release_due));
  g_cursor_x = 0;
  g_cursor_y = 0;
  g_cursor_count = 0;
  input_apply_cursor_visibility();
}

}  // namespace plat

BOOL GetKeyboardState(BYTE* keys) {
  if (!keys) return FALSE;
  std::memcpy(keys, g_keys, sizeof(g_keys));
  return TRUE;
}

SHORT GetKeyState(int vk) {
  BYTE k = g_keys[vk & 0xFF];
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

// Only the pumped state is known here, so this equals GetKeyState's down bit.
SHORT GetAsyncKeyState(int vk) { return static_cast<SHORT>(down(vk) ? 0x8000 : 0); }

int ShowCursor(BOOL show) {
  g_cursor_count += show ? 1 : -1;
  plat::input_apply_cursor_visibility();
  return g_cursor_count;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  point->x = g_cursor_x;
  point->y = g_cursor_y;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  g_cursor_x = x;
  g_cursor_y = y;
  HWND w = plat::main_window();
  if (w && w->sdl && SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseInWindow(w->sdl, x, y);
  return TRUE;
}

BYTE platform_vk_from_scancode(int sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<BYTE>('A' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<BYTE>('1' + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<BYTE>(VK_F1 + (sc - SDL_SCANCODE_F1));
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return static_cast<BYTE>(VK_NUMPAD1 + (sc - SDL_SCANCODE_KP_1));
  switch (sc) {
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
  }
}

// A seam (input_seams.h).
void input_test_reset() { plat::input_reset(); }
