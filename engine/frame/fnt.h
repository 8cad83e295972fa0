// Bitmap fonts. A font is a fixed-size description file ("%s.fda": 256
// glyph rectangles in a separate glyph image) whose glyphs are repacked at
// load time into a compact atlas image; the atlas's top-left pixel is its
// transparent colour. Fonts are shared through a process-wide list keyed by
// name (any letter case) with reference counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/img.h"
#include "engine/image/pel.h"

// The description file: "fnt" 1, then the fields of FontData.
constexpr uint32_t FNT_MAGIC = 0x01746E66;
constexpr size_t FNT_FILE_SIZE = 4128;

struct FontGlyph {
  int32_t x, y, w, h;
};

// The font in memory: the file's record, both image references pointing at
// the atlas (owned) and the glyph rectangles rewritten to their places in it.
struct FontData {
  uint32_t magic;
  int32_t def_code;     // glyph shown for codes that have none of their own (0..255)
  int32_t spacing;      // signed pixels between two characters
  int32_t space_width;  // advance of ' '
  int32_t line_height;  // height of a text sprite in this font
  int32_t unused;
  imgCTy* image;        // the atlas
  FontGlyph glyphs[256];
  imgCTy* image2;       // the same atlas
};

// Loads "name.fda" and its glyph image ("name.fnt" or "name.bmp" as BMP,
// else "name.tga"). Null after a raised failure: "Font's file not found : %s",
// "Wrong font's version : %s", "Broken font's file : %s" (size, default code
// or a glyph rectangle out of range; followed by the text of the picture-size
// limit when the atlas would be past it, and by why for a ".fda" that is not
// a regular file or longer than FNT_FILE_SIZE, which is not read at all),
// "Font's file not found : %s" with
// the three image names when there is no glyph image, or the image loader's
// own error.
FontData* fnt_load(const char* name);
// Deletes the atlas and the record.
void fnt_free(FontData* font);
// Repacks the glyphs of `glyph_image` into a new atlas of the font: a plain
// image in the glyph image's format, or with `alpha_atlas` an imgAlpha (from
// an R8G8B8 or A8R8G8B8 glyph image). False, with nothing changed, when a
// rectangle lies outside the image, a glyph would keep no column, the atlas
// would be past the picture-size limit (base/picture_limit.h), or memory
// runs out.
bool fnt_pack_atlas(FontData* font, imgCTy* glyph_image, bool alpha_atlas = false);
// The atlas's colour key := its pixel at (0, 0).
void fnt_set_key(FontData* font);

// The font of the formatted name (at most 255 characters), loaded on first
// use; each call takes one reference. Null when loading fails or the format
// is null (nothing is listed then).
FontData* fnt_acquire(const char* format, ...);
// One reference less; at zero the font is freed and unlisted. A font that
// is not listed (null, or freed by fnt_list_done) is left alone.
void fnt_release(FontData* font);
void fnt_list_init();
// Frees every listed font and the list.
void fnt_list_done();
void fnt_system_init();
void fnt_system_done();
// References held on a listed font; 0 when it is not listed.
int32_t fnt_ref_count(const FontData* font);
// Fonts listed now.
uint32_t fnt_list_count();

// The font system's colour format for fonts with an alpha atlas: when it
// points at a descriptor of a known format, such atlases store their
// colours in it. Nothing sets it by default (atlases keep their own format).
const pelFmtCTy** fnt_alpha_format();

// The font text drawing uses when it is given none: the one set here, else
// the font listed first, else null.
FontData* fnt_default();
void fnt_set_default(FontData* font);

// The advance of a character: the space advance for ' ', 1 for a tab,
// otherwise the glyph's width + 1, cut so that it ends inside the atlas.
int32_t fnt_char_width(const FontData* font, uint8_t c);
int32_t fnt_glyph_height(const FontData* font, uint8_t c);
// Sum of (spacing + advance) over the characters, minus one spacing; 0 for
// a null font or an empty or null text.
int32_t fnt_text_width(const FontData* font, const char* text);

// Draws the text with its top-left corner at (x, y) of dst, restricted to
// `clip` (text coordinates: (0, 0) is the text's top-left corner). Each
// glyph cell (as wide as the advance) is drawn from the atlas with the
// block's mode; spaces and tabs only advance. A null font is the default
// font.
void fnt_draw_string_ex(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy& clip, imgCTy* dst,
                        const DrawParams& params);
// The same with {opBlend}: per-pixel alpha for alpha atlases, a keyed copy
// for plain ones.
void fnt_draw_string(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy& clip, imgCTy* dst);
