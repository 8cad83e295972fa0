// Images of the image library: the abstract Image with its format, colour
// key and clip rectangle, the row-block image ImageRow, and the lock through
// which pixels are reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "img/pel_fmt.h"

namespace vorel::g {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// x1 and y1 are exclusive; empty when either size is 0 or less.
struct Rect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  int64_t width() const { return int64_t{x1} - x0; }
  int64_t height() const { return int64_t{y1} - y0; }
  bool empty() const { return width() <= 0 || height() <= 0; }

  // In place; an empty result keeps its left and top edge and has size 0.
  void intersect(const Rect& o) {
    x0 = std::max(x0, o.x0);
    x1 = std::min(x1, o.x1);
    y0 = std::max(y0, o.y0);
    y1 = std::min(y1, o.y1);
    if (x1 < x0) x1 = x0;
    if (y1 < y0) y1 = y0;
  }
  Rect intersection(const Rect& o) const {
    Rect r = *this;
    r.intersect(o);
    return r;
  }
  bool operator==(const Rect&) const = default;
};

class ImageContext;
struct Op;
struct BOp;

class Image {
 public:
  // Lock modes.
  static constexpr uint32_t kLockReadWrite = 0;  // destinations of drawing operations
  static constexpr uint32_t kLockRead = 1;       // sources and readers
  static constexpr uint32_t kLockWriteAll = 3;   // destinations written whole

  // Access to the pixels of a rectangle. Unlocks the image when destroyed,
  // so a lock cannot outlive an exception.
  struct Lock {
    Lock() = default;
    // Sets image and mode and locks rect (null: the whole image).
    Lock(Image& image, const Rect* rect, uint32_t mode) : image(&image), mode(mode) {
      image.lock(*this, rect, mode);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock() {
      if (bits && image) image->unlock(*this);
    }

    Image* image = nullptr;
    Rect rect;
    uint32_t mode = 0;
    uint8_t* bits = nullptr;  // first pixel of rect; null while nothing is locked
    int32_t pitch = 0;        // bytes from one row of rect to the next
  };

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image() = default;

  // A new image of the same class, size and format with a copy of the pixels,
  // without colour key or clip.
  virtual std::unique_ptr<Image> clone() = 0;
  virtual void alloc_pixels() = 0;
  virtual void free_pixels() = 0;
  // Fills lock for rect (null: the whole image). The part of rect outside
  // the image is never handed out: lock.rect is rect within the image.
  virtual void lock(Lock& lock, const Rect* rect, uint32_t mode) = 0;
  virtual void unlock(Lock& lock) = 0;

  // Switches the key on with a packed value of this image's format (for a
  // palette image, an index).
  virtual void set_key(uint32_t key);
  virtual void clear_key() { key_on = 0; }
  // The packed pixel at (x, y); 0 outside the image.
  virtual uint32_t get_pixel(int32_t x, int32_t y);
  virtual void get_rect(Rect& out) const { out = bounds(); }
  // The bounding rectangle of the pixels that differ from the key.
  virtual void get_opaque_rect(Rect& out);
  virtual ImageContext& context();

  // Releases old pixels, takes the size and a copy of fmt, allocates pixels.
  void create(uint32_t width, uint32_t height, const PelFmt& fmt);

  // Drawing through operation objects.
  void apply(Op& op);
  void blit_rect(const Rect* dst_rect, Image* src, const Rect* src_rect, BOp* op);
  void blit(int32_t x, int32_t y, Image* src, const Rect* src_rect, BOp* op);
  void fill(uint32_t colour, const Rect* rect);
  void assign(int32_t x, int32_t y, Image* src, const Rect* src_rect);

  // Resampling (resample.h): makes this image a copy of src in src's format
  // scaled to width x height with filter (a ResampleFilter); src may be this
  // image. Scaling needs sides of 1 to 32767 and throws Exception otherwise.
  void resample(Image& src, uint32_t width, uint32_t height, uint32_t filter);
  // In place; returns at once when the size is already width x height.
  void resample(uint32_t width, uint32_t height, uint32_t filter);
  // Switches the key on with colour (0xAARRGGBB) packed in this image's
  // format (a palette image: the nearest entry) and keeps colour itself as
  // the key's RGB form.
  void set_key_rgba(uint32_t colour);

  Rect bounds() const {
    return Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  }

  uint32_t width = 0;
  uint32_t height = 0;
  PelFmt fmt;
  uint32_t key_on = 0;
  uint32_t key_rgb = 0;  // the key as 0x00RRGGBB
  uint32_t key = 0;      // the key packed in this image's format
  uint32_t clip_on = 0;
  Rect clip;
};

// An image over a block of rows, owned or borrowed. A negative pitch walks
// bottom-up storage.
class ImageRow : public Image {
 public:
  ImageRow() = default;
  // An image over the caller's block, which it never frees.
  ImageRow(uint32_t width, uint32_t height, const PelFmt& fmt, uint8_t* bits, int32_t pitch);
  ~ImageRow() override;

  // Like create, but the pixels are the caller's block of height rows
  // `pitch` bytes apart, allocated with new[]: the image owns it from here
  // and frees it as its own.
  void adopt(uint32_t width, uint32_t height, const PelFmt& fmt, uint8_t* bits, int32_t pitch);

  std::unique_ptr<Image> clone() override;
  void alloc_pixels() override;
  void free_pixels() override;
  void lock(Lock& lock, const Rect* rect, uint32_t mode) override;
  void unlock(Lock&) override {}

  uint8_t* bits = nullptr;  // pixel (0, 0)
  int32_t pitch = 0;
  uint8_t owns = 0;
};

}  // namespace vorel::g
