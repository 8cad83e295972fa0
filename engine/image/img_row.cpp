/*
 * Keeps an image's pixels as one packed block whose row pitch equals the width, counted in pels.
 * SetSize and ReadData allocate the block, MapData instead points it into a serialisation buffer,
 * and releaseBuffer frees it only when owned and not borrowed. Lock has no decoding step: it only
 * points pixels at the requested corner. Each block size is checked by blockBytes first.
 */
#include "engine/image/img_row.h"

#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// Registered during static initialisation; Create gives null instead of throwing when allocation
// fails.
[[maybe_unused]] const bool registeredImgRow = rwObjCTy::RegisterFactory("imgRowCTy", &imgRowCTy::Create);

// Pixel blocks are addressed with 32-bit signed arithmetic elsewhere
// (pitch × rows), so no image may hold more bytes than that.
bool blockBytes(int64_t w, int64_t h, uint32_t bpp, size_t* n) {
  if (w < 0 || h < 0) return false;
  const int64_t pelCount = w * h;  // both below 2^31: no overflow
  // With 4 bytes per pel the limit is INT32_MAX / 4 pels, so 100 x 100 (40000 bytes) passes while
  // 32768 x 32768 is refused.
  if (pelCount > int64_t(INT32_MAX) / bpp) return false;
  *n = size_t(pelCount) * bpp;
  return true;
}

}  // namespace

imgRowCTy::imgRowCTy() { kind = img_KIND_ROW; }

imgRowCTy::imgRowCTy(const imgRowCTy& o) : imgCTy(o) {
  kind = img_KIND_ROW;
  size_t n = 0;
  // The copy is packed at the source's width x height, so its rowPitch is reset to width below.
  if (!o.buffer || !o.DataBytes(&n)) return;
  buffer = static_cast<uint8_t*>(bl_malloc(n));
  if (!buffer) {
    width = height = 0;  // the raise returned: an empty copy rather than a sized one without pixels
    return;
  }
  std::memcpy(buffer, o.buffer, n);
  rowPitch = width;
  owned = 1;
}

imgRowCTy::~imgRowCTy() { releaseBuffer(); }

rwObjCTy* imgRowCTy::Create() { return new (std::nothrow) imgRowCTy; }

bool imgRowCTy::DataBytes(size_t* n) const { return blockBytes(width, height, BytesPerPel(), n); }

void imgRowCTy::releaseBuffer() {
  // A borrowed block lies inside a serialisation buffer that this image does not own.
  if (owned && !borrowed) bl_free(buffer);
  buffer = nullptr;
  owned = 0;
}

void imgRowCTy::Lock(const rectCTy* rect, uint32_t mode) {
  const bool wasLocked = pixels != nullptr;
  imgCTy::Lock(rect, mode);
  // A nested lock keeps the outer lock's pixels and pitch.
  if (wasLocked) return;  // the first lock's pointer stays
  const rectCTy& r = lockRect;
  // A missing block or a corner outside the image leaves pixels null.
  if (!buffer || r.x < 0 || r.y < 0 || r.x >= width || r.y >= height) return;
  pixels = buffer + (size_t(r.y) * size_t(rowPitch) + size_t(r.x)) * BytesPerPel();
  pitch = rowPitch;
}

void imgRowCTy::Unlock() { imgCTy::Unlock(); }

imgCTy* imgRowCTy::Clone() { return new (std::nothrow) imgRowCTy(*this); }

void imgRowCTy::FreeData() {
  pixels = nullptr;
  releaseBuffer();
}

void imgRowCTy::SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) {
  pixels = nullptr;  // whatever was locked goes away with the old buffer
  imgCTy::SetSize(w, h, fmt);
  if (fmt) {
    pelFmt = *fmt;
    // Setting the key again expresses the kept key colour in the newly set format.
    if (keyOn) {
      const clrCTy key = keyColor;
      SetColorKey(&key);
    }
  }
  releaseBuffer();
  borrowed = 0;
  size_t n = 0;
  // An oversized or negative size leaves a 0 x 0 image and raises no-memory.
  if (!DataBytes(&n)) {
    width = height = 0;
    bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
    return;
  }
  buffer = static_cast<uint8_t*>(bl_malloc(n));
  if (!buffer) {
    width = height = 0;
    return;
  }
  rowPitch = width;
  owned = 1;
}

// ---- Serialisation ----

void imgRowCTy::WriteHeader(RwBuffer* buf) {
  imgCTy::WriteHeader(buf);
  rw_write(buf, reserved, sizeof reserved);
}

bool imgRowCTy::ReadHeader(RwBuffer* buf) {
  if (!imgCTy::ReadHeader(buf)) return false;
  // The old pixels do not match the new size any more.
  FreeData();
  rowPitch = width;
  uint8_t r[sizeof reserved];
  if (!rw_read(buf, r, sizeof r)) {
    width = height = 0;
    return false;
  }
  std::memcpy(reserved, r, sizeof r);
  size_t n = 0;
  if (!DataBytes(&n)) {
    width = height = 0;
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  return true;
}

void imgRowCTy::WriteData(RwBuffer* buf) {
  size_t n = 0;
  if (!DataBytes(&n)) return;
  if (buffer) {
    rw_write(buf, buffer, uint32_t(n));
    return;
  }
  // No pixels to write: zeros keep the record readable.
  static const uint8_t zeros[4096] = {};
  while (n) {
    const size_t k = n < sizeof zeros ? n : sizeof zeros;
    rw_write(buf, zeros, uint32_t(k));
    n -= k;
  }
}

bool imgRowCTy::ReadData(RwBuffer* buf) {
  size_t n = 0;
  // Moving position to the end makes any later read on this buffer fail too.
  if (!DataBytes(&n) || n > rw_remaining(buf)) {
    buf->position = buf->size;
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  FreeData();
  auto* b = static_cast<uint8_t*>(bl_malloc(n));
  if (!b) return false;
  rw_read(buf, b, uint32_t(n));
  buffer = b;
  owned = 1;
  borrowed = 0;
  rowPitch = width;
  return true;
}

bool imgRowCTy::MapData(RwBuffer* buf) {
  size_t n = 0;
  if (!DataBytes(&n) || n > rw_remaining(buf)) {
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  FreeData();
  // The position stays at the pixels' start, and the buffer must outlive the image while borrowed
  // is set.
  buffer = buf->data + buf->position;
  borrowed = 1;
  owned = 1;
  rowPitch = width;
  return true;
}

bool imgRowCTy::ReadMapped(RwBuffer* buf) { return ReadHeader(buf) && MapData(buf); }
