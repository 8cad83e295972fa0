/*
 * Tests the image types. It covers Rect intersection and emptiness, and ImageRow's owned blocks
 * and borrowed bottom-up rows. It also covers Image::Lock's clipping and unlocking, pixel reads
 * per format, the opaque-rectangle search against the key, colour keys on direct and palette
 * images, and cloning. CountingImage and RowBlock come from img/test_images.h; RowBlock is used
 * only through its image, bpp, set and get.
 */
#include "img/image.h"

#include <gtest/gtest.h>

#include "base/le.h"
#include "img/test_images.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::CountingImage;
using test::RowBlock;

TEST(Rect, Intersect) {
  struct Case {
    Rect a, b, out;
  } cases[] = {
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 20, 20}},
      {{0, 0, 10, 10}, {5, -5, 20, 5}, {5, 0, 10, 5}},
      {{-5, -5, 5, 5}, {0, 0, 10, 10}, {0, 0, 5, 5}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.intersection(c.b), c.out);
    Rect r = c.a;
    r.intersect(c.b);
    EXPECT_EQ(r, c.out);
  }
  EXPECT_TRUE((Rect{20, 20, 20, 20}).empty());
  EXPECT_TRUE((Rect{0, 0, 5, -1}).empty());
  EXPECT_FALSE((Rect{0, 0, 1, 1}).empty());
  // INT32_MAX - INT32_MIN is 4294967295, which equals UINT32_MAX and fits only when the width is
  // computed in 64 bits.
  EXPECT_EQ((Rect{INT32_MIN, 0, INT32_MAX, 1}).width(), int64_t{UINT32_MAX});
}

TEST(ImageRow, CreateOwnsPackedRows) {
  ImageRow img;
  EXPECT_EQ(img.bits, nullptr);
  img.create(5, 3, PelFmt::Rgb888);
  EXPECT_EQ(img.width, 5u);
  // 5 Rgb888 pixels of 3 bytes give 15 bytes a row, with no padding.
  EXPECT_EQ(img.pitch, 15);
  EXPECT_EQ(img.owns, 1);
  ASSERT_NE(img.bits, nullptr);

  img.clip_on = 1;
  img.clip = {1, 1, 2, 2};
  img.set_key(0x123456);
  // Re-creating resets the clip set just above to the new full image, {0, 0, 4, 2}, and turns the
  // key off.
  img.create(4, 2, PelFmt());  // id 0 counts 4 bytes
  EXPECT_EQ(img.pitch, 16);
  EXPECT_EQ(img.key_on, 0u);  // new pixels, no key
  EXPECT_EQ(img.clip, (Rect{0, 0, 4, 2}));

  // A zero width allocates no block, yet get_rect still reports the height of 7.
  img.create(0, 7, PelFmt::Rgb565);
  EXPECT_EQ(img.bits, nullptr);
  Rect r;
  img.get_rect(r);
  EXPECT_EQ(r, (Rect{0, 0, 0, 7}));

  // Format 12 is refused with vorel::Exception. 0x7FFFFFFF pixels of 4 bytes cannot be allocated,
  // so create raises bad_alloc.
  EXPECT_THROW(img.create(1, 1, PelFmt(12)), vorel::Exception);
  EXPECT_THROW(img.create(0x7FFFFFFF, 1, PelFmt::Rgbx8888), std::bad_alloc);
  EXPECT_EQ(img.width, 0u);  // a failed create leaves an empty image
  EXPECT_EQ(img.bits, nullptr);
}

