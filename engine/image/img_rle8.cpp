#include "engine/image/img_rle8.h"

#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/error.h"

namespace {

[[maybe_unused]] const bool registeredImgRle8 = rwObjCTy::RegisterFactory("imgRle8CTy", &imgRle8CTy::Create);

// The decoded image is addressed with 32-bit signed arithmetic elsewhere, so
// width x height must stay below 2^31.
bool pelCount(int64_t w, int64_t h, size_t* n) {
  if (w < 0 || h < 0 || w * h > INT32_MAX) return false;
  *n = size_t(w * h);
  return true;
}

bool insideImage(const rectCTy& b, int32_t width, int32_t height) {
  return b.x >= 0 && b.y >= 0 && b.w >= 0 && b.h >= 0 && int64_t(b.x) + b.w <= width && int64_t(b.y) + b.h <= height;
}

}  // namespace

imgRle8CTy::imgRle8CTy() {
  kind = img_KIND_RLE8;
  pelFmt.fmt = pel_FMT_P8;
}

imgRle8CTy::imgRle8CTy(const imgRle8CTy& o) : imgCTy(o), rowTableLayout(o.rowTableLayout) {
  kind = img_KIND_RLE8;
  if (!o.rows || o.bound.h <= 0) return;
  auto** table = static_cast<uint8_t**>(bl_calloc_n(size_t(o.bound.h), sizeof(uint8_t*)));
  if (!table) return;
  for (int32_t r = 0; r < o.bound.h; ++r) {
    const uint32_t n = o.RowBytes(r);
    if (!n) continue;
    table[r] = static_cast<uint8_t*>(bl_malloc(n));
    if (!table[r]) {
      // The raise returned: an image without visible pixels rather than one
      // with rows missing.
      for (int32_t k = 0; k < r; ++k) bl_free(table[k]);
      bl_free(table);
      return;
    }
    std::memcpy(table[r], o.rows[r], n);
  }
  rows = table;
  bound = o.bound;
  rowsKey = o.rowsKey;
}

imgRle8CTy::~imgRle8CTy() {
  releaseRows();
  dropReadTable();
  bl_free(decodeBuf);
}

rwObjCTy* imgRle8CTy::Create() { return new (std::nothrow) imgRle8CTy; }

imgCTy* imgRle8CTy::Clone() { return new (std::nothrow) imgRle8CTy(*this); }

void imgRle8CTy::releaseRows() {
  if (rows && !borrowed)
    for (int32_t r = 0; r < bound.h; ++r) bl_free(rows[r]);
  bl_free(rows);
  rows = nullptr;
  rowsKey = 257;
  borrowed = 0;
}

void imgRle8CTy::dropReadTable() {
  bl_free(readTable_);
  readTable_ = nullptr;
}

void imgRle8CTy::FreeData() {
  releaseRows();
  // Without rows no line may be walked.
  bound = {0, 0, 0, 0};
}

uint32_t imgRle8CTy::RowBytes(int32_t r) const {
  if (!rows || r < 0 || r >= bound.h) return 0;
  return uint32_t(RleRowBytes(rows[r], bound.w));
}

void imgRle8CTy::GetRect(const rectCTy*, rectCTy* out, uint32_t) const { *out = {0, 0, width, height}; }

void imgRle8CTy::Lock(const rectCTy* rect, uint32_t mode) {
  if (pixels) return;  // locks are not counted: the first one stays
  const int32_t cx = rect ? rect->x : 0, cy = rect ? rect->y : 0;
  size_t n = 0;
  if (cx < 0 || cy < 0 || cx >= width || cy >= height || !pelCount(width, height, &n)) return;
  imgCTy::Lock(rect, mode);
  bl_free(decodeBuf);
  decodeBuf = static_cast<uint8_t*>(bl_malloc(n));
  if (!decodeBuf) return;
  // Pixels that no row covers are the key; an image without a key has none
  // once encoded, and a fresh one starts at index 0.
  std::memset(decodeBuf, keyOn ? int(keyPel & 0xFF) : 0, n);
  if (rows)
    for (int32_t r = 0; r < bound.h; ++r)
      RleDecodeRow(rows[r], 0, bound.w, decodeBuf + size_t(bound.y + r) * size_t(width) + size_t(bound.x));
  pixels = decodeBuf + size_t(cy) * size_t(width) + size_t(cx);
  pitch = width;
  // The pointer addresses what lies right and below of the corner.
  lockRect = {cx, cy, width - cx, height - cy};
}

