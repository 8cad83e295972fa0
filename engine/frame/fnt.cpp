#include "engine/frame/fnt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/array.h"
#include "base/error.h"
#include "base/format.h"
#include "base/le.h"
#include "base/picture_limit.h"
#include "engine/frame/dirty.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_row.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_read.h"
#include "platform/shown.h"
#include "vorel/file.h"

namespace {

DynArray* g_fonts = nullptr;
FontData* g_default_font = nullptr;
const pelFmtCTy* g_alpha_format = nullptr;

// ---------------------------------------------------------------- loading

// The name holds the data folder's, a value from outside: it is escaped.
void raise_text(const char* format, const char* name) {
  bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, format, plat::shown(name).c_str()));
}

struct FontDeleter {
  void operator()(FontData* f) const { fnt_free(f); }
};
using FontPtr = std::unique_ptr<FontData, FontDeleter>;

// The advance a glyph gets in the glyph image (and the columns the packer
// copies): one column more than the glyph, but never the image's last one.
int64_t glyph_advance(const FontGlyph& g, int64_t image_w) {
  if (int64_t(g.x) + g.w + 1 >= image_w - 1) return image_w - g.x - 1;
  return int64_t(g.w) + 1;
}

bool glyph_inside(const FontGlyph& g, int64_t w, int64_t h) {
  return g.x >= 0 && g.y >= 0 && g.w >= 0 && g.h >= 0 && int64_t(g.x) + g.w <= w && int64_t(g.y) + g.h <= h;
}

// The atlas as a plain image in the glyph image's format: filled with 0,
// every copied glyph drawn in with its advance in columns.
imgCTy* build_plain_atlas(imgCTy* src, const FontGlyph* g, const FontGlyph* packed, const bool* copied, int64_t w,
                          int64_t h) {
  std::unique_ptr<imgRowCTy> atlas(new (std::nothrow) imgRowCTy);
  if (!atlas) return nullptr;
  atlas->SetSize(int32_t(w), int32_t(h), &src->pelFmt);
  if (atlas->width != w || atlas->height != h) return nullptr;
  atlas->Fill(0, nullptr);
  DrawParams copy;
  copy.mode = opCopy;
  for (int c = 0; c < 256; ++c) {
    if (!copied[c]) continue;
    const rectCTy from{g[c].x, g[c].y, int32_t(glyph_advance(g[c], src->width)), g[c].h};
    if (from.w < 1 || from.h < 1) continue;
    src->DrawEx(atlas.get(), packed[c].x - g[c].x, packed[c].y - g[c].y, &from, &copy);
  }
  return atlas.release();
}

// The atlas as an alpha-run image: the glyphs are gathered as 32-bit pixels
// (alpha 0 between them, 255 for a glyph image without alpha) and encoded
// once, in the font system's colour format when one is set.
imgCTy* build_alpha_atlas(imgCTy* src, const FontGlyph* g, const FontGlyph* packed, const bool* copied, int64_t w,
                          int64_t h) {
  const uint32_t fmt = src->pelFmt.fmt;
  if (fmt != pel_FMT_A8R8G8B8 && fmt != pel_FMT_R8G8B8) return nullptr;
  std::vector<uint8_t> argb;
  try {
    argb.assign(size_t(w) * size_t(h) * 4, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  {
    imgLockScope lock(src, nullptr, img_LOCK_READ);
    if (!src->pixels) return nullptr;
    const size_t bpp = pelBytes(fmt);
    for (int c = 0; c < 256; ++c) {
      if (!copied[c]) continue;
      const int64_t cols = glyph_advance(g[c], src->width);
      for (int32_t y = 0; y < g[c].h; ++y) {
        const uint8_t* from = src->pixels + (size_t(g[c].y + y) * size_t(src->pitch) + size_t(g[c].x)) * bpp;
        uint8_t* to = argb.data() + (size_t(packed[c].y + y) * size_t(w) + size_t(packed[c].x)) * 4;
        for (int64_t x = 0; x < cols; ++x, from += bpp, to += 4) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
          to[3] = bpp == 4 ? from[3] : 255;
        }
      }
    }
  }
  std::unique_ptr<imgAlpha> atlas(new (std::nothrow) imgAlpha);
  if (!atlas) return nullptr;
  // The colours are stored in the display's format before there are any.
  if (g_alpha_format && g_alpha_format->fmt != pel_FMT_UNKNOWN) atlas->SetColorFormat(g_alpha_format);
  atlas->SetSize(int32_t(w), int32_t(h), &src->pelFmt);
  if (atlas->width != w || atlas->height != h) return nullptr;
  atlas->Encode(argb.data());
  if (w * h > 0 && atlas->runCount == 0) return nullptr;
  return atlas.release();
}

// ---------------------------------------------------------------- the list

struct FontEntry {
  char* name;  // owned
  FontData* font;
  int32_t refs;
};


FontEntry* entries() { return g_fonts ? static_cast<FontEntry*>(g_fonts->data) : nullptr; }

int32_t find_font(const FontData* font) {
  if (!g_fonts || !font) return -1;
  for (uint32_t i = 0; i < g_fonts->count; ++i)
    if (entries()[i].font == font) return int32_t(i);
  return -1;
}

bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (bl_to_lower(uint8_t(*a)) != bl_to_lower(uint8_t(*b))) return false;
    if (!*a) return true;
  }
}

