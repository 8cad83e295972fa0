// Pixel-format descriptors and palettes.
#pragma once

#include <cstdint>
#include <vector>

#include "img/pixel.h"

namespace vorel::g {

// Bytes per pixel by format id; id 0 and ids above 11 count 4.
uint32_t bytes_per_pixel(uint32_t id);

// The colours of a palette image: entries in one format, a cache of all
// entries converted to one other format, nearest-colour search.
struct Palette {
  // Tables handed out by converted() always hold at least this many
  // entries, so any index byte stays inside them.
  static constexpr uint32_t kMinTableEntries = 256;

  uint32_t fmt = 0;                // format id of the entries
  uint32_t count = 0;              // number of entries
  std::vector<uint8_t> entries;    // count entries of format fmt
  std::vector<uint8_t> cache;      // entries converted to cache_fmt
  uint32_t cache_fmt = 0;          // 0: no valid cache

  // Replaces the entries with count colours given as quads b, g, r, a.
  void set_entries(const uint8_t* quads, uint32_t count);
  void assign(const Palette& other);
  void release();

  // Entry index as a packed value of format to_id. An index past the
  // entries reads as entry 0 (0 for an empty palette).
  uint32_t entry(uint32_t index, uint32_t to_id) const;

  // All entries converted to format to_id, side by side, at least
  // kMinTableEntries of them (missing ones repeat entry 0). Valid until the
  // next call with another id or until the palette changes.
  const uint8_t* converted(uint32_t to_id);

  // Index of the entry closest to the colour whose blue, green and red are
  // the three bytes at bgr; 0 when none is closer than distance 10000.
  uint32_t nearest(const uint8_t* bgr) const;
};

class PelFmt {
 public:
  enum Id : uint32_t {
    Rgb888 = 1,
    Rgbx8888 = 2,
    Rgba8888 = 3,
    Rgb565 = 4,
    Rgbx5551 = 5,
    Rgba5551 = 6,
    Rgbx4444 = 7,
    Rgba4444 = 8,
    Index8 = 9,
    Raw16 = 10,
    Raw32 = 11,
  };
  static constexpr uint32_t kMaxId = 11;

  PelFmt() = default;
  PelFmt(uint32_t id) : id(id) {}  // NOLINT: an id names a format
  // Borrows palette: the caller keeps it alive as long as this descriptor.
  PelFmt(uint32_t id, Palette* palette) : id(id), palette(palette) {}
  PelFmt(const PelFmt& other) { *this = other; }
  virtual ~PelFmt();

  // The copy always owns its own copy of other's palette.
  PelFmt& operator=(const PelFmt& other);

  // value (a packed value of this format, or a palette index) in format to_id.
  uint32_t convert(uint32_t value, uint32_t to_id) const;
  // The packed value of this format standing for colour; for a palette
  // format the index of the nearest entry.
  uint32_t pack_rgba(const g::Rgba8888& colour) const;

  uint32_t bytes() const { return bytes_per_pixel(id); }

  uint32_t id = 0;
  Palette* palette = nullptr;
  uint32_t owned = 0;
};

}  // namespace vorel::g
