// Fill and line primitives: one pixel value written into a rectangle, a
// patterned horizontal or vertical run, or a line between two points.
//
// Each locks the pixels it touches and addresses them relative to the
// rectangle the image actually locked (classes that always lock whole are
// written at the right place). Whatever lies outside the image is skipped:
// a rectangle or line that reaches out of it writes only its inside part.
//
// Lines lock read/write: a line does not write every pixel of the rectangle
// it locks (patterns, slopes), and a class that decodes its whole image
// would lose everything around the line under a write-only lock.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "engine/image/img.h"

namespace {

// One pixel value in its stored bytes: 3 (b, g, r), 4, 2 or 1 byte(s).
struct Pel {
  uint8_t bytes[4];
  uint32_t size;
};

// False for formats that have no pixel writer (0, X4R4G4B4, A4R4G4B4).
bool pelOf(uint32_t fmt, uint32_t value, Pel* out) {
  switch (fmt) {
    case pel_FMT_R8G8B8: out->size = 3; break;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8:
    case pel_FMT_D32: out->size = 4; break;
    case pel_FMT_R5G6B5:
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: out->size = 2; break;
    case pel_FMT_P8: out->size = 1; break;
    default: return false;
  }
  for (uint32_t i = 0; i < 4; ++i) out->bytes[i] = uint8_t(value >> (8 * i));
  return true;
}

void put(uint8_t* p, const Pel& v) { std::memcpy(p, v.bytes, v.size); }

// Fills n pixels: the first written, then copied forward in doubling blocks
// (wide stores for every pixel size, the 3-byte one included).
void fillRun(uint8_t* p, int64_t n, const Pel& v) {
  if (n <= 0) return;
  put(p, v);
  const size_t total = size_t(n) * v.size;
  size_t done = v.size;
  while (done < total) {
    const size_t k = std::min(done, total - done);
    std::memcpy(p + done, p, k);
    done += k;
  }
}

// The part of {x, y, w, h} inside a width × height image; false when empty.
bool clipRect(int64_t x, int64_t y, int64_t w, int64_t h, int32_t width, int32_t height, rectCTy* out) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(x + w, width), y1 = std::min<int64_t>(y + h, height);
  if (x1 <= x0 || y1 <= y0) return false;
  *out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
  return true;
}

// Where pixel (x, y) of the image lies while it is locked.
uint8_t* pelAddr(const imgCTy& img, int64_t x, int64_t y, uint32_t size) {
  return img.pixels + ((y - img.lockRect.y) * img.pitch + (x - img.lockRect.x)) * int64_t(size);
}

void notImplemented(const char* op) {
  bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "imgCTy::%s: This is not impelmetned yet", op));
}

}  // namespace

void imgCTy::Fill(uint32_t pel, const rectCTy* rect) {
  Pel v;
  if (!pelOf(pelFmt.fmt, pel, &v)) return notImplemented("Fill");
  const rectCTy want = rect ? *rect : rectCTy{0, 0, width, height};
  rectCTy r;
  if (want.w <= 0 || want.h <= 0 || !clipRect(want.x, want.y, want.w, want.h, width, height, &r)) return;
  imgLockScope lock(this, &r, img_LOCK_RW);
  if (!pixels) return;
  for (int32_t row = 0; row < r.h; ++row) fillRun(pelAddr(*this, r.x, int64_t(r.y) + row, v.size), r.w, v);
}

void imgCTy::DrawHLine(uint32_t pel, int32_t x, int32_t y, int32_t length, uint32_t pattern) {
  Pel v;
  if (!pelOf(pelFmt.fmt, pel, &v)) return notImplemented("DrawHLine");
  rectCTy r;
  if (length <= 0 || !clipRect(x, y, length, 1, width, height, &r)) return;
  imgLockScope lock(this, &r, img_LOCK_RW);
  if (!pixels) return;
  // Pixel i of the run counts from x, also when the run starts outside.
  for (int64_t px = r.x; px < int64_t(r.x) + r.w; ++px)
    if (pattern >> ((px - x) & 31) & 1) put(pelAddr(*this, px, y, v.size), v);
}

void imgCTy::DrawVLine(uint32_t pel, int32_t x, int32_t y, int32_t length, uint32_t pattern) {
  Pel v;
  if (!pelOf(pelFmt.fmt, pel, &v)) return notImplemented("DrawVLine");
  rectCTy r;
  if (length <= 0 || !clipRect(x, y, 1, length, width, height, &r)) return;
  imgLockScope lock(this, &r, img_LOCK_RW);
  if (!pixels) return;
  for (int64_t py = r.y; py < int64_t(r.y) + r.h; ++py)
    if (pattern >> ((py - y) & 31) & 1) put(pelAddr(*this, x, py, v.size), v);
}

void imgCTy::DrawLine(uint32_t pel, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t) {
  Pel v;
  if (!pelOf(pelFmt.fmt, pel, &v)) return notImplemented("DrawLine");
  const int64_t bx = std::min(x0, x1), by = std::min(y0, y1);
  const int64_t nx = int64_t(std::max(x0, x1)) - bx + 1, ny = int64_t(std::max(y0, y1)) - by + 1;
  rectCTy r;
  if (!clipRect(bx, by, nx, ny, width, height, &r)) return;
  imgLockScope lock(this, &r, img_LOCK_RW);
  if (!pixels) return;
  auto plot = [&](int64_t px, int64_t py) {
    if (px >= r.x && px < int64_t(r.x) + r.w && py >= r.y && py < int64_t(r.y) + r.h)
      put(pelAddr(*this, px, py, v.size), v);
  };
  if (nx >= ny) {
    // Left end to right end; the row moves by (ny - 1) / (nx - 1) a column.
    const bool leftIsFirst = x0 <= x1;
    const int64_t lx = leftIsFirst ? x0 : x1, ly = leftIsFirst ? y0 : y1;
    const int64_t ry = leftIsFirst ? y1 : y0;
    double row = double(ly - by);
    const double step = nx == 1 ? 0.0 : double(ny - 1) / double(nx - 1) * (ry >= ly ? 1.0 : -1.0);
    // Columns right of the image draw nothing more.
    const int64_t last = std::min<int64_t>(nx, int64_t(r.x) + r.w - lx);
    for (int64_t i = 0; i < last; ++i, row += step) plot(lx + i, by + int64_t(row + 0.5));
  } else {
    // Top end to bottom end; the column moves by (nx - 1) / (ny - 1) a row.
    const bool topIsFirst = y0 <= y1;
    const int64_t tx = topIsFirst ? x0 : x1, ty = topIsFirst ? y0 : y1;
    const int64_t bxEnd = topIsFirst ? x1 : x0;
    double col = double(tx - bx);
    const double step = double(nx - 1) / double(ny - 1) * (bxEnd >= tx ? 1.0 : -1.0);
    const int64_t last = std::min<int64_t>(ny, int64_t(r.y) + r.h - ty);
    for (int64_t j = 0; j < last; ++j, col += step) plot(bx + int64_t(col + 0.5), ty + j);
  }
}