int64_t char_width(const FontData* f, uint8_t c) {
  if (c == ' ') return f->space_width;
  if (c == '\t') return 1;
  const FontGlyph& g = f->glyphs[c];
  const int64_t atlas_w = f->image ? f->image->width : INT32_MAX;
  if (int64_t(g.x) + g.w + 1 >= atlas_w) return atlas_w - g.x - 1;
  return int64_t(g.w) + 1;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

}  // namespace

void fnt_free(FontData* font) {
  if (!font) return;
  delete font->image;
  if (g_default_font == font) g_default_font = nullptr;
  delete font;
}

void fnt_set_key(FontData* font) {
  imgCTy* a = font ? font->image : nullptr;
  if (!a || a->width < 1 || a->height < 1) return;
  a->SetColorKeyPel(a->PelAtXY(0, 0));
}

namespace {

enum class Packed { ok, broken, too_large };

Packed pack_atlas(FontData* font, imgCTy* src, bool alpha_atlas) {
  if (!font || !src || font->def_code < 0 || font->def_code > 255) return Packed::broken;
  const int64_t src_w = src->width, src_h = src->height;
  const FontGlyph* g = font->glyphs;
  const FontGlyph def = g[font->def_code];
  // Every rectangle must lie in the image, and every glyph that is copied
  // must keep at least one column after the cut at the right edge.
  bool copied[256];
  for (int c = 0; c < 256; ++c) {
    if (!glyph_inside(g[c], src_w, src_h)) return Packed::broken;
    copied[c] = c == font->def_code || g[c].x != def.x;
    if (copied[c] && glyph_advance(g[c], src_w) < 1) return Packed::broken;
  }

  int64_t width = 32;
  for (int c = 0; c < 256; ++c)
    while (g[c].w > width) width *= 2;
  FontGlyph packed[256];
  int64_t height = 0;
  for (;;) {
    width *= 2;
    // The atlas is a picture the font file describes: it keeps to the same
    // limit as every picture read, in width here and in all below.
    if (width > BL_PICTURE_MAX_SIDE) return Packed::too_large;
    const FontGlyph at_def{0, 0, def.w, def.h};
    int64_t x = int64_t(def.w) + 1, y = 0, row_h = def.h;
    for (int c = 0; c < 256; ++c) {
      if (!copied[c] || c == font->def_code) {
        packed[c] = at_def;
        continue;
      }
      if (g[c].w + x + 1 >= width) {
        y += row_h;
        x = 0;
        row_h = 0;
      }
      const int64_t adv = glyph_advance(g[c], src_w);
      packed[c] = FontGlyph{int32_t(x), int32_t(y), int32_t(adv - 1), g[c].h};
      x += adv;
      if (g[c].h > row_h) row_h = g[c].h;
    }
    height = y + row_h;
    if (height <= 4 * width) break;
  }
  if (!bl_picture_size_ok(uint64_t(width), uint64_t(height))) return Packed::too_large;

  std::unique_ptr<imgCTy> atlas(alpha_atlas ? build_alpha_atlas(src, g, packed, copied, width, height)
                                            : build_plain_atlas(src, g, packed, copied, width, height));
  if (!atlas) return Packed::broken;
  std::memcpy(font->glyphs, packed, sizeof packed);
  delete font->image;
  font->image = font->image2 = atlas.release();
  return Packed::ok;
}

}  // namespace

