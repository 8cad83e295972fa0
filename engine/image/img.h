// The engine's image base class: size, pixel format, lock state and colour
// key, and the 39 virtual operations through which the engine reads and
// writes pixels, draws one image onto another, loads and saves files and
// serialises images.
//
// Pixels are reachable only between Lock and Unlock: while locked, `pixels`
// is the first pixel of lockRect and `pitch` the row distance in pixels.
// Locks are not counted; one Unlock ends the lock, and Lock on a locked image
// keeps the first lock's rectangle and mode.
#pragma once

#include <cstdint>

#include "engine/image/pel.h"
#include "engine/image/pel_fmt.h"
#include "engine/image/rwobj.h"

class imgCTy;
class ImgInStream;

// Class tags of the concrete images.
enum : uint32_t {
  img_KIND_ROW = 1,
  img_KIND_RLE8 = 2,
  img_KIND_ALPHA = 3,
  img_KIND_SURFACE = 5,
};

// Lock modes.
enum : uint32_t {
  img_LOCK_RW = 0,     // the pixels hold the image; what is written stays
  img_LOCK_READ = 1,   // nothing is written back
  img_LOCK_WRITE = 2,  // the pixels need not hold the image; write all that matters
};

// The block every image draw passes.
struct DrawParams {
  uint32_t mode = opCopy;     // a DrawMode
  uint32_t scaled = 0;        // non-zero: stretched by scaleX, scaleY; the whole source is locked
  int32_t alpha = 256;        // 0 transparent .. 256 opaque
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  imgCTy* mask = nullptr;     // one byte per pixel, the per-pixel alpha of opMask, aligned with the source
  imgCTy* srcDepth = nullptr; // D32 depth aligned with the source; null: no depth test
  imgCTy* dstDepth = nullptr; // D32 depth updated by depth-tested draws (source coordinates)
};

class imgCTy : public rwObjCTy {
 public:
  uint32_t kind = 0;
  pelFmtCTy pelFmt;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;  // null while unlocked
  int32_t pitch = 0;          // in pixels, while locked
  rectCTy lockRect{};
  uint32_t lockMode = 0;
  uint32_t keyOn = 0;
  clrCTy keyColor{};
  uint32_t keyPel = 0;        // the key in the image's own format (a palette index for P8)
  uint32_t borrowed = 0;      // 1: the pixels lie in a serialisation buffer

