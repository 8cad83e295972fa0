// The plain image: all pixels in one buffer of `height` packed rows of
// `width` pixels. Locking costs nothing: the pixel pointer is computed from
// the buffer. The buffer is the image's own, or borrowed from a
// serialisation buffer (MapData), in which case the image never frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/img.h"

class imgRowCTy : public imgCTy {
 public:
  uint8_t reserved[16] = {};  // kept with the serialised header, used by nothing else
  uint8_t* buffer = nullptr;
  int32_t rowPitch = 0;       // pixels per row of buffer: always width
  uint8_t owned = 0;          // 1: buffer was allocated by this image

  imgRowCTy();
  // Size, format, key and a copy of the pixels in a buffer of its own.
  imgRowCTy(const imgRowCTy& o);
  imgRowCTy& operator=(const imgRowCTy&) = delete;
  ~imgRowCTy() override;

  // The creator registered under "imgRowCTy"; null when allocation fails.
  static rwObjCTy* Create();

  const char* ClassName() const override { return "imgRowCTy"; }
  // A lock whose top-left pixel lies outside the image, or of an image
  // without a buffer, leaves the image unlocked (pixels null).
  void Lock(const rectCTy* rect, uint32_t mode) override;
  void Unlock() override;
  imgCTy* Clone() override;
  void FreeData() override;
  // New size and (with a descriptor) format; the old buffer is released and
  // a new, uninitialised one allocated. When that fails (-2 raised) the
  // image is left empty: size 0 × 0, no buffer.
  void SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) override;
  bool ReadMapped(RwBuffer* buf) override;
  void WriteHeader(RwBuffer* buf) override;
  void WriteData(RwBuffer* buf) override;
  bool ReadHeader(RwBuffer* buf) override;
  bool ReadData(RwBuffer* buf) override;
  bool MapData(RwBuffer* buf) override;

  // width × height × bytes per pixel; false when that does not fit in 31 bits.
  bool DataBytes(size_t* n) const;

 private:
  void releaseBuffer();
};
