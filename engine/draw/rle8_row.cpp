#include "engine/draw/rle8_row.h"

#include <cstring>

#include "base/alloc.h"

namespace {

// Appends bytes when it has somewhere to put them, and counts them always,
// so the encoder sizes a row and writes it with one body of code.
struct Sink {
  uint8_t* out;
  size_t n = 0;
  void byte(uint8_t b) {
    if (out) out[n] = b;
    ++n;
  }
  void bytes(const uint8_t* p, size_t k) {
    if (out) std::memcpy(out + n, p, k);
    n += k;
  }
};

}  // namespace

size_t RleEncodeInto(const uint8_t* px, int32_t w, uint32_t key, uint8_t* out) {
  Sink s{out};
  int32_t i = 0;
  bool visible = false;
  while (i < w) {
    if (px[i] == key) {
      int32_t j = i;
      while (j < w && px[j] == key) ++j;
      int32_t n = j - i;
      for (; n > 127; n -= 127) s.byte(0x7F);
      s.byte(uint8_t(n));
      i = j;
      continue;
    }
    visible = true;
    // A literal stretch ends at a key pixel, or where three equal pixels
    // begin: those become a repeat run. Pairs stay literal.
    const int32_t first = i;
    while (i < w && px[i] != key && !(i + 2 < w && px[i] == px[i + 1] && px[i] == px[i + 2])) ++i;
    int32_t n = i - first;
    const uint8_t* lit = px + first;
    for (; n > 63; n -= 63, lit += 63) {
      s.byte(0xBF);
      s.bytes(lit, 63);
    }
    if (n > 0) {
      s.byte(uint8_t(0x80 | n));
      s.bytes(lit, size_t(n));
    }
    if (i < w && px[i] != key) {
      const uint8_t v = px[i];
      int32_t j = i;
      while (j < w && px[j] == v) ++j;
      int32_t r = j - i;
      for (; r > 63; r -= 63) {
        s.byte(0xFF);
        s.byte(v);
      }
      s.byte(uint8_t(0xC0 | r));
      s.byte(v);
      i = j;
    }
  }
  return visible ? s.n : 0;
}

uint8_t* RleEncodeRow(const uint8_t* pixels, int32_t w, uint32_t key, uint32_t* length) {
  if (w <= 0) return nullptr;
  // Sized first, then written into a block of exactly that length: no work
  // area, whatever the width.
  const size_t n = RleEncodeInto(pixels, w, key, nullptr);
  if (n == 0 || n > UINT32_MAX) return nullptr;
  auto* row = static_cast<uint8_t*>(bl_malloc(n));
  if (!row) return nullptr;
  RleEncodeInto(pixels, w, key, row);
  *length = uint32_t(n);
  return row;
}

void RleDecodeRow(const uint8_t* row, int32_t skip, int32_t count, uint8_t* dst) {
  if (!row || count <= 0) return;
  uint8_t* d = dst + (skip > 0 ? skip : 0);
  RleWalk(
      row, skip, count,
      [&](const uint8_t* p, int32_t n) {
        std::memcpy(d, p, size_t(n));
        d += n;
      },
      [&](uint8_t v, int32_t n) {
        std::memset(d, v, size_t(n));
        d += n;
      },
      [&](int32_t n) { d += n; });
}

void RleBoundRect(const uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height, uint8_t key, rectCTy* out) {
  int64_t left = INT64_MAX, right = -1, top = -1, bottom = -1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* line = pixels + ptrdiff_t(y) * pitch;
    int64_t first = -1, last = -1;
    for (uint32_t x = 0; x < width; ++x)
      if (line[x] != key) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  if (top < 0) {
    *out = {0, 0, 0, 0};
    return;
  }
  *out = {int32_t(left), int32_t(top), int32_t(right - left + 1), int32_t(bottom - top + 1)};
}

size_t RleRowBytes(const uint8_t* row, int32_t w) {
  if (!row) return 0;
  const uint8_t* p = row;
  int64_t covered = 0;
  while (covered < w) {
    const uint32_t c = *p++;
    covered += RleRunLength(c);
    if (c >= 0xC0)
      p += 1;
    else if (c >= 0x80)
      p += c & 0x3F;
  }
  return size_t(p - row);
}

bool RleCheckRow(const uint8_t* row, size_t len, int32_t w, uint32_t colours) {
  size_t at = 0;
  int64_t covered = 0;
  while (at < len) {
    const uint32_t c = row[at++];
    const size_t data = c >= 0xC0 ? 1 : (c >= 0x80 ? (c & 0x3F) : 0);
    if (data > len - at) return false;  // the run's data would pass the row's end
    for (size_t k = 0; k < data; ++k)
      if (row[at + k] >= colours) return false;
    at += data;
    covered += RleRunLength(c);
    if (covered > w) return false;
  }
  return covered == w;
}