  // ---- Virtual operations, in slot order (0 ClassName is rwObjCTy's) ----
  ~imgCTy() override = 0;
  void Write(RwBuffer* buf) override;  // WriteHeader, WriteData
  bool Read(RwBuffer* buf) override;   // ReadHeader, ReadData
  // The rectangle a Lock takes: rect unchanged, or the whole image for null.
  virtual void GetRect(const rectCTy* rect, rectCTy* out, uint32_t mode) const;
  virtual void SetColorKeyPel(uint32_t pel);
  virtual void SetColorKey(const clrCTy* colour);
  virtual void Lock(const rectCTy* rect, uint32_t mode);
  virtual void Unlock();
  // The raw pixel value at (x, y); 0xFFFFFFFF for formats without one and
  // for points outside the image.
  virtual uint32_t PelAtXY(int32_t x, int32_t y);
  virtual clrCTy ColorAtXY(int32_t x, int32_t y);
  // Runs of `length` pixels to the right / downwards; bit i % 32 of the
  // pattern says whether pixel i is written.
  virtual void DrawHLine(uint32_t pel, int32_t x, int32_t y, int32_t length, uint32_t pattern);
  virtual void DrawVLine(uint32_t pel, int32_t x, int32_t y, int32_t length, uint32_t pattern);
  // Both ends included; every pixel of the line is written (the pattern is
  // not applied to free lines).
  virtual void DrawLine(uint32_t pel, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t pattern);
  virtual void Fill(uint32_t pel, const rectCTy* rect);
  // Locks this image and a, b, c whole for read/write and leaves them locked.
  virtual void LockImages(imgCTy* a, int32_t, int32_t, int32_t, imgCTy* b, imgCTy* c);
  // Drawing: (x, y) is where the source's pixel (0, 0) lands; srcRect null
  // is GetBoundRect.
  virtual void Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect);
  virtual void DrawMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect);
  virtual void DrawExMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params);
  virtual void DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params);
  virtual void DrawMasked(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, imgCTy* mask);
  virtual void DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float alpha);
  virtual rectCTy GetBoundRect() const;
  virtual imgCTy* Clone() = 0;
  virtual void FreeData() = 0;
  virtual void SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt);
  // Loaders: each reads the file, sizes the image with SetSize, locks it
  // whole and fills its pixels (converted when the image keeps a format of
  // its own). True when the image got the file's pixels; failures are
  // raised (-17 open, -5 bad data, -2 memory). A file opens only when it is
  // a regular file within the picture file limit (base/picture_file_limit.h;
  // a depth file, within its own), else -17 and the log says why.
  virtual bool LoadBMP(const char* path);
  virtual bool ReadBMP(ImgInStream& stream);
  virtual bool LoadDepthTXT(const char* path);
  virtual bool LoadTGA(const char* path);
  virtual bool ReadTGA(ImgInStream& stream);
  virtual bool LoadJPG(const char* path);
  // Writes the whole image as a BMP file; -18 on failure to create or write.
  virtual bool SaveBMP(const char* path);
  // The same into a file already open as `fd` (written from where it
  // stands, left open); `name` is what a failure names.
  bool WriteBMP(int fd, const char* name);
  // Serialisation steps; the bool ones are false when the data was bad
  // (raised as -5) or memory ran out.
  virtual bool ReadMapped(RwBuffer* buf);
  virtual void WriteHeader(RwBuffer* buf);
  virtual void WriteData(RwBuffer* buf);
  virtual bool ReadHeader(RwBuffer* buf);
  virtual bool ReadData(RwBuffer* buf);
  virtual bool MapData(RwBuffer* buf);

  // ---- Non-virtual members ----
  uint32_t ColorToPel(const clrCTy* colour) const { return pelFmt.FromColor(clrValue(*colour), pel_FMT_X8R8G8B8); }
  pelFmtCTy* GetPelFmt() { return &pelFmt; }
  void BuildPalTbl(uint32_t dstFmt) { pelFmt.BuildPalTbl(dstFmt); }
  // An owned copy of the palette; a keyed image's key index follows the new
  // palette.
  void SetPalette(const palCTy* pal);
  void FillColor(const clrCTy* colour, const rectCTy* rect) { Fill(ColorToPel(colour), rect); }
  void DrawHLineColor(const clrCTy* colour, int32_t x, int32_t y, int32_t length, uint32_t pattern) {
    DrawHLine(ColorToPel(colour), x, y, length, pattern);
  }
  void DrawVLineColor(const clrCTy* colour, int32_t x, int32_t y, int32_t length, uint32_t pattern) {
    DrawVLine(ColorToPel(colour), x, y, length, pattern);
  }
  bool IsLocked() const { return pixels != nullptr; }
  uint32_t BytesPerPel() const { return pelBytes(pelFmt.fmt); }

 protected:
  imgCTy() = default;
  // Size, format (with its own palette) and key; unlocked and not borrowed.
  imgCTy(const imgCTy& o);
  imgCTy& operator=(const imgCTy&) = delete;
};

// Locks an image for one scope and unlocks it on every way out, a raise
// that resumes a try frame included.
class imgLockScope {
 public:
  imgLockScope(imgCTy* img, const rectCTy* rect, uint32_t mode) : img_(img) {
    if (img_) img_->Lock(rect, mode);
  }
  ~imgLockScope() { Release(); }
  // Unlocks now rather than at the end of the scope.
  void Release() {
    if (img_ && img_->pixels) img_->Unlock();
    img_ = nullptr;
  }
  imgLockScope(const imgLockScope&) = delete;
  imgLockScope& operator=(const imgLockScope&) = delete;

 private:
  imgCTy* img_;
};
