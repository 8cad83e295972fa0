// The longest picture file any reader opens (BMP, TGA, JPEG, multi-frame
// and font glyph pictures, from a folder or an archive member). A longer
// file is refused before anything of it is read: a file with holes costs
// whoever made it no disk, and a reader that trusted the length read
// gigabytes of zeros.
//
// A picture within the limit of base/picture_limit.h holds at most 2^26
// pixels, 256 MiB at four bytes a pixel. The file of such a picture is
// larger only by its headers, colour table and markers, or, at worst, by
// how its format packs it: a run-length TGA of one-pixel packets takes five
// bytes a pixel, a JPEG of noise at full quality no more. Twice the largest
// picture, 512 MiB, covers every file of a picture within the limit.
#pragma once

#include <cstdint>

#include "base/picture_limit.h"

constexpr uint64_t BL_PICTURE_FILE_MAX_BYTES = BL_PICTURE_MAX_PIXELS * 4 * 2;

static_assert(BL_PICTURE_FILE_MAX_BYTES == uint64_t{512} << 20);
