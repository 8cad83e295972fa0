/*
 * Reads a frame file whole, converts its 256-colour palette to native 16-bit pixels with the
 * layout current at Open, and counts the frames in its offset table. GetFrame checks one frame's
 * header and row table against the file's size and the picture limit. It fills a FrameHeader whose
 * pointers point into the file's bytes, so they last only while the file is open. frame_decode
 * expands a rectangle of that frame's run-length rows through the palette.
 */
#include "engine/frame/multiframe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/error.h"
#include "base/le.h"
#include "base/picture_file_limit.h"
#include "base/picture_limit.h"
#include "engine/frame/gfx.h"
#include "engine/image/image_files.h"
#include "platform/files/file_read.h"
#include "platform/window/gdi.h"
#include "vorel/log.h"

FrameFile* FrameFile::Open(const char* name) {
  auto* file = new (std::nothrow) FrameFile;
  uint16_t* palette = static_cast<uint16_t*>(bl_malloc(256 * sizeof(uint16_t)));
  if (!file || !palette) {
    delete file;
    bl_free(palette);
    return nullptr;
  }
  // Read whole, not mapped: another user who shortens the file must not be
  // able to make a frame's decoding fault.
  bool ok = false;
  try {
    // A null name fails without a log entry; running out of memory while reading is reported as
    // ENOMEM.
    ok = name && plat::read_file(name, BL_PICTURE_FILE_MAX_BYTES, &file->bytes_);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  if (name && !ok) {
    const int error = errno;
    vorel::io::log_warning.begin_entry(1) << "'" << vorel::log_shown(name) << "' open failed: "
                                          << plat::read_failure(error, BL_PICTURE_FILE_MAX_BYTES) << std::endl;
  }
  // A file shorter than FRAME_FILE_TABLE fails the same way a failed read does.
  if (!ok || file->bytes_.size() < FRAME_FILE_TABLE) {
    delete file;
    bl_free(palette);
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, name));
    return nullptr;
  }
  const uint8_t* head = file->bytes_.data();
  std::memcpy(file->head_, head, sizeof file->head_);
  std::memcpy(file->rgb_, head + 16, sizeof file->rgb_);
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = file->rgb_ + 4 * i;
    // Each palette entry is 4 bytes with red first; the fourth byte is not used.
    palette[i] = g_make_color(RGB(e[0], e[1], e[2]));
  }
  file->palette_ = palette;
  file->palette_owned_ = true;
  const uint64_t size = file->bytes_.size();
  file->table_ = head + FRAME_FILE_TABLE;
  // The table has no count: it ends where the first frame begins. An entry
  // pointing into the table itself ends it too.
  uint64_t limit = size;
  uint32_t n = 0;
  // The lowest offset seen so far bounds the table. With offsets T + 12, T + 40 and T + 60 after
  // the table start T, the first offset sets the limit to T + 12, so three entries are read and
  // the count is 3.
  while (FRAME_FILE_TABLE + 4ull * (n + 1) <= limit) {
    uint32_t off = le::u32(file->table_ + 4ull * n);
    if (off < FRAME_FILE_TABLE + 4ull * (n + 1)) break;
    if (off < limit) limit = off;
    ++n;
  }
  file->frame_count_ = n;
  return file;
}

void FrameFile::Close(FrameFile* file) {
  if (!file) return;
  if (file->palette_owned_) bl_free(file->palette_);
  delete file;
}

bool FrameFile::GetFrame(const FrameFile* file, uint32_t index, FrameHeader* header) {
  if (!file || !header || index >= file->frame_count_) return false;
  const uint8_t* base = file->bytes_.data();
  uint64_t size = file->bytes_.size();
  uint64_t off = le::u32(file->table_ + 4ull * index);
  // The sums are 64-bit, so an offset near the 32-bit maximum cannot wrap past the size check.
  if (off + FRAME_HEADER_SIZE > size) return false;
  const uint8_t* frame = base + off;
  int32_t height = static_cast<int32_t>(le::u32(frame + 20));
  int32_t width = static_cast<int32_t>(le::u32(frame + 16));
  if (width < 0 || height < 0) return false;
  // Whoever draws the frame sizes pictures by it: a larger claim is refused aloud.
  if (!bl_picture_size_ok(uint64_t(width), uint64_t(height))) return imgRefuseTooLarge();
  // The row table, one 4-byte offset per row, must fit in the file too.
  if (off + FRAME_HEADER_SIZE + 4ull * uint64_t(height) > size) return false;
  FrameHeader h;
  h.word0 = static_cast<int32_t>(le::u32(frame));
  h.word1 = static_cast<int32_t>(le::u32(frame + 4));
  h.x = static_cast<int32_t>(le::u32(frame + 8));
  h.y = static_cast<int32_t>(le::u32(frame + 12));
  h.width = width;
  h.height = height;
  h.word6 = static_cast<int32_t>(le::u32(frame + 24));
  h.word7 = static_cast<int32_t>(le::u32(frame + 28));
  h.palette = file->palette_;
  h.word9 = static_cast<int32_t>(le::u32(frame + 36));
  // The row offsets start right after the header; the data they index follows the row table.
  h.rows = frame + FRAME_HEADER_SIZE;
  h.data = h.rows + 4ull * uint64_t(height);
  h.end = base + size;
  *header = h;
  return true;
}

// A byte below 0x80 skips that many pixels and leaves dst unchanged. Any other byte carries a
// count in its low 6 bits. With bit 6 set, one palette index is repeated that many times; with bit
// 6 clear, that many indexes follow. So 0xC5 0x07 writes pal[7] five times. Only columns inside
// rect are written, and dst row k starts at dst + k * pitch.
bool frame_decode(const FrameHeader& frame, const rectCTy& rect, uint16_t* dst, int32_t pitch,
                  const uint16_t* fallback) {
  const uint16_t* pal = frame.palette ? frame.palette : fallback;
  if (!pal || rect.w <= 0 || rect.h <= 0) return pal != nullptr;
  if (rect.x < 0 || rect.y < 0 || int64_t(rect.x) + rect.w > frame.width ||
      int64_t(rect.y) + rect.h > frame.height)
    return false;
  const int64_t x0 = rect.x, x1 = int64_t(rect.x) + rect.w;
  for (int32_t k = 0; k < rect.h; ++k) {
    uint32_t row_off = le::u32(frame.rows + 4ull * uint64_t(rect.y + k));
    // Each row offset is checked against the data's length before use, and every later byte read
    // is checked against end.
    if (row_off >= uint64_t(frame.end - frame.data)) return false;
    const uint8_t* p = frame.data + row_off;
    uint16_t* out = dst + int64_t(k) * pitch;  // frame column i at out[i - x0]
    int64_t x = 0;
    while (x < x1) {
      if (p >= frame.end) return false;
      uint8_t c = *p++;
      if (c < 0x80) {
        x += c;
        continue;
      }
      int64_t n = c & 0x3F;
      if (c & 0x40) {
        if (p >= frame.end) return false;
        uint16_t v = pal[*p++];
        for (int64_t i = std::max(x, x0); i < std::min(x + n, x1); ++i) out[i - x0] = v;
      } else {
        if (n > frame.end - p) return false;
        for (int64_t i = std::max(x, x0); i < std::min(x + n, x1); ++i) out[i - x0] = pal[p[i - x]];
        p += n;
      }
      x += n;
    }
  }
  return true;
}
