#include "engine/frame/input.h"

#include <cstring>

#include "platform/window/input.h"

InputState g_input;

void inp_reset(InputState* state) {
  if (state->initialised) return;
  std::memset(state, 0, sizeof *state);
  state->initialised = 1;
}

void inp_update(InputState* state) {
  if (!state->initialised) inp_reset(state);
  state->prev_x = state->x;
  state->prev_y = state->y;
  // The platform answers the cursor in the coordinates of the game's screen
  // (the window's client area), in a window as in full screen.
  POINT p;
  if (GetCursorPos(&p)) {
    state->x = p.x;
    state->y = p.y;
  }
  std::memcpy(state->prev_keys, state->keys, sizeof state->keys);
  GetKeyboardState(state->keys);
}

void inp_poll() { inp_update(&g_input); }

namespace {
bool down(const uint8_t* table, int vk) { return vk >= 0 && vk < 256 && (table[vk] & 0x80); }
}  // namespace

bool inp_key_down(int vk) { return down(g_input.keys, vk); }
bool inp_key_pressed(int vk) { return !down(g_input.prev_keys, vk) && down(g_input.keys, vk); }
bool inp_key_released(int vk) { return down(g_input.prev_keys, vk) && !down(g_input.keys, vk); }
int32_t inp_mouse_x() { return g_input.x; }
int32_t inp_mouse_y() { return g_input.y; }
