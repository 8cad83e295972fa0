// Test support for the engine's images: raises recorded instead of shown,
// and small images built from literal pixels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/image/img_row.h"

// Installs an error handler that records every raise and lets it return
// (as the answer Ignore would); the previous handler comes back on
// destruction. Raises inside a try frame still resume the frame.
class RaiseLog {
 public:
  struct Entry {
    int32_t code;
    uint8_t severity;
    std::string text;  // the message given with the raise (a formatted report's), else empty
    std::string arg;   // the argument text ("%^s"), else empty
  };

  RaiseLog();
  ~RaiseLog();
  RaiseLog(const RaiseLog&) = delete;
  RaiseLog& operator=(const RaiseLog&) = delete;

  std::vector<Entry> entries;
  // The codes raised, in order.
  std::vector<int32_t> codes() const;
  void clear() { entries.clear(); }

 private:
  void* saved_;
};

// A plain image of fmt with the given bytes as its packed rows (sized to
// fit: missing bytes are zero).
imgRowCTy makeRow(uint32_t fmt, int32_t w, int32_t h, std::initializer_list<uint8_t> bytes = {},
                  palCTy* pal = nullptr);
// A palette of the given b, g, r, a entries.
void setEntries(palCTy& pal, std::initializer_list<clrCTy> entries);
// The image's pixel bytes, row by row.
std::vector<uint8_t> pixelBytes(imgRowCTy& img);
// Pixels at which two images of one size differ.
int pixelsDiffering(imgRowCTy& a, imgRowCTy& b);
// Reads a whole file.
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A TGA file, rows top first; `cmap` holds the colour map's entries as
// stored, each `cmapBits` wide (none when cmapBits is 0).
std::vector<uint8_t> tga(uint8_t type, uint8_t depth, uint16_t w, uint16_t h, const std::vector<uint8_t>& cmap,
                         uint8_t cmapBits, const std::vector<uint8_t>& data);

// An image that keeps a format of its own and rows wider than the picture,
// as a display surface does.
class FixedImage : public imgCTy {
 public:
  explicit FixedImage(uint32_t fmt) { pelFmt.fmt = fmt; }
  imgCTy* Clone() override { return nullptr; }
  void FreeData() override { store.clear(); }
  void SetSize(int32_t w, int32_t h, const pelFmtCTy*) override {
    imgCTy::SetSize(w, h, nullptr);
    store.assign(size_t(w + 3) * size_t(h) * BytesPerPel(), 0xCD);
  }
  void Lock(const rectCTy* rect, uint32_t mode) override {
    const bool was = pixels != nullptr;
    imgCTy::Lock(rect, mode);
    if (was || store.empty()) return;
    pitch = width + 3;
    pixels = store.data() + (size_t(lockRect.y) * size_t(pitch) + size_t(lockRect.x)) * BytesPerPel();
  }
  std::vector<uint8_t> store;
};
