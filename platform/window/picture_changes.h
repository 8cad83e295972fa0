// What changed in a picture since a copy of it was taken, as a few
// rectangles: the display sends the X server only those.
#pragma once

#include <SDL_rect.h>

#include <cstdint>
#include <vector>

namespace plat {

// At most this many rectangles come back.
constexpr int kMostChangedRects = 16;

// Rectangles that together cover every pixel of `now` that differs from
// `before` (both `width` x `height` pixels of `bytes_per_pixel` bytes, rows
// `*_pitch` bytes apart); empty when nothing differs. The picture is looked
// at in tiles; each tile's changes are bounded to the pixel, and tiles side
// by side, or rectangles whose joining adds little area, are joined, so that
// a change costs the server a request or two and about its own area.
std::vector<SDL_Rect> changed_rects(const uint8_t* now, int now_pitch, const uint8_t* before, int before_pitch,
                                    int width, int height, int bytes_per_pixel);

}  // namespace plat
