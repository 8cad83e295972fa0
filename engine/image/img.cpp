// The base behaviour of imgCTy: lock protocol, colour key, pixel reads and
// the common serialised header.
#include "engine/image/img.h"

#include "base/error.h"
#include "base/picture_limit.h"
#include "engine/draw/pel_ops.h"
#include "engine/image/image_files.h"

// Gives every image the behaviour that needs no storage of its own: lock bookkeeping, a colour key
// held both as a colour and as a pixel of the image's format, single-pixel reads through a scoped
// lock, and the header of the serialised record. Lock here records only the rectangle and mode;
// `pixels` stays null until a derived Lock sets it, so PelAtXY on an image with no derived Lock
// answers 0xFFFFFFFF. Read stops at the first step that answers false.
imgCTy::~imgCTy() = default;

// Copies only size, format and key; pixels, pitch, lockRect, lockMode and borrowed keep their
// defaults, so a copy starts unlocked.
imgCTy::imgCTy(const imgCTy& o)
    : rwObjCTy(),
      kind(o.kind),
      pelFmt(o.pelFmt),
      width(o.width),
      height(o.height),
      keyOn(o.keyOn),
      keyColor(o.keyColor),
      keyPel(o.keyPel) {}

void imgCTy::GetRect(const rectCTy* rect, rectCTy* out, uint32_t) const {
  *out = rect ? *rect : rectCTy{0, 0, width, height};
}

void imgCTy::SetColorKeyPel(uint32_t pel) {
  keyPel = pel;
  keyOn = 1;
  const uint32_t c = pelFmt.ToColor(pel, pel_FMT_X8R8G8B8);
  // Bytes are taken low first into b, g, r, a: a converted value of 0xFF102030 gives b 0x30, g
  // 0x20, r 0x10, a 0xFF.
  keyColor = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

void imgCTy::SetColorKey(const clrCTy* colour) {
  keyColor = *colour;
  keyOn = 1;
  keyPel = pelFmt.FromColor(clrValue(*colour), pel_FMT_X8R8G8B8);
}

void imgCTy::SetPalette(const palCTy* pal) {
  pelFmt.SetPalette(pal);
  // keyPel is derived through the format and its palette, so a new palette needs the stored key
  // colour converted again.
  if (keyOn) keyPel = pelFmt.FromColor(clrValue(keyColor), pel_FMT_X8R8G8B8);
}

void imgCTy::Lock(const rectCTy* rect, uint32_t mode) {
  if (pixels) return;  // locks are not counted: the first one stays
  // GetRect may differ from the request (imgAlpha always takes the whole image), so callers must
  // offset from lockRect rather than from their own rectangle.
  GetRect(rect, &lockRect, mode);
  lockMode = mode;
}

void imgCTy::Unlock() { pixels = nullptr; }

uint32_t imgCTy::PelAtXY(int32_t x, int32_t y) {
  // Reading outside the pixels is never meant; such points have no value.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
  const rectCTy r{x, y, 1, 1};
  imgLockScope lock(this, &r, img_LOCK_READ);
  // A derived Lock that failed leaves pixels null, and the point has no value.
  if (!pixels) return 0xFFFFFFFF;
  // `pixels` addresses lockRect's corner and pitch counts pixels: lockRect at (10, 5), pitch 640,
  // 4 bytes per pixel, point (12, 7) gives (2 * 640 + 2) * 4 = 5128 bytes. 64-bit arithmetic keeps
  // large pitches from overflowing.
  const int64_t dx = int64_t(x) - lockRect.x, dy = int64_t(y) - lockRect.y;
  const uint8_t* p = pixels + (dy * pitch + dx) * int64_t(BytesPerPel());
  switch (pelFmt.fmt) {
    // Three bytes, the first one lowest.
    case pel_FMT_R8G8B8: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8:
    case pel_FMT_D32: return draw::ld32(p);
    case pel_FMT_R5G6B5:
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: return draw::ld16(p);
    case pel_FMT_P8: return p[0];
    default:
      bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "imgCTy::PelAtXY : this is not implemented yet"));
      return 0xFFFFFFFF;
  }
}

