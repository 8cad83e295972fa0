// Test images: ImageRow over a vector, top-down or bottom-up, and an image
// that counts its locks.
#pragma once

#include <cstdint>
#include <vector>

#include "img/image.h"

namespace vorel::g::test {

// An ImageRow over a block it borrows; bottom-up storage when flip is set
// (bits at the last row, negative pitch). Rows are padded by `pad` bytes,
// filled with a guard value that must never change.
struct RowBlock {
  RowBlock(uint32_t w, uint32_t h, const PelFmt& fmt, bool flip = false, uint32_t pad = 3);

  uint32_t get(int x, int y);
  void set(int x, int y, uint32_t v);
  bool guards_intact() const;

  uint32_t bpp, stride;
  bool flip;
  std::vector<uint8_t> block;
  ImageRow image;
};

// Counts lock and unlock calls and remembers the modes seen.
struct CountingImage : ImageRow {
  void lock(Lock& lk, const Rect* rect, uint32_t mode) override {
    ++locks;
    modes.push_back(mode);
    ImageRow::lock(lk, rect, mode);
  }
  void unlock(Lock& lk) override {
    ++unlocks;
    ImageRow::unlock(lk);
  }
  int locks = 0, unlocks = 0;
  std::vector<uint32_t> modes;
};

}  // namespace vorel::g::test
