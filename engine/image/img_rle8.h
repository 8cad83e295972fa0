// The RLE8 image: a palette image kept as run-length-encoded rows (see
// engine/draw/rle8_row.h) inside its bound rectangle, the smallest rectangle
// that holds every pixel unlike the colour key. Drawing walks the rows as
// they are, skipping transparent stretches without touching the destination.
//
// Locking decodes the whole image into a plain 8-bit buffer; unlocking
// (unless read-only) encodes it again and trims the bound rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/draw/rle8_row.h"
#include "engine/image/img.h"

class imgRle8CTy : public imgCTy {
 public:
  // The version word of the serialised form: 1 keeps the row table in the
  // header, 0 (still read) at the start of the data.
  uint32_t rowTableLayout = 1;
  // bound.h rows; row r holds image line bound.y + r from column bound.x, null
  // for a line without a visible pixel. The table is always the image's own;
  // the rows lie in a serialisation buffer while `borrowed` is set.
  uint8_t** rows = nullptr;
  rectCTy bound{0, 0, 0, 0};
  // An index no row holds: the key the rows were encoded with, whose pixels
  // all became skip runs; 257 when the rows may hold any index (read from a
  // stream, or encoded without a key).
  uint32_t rowsKey = 257;
  uint8_t* decodeBuf = nullptr;  // the decoded image while locked
  uint32_t rowTableEnd = 0;      // last entry of a layout-1 row table, between ReadHeader and ReadData

  imgRle8CTy();
  // Base image, bound and layout, and an owned copy of every row.
  imgRle8CTy(const imgRle8CTy& o);
  imgRle8CTy& operator=(const imgRle8CTy&) = delete;
  ~imgRle8CTy() override;

  // The creator registered under "imgRle8CTy"; null when allocation fails.
  static rwObjCTy* Create();

  const char* ClassName() const override { return "imgRle8CTy"; }
  // Always the whole image: a lock decodes and re-encodes everything.
  void GetRect(const rectCTy* rect, rectCTy* out, uint32_t mode) const override;
  // Decodes into a width x height buffer (filled with the key index, or 0
  // without a key, first); pixels points at the requested rectangle's corner
  // and lockRect runs from there to the image's end. A corner outside the
  // image leaves the image unlocked.
  void Lock(const rectCTy* rect, uint32_t mode) override;
  void Unlock() override;

  // Drawing onto direct-colour destinations (engine/draw/rle8_entry.cpp).
  // Rectangles are clipped to the bound rectangle and to every image drawn
  // into; the mirrored entries read theirs in mirrored coordinates, where
  // source column s lies at W - s (one right of the exact mirror; stretched,
  // scaled column c at W * scaleX - c).
  void Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) override;
  void DrawMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) override;
  void DrawExMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) override;
  void DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) override;
  void DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float alpha) override;
  // The selectors behind the DrawEx pair: the destination (and depth images)
  // locked, kernelRect in bound-rectangle coordinates (scaled ones for
  // opStretch). A rectangle the rows do not hold draws nothing.
  void DispatchDrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* kernelRect, const DrawParams* params);
  void DispatchDrawExMirrorH(imgCTy* dst, int32_t x, int32_t y, const rectCTy* kernelRect, const DrawParams* params);

  rectCTy GetBoundRect() const override { return bound; }
  imgCTy* Clone() override;
  // Releases the rows (unless borrowed) and the table; the image then has no
  // visible pixel.
  void FreeData() override;
  // A format other than P8 is reported and ignored. All rows become empty;
  // a palette in the descriptor is copied.
  void SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) override;

  // Serialisation. Reading checks everything a walker relies on: the bound
  // inside the image, a row table that never decreases and fits the buffer,
  // rows that are whole runs covering exactly bound.w pixels, and indices
  // below the palette's count; anything else is refused (-5 raised, false,
  // the image left empty).
  bool ReadMapped(RwBuffer* buf) override;
  void WriteHeader(RwBuffer* buf) override;
  void WriteData(RwBuffer* buf) override;
  bool ReadHeader(RwBuffer* buf) override;
  bool ReadData(RwBuffer* buf) override;
  bool MapData(RwBuffer* buf) override;

  // Byte length of stored row r; 0 for a null row or an r outside the table.
  uint32_t RowBytes(int32_t r) const;
  // The key index the rows were encoded against: 257 (no index) without a key.
  uint32_t EncodeKey() const { return keyOn ? (keyPel & 0xFF) : 257; }

 private:
  uint32_t* readTable_ = nullptr;  // row offsets read by ReadHeader, bound.h entries

  void releaseRows();  // rows (unless borrowed) and table; borrowed := 0
  void dropReadTable();
  void refuse();       // empty image, -5 raised
  // Installs rows from `data` at the given bound.h + 1 offsets (relative to
  // `base`); copies them unless `map`. False (nothing changed) when invalid.
  bool takeRows(const uint8_t* data, size_t avail, const uint32_t* offsets, uint32_t base, bool map);
  // Colours the rows may index: the palette's count, or 256 while the image
  // has no palette of its own yet.
  uint32_t colourLimit() const;
};
