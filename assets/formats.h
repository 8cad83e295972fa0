// Writers for the file formats the game reads, each building the whole file
// in memory field by field (little-endian unless the format says otherwise).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assets {

using Bytes = std::vector<uint8_t>;

// 24-bit BMP, bottom-up, 54-byte header, rows padded to 4 bytes.
// `bgr` holds the rows from the top, 3 bytes (b, g, r) per pixel.
Bytes write_bmp24(int width, int height, const std::vector<uint8_t>& bgr);

// Uncompressed true-colour TGA (type 2), 32 bits, bottom row first, with an
// 8-bit alpha channel. `bgra` holds the rows from the top.
Bytes write_tga32(int width, int height, const std::vector<uint8_t>& bgra);

// Baseline JPEG through libjpeg, full-resolution chroma. `bgr` rows from the
// top. Throws std::runtime_error when the library reports an error.
Bytes write_jpeg(int width, int height, const std::vector<uint8_t>& bgr, int quality);

// RIFF/WAVE, PCM 16-bit mono.
Bytes write_wav16_mono(uint32_t rate, const std::vector<int16_t>& samples);

// Standard MIDI File.
struct MidiEvent {
  uint32_t tick = 0;
  std::vector<uint8_t> bytes;  // a channel message, or 0xFF type length data for a meta event
};
struct MidiTrack {
  std::vector<MidiEvent> events;  // any order; sorted by tick (stable) when written
  uint32_t end_tick = 0;          // where the end-of-track event goes
};
Bytes write_midi(uint16_t format, uint16_t division, const std::vector<MidiTrack>& tracks);

// The bitmap font description ("%s.fda"), 4128 bytes.
struct FontGlyphRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
inline constexpr uint32_t kFontMagic = 0x01746E66;  // "fnt" 1
inline constexpr size_t kFontRecordSize = 4128;
struct FontRecord {
  int32_t default_code = 0;
  int32_t spacing = 0;
  int32_t space_advance = 0;
  int32_t line_height = 0;
  FontGlyphRect glyphs[256];
};
Bytes write_font_record(const FontRecord& font);

// Variable-length quantity of a MIDI file.
void append_vlq(Bytes& out, uint32_t value);

}  // namespace assets
