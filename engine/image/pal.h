// Engine palettes: entries of four bytes b, g, r, a and a table of the
// entries converted to one destination format, which palette sources draw
// through with one lookup per pixel.
#pragma once

#include <cstdint>

#include "engine/image/pel.h"

struct RwBuffer;

struct palCTy {
  uint32_t count = 0;
  uint8_t* entries = nullptr;  // count entries b, g, r, a
  // The entries in pixel form of tableFmt, entry i at i × bytes per pixel.
  // It always holds a whole number of 256-entry blocks (at least 256
  // entries), the ones past count zero, so any index byte reads inside it.
  uint8_t* table = nullptr;
  uint32_t tableFmt = 0;  // 0: table not valid

  palCTy() = default;
  ~palCTy();
  palCTy(const palCTy&) = delete;
  palCTy& operator=(const palCTy&) = delete;

  // Entries from a BMP colour table: bytes b, g, r of each quad, alpha 255.
  void SetFromQuads(const uint8_t* quads, uint32_t n);
  // A copy of src's entries, alpha included (null: no entries).
  void Assign(const palCTy* src);
  // Builds the table in fmt unless it already holds it. Formats 1 to 6 are
  // converted; any other is reported once and recorded without entries
  // (zeroed), so that asking again reports nothing. True when the table
  // holds the entries in fmt afterwards.
  bool BuildTbl(uint32_t fmt);
  // The index of the entry nearest to the colour (alpha not compared);
  // entries at a squared distance of 10000 or more are never chosen, and a
  // colour that far from all of them maps to 0.
  uint8_t FindNearest(const clrCTy* colour) const;

  // Serialised as u32 count, then r, g, b of each entry; read back with
  // alpha 255. Read raises -5 when the buffer holds fewer entries than the
  // count says and then leaves the palette empty.
  void Write(RwBuffer* buf) const;
  bool Read(RwBuffer* buf);

 private:
  void freeEntries();
};
