// The pixel-format descriptor of every engine image: a format number and,
// for palette images, the palette, with the two conversions between a colour
// and a pixel value that colour keys, fills and lines use.
#pragma once

#include <cstdint>

#include "engine/image/pal.h"
#include "engine/image/pel.h"

struct RwBuffer;

struct pelFmtCTy {
  uint32_t fmt = pel_FMT_UNKNOWN;
  palCTy* pal = nullptr;
  uint32_t palOwned = 0;  // 1: the descriptor deletes pal

  pelFmtCTy() = default;
  // Borrows the palette: such temporaries are handed to SetSize and the
  // loaders, which copy them.
  explicit pelFmtCTy(uint32_t fmt, palCTy* pal = nullptr) : fmt(fmt), pal(pal) {}
  // Copies own a deep copy of the palette (the placeholder stays shared).
  pelFmtCTy(const pelFmtCTy& o);
  pelFmtCTy& operator=(const pelFmtCTy& o);
  ~pelFmtCTy();

  // Copies the entries into the palette the descriptor owns, or into a new
  // one when it has none or only a borrowed one.
  void SetPalette(const palCTy* src);

  // The pixel value in this format of a value given in srcFmt. Only srcFmt
  // 2 (a clrCTy) is converted; other values come back unchanged.
  uint32_t FromColor(uint32_t value, uint32_t srcFmt) const;
  // A pixel value of this format converted to dstFmt (palette images: the
  // entry of the index; an index past the entries gives 0).
  uint32_t ToColor(uint32_t value, uint32_t dstFmt) const;

  // The palette's table in dstFmt; false without a palette or for a format
  // the table cannot hold.
  bool BuildPalTbl(uint32_t dstFmt);

  // u32 format, u32 palette kind (0 none, 1 palette follows, 2 a palette
  // supplied by the owner, not stored), then the palette for kind 1.
  void Write(RwBuffer* buf) const;
  // False when the buffer ran short or the palette could not be read.
  bool Read(RwBuffer* buf);

  // What a descriptor read with palette kind 2 holds until its owner gives
  // the image a palette: an empty palette, never owned and never freed.
  static palCTy* PalettePlaceholder();
  bool HasPlaceholder() const { return pal && pal == PalettePlaceholder(); }

 private:
  void dropPalette();
};