bool fnt_pack_atlas(FontData* font, imgCTy* src, bool alpha_atlas) {
  return pack_atlas(font, src, alpha_atlas) == Packed::ok;
}

FontData* fnt_load(const char* name) {
  if (!name) return nullptr;
  const std::string base(name);
  const std::string fda = base + ".fda";
  // The description is one record of FNT_FILE_SIZE bytes: a longer file is
  // a broken one, whether its length says so or it is found longer as the
  // record is read to where the file ends, and anything that is not a
  // regular file is not read at all (a FIFO there would wait for a writer
  // for ever).
  uint8_t rec[FNT_FILE_SIZE + 1];  // asked for a byte more, so that one past the limit is found
  const int fd = plat::open_read(fda, FNT_FILE_SIZE);
  const int64_t n = fd < 0 ? -1 : plat::read_within(fd, rec, sizeof rec, 0, FNT_FILE_SIZE);
  if (n < 0) {
    // Only a name that leads nowhere is a missing file; a file there that
    // cannot be read says why (no permission, an I/O error, a link that is
    // not followed).
    const int error = errno;
    if (fd >= 0) plat::close_file(fd);
    const std::string why = fda + ": " + plat::read_failure(error, FNT_FILE_SIZE);
    if (error == ENOENT || error == ENOTDIR)
      raise_text("Font's file not found : %s", fda.c_str());
    else if (error == plat::kNotARegularFile || error == plat::kFileTooLarge || error == EISDIR)
      raise_text("Broken font's file : %s", why.c_str());
    else
      raise_text("Font's file cannot be read : %s", why.c_str());
    return nullptr;
  }
  plat::close_file(fd);
  if (n >= 4 && le::u32(rec) != FNT_MAGIC) {
    raise_text("Wrong font's version : %s", name);
    return nullptr;
  }
  if (n != FNT_FILE_SIZE) {
    raise_text("Broken font's file : %s", fda.c_str());
    return nullptr;
  }
  FontPtr font(new (std::nothrow) FontData{});
  if (!font) {
    bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
    return nullptr;
  }
  font->magic = FNT_MAGIC;
  font->def_code = le::i32(rec + 4);
  font->spacing = le::i32(rec + 8);
  font->space_width = le::i32(rec + 12);
  font->line_height = le::i32(rec + 16);
  font->unused = le::i32(rec + 20);
  for (int c = 0; c < 256; ++c) {
    const uint8_t* p = rec + 28 + 16 * c;
    font->glyphs[c] = FontGlyph{le::i32(p), le::i32(p + 4), le::i32(p + 8), le::i32(p + 12)};
  }
  if (font->def_code < 0 || font->def_code > 255) {
    raise_text("Broken font's file : %s", fda.c_str());
    return nullptr;
  }

  // The glyph image: a BMP under either name, else a TGA with alpha.
  std::string image_name;
  bool tga = false;
  for (const char* ext : {".fnt", ".bmp", ".tga"}) {
    std::string candidate = base + ext;
    if (vorel::file_exists(candidate.c_str())) {
      image_name = candidate;
      tga = std::strcmp(ext, ".tga") == 0;
      break;
    }
  }
  if (image_name.empty()) {
    raise_text("Font's file not found : %s", (base + ".fnt, .bmp or .tga").c_str());
    return nullptr;
  }
  imgRowCTy glyphs;
  if (!(tga ? glyphs.LoadTGA(image_name.c_str()) : glyphs.LoadBMP(image_name.c_str()))) return nullptr;
  switch (pack_atlas(font.get(), &glyphs, tga)) {
    case Packed::ok: break;
    case Packed::broken: raise_text("Broken font's file : %s", fda.c_str()); return nullptr;
    case Packed::too_large: raise_text("Broken font's file : %s: " BL_PICTURE_LIMIT_TEXT, fda.c_str()); return nullptr;
  }
  fnt_set_key(font.get());
  return font.release();
}

// ---------------------------------------------------------------- the list

void fnt_list_init() {
  if (g_fonts) return;
  g_fonts = bl_array_create(nullptr, 10, sizeof(FontEntry), 10);
}

