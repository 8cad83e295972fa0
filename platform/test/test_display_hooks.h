// Test support: what the display showed, events fed in as if SDL had
// reported them, and the window layer's state read or cleared by a test
// (platform/window/display.h). Each is defined beside the state it reads or
// drives (platform/window/display.cpp, platform/window/messages.cpp,
// platform/window/instance.cpp, platform/window/input.cpp), declared only
// here: the program never calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

union SDL_Event;

// The picture the last present put on screen, read back through the renderer
// as 0xAARRGGBB words of the window's output size. False when nothing was shown.
bool display_test_last_presented(std::vector<uint32_t>* pixels, int* width, int* height);
// How many times the display has presented.
int display_test_present_count();
// Feeds an SDL event to the queue as if SDL had reported it.
void messages_test_inject(const SDL_Event& event);
// Raise requests the window got from other programs.
int instance_test_raise_requests(HWND window);
// Forgets key, button and cursor state and the cursor counter.
void input_test_reset();
