// Keyboard and mouse polling: once per pass of the main loop the whole key
// table and the cursor position are sampled, keeping the previous sample, so
// that key edges are the difference of two polls. Mouse buttons are keys of
// the same table (VK_LBUTTON and so on).
#pragma once

#include <cstdint>

struct InputState {
  uint8_t initialised;
  int32_t prev_x, prev_y;
  int32_t x, y;            // cursor position on the game's screen
  uint8_t keys[256];       // bit 7 set: down
  uint8_t prev_keys[256];  // the same one poll earlier
};

extern InputState g_input;

// On first use only: positions 0, both tables cleared, initialised.
void inp_reset(InputState* state);
// One poll of the system's key table and cursor into `state`.
void inp_update(InputState* state);
// inp_update of g_input.
void inp_poll();

bool inp_key_down(int vk);      // down in the last poll
bool inp_key_pressed(int vk);   // went down between the last two polls
bool inp_key_released(int vk);  // went up between the last two polls
int32_t inp_mouse_x();
int32_t inp_mouse_y();