void fnt_list_done() {
  if (!g_fonts) return;
  for (uint32_t i = 0; i < g_fonts->count; ++i) {
    fnt_free(entries()[i].font);
    bl_free(entries()[i].name);
  }
  bl_array_free(g_fonts);
  g_fonts = nullptr;
  g_default_font = nullptr;
}

void fnt_system_init() { fnt_list_init(); }
void fnt_system_done() { fnt_list_done(); }

FontData* fnt_acquire(const char* format, ...) {
  if (!format) return nullptr;
  char name[256];
  va_list args;
  va_start(args, format);
  bl_vsnprintf(name, sizeof name, format, args);
  va_end(args);
  fnt_list_init();
  if (!g_fonts) return nullptr;
  for (uint32_t i = 0; i < g_fonts->count; ++i) {
    FontEntry& e = entries()[i];
    if (same_name(e.name, name)) {
      ++e.refs;
      return e.font;
    }
  }
  FontData* font = fnt_load(name);
  if (!font) return nullptr;
  FontEntry e{bl_strdup(name), font, 1};
  if (!e.name || bl_array_append(g_fonts, &e) < 0) {
    bl_free(e.name);
    fnt_free(font);
    return nullptr;
  }
  return font;
}

void fnt_release(FontData* font) {
  const int32_t i = find_font(font);
  if (i < 0) return;
  FontEntry& e = entries()[i];
  if (--e.refs > 0) return;
  fnt_free(e.font);
  bl_free(e.name);
  bl_array_remove(g_fonts, i);
}

int32_t fnt_ref_count(const FontData* font) {
  const int32_t i = find_font(font);
  return i < 0 ? 0 : entries()[i].refs;
}

uint32_t fnt_list_count() { return g_fonts ? g_fonts->count : 0; }

const pelFmtCTy** fnt_alpha_format() { return &g_alpha_format; }

FontData* fnt_default() {
  if (g_default_font) return g_default_font;
  return g_fonts && g_fonts->count ? entries()[0].font : nullptr;
}

void fnt_set_default(FontData* font) { g_default_font = font; }

// ---------------------------------------------------------------- measuring

int32_t fnt_char_width(const FontData* font, uint8_t c) { return font ? clamp32(char_width(font, c)) : 0; }

int32_t fnt_glyph_height(const FontData* font, uint8_t c) { return font ? font->glyphs[c].h : 0; }

int32_t fnt_text_width(const FontData* font, const char* text) {
  if (!font || !text || !*text) return 0;
  int64_t w = 0;
  for (const char* p = text; *p; ++p) w += int64_t(font->spacing) + char_width(font, uint8_t(*p));
  return clamp32(w - font->spacing);
}

// ---------------------------------------------------------------- drawing

void fnt_draw_string_ex(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy& clip, imgCTy* dst,
                        const DrawParams& params) {
  if (!font) font = fnt_default();
  if (!font || !font->image || !text || !dst) return;
  const char* p = text;
  int64_t pen = 0;
  while (*p && pen + char_width(font, uint8_t(*p)) < clip.x) {
    pen += char_width(font, uint8_t(*p)) + font->spacing;
    ++p;
  }
  for (; *p && pen < int64_t(clip.x) + clip.w; ++p) {
    const uint8_t c = uint8_t(*p);
    const int64_t adv = char_width(font, c);
    if (c != ' ' && c != '\t' && pen >= INT32_MIN && pen <= INT32_MAX) {
      const FontGlyph& g = font->glyphs[c];
      rectCTy cell;
      if (spr_rect_intersect(&cell, rectCTy{int32_t(pen), 0, clamp32(adv), g.h}, clip)) {
        const rectCTy from{clamp32(g.x + (cell.x - pen)), g.y + cell.y, cell.w, cell.h};
        font->image->DrawEx(dst, clamp32(x + pen - g.x), clamp32(int64_t(y) - g.y), &from, &params);
      }
    }
    pen += adv + font->spacing;
  }
}

void fnt_draw_string(FontData* font, const char* text, int32_t x, int32_t y, const rectCTy& clip, imgCTy* dst) {
  DrawParams p;
  p.mode = opBlend;
  fnt_draw_string_ex(font, text, x, y, clip, dst, p);
}