TEST(ImageRow, BorrowedBottomUpRows) {
  // Three rows of 4 Rgb565 pixels stored bottom-up: row y sits at
  // block + (2 - y) * 8.
  uint16_t block[12];
  for (int i = 0; i < 12; ++i) block[i] = uint16_t(i);
  {
    // The base is block + 8, the top row stored last, and a pitch of -8 steps back one row of 4 x
    // 2 bytes. Pixel (0, 0) reads block[8] = 8; pixel (1, 2) is at block + 8 - 16 + 1 = block[1] =
    // 1.
    ImageRow img(4, 3, PelFmt::Rgb565, reinterpret_cast<uint8_t*>(block + 8), -8);
    EXPECT_EQ(img.owns, 0);
    EXPECT_EQ(img.get_pixel(0, 0), 8u);
    EXPECT_EQ(img.get_pixel(1, 2), 1u);
    const Rect r{0, 1, 4, 2};
    Image::Lock lk(img, &r, Image::kLockRead);
    // Row 1 of the bottom-up layout sits at block + 4, and the lock keeps the negative pitch.
    EXPECT_EQ(lk.bits, reinterpret_cast<uint8_t*>(block + 4));  // the row before in memory
    EXPECT_EQ(lk.pitch, -8);

    // create() replaces the borrowed block by an owned one.
    img.create(2, 2, PelFmt::Rgb565);
    EXPECT_EQ(img.owns, 1);
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(block[i], i);  // never written, never freed
}

TEST(Image, LocksUnlockWhenDestroyedInEveryMode) {
  CountingImage img;
  img.create(4, 4, PelFmt::Rgbx8888);
  for (uint32_t mode : {Image::kLockReadWrite, Image::kLockRead, Image::kLockWriteAll}) {
    const Rect r{1, 1, 3, 2};
    {
      Image::Lock lk(img, &r, mode);
      EXPECT_EQ(lk.mode, mode);
      // The lock at (1, 1) of Rgbx8888 points one pitch down and 4 bytes in.
      EXPECT_EQ(lk.bits, img.bits + img.pitch + 4);
      EXPECT_EQ(lk.rect, r);
    }
    EXPECT_EQ(img.locks, img.unlocks);
  }
  // CountingImage records the mode of each lock in order: ReadWrite, Read, WriteAll as 0, 1, 3.
  EXPECT_EQ(img.modes, (std::vector<uint32_t>{0, 1, 3}));

  // Unlocks also when an exception leaves the scope.
  try {
    Image::Lock lk(img, nullptr, Image::kLockReadWrite);
    throw 1;
  } catch (int) {
  }
  // Three locks from the loop plus the one left by the exception make 4.
  EXPECT_EQ(img.locks, 4);
  EXPECT_EQ(img.unlocks, 4);

  // A lock that got no pixel address does not unlock.
  CountingImage empty;
  { Image::Lock lk(empty, nullptr, Image::kLockRead); }
  // The image was never created, so the lock gets no bits and the destructor skips unlock.
  EXPECT_EQ(empty.locks, 1);
  EXPECT_EQ(empty.unlocks, 0);
}

TEST(Image, LockNeverHandsOutPixelsOutsideTheImage) {
  ImageRow img;
  img.create(4, 3, PelFmt::Rgb565);
  const Rect r{-2, 1, 10, 9};
  Image::Lock lk(img, &r, Image::kLockReadWrite);
  // The rect {-2, 1, 10, 9} is clipped to the 4 x 3 image, leaving rows 1 and 2 at full width.
  EXPECT_EQ(lk.rect, (Rect{0, 1, 4, 3}));
  EXPECT_EQ(lk.bits, img.bits + img.pitch);
}

TEST(Image, GetPixelByFormat) {
  struct Case {
    uint32_t id;
    std::vector<uint8_t> bytes;
    uint32_t expected;
  } cases[] = {
      {PelFmt::Rgb888, {0x11, 0x22, 0x33}, 0x332211},
      {PelFmt::Rgbx8888, {0x11, 0x22, 0x33, 0xAB}, 0x332211},
      {PelFmt::Rgba8888, {0x11, 0x22, 0x33, 0xAB}, 0xAB332211},
      {PelFmt::Rgbx5551, {0x01, 0x80}, 0x8001},
      {PelFmt::Rgba4444, {0x34, 0x12}, 0x1234},
      {PelFmt::Index8, {0x7F}, 0x7F},
      {PelFmt::Raw16, {0x34, 0x12}, 0},
      {PelFmt::Raw32, {1, 2, 3, 4}, 0},
  };
  for (auto& c : cases) {
    RowBlock rb(2, 2, c.id, true);
    // Bytes are written at pixel (1, 1), one pitch plus one pixel in. They are read little-endian:
    // {0x11, 0x22, 0x33} gives 0x332211. The filler byte of Rgbx8888 is dropped, and Raw16 and
    // Raw32 read as 0.
    std::copy(c.bytes.begin(), c.bytes.end(), rb.image.bits + rb.image.pitch + rb.bpp);
    EXPECT_EQ(rb.image.get_pixel(1, 1), c.expected) << c.id;
    EXPECT_EQ(rb.image.get_pixel(0, 0), 0u);
    // Outside the image nothing is read.
    EXPECT_EQ(rb.image.get_pixel(2, 0), 0u);
    EXPECT_EQ(rb.image.get_pixel(-1, 1), 0u);
    EXPECT_EQ(rb.image.get_pixel(0, 5), 0u);
  }
}

TEST(Image, OpaqueRect) {
  struct Case {
    uint32_t id;
    uint32_t key;
    std::vector<std::pair<Point, uint32_t>> pixels;  // all others equal the key
    Rect expected;
  } cases[] = {
      {PelFmt::Rgb565, 0x1234, {{{2, 1}, 0}}, {2, 1, 3, 2}},
      {PelFmt::Rgb565, 0x1234, {{{1, 0}, 0}, {{3, 2}, 0}}, {1, 0, 4, 3}},
      {PelFmt::Rgb565, 0x1234, {}, {0, 0, 0, 0}},
      {PelFmt::Rgbx5551, 0, {{{4, 3}, 0x8000}}, {0, 0, 0, 0}},  // filler only: equal
      {PelFmt::Rgba5551, 0, {{{4, 3}, 0x8000}}, {4, 3, 5, 4}},
      {PelFmt::Rgbx8888, 0x00FF00FF, {{{0, 0}, 0xABFF00FF}, {{0, 3}, 0x00FF00FE}}, {0, 3, 1, 4}},
      {PelFmt::Rgba8888, 0x00FF00FF, {{{4, 0}, 0xABFF00FF}}, {4, 0, 5, 1}},
      {PelFmt::Rgbx4444, 0x0123, {{{2, 2}, 0xF123}, {{3, 3}, 0x0124}}, {3, 3, 4, 4}},
      {PelFmt::Rgb888, 0x00102030, {{{1, 1}, 0x102031}}, {1, 1, 2, 2}},
      {PelFmt::Index8, 7, {{{0, 1}, 8}}, {0, 1, 1, 2}},
      {PelFmt::Raw32, 7, {{{3, 0}, 0x80000007}}, {3, 0, 4, 1}},
  };
  // The expected rect bounds the pixels that differ from the key. For (1, 0) and (3, 2) that is
  // {1, 0, 4, 3}. A difference only in a filler bit or byte, as in Rgbx5551's 0x8000 or Rgbx8888's
  // 0xAB, does not count, while the same bits count in the alpha formats.
  for (auto& c : cases) {
    RowBlock rb(5, 4, c.id, c.id % 2 == 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) rb.set(x, y, c.key);
    for (auto& [p, v] : c.pixels) rb.set(p.x, p.y, v);
    rb.image.key = c.key;  // compared whether or not the key is on
    Rect out{9, 9, 9, 9};
    rb.image.get_opaque_rect(out);
    EXPECT_EQ(out, c.expected) << "format " << c.id;
  }
  ImageRow none;
  Rect out{1, 2, 3, 4};
  none.get_opaque_rect(out);  // id 0: untouched
  EXPECT_EQ(out, (Rect{1, 2, 3, 4}));
}

TEST(Image, KeysOfDirectAndPaletteImages) {
  ImageRow direct;
  direct.create(1, 1, PelFmt::Rgb565);
  direct.set_key(0xF800);
  EXPECT_EQ(direct.key_on, 1u);
  EXPECT_EQ(direct.key, 0xF800u);
  // Rgb565 0xF800 is full red, so the key's RGB value is 0xFF0000.
  EXPECT_EQ(direct.key_rgb, 0xFF0000u);
  direct.clear_key();
  EXPECT_EQ(direct.key_on, 0u);
  EXPECT_EQ(direct.key, 0xF800u);

  Palette pal;
  std::vector<uint8_t> q;
  // Entry i is 0x80000000 | i * 0x010203, stored little-endian. Key 5 maps to 0x050A0F, without
  // the top byte.
  for (uint32_t i = 0; i < 8; ++i) le::append32(q, 0x80000000 | i * 0x010203);
  pal.set_entries(q.data(), 8);
  ImageRow indexed;
  indexed.create(1, 1, PelFmt(PelFmt::Index8, &pal));
  EXPECT_NE(indexed.fmt.palette, &pal);  // the image owns its copy
  indexed.set_key(5);
  EXPECT_EQ(indexed.key, 5u);
  EXPECT_EQ(indexed.key_rgb, 5u * 0x010203);
  // Index 200 lies past the 8 entries, so the entry-0 colour, 0, is used.
  indexed.set_key(200);  // past the entries: entry 0
  EXPECT_EQ(indexed.key_rgb, 0u);
}

TEST(ImageRow, CloneCopiesEveryPixel) {
  for (uint32_t id : {PelFmt::Rgb888, PelFmt::Rgbx8888, PelFmt::Rgb565, PelFmt::Index8, PelFmt::Raw16,
                      PelFmt::Raw32}) {
    RowBlock rb(3, 2, id, true);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) rb.set(x, y, 0xA1B2C3D4u + uint32_t(x * 7 + y * 131));
    rb.image.set_key(rb.get(1, 1));  // a keyed image still clones whole
    rb.image.clip_on = 1;
    rb.image.clip = {0, 0, 1, 1};
    std::unique_ptr<Image> copy = rb.image.clone();
    auto* row = dynamic_cast<ImageRow*>(copy.get());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->owns, 1);
    // The clone drops the key and the clip but keeps the format.
    EXPECT_EQ(row->key_on, 0u);
    EXPECT_EQ(row->clip_on, 0u);
    EXPECT_EQ(row->fmt.id, id);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        uint32_t v = 0;
        // The pixel is rebuilt little-endian from its bpp bytes, as RowBlock's get is compared
        // against.
        for (uint32_t i = 0; i < rb.bpp; ++i) v |= uint32_t(row->bits[y * row->pitch + x * rb.bpp + i]) << (8 * i);
        EXPECT_EQ(v, rb.get(x, y)) << id << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace vorel::g
