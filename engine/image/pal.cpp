#include "engine/image/pal.h"

#include <cstring>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/draw/draw.h"
#include "engine/image/rwobj.h"

palCTy::~palCTy() {
  bl_free(entries);
  bl_free(table);
}

void palCTy::freeEntries() {
  bl_free(entries);
  entries = nullptr;
  count = 0;
  tableFmt = 0;
}

void palCTy::SetFromQuads(const uint8_t* quads, uint32_t n) {
  freeEntries();
  if (n == 0) return;
  auto* e = static_cast<uint8_t*>(bl_malloc(size_t(n) * 4));
  if (!e) return;
  for (uint32_t i = 0; i < n; ++i) {
    e[i * 4 + 0] = quads[i * 4 + 0];
    e[i * 4 + 1] = quads[i * 4 + 1];
    e[i * 4 + 2] = quads[i * 4 + 2];
    e[i * 4 + 3] = 255;
  }
  entries = e;
  count = n;
}

void palCTy::Assign(const palCTy* src) {
  if (src == this) return;
  freeEntries();
  if (!src || src->count == 0 || !src->entries) return;
  auto* e = static_cast<uint8_t*>(bl_malloc(size_t(src->count) * 4));
  if (!e) return;
  std::memcpy(e, src->entries, size_t(src->count) * 4);
  entries = e;
  count = src->count;
}

bool palCTy::BuildTbl(uint32_t fmt) {
  const bool converted = fmt >= pel_FMT_R8G8B8 && fmt <= pel_FMT_A1R5G5B5;
  // A table recorded for fmt stays until the entries change. One recorded
  // for a format without pixel form was reported when it was made: later
  // draws onto that format report nothing more, and still draw nothing.
  if (table && tableFmt == fmt && fmt != 0) return converted;
  const size_t bpp = pelBytes(fmt);
  const size_t blocks = count == 0 ? 1 : (size_t(count) + 255) / 256;
  bl_free(table);
  tableFmt = 0;
  // Zeroed, so that a table of a format without pixel form holds no stale
  // bytes; it is never handed out (the result is false).
  table = static_cast<uint8_t*>(bl_calloc(blocks * 256 * bpp));
  if (!table) return false;
  // 0 marks "no table": a format-0 request cannot be recorded and is
  // reported each time.
  tableFmt = fmt;
  if (!converted) {
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "palCTy::BuildTbl: not impelmetned yet"));
    return false;
  }
  for (size_t b = 0; b < blocks; ++b) {
    const size_t first = b * 256;
    const uint32_t n = first < count ? uint32_t(count - first) : 0;
    draw::BuildPalTable(entries ? entries + first * 4 : nullptr, n, fmt, table + first * bpp);
  }
  return true;
}

uint8_t palCTy::FindNearest(const clrCTy* c) const {
  if (count == 0 || !entries) return 0;
  uint32_t best = 0;
  int32_t bound = 10000;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + size_t(i) * 4;
    const int32_t db = int32_t(e[0]) - c->b, dg = int32_t(e[1]) - c->g, dr = int32_t(e[2]) - c->r;
    const int32_t d = db * db + dg * dg + dr * dr;
    if (d == 0) return uint8_t(i);
    if (d < bound) {
      best = i;
      bound = d;
    }
  }
  return uint8_t(best);
}

void palCTy::Write(RwBuffer* buf) const {
  rw_write_u32(buf, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + size_t(i) * 4;
    const uint8_t rgb[3] = {e[2], e[1], e[0]};
    rw_write(buf, rgb, 3);
  }
}

bool palCTy::Read(RwBuffer* buf) {
  freeEntries();
  uint32_t n = 0;
  if (!rw_read_u32(buf, &n)) return false;
  if (n == 0) return true;
  if (n > rw_remaining(buf) / 3) {
    buf->position = buf->size;
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  auto* e = static_cast<uint8_t*>(bl_malloc(size_t(n) * 4));
  if (!e) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t rgb[3];
    rw_read(buf, rgb, 3);
    e[i * 4 + 0] = rgb[2];
    e[i * 4 + 1] = rgb[1];
    e[i * 4 + 2] = rgb[0];
    e[i * 4 + 3] = 255;
  }
  entries = e;
  count = n;
  return true;
}
