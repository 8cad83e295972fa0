// Drawing what an engine reader yields onto small destinations, as the
// game's scene draws sprites: copy, constant alpha, blend, stretched and
// mirrored, onto the display's 16-bit formats and onto 24- and 32-bit
// images, partly clipped.
#pragma once

#include <cstdint>

class imgCTy;

namespace vr_fuzz {

// Draws `img` a few ways chosen by `how` (a choice() value) onto 16 x 12
// destinations. Only a part of the source near the destination is touched,
// so a large source costs no more than a small one.
void draw_onto_small(imgCTy& img, uint32_t how);

// Reads every pixel byte of the image through a read lock, when the image
// is small enough for that to be cheap (the sanitizer then sees a short
// pixel block). Returns a sum so the reads are not optimised away.
uint32_t touch_pixels(imgCTy& img);

}  // namespace vr_fuzz