void imgRle8CTy::Unlock() {
  imgCTy::Unlock();
  if (!decodeBuf) return;
  if (lockMode != img_LOCK_READ) {
    rectCTy b{0, 0, width, height};
    if (keyOn)
      RleBoundRect(decodeBuf, width, uint32_t(width), uint32_t(height), uint8_t(keyPel), &b);
    else
      keyPel = 257;  // no index equals it: nothing becomes a skip run
    const uint32_t key = EncodeKey();
    uint8_t** table = nullptr;
    if (b.h > 0) {
      table = static_cast<uint8_t**>(bl_calloc_n(size_t(b.h), sizeof(uint8_t*)));
      if (!table) b = {0, 0, 0, 0};
    }
    for (int32_t r = 0; r < b.h; ++r) {
      uint32_t len = 0;
      table[r] = RleEncodeRow(decodeBuf + size_t(b.y + r) * size_t(width) + size_t(b.x), b.w, key, &len);
    }
    releaseRows();
    rows = table;
    bound = b;
    rowsKey = key;
  }
  bl_free(decodeBuf);
  decodeBuf = nullptr;
}

void imgRle8CTy::SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) {
  if (fmt && fmt->fmt != pel_FMT_P8)
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Unsupported pel's format"));
  if (pixels) imgCTy::Unlock();
  bl_free(decodeBuf);
  decodeBuf = nullptr;
  FreeData();
  if (fmt && fmt->pal) SetPalette(fmt->pal);
  size_t n = 0;
  if (!pelCount(w, h, &n)) {
    imgCTy::SetSize(0, 0, fmt);
    bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
    return;
  }
  imgCTy::SetSize(w, h, fmt);
}

// ---- Serialisation ----

uint32_t imgRle8CTy::colourLimit() const {
  const palCTy* pal = pelFmt.pal;
  if (!pal || pelFmt.HasPlaceholder()) return 256;
  return pal->count;
}

void imgRle8CTy::refuse() {
  releaseRows();
  dropReadTable();
  bound = {0, 0, 0, 0};
  width = height = 0;
  bl_break_on_retry(bl_raise(BL_E_DATA));
}

void imgRle8CTy::WriteHeader(RwBuffer* buf) {
  rw_write_u32(buf, 1);
  imgCTy::WriteHeader(buf);
  for (int32_t v : {bound.x, bound.y, bound.w, bound.h}) rw_write_u32(buf, uint32_t(v));
  if (bound.h <= 0) return;
  // Offsets from where the table stands; readers use only their differences.
  uint32_t at = uint32_t(buf->position);
  rw_write_u32(buf, at);
  for (int32_t r = 0; r < bound.h; ++r) {
    at += RowBytes(r);
    rw_write_u32(buf, at);
  }
}

void imgRle8CTy::WriteData(RwBuffer* buf) {
  for (int32_t r = 0; r < bound.h; ++r)
    if (const uint32_t n = RowBytes(r)) rw_write(buf, rows[r], n);
}

