/*
 * Gives Image its pixel readers and colour-key handling, and gives ImageRow its block of rows.
 * Pixels are read through a Lock as little-endian packed values of 1 to 4 bytes. An ImageRow
 * either owns a new[] block, from alloc_pixels or adopt with owns set, or borrows the caller's
 * block through its constructor with owns at 0; free_pixels deletes only an owned block. create
 * and adopt both reset the clip to the new bounds when clipping is on.
 */
#include "img/image.h"

#include <cstring>
#include <limits>
#include <new>

#include "img/op.h"
#include "vorel/error.h"

namespace vorel::g {

namespace {

// Largest accepted side; keeping a row's bytes at or under it lets pitch fit an int32_t.
constexpr uint32_t kMaxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// Little-endian: bytes 0x11 0x22 0x33 with n = 3 give 0x332211.
uint32_t read_packed(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// Bits compared by the opaque-rectangle scan: all but the filler bits.
uint32_t scan_mask(uint32_t id) {
  switch (id) {
    case PelFmt::Rgb888: return 0x00FFFFFFu;
    case PelFmt::Rgbx8888: return 0x00FFFFFFu;
    // Only the low 15 bits count, so pixels differing from the key in the top filler bit alone
    // still match it.
    case PelFmt::Rgbx5551: return 0x7FFF;
    case PelFmt::Rgbx4444: return 0x0FFF;
    case PelFmt::Index8: return 0xFF;
    case PelFmt::Rgba8888:
    case PelFmt::Raw32: return 0xFFFFFFFFu;
    // Any other id compares the low 16 bits of its pixel.
    default: return 0xFFFF;
  }
}

}  // namespace

void Image::set_key(uint32_t k) {
  key_on = 1;
  key = k;
  key_rgb = fmt.convert(k, PelFmt::Rgbx8888);
}

uint32_t Image::get_pixel(int32_t x, int32_t y) {
  // Coordinates outside the image return 0 without taking a lock.
  if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= width || static_cast<uint32_t>(y) >= height) return 0;
  const Rect r{x, y, x + 1, y + 1};
  Lock lk(*this, &r, kLockRead);
  if (!lk.bits || lk.rect.empty()) return 0;
  switch (fmt.id) {
    case PelFmt::Rgb888:
    // Three bytes only, so the filler byte of Rgbx8888 never shows in the result.
    case PelFmt::Rgbx8888: return read_packed(lk.bits, 3);
    case PelFmt::Rgba8888: return read_packed(lk.bits, 4);
    case PelFmt::Rgb565:
    case PelFmt::Rgbx5551:
    case PelFmt::Rgba5551:
    case PelFmt::Rgbx4444:
    case PelFmt::Rgba4444: return read_packed(lk.bits, 2);
    case PelFmt::Index8: return lk.bits[0];
    default: return 0;
  }
}

void Image::get_opaque_rect(Rect& out) {
  // An invalid format leaves out untouched; past this check out is emptied first, so an image
  // without pixels yields an empty rectangle.
  if (fmt.id == 0 || fmt.id > PelFmt::kMaxId) return;
  out = Rect{};
  Lock lk(*this, nullptr, kLockRead);
  if (!lk.bits || lk.rect.empty()) return;
  const uint32_t n = bytes_per_pixel(fmt.id);
  const uint32_t mask = scan_mask(fmt.id);
  const uint32_t k = key & mask;
  const int32_t w = static_cast<int32_t>(lk.rect.width());
  const int32_t h = static_cast<int32_t>(lk.rect.height());
  int32_t min_x = w, max_x = -1, min_y = h, max_y = -1;
  const uint8_t* row = lk.bits;
  for (int32_t y = 0; y < h; ++y, row += lk.pitch) {
    for (int32_t x = 0; x < w; ++x) {
      if ((read_packed(row + size_t(x) * n, n) & mask) == k) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      // Rows are scanned in increasing order, so the latest differing row is the largest.
      max_y = y;
    }
  }
  if (max_x < 0) return;  // every pixel equals the key
  // In a 4 x 3 image where only (2, 1) differs from the key, the result is {2, 1, 3, 2}.
  out = Rect{min_x, min_y, max_x + 1, max_y + 1};
}

ImageContext& Image::context() { return image_context(); }

void Image::create(uint32_t w, uint32_t h, const PelFmt& f) {
  if (f.id > PelFmt::kMaxId) throw Exception("invalid pixel format");
  free_pixels();
  // The size is zeroed before the format changes and again if allocation throws, so a failed
  // create leaves an empty image, not a size without pixels.
  width = 0;
  height = 0;
  fmt = f;
  width = w;
  height = h;
  try {
    alloc_pixels();
  } catch (...) {
    width = 0;
    height = 0;
    throw;
  }
  if (clip_on) clip = bounds();
}

ImageRow::ImageRow(uint32_t w, uint32_t h, const PelFmt& f, uint8_t* b, int32_t p) : bits(b), pitch(p) {
  // owns stays 0, so the destructor leaves the caller's block alone.
  if (w > kMaxSide || h > kMaxSide) throw Exception("image too large");
  width = w;
  height = h;
  fmt = f;
}

ImageRow::~ImageRow() {
  if (owns) delete[] bits;
}

void ImageRow::adopt(uint32_t w, uint32_t h, const PelFmt& f, uint8_t* b, int32_t p) {
  // Refused as create refuses; the block is freed all the same.
  if (f.id > PelFmt::kMaxId) {
    delete[] b;
    throw Exception("invalid pixel format");
  }
  // Row bytes, width times bytes per pixel, must fit an int32_t pitch, as in alloc_pixels.
  if (w > kMaxSide / bytes_per_pixel(f.id) || h > kMaxSide) {
    delete[] b;
    throw std::bad_array_new_length();
  }
  free_pixels();
  fmt = f;
  width = w;
  height = h;
  bits = b;
  pitch = p;
  owns = b != nullptr;
  if (clip_on) clip = bounds();
}

void ImageRow::alloc_pixels() {
  const size_t n = bytes_per_pixel(fmt.id);
  if (width > kMaxSide / n || height > kMaxSide) throw std::bad_array_new_length();
  const size_t row = n * width;
  // Guards row * height against size_t overflow; a zero side allocates nothing and leaves bits
  // null.
  if (height != 0 && row > std::numeric_limits<size_t>::max() / height) throw std::bad_array_new_length();
  bits = (row != 0 && height != 0) ? new uint8_t[row * height] : nullptr;
  pitch = static_cast<int32_t>(row);
  owns = bits != nullptr;
}

void ImageRow::free_pixels() {
  if (owns) delete[] bits;
  bits = nullptr;
  owns = 0;
  // The key is packed in the old format, so it goes off with the pixels.
  key_on = 0;
}

void ImageRow::lock(Lock& lk, const Rect* rect, uint32_t mode) {
  lk.image = this;
  lk.mode = mode;
  lk.rect = rect ? rect->intersection(bounds()) : bounds();
  lk.pitch = pitch;
  if (!bits) {
    lk.bits = nullptr;
    return;
  }
  if (lk.rect.empty()) {
    lk.bits = bits;  // nothing to reach; still a valid address to unlock with
    return;
  }
  // ptrdiff_t keeps pitch * y0 from overflowing int32_t; a negative pitch steps upward from bits.
  lk.bits = bits + ptrdiff_t{pitch} * lk.rect.y0 + ptrdiff_t(bytes_per_pixel(fmt.id)) * lk.rect.x0;
}

std::unique_ptr<Image> ImageRow::clone() {
  auto copy = std::make_unique<ImageRow>();
  copy->create(width, height, fmt);
  Lock from(*this, nullptr, kLockRead);
  Lock to(*copy, nullptr, kLockWriteAll);
  if (from.bits && to.bits) {
    // Copied row by row because the source pitch may be negative or wider than a row, while the
    // copy is packed.
    const size_t row = size_t(bytes_per_pixel(fmt.id)) * width;
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(to.bits + ptrdiff_t{to.pitch} * y, from.bits + ptrdiff_t{from.pitch} * y, row);
  }
  return copy;
}

}  // namespace vorel::g
