// The RLE8 row format and its codec.
//
// A row holds exactly the width of its image's bound rectangle in pixels, as
// a sequence of runs, each opened by a control byte c:
//   0x00-0x7F  skip: c transparent pixels, no data
//   0x80-0xBF  literal: c & 0x3F pixels, one index byte each follows
//   0xC0-0xFF  repeat: c & 0x3F pixels of the one index byte that follows
// There is no end code: a row ends where its runs cover the width. Runs of
// length 0 (0x00, 0x80, 0xC0 with its byte) cover nothing; readers accept
// them, the encoder never writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/pel.h"

// A row cursor is (code, p): code is the control byte of the run the cursor
// stands in, rewritten to describe the run from the cursor on, and p points
// at that run's data (inside a literal: the index of the pixel under the
// cursor; a repeat: its index byte; a skip: the next control byte). A walk
// starts with code = row[0], p = row + 1.
//
// Moves the cursor forward by count pixels (count > 0). A run cut by the move
// keeps its kind and gets its remaining length; a move ending exactly at a run
// boundary returns with the next control byte loaded into *code. The caller
// keeps the move inside the row.
inline const uint8_t* RleSkip(const uint8_t* p, int32_t count, uint32_t* code) {
  int32_t n = count;
  uint32_t c = *code;
  for (;;) {
    if (c < 0x80) {
      n -= int32_t(c);
      if (n < 0) {
        *code = uint32_t(-n);
        return p;
      }
    } else if (c < 0xC0) {
      const int32_t k = int32_t(c & 0x3F);
      n -= k;
      if (n < 0) {
        *code = 0x80 | uint32_t(-n);
        return p + k + n;
      }
      p += k;
    } else {
      n -= int32_t(c & 0x3F);
      if (n < 0) {
        *code = 0xC0 | uint32_t(-n);
        return p;
      }
      p += 1;
    }
    c = *p++;
    if (n == 0) {
      *code = c;
      return p;
    }
  }
}

// Pixels a control byte covers.
constexpr int32_t RleRunLength(uint32_t code) { return code < 0x80 ? int32_t(code) : int32_t(code & 0x3F); }

// Steps the cursor over runs of length 0, so that it stands in a run that
// holds the pixel under it. Only called where such a pixel exists.
inline const uint8_t* RleSettle(const uint8_t* p, uint32_t* code) {
  while (RleRunLength(*code) == 0) {
    if (*code >= 0xC0) ++p;  // a repeat run carries its index byte even when empty
    *code = *p++;
  }
  return p;
}

// Walks count pixels of a row from pixel skip on (count > 0, skip >= 0, both
// inside the row), calling lit(indices, n) for n pixels whose indices follow
// one another, rep(index, n) for n pixels of one index and gap(n) for n
// transparent pixels, in order. Reads no byte past the last pixel wanted.
template <class Lit, class Rep, class Gap>
inline void RleWalk(const uint8_t* row, int32_t skip, int32_t count, Lit&& lit, Rep&& rep, Gap&& gap) {
  uint32_t code = row[0];
  const uint8_t* p = row + 1;
  if (skip > 0) p = RleSkip(p, skip, &code);
  for (;;) {
    if (code >= 0x80) {
      int32_t n = int32_t(code & 0x3F);
      count -= n;
      if (count < 0) n += count;  // the run is cut to the pixels still wanted
      if (code >= 0xC0) {
        if (n > 0) rep(*p, n);
        p += 1;
      } else {
        if (n > 0) lit(p, n);
        p += n;
      }
    } else {
      count -= int32_t(code);
      if (count <= 0) return;  // nothing wanted lies behind a closing gap
      if (code) gap(int32_t(code));
    }
    if (count <= 0) return;
    code = *p++;
  }
}

// Encodes w pixels; key above 255 (257 is used) equals no index. Returns a
// new block (bl_malloc) of *length bytes, or null with *length untouched when
// w <= 0, when every pixel equals the key, or when memory runs out (raised).
uint8_t* RleEncodeRow(const uint8_t* pixels, int32_t w, uint32_t key, uint32_t* length);

// Bytes the encoding of w pixels takes (0 when every pixel is key); writes
// them to out when out is not null. No allocation.
size_t RleEncodeInto(const uint8_t* pixels, int32_t w, uint32_t key, uint8_t* out);

// Writes pixels skip .. skip + count - 1 of the row into dst[skip] ..
// dst[skip + count - 1]; transparent pixels leave dst unchanged.
void RleDecodeRow(const uint8_t* row, int32_t skip, int32_t count, uint8_t* dst);

// The smallest rectangle holding every pixel that differs from key; {0, 0, 0,
// 0} when there is none. pitch is in bytes.
void RleBoundRect(const uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height, uint8_t key, rectCTy* out);

// Bytes of a row that covers w pixels: its runs walked until they do.
size_t RleRowBytes(const uint8_t* row, int32_t w);

// True when `len` bytes are exactly a sequence of whole runs that cover w
// pixels, and every index is below `colours`. What a stored row must be
// before any walker may read it.
bool RleCheckRow(const uint8_t* row, size_t len, int32_t w, uint32_t colours);