bool imgRle8CTy::ReadHeader(RwBuffer* buf) {
  if (pixels) imgCTy::Unlock();
  bl_free(decodeBuf);
  decodeBuf = nullptr;
  releaseRows();
  dropReadTable();
  bound = {0, 0, 0, 0};
  uint32_t layout = 0;
  if (!rw_read_u32(buf, &layout) || !imgCTy::ReadHeader(buf)) {
    width = height = 0;
    return false;
  }
  rowTableLayout = layout;
  uint32_t v[4];
  for (uint32_t& e : v)
    if (!rw_read_u32(buf, &e)) {
      width = height = 0;
      return false;
    }
  const rectCTy b{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
  size_t n = 0;
  if (pelFmt.fmt != pel_FMT_P8 || !pelCount(width, height, &n) || !insideImage(b, width, height)) {
    refuse();
    return false;
  }
  bound = b;
  if (layout != 0 && b.h > 0) {
    if (rw_remaining(buf) / 4 < uint32_t(b.h) + 1) {
      buf->position = buf->size;
      refuse();
      return false;
    }
    readTable_ = static_cast<uint32_t*>(bl_malloc(size_t(b.h) * 4));
    if (!readTable_) {
      bound = {0, 0, 0, 0};
      return false;
    }
    for (int32_t r = 0; r < b.h; ++r) rw_read_u32(buf, &readTable_[r]);
    rw_read_u32(buf, &rowTableEnd);
  }
  return true;
}

bool imgRle8CTy::takeRows(const uint8_t* data, size_t avail, const uint32_t* e, uint32_t base, bool map) {
  const int32_t h = bound.h;
  // The table never decreases and stays inside the bytes at hand.
  if (e[0] < base) return false;
  for (int32_t r = 0; r < h; ++r)
    if (e[r + 1] < e[r]) return false;
  if (size_t(e[h] - base) > avail) return false;
  const uint32_t colours = colourLimit();
  for (int32_t r = 0; r < h; ++r)
    if (e[r + 1] != e[r] && !RleCheckRow(data + (e[r] - base), e[r + 1] - e[r], bound.w, colours)) return false;
  auto** table = static_cast<uint8_t**>(bl_calloc_n(size_t(h), sizeof(uint8_t*)));
  if (!table) return false;
  for (int32_t r = 0; r < h; ++r) {
    const uint32_t len = e[r + 1] - e[r];
    if (!len) continue;
    const uint8_t* src = data + (e[r] - base);
    if (map) {
      table[r] = const_cast<uint8_t*>(src);
      continue;
    }
    table[r] = static_cast<uint8_t*>(bl_malloc(len));
    if (!table[r]) {
      for (int32_t k = 0; k < r; ++k) bl_free(table[k]);
      bl_free(table);
      return false;
    }
    std::memcpy(table[r], src, len);
  }
  rows = table;
  rowsKey = 257;  // stored rows may hold any index
  borrowed = map ? 1 : 0;
  return true;
}

namespace {

// The row offsets of a layout: bound.h + 1 entries, from the header (layout
// 1) or read from the data now (layout 0). False when the buffer ran short.
bool tableOf(RwBuffer* buf, uint32_t layout, int32_t h, const uint32_t* header, uint32_t end, uint32_t* out) {
  if (layout != 0) {
    if (!header) return false;
    std::memcpy(out, header, size_t(h) * 4);
    out[h] = end;
    return true;
  }
  for (int32_t r = 0; r <= h; ++r) rw_read_u32(buf, &out[r]);
  return true;
}

// A table stored with the data (layout 0) must fit in what is left before
// its block is claimed, so a height alone never drives an allocation. False
// (with the buffer read to its end) when it does not.
bool tableFits(RwBuffer* buf, uint32_t layout, int32_t h) {
  if (layout != 0 || rw_remaining(buf) / 4 >= uint32_t(h) + 1) return true;
  buf->position = buf->size;
  return false;
}

}  // namespace

bool imgRle8CTy::ReadData(RwBuffer* buf) {
  if (rows) releaseRows();
  const int32_t h = bound.h;
  if (h <= 0) {
    dropReadTable();
    return true;
  }
  if (!tableFits(buf, rowTableLayout, h)) {
    refuse();
    return false;
  }
  auto* e = static_cast<uint32_t*>(bl_malloc((size_t(h) + 1) * 4));
  if (!e) return false;
  const bool ok = tableOf(buf, rowTableLayout, h, readTable_, rowTableEnd, e) &&
                  takeRows(buf->data + buf->position, rw_remaining(buf), e, e[0], false);
  if (ok) buf->position += int32_t(e[h] - e[0]);
  bl_free(e);
  dropReadTable();
  if (!ok) refuse();
  return ok;
}

bool imgRle8CTy::MapData(RwBuffer* buf) {
  if (rows) releaseRows();
  const int32_t h = bound.h;
  if (h <= 0) {
    dropReadTable();
    borrowed = 1;
    return true;
  }
  if (!tableFits(buf, rowTableLayout, h)) {
    refuse();
    return false;
  }
  auto* e = static_cast<uint32_t*>(bl_malloc((size_t(h) + 1) * 4));
  if (!e) return false;
  bool ok = tableOf(buf, rowTableLayout, h, readTable_, rowTableEnd, e);
  if (ok) {
    // Layout 0 holds buffer positions; layout 1 offsets from the data's start.
    if (rowTableLayout == 0)
      ok = takeRows(buf->data, size_t(buf->size), e, 0, true);
    else
      ok = takeRows(buf->data + buf->position, rw_remaining(buf), e, e[0], true);
  }
  bl_free(e);
  dropReadTable();
  if (!ok) refuse();
  return ok;
}

bool imgRle8CTy::ReadMapped(RwBuffer* buf) { return ReadHeader(buf) && MapData(buf); }
