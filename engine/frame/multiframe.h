// Multi-frame picture files: a 256-colour palette and any number of frames,
// each a run-length-encoded 8-bit picture with its own size and offset. The
// file is read whole into memory (a regular file of at most the picture
// file limit, base/picture_file_limit.h); frames are decoded straight from
// it, every offset and run checked against its size.
//
// Layout (little-endian): 16 bytes not read; 1024 bytes of palette (red,
// green, blue, unused); 12 bytes not read; from offset 1052 the frame table,
// one u32 file offset per frame. A frame: 8 bytes not read, x and y offset
// (i32), width and height (u32), 24 bytes not read, then `height` u32 row
// offsets (from the start of the row data) and the row data. A row is read
// control byte by control byte: c < 0x80 skips c pixels; otherwise
// n = c & 0x3F pixels follow, one index repeated (bit 0x40) or n indices.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/image/pel.h"

constexpr uint32_t FRAME_FILE_TABLE = 1052;
constexpr uint32_t FRAME_HEADER_SIZE = 48;

struct FrameHeader {
  int32_t word0, word1;
  int32_t x, y;           // offset of the frame in its picture
  int32_t width, height;  // height = number of rows
  int32_t word6, word7;
  const uint16_t* palette;  // native 16-bit pixels of the 256 indices
  int32_t word9;
  const uint8_t* rows;   // row table
  const uint8_t* data;   // row data
  const uint8_t* end;    // end of the file's bytes
};

class FrameFile {
 public:
  // Reads the file and builds the palette table in the display's 16-bit
  // layout. Null (error -17 raised with the name) when it cannot be read
  // (missing, not a regular file, past the picture file limit) or is too
  // short to hold the palette and the table's start.
  static FrameFile* Open(const char* name);
  // Frees the file's bytes, the palette table when owned and the record.
  static void Close(FrameFile* file);
  // Fills `header` for frame `index`: false (header untouched) when the
  // index lies outside the frame table or the frame's header or row table
  // would reach past the file, and after raising -5 with the limit's text
  // for a frame past the picture-size limit (base/picture_limit.h).
  static bool GetFrame(const FrameFile* file, uint32_t index, FrameHeader* header);

  // Frames the table can hold: it ends where the first frame begins.
  uint32_t FrameCount() const { return frame_count_; }
  const uint16_t* Palette() const { return palette_; }

 private:
  FrameFile() = default;
  uint8_t head_[16] = {};
  uint8_t rgb_[1024] = {};
  uint16_t* palette_ = nullptr;
  bool palette_owned_ = false;
  std::vector<uint8_t> bytes_;  // the whole file
  const uint8_t* table_ = nullptr;
  uint32_t frame_count_ = 0;
};

// Decodes `rect` (frame coordinates, inside the frame) of a frame into 16-bit
// pixels: pixel (rect.x, rect.y) goes to dst[0], rows `pitch` pixels apart;
// transparent pixels are left alone. Indices are looked up in the frame's
// palette, or in `fallback` when it has none. False, with the rows before
// the broken one written, when a row offset or run reaches past the file.
bool frame_decode(const FrameHeader& frame, const rectCTy& rect, uint16_t* dst, int32_t pitch,
                  const uint16_t* fallback);
