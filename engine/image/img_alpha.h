// The alpha-run image: a picture with per-pixel alpha (fonts, TGA pictures)
// kept as runs of transparent, translucent and opaque pixels, with alpha
// bytes for the translucent ones and colours in the display's format for the
// visible ones (engine/draw/alpha_run.h has the layout). It draws by walking
// that storage (engine/draw/alpha_draw.h) without being locked; a lock
// decodes it into 32-bit pixels, and an unlock that may have changed them
// encodes them again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/draw/alpha_run.h"
#include "engine/image/img.h"
#include "img/image.h"

class ImgDecoded;

class imgAlpha : public imgCTy {
 public:
  uint32_t unblend = 0;                   // encode: recover colours blended over the background
  uint32_t colorFormat = pel_FMT_R8G8B8;  // of the stored colours: 1, 2, 4 or 5
  uint32_t runCount = 0;
  uint16_t* runs = nullptr;
  uint32_t alphaCount = 0;
  uint8_t* alphas = nullptr;
  uint32_t colorCount = 0;
  uint8_t* colors = nullptr;
  rectCTy bound{0, 0, 0, 0};              // box of the visible pixels; {0, 0, 1, 1} when none is
  uint8_t* lockBuf = nullptr;             // the decoded pixels while locked
  uint32_t premultiplied = 0;

  imgAlpha();
  ~imgAlpha() override;
  imgAlpha(const imgAlpha&) = delete;
  imgAlpha& operator=(const imgAlpha&) = delete;

  // The creator registered under "imgAlpha"; null when allocation fails.
  static rwObjCTy* Create();

  const char* ClassName() const override { return "imgAlpha"; }
  // Always the whole image: a lock decodes every pixel.
  void GetRect(const rectCTy* rect, rectCTy* out, uint32_t mode) const override;
  // Pixels of the new key colour become transparent (the image is encoded again).
  void SetColorKey(const clrCTy* colour) override;
  // Decodes into a width x height buffer of 32-bit pixels (zeros when
  // write-only); pixels points at the requested rectangle's corner and
  // lockRect runs from there to the image's end. A corner outside the image
  // leaves the image unlocked.
  void Lock(const rectCTy* rect, uint32_t mode) override;
  void Unlock() override;
  // Blended by the stored alpha (opBlend), and by the stored alpha times an
  // opacity of 0.0 to 1.0 (opBlendAlpha).
  void Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) override;
  void DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float alpha) override;
  // Draws opCopy, opAdd, opBlend and opBlendAlpha, stretched when params say
  // so, and opStretch as a stretched opBlend; clipped to both images. A
  // destination with a palette is reported and not drawn.
  void DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) override;
  rectCTy GetBoundRect() const override { return bound; }
  imgCTy* Clone() override { return nullptr; }  // not copyable
  void FreeData() override;
  // Records the size; formats other than R8G8B8 and A8R8G8B8 are reported.
  // A new size drops the stored pixels, which no longer fit it.
  void SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) override;
  // A TGA picture of any depth (colour-mapped and grey ones included),
  // encoded in the current colour format. A file that cannot be opened or
  // read is raised as the base loaders do, leaves the image as it was and
  // answers false.
  bool LoadTGA(const char* path) override;
  bool ReadTGA(ImgInStream& stream) override;
  void WriteData(RwBuffer* buf) override;
  // Refuses (raises -5, leaves the image empty) data whose runs do not cover
  // the image, hold a kind above 2 or an empty run, or disagree with the
  // counts, and colour formats other than 1, 2, 4 and 5.
  bool ReadHeader(RwBuffer* buf) override;
  bool ReadData(RwBuffer* buf) override;

  // Builds the storage from width * height pixels of bytes b, g, r, a. The
  // lists are counted first and allocated once at their size.
  void Encode(const uint8_t* pixels);
  void CalcBoundRect();
  // Converts the stored colours into the descriptor's format (1, 2, 4 or 5).
  void SetColorFormat(const pelFmtCTy* format);

  // The storage as the drawing code reads it.
  draw::AlphaRunView View() const;

 private:
  draw::AlphaIndex index_;  // the row index drawing walks, built whenever the runs change
  void storageChanged();
  // Takes copies of lists read from a serialised record.
  bool adopt(const draw::AlphaLists& l);
  // Encodes the pixels of a w x h image that `pass` hands, in pieces, to
  // the function it is given, answering false when it failed (raised). It
  // runs twice: the pixels are counted, the storage allocated at its size,
  // then filled; the image takes the size and the storage at the end.
  // False, with the image as it was, when a pass or an allocation failed.
  template <class Pass>
  bool encodeIn(int32_t w, int32_t h, Pass&& pass);
  // Encodes a decoded picture a strip at a time; false when it could not
  // be held (raised).
  bool takePicture(ImgDecoded& picture);
};