clrCTy imgCTy::ColorAtXY(int32_t x, int32_t y) {
  const uint32_t c = pelFmt.ToColor(PelAtXY(x, y), pel_FMT_X8R8G8B8);
  return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

// The three integer arguments are not used; each image is locked whole.
void imgCTy::LockImages(imgCTy* a, int32_t, int32_t, int32_t, imgCTy* b, imgCTy* c) {
  Lock(nullptr, img_LOCK_RW);
  if (a) a->Lock(nullptr, img_LOCK_RW);
  if (b) b->Lock(nullptr, img_LOCK_RW);
  if (c) c->Lock(nullptr, img_LOCK_RW);
}

rectCTy imgCTy::GetBoundRect() const { return {0, 0, width, height}; }

// Only the size is recorded; the format argument is ignored and no pixel storage is touched.
void imgCTy::SetSize(int32_t w, int32_t h, const pelFmtCTy*) {
  width = w;
  height = h;
}

// ---- Serialisation ----

void imgCTy::Write(RwBuffer* buf) {
  WriteHeader(buf);
  WriteData(buf);
}

bool imgCTy::Read(RwBuffer* buf) { return ReadHeader(buf) && ReadData(buf); }

// Layout: width, height, key flag, then only when keyed the four key bytes b, g, r, a and the key
// pixel, then the format.
void imgCTy::WriteHeader(RwBuffer* buf) {
  rw_write_u32(buf, uint32_t(width));
  rw_write_u32(buf, uint32_t(height));
  rw_write_u32(buf, keyOn ? 1 : 0);
  if (keyOn) {
    const uint8_t c[4] = {keyColor.b, keyColor.g, keyColor.r, keyColor.a};
    rw_write(buf, c, 4);
    rw_write_u32(buf, keyPel);
  }
  pelFmt.Write(buf);
}

bool imgCTy::ReadHeader(RwBuffer* buf) {
  uint32_t w = 0, h = 0, key = 0, pel = 0;
  uint8_t c[4] = {};
  // Values with the top bit set read as negative, skip the size limit check and are refused as bad
  // data only after the format has been read.
  if (!rw_read_u32(buf, &w) || !rw_read_u32(buf, &h) || !rw_read_u32(buf, &key)) return false;
  // A record claiming a larger picture is refused before any of it is read.
  if (int32_t(w) >= 0 && int32_t(h) >= 0 && !bl_picture_size_ok(w, h)) return imgRefuseTooLarge();
  // The key bytes are present only when the flag is non-zero, mirroring WriteHeader.
  if (key && (!rw_read(buf, c, 4) || !rw_read_u32(buf, &pel))) return false;
  // Reading into a copy, and assigning fields only after every check, leaves the image unchanged
  // when any read or check fails.
  pelFmtCTy fmt(pelFmt);
  if (!fmt.Read(buf)) return false;
  // Sizes and formats that no image can have: the record is not an image.
  if (int32_t(w) < 0 || int32_t(h) < 0 || fmt.fmt >= pel_FMT_COUNT) {
    bl_break_on_retry(bl_raise(BL_E_DATA));
    return false;
  }
  width = int32_t(w);
  height = int32_t(h);
  keyOn = key ? 1 : 0;
  if (keyOn) {
    keyColor = {c[0], c[1], c[2], c[3]};
    keyPel = pel;
  }
  pelFmt = fmt;
  return true;
}

// The base image holds no pixel data: nothing is written, and reads succeed on the header alone.
void imgCTy::WriteData(RwBuffer*) {}
bool imgCTy::ReadData(RwBuffer*) { return true; }
bool imgCTy::MapData(RwBuffer*) { return true; }
bool imgCTy::ReadMapped(RwBuffer*) { return true; }

// Mirrored draws do nothing unless a derived image overrides them.
void imgCTy::DrawMirrorH(imgCTy*, int32_t, int32_t, const rectCTy*) {}
void imgCTy::DrawExMirrorH(imgCTy*, int32_t, int32_t, const rectCTy*, const DrawParams*) {}
