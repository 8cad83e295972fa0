// Seams of the display (display.cpp): calls by which a test reads what the
// window showed. Defined in display.cpp; the program never calls them.
#pragma once

#include <cstdint>
#include <vector>

// The picture the last present put on screen, read back from the window's
// surface (or through the renderer, where the GPU draws) as 0xAARRGGBB words
// of the window's output size. False when nothing was shown.
bool display_test_last_presented(std::vector<uint32_t>* pixels, int* width, int* height);
// How many times the display has presented.
int display_test_present_count();
