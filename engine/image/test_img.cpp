/*
 * Test helpers: a raise recorder that installs its own error handler, and builders for literal
 * images, palettes, files and TGA bytes. The handler logs each raise's code, severity, text and
 * argument into whichever RaiseLog is live, through one global pointer. A raise outside a try
 * frame then returns to its caller. Inside a frame it is thrown to the frame, so bl_try still sees
 * the code.
 */
#include "engine/image/test_img.h"

#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "img/test_tga.h"

namespace {

RaiseLog* g_log = nullptr;

// Reads the raise from the error block; null text or argument pointers leave the strings empty.
void recordRaise() {
  ErrorBlock* b = bl_error_block();
  RaiseLog::Entry e{b->code, b->severity, {}, {}};
  if (b->text) e.text = b->text;
  if (b->argument) e.arg = reinterpret_cast<const char*>(b->argument);
  if (g_log) g_log->entries.push_back(e);
  // A frame still takes the raise, as the library's own handler does.
  if (b->frame && !(b->control & BL_CONTROL_NO_JUMP)) throw BlFrameJump{b->frame, b->code};
}

}  // namespace

// The previous handler is kept as void* and cast back on destruction.
RaiseLog::RaiseLog() : saved_(reinterpret_cast<void*>(bl_error_handler())) {
  g_log = this;
  bl_set_error_handler(recordRaise);
}

// Restores the old handler before clearing g_log, so later raises are no longer recorded.
RaiseLog::~RaiseLog() {
  bl_set_error_handler(reinterpret_cast<BlErrorHandler>(saved_));
  g_log = nullptr;
}

std::vector<int32_t> RaiseLog::codes() const {
  std::vector<int32_t> out;
  for (const Entry& e : entries) out.push_back(e.code);
  return out;
}

imgRowCTy makeRow(uint32_t fmt, int32_t w, int32_t h, std::initializer_list<uint8_t> bytes, palCTy* pal) {
  imgRowCTy img;
  // The descriptor only borrows pal; SetSize copies the palette for the image.
  const pelFmtCTy desc(fmt, pal);
  img.SetSize(w, h, &desc);
  size_t n = 0;
  img.DataBytes(&n);
  if (img.buffer) {
    // The whole buffer is zeroed first, so missing bytes are 0, and bytes past n are dropped.
    std::memset(img.buffer, 0, n);
    size_t i = 0;
    for (uint8_t b : bytes)
      if (i < n) img.buffer[i++] = b;
  }
  return img;
}

void setEntries(palCTy& pal, std::initializer_list<clrCTy> entries) {
  std::vector<uint8_t> quads;
  for (const clrCTy& c : entries) quads.insert(quads.end(), {c.b, c.g, c.r, c.a});
  pal.SetFromQuads(quads.data(), uint32_t(entries.size()));
  // SetFromQuads makes alpha 255; keep the alphas asked for.
  size_t i = 0;
  // Entries are four bytes b, g, r, a, so alpha sits at offset 3.
  for (const clrCTy& c : entries) pal.entries[i++ * 4 + 3] = c.a;
}

std::vector<uint8_t> pixelBytes(imgRowCTy& img) {
  size_t n = 0;
  if (!img.buffer || !img.DataBytes(&n)) return {};
  return std::vector<uint8_t>(img.buffer, img.buffer + n);
}

// Walks a's width and height only: b must be at least as large.
int pixelsDiffering(imgRowCTy& a, imgRowCTy& b) {
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) n += a.PelAtXY(x, y) != b.PelAtXY(x, y);
  return n;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty vector.
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A file that cannot be opened is silently not written.
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> tga(uint8_t type, uint8_t depth, uint16_t w, uint16_t h, const std::vector<uint8_t>& cmap,
                         uint8_t cmapBits, const std::vector<uint8_t>& data) {
  vorel::g::test::TgaFile t;
  t.type = type;
  t.depth = depth;
  t.width = w;
  t.height = h;
  // 0x20 is the TGA descriptor's top-left origin bit, so rows run top first.
  t.descriptor = 0x20;
  if (cmapBits) {
    t.cmap_type = 1;
    t.cmap_bits = cmapBits;
    // The entry count divides by whole bytes per entry: 15 or 16 bits give 2, 24 give 3.
    t.cmap_length = uint16_t(cmap.size() / ((cmapBits + 7) / 8));
    t.cmap = cmap;
  }
  t.data = data;
  return t.bytes();
}
