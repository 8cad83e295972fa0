// Serialised images: byte layouts, round trips, mapped pixels and records
// that are not images.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/image/img_row.h"
#include "engine/image/test_img.h"

namespace {

// Copies the bytes from data up to size, whatever the read position is, so an earlier read does
// not shorten what is compared.
std::vector<uint8_t> bytesOf(const RwBuffer& buf) { return std::vector<uint8_t>(buf.data, buf.data + buf.size); }

TEST(ImgSerial, PlainImageLayout) {
  imgRowCTy img = makeRow(pel_FMT_R5G6B5, 2, 1, {0x11, 0x22, 0x33, 0x44});
  RwBuffer buf;
  img.Write(&buf);
  // Unkeyed, the header is five u32 values: width 2, height 1, keyed 0, the format and palette
  // kind 0, with no key colour or key pixel. The 16 reserved bytes and the 2 × 1 × 2 pixel bytes
  // follow: 20 + 16 + 4 = 40.
  std::vector<uint8_t> want = {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), 16, 0);
  want.insert(want.end(), {0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(bytesOf(buf), want);
  EXPECT_EQ(buf.size, 40);
}

TEST(ImgSerial, KeyedPaletteHeaderLayout) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 9}, {4, 5, 6, 9}});
  imgRowCTy img = makeRow(pel_FMT_P8, 3, 1, {0, 1, 0}, &pal);
  // Colour 4, 5, 6 matches entry 1 exactly, so the key pixel written is 1; the key alpha 0x77 is
  // written as given.
  const clrCTy key{4, 5, 6, 0x77};
  img.SetColorKey(&key);
  RwBuffer buf;
  img.WriteHeader(&buf);
  const std::vector<uint8_t> want = {
      3, 0, 0, 0, 1, 0, 0, 0,  // width, height
      1, 0, 0, 0,              // keyed
      4, 5, 6, 0x77,           // key colour b, g, r, a
      1, 0, 0, 0,              // key pixel: entry 1
      9, 0, 0, 0, 1, 0, 0, 0,  // format P8, palette follows
      2, 0, 0, 0, 3, 2, 1, 6, 5, 4,  // two entries r, g, b
  };
  std::vector<uint8_t> got = bytesOf(buf);
  // WriteHeader ends with the 16 reserved bytes and writes no pixels, so only the bytes before
  // them are compared; the entries' alpha 9 is never written.
  ASSERT_EQ(got.size(), want.size() + 16);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(want.size())), want);
}

TEST(ImgSerial, RoundTripsEveryFormat) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}});
  for (uint32_t fmt = pel_FMT_R8G8B8; fmt <= pel_FMT_D32; ++fmt) {
    imgRowCTy img = makeRow(fmt, 3, 2, {}, fmt == pel_FMT_P8 ? &pal : nullptr);
    // 3 × 2 pixels of pelBytes each; the i % 3 pattern differs from row to row, so a shifted or
    // swapped row would show.
    for (size_t i = 0; i < 6 * pelBytes(fmt); ++i) img.buffer[i] = uint8_t(i % 3);
    img.reserved[5] = 0x5A;
    if (fmt != pel_FMT_X4R4G4B4 && fmt != pel_FMT_A4R4G4B4) {
      const clrCTy key{4, 5, 6, 0};
      img.SetColorKey(&key);
    }
    RwBuffer buf;
    img.Write(&buf);
    buf.Rewind();
    std::unique_ptr<rwObjCTy> obj(imgRowCTy::Create());
    auto* back = static_cast<imgRowCTy*>(obj.get());
    ASSERT_TRUE(back->Read(&buf)) << fmt;
    // Read consumes the whole record, header, reserved block and pixels, with nothing left over.
    EXPECT_EQ(buf.position, buf.size) << fmt;
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->pelFmt.fmt, fmt);
    EXPECT_EQ(back->keyOn, img.keyOn);
    EXPECT_EQ(back->keyPel, img.keyPel);
    EXPECT_EQ(clrValue(back->keyColor), clrValue(img.keyColor));
    EXPECT_EQ(back->reserved[5], 0x5A);
    EXPECT_EQ(pixelBytes(*back), pixelBytes(img)) << fmt;
    // Read copies the pixels into a buffer of the image's own, unlike ReadMapped.
    EXPECT_EQ(back->owned, 1);
    EXPECT_EQ(back->borrowed, 0u);
    if (fmt == pel_FMT_P8) {
      ASSERT_NE(back->pelFmt.pal, nullptr);
      EXPECT_EQ(back->pelFmt.pal->count, 3u);
      // Entries are b, g, r, a, so byte 4 is the blue of entry 1; it went out as r, g, b and came
      // back reordered.
      EXPECT_EQ(back->pelFmt.pal->entries[4], 4);
    }
  }
}

TEST(ImgSerial, MappedPixelsStayInTheBuffer) {
  imgRowCTy a = makeRow(pel_FMT_R5G6B5, 2, 1, {1, 2, 3, 4});
  imgRowCTy b = makeRow(pel_FMT_P8, 1, 1, {9});
  RwBuffer buf;
  a.Write(&buf);
  // Where b's record starts; a's record ends here, its last 4 bytes being a's pixels.
  const int32_t second = buf.position;
  b.Write(&buf);
  buf.Rewind();

  imgRowCTy ma, mb;
  ASSERT_TRUE(ma.ReadMapped(&buf));
  // ReadMapped stops at a's first pixel byte, 4 bytes before b's record, and points the image
  // there instead of copying.
  EXPECT_EQ(buf.position, second - 4);  // at the first pixel byte
  EXPECT_EQ(ma.buffer, buf.data + buf.position);
  EXPECT_EQ(ma.borrowed, 1u);
  // Pixel 1 is bytes 3 and 4, read little-endian.
  EXPECT_EQ(ma.PelAtXY(1, 0), 0x0403u);
  // ReadMapped does not move past the pixels; without this step mb would take a's pixel bytes as
  // its header.
  buf.position = second;  // the owner steps over the pixels
  ASSERT_TRUE(mb.ReadMapped(&buf));
  EXPECT_EQ(mb.PelAtXY(0, 0), 9u);

  // FreeData leaves the buffer alone; SetSize gives the image its own pixels.
  ma.FreeData();
  EXPECT_EQ(ma.buffer, nullptr);
  // a's last pixel byte is still in the buffer, because FreeData of a borrowed image releases
  // nothing.
  EXPECT_EQ(buf.data[second - 1], 4);
  mb.SetSize(2, 2, nullptr);
  EXPECT_EQ(mb.borrowed, 0u);
  EXPECT_EQ(mb.owned, 1);
  EXPECT_NE(mb.buffer, buf.data + second - 1);
  // b's only pixel, the buffer's last byte, survives SetSize replacing mb's borrowed buffer.
  EXPECT_EQ(buf.data[buf.size - 1], 9);
}

TEST(ImgSerial, ReadDataReplacesAnExistingBuffer) {
  imgRowCTy src = makeRow(pel_FMT_P8, 2, 1, {5, 6});
  RwBuffer buf;
  src.Write(&buf);
  buf.Rewind();
  // 8 × 8 × 4 = 256 bytes, which the 2 × 1 pixels read must replace.
  imgRowCTy img = makeRow(pel_FMT_A8R8G8B8, 8, 8);
  ASSERT_TRUE(img.Read(&buf));  // the old 256-byte buffer is freed (ASan would see a leak)
  EXPECT_EQ(pixelBytes(img), (std::vector<uint8_t>{5, 6}));
}

// Records that are not images: each is refused with -5 and leaves no
// pixels that do not match the size.
TEST(ImgSerial, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Five little-endian u32 values (width, height, keyed 0, format, palette kind 0) and the 16
  // reserved zeros, with no pixels after them.
  auto header = [](uint32_t w, uint32_t h, uint32_t fmt) {
    std::vector<uint8_t> v;
    for (uint32_t x : {w, h, 0u, fmt, 0u})
      for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    v.insert(v.end(), 16, 0);
    return v;
  };
  auto cut = [](std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
  };
  std::vector<uint8_t> shortPixels = header(4, 4, pel_FMT_A8R8G8B8);
  shortPixels.insert(shortPixels.end(), 10, 0xAA);
  // As int32, 0xFFFFFFFF is a width of -1. 0x7FFFFFFF squared times 4 does not fit in DataBytes'
  // 31 bits. The 4 × 4 × 4 = 64 pixel bytes are owed where only 10 follow. The last record is a P8
  // header with palette kind 1 whose u32 count 0x7FFFFFFF has no entry bytes after it.
  const Case cases[] = {
      {"empty", {}},
      {"cut inside the header", {2, 0, 0, 0, 1, 0}},
      {"cut before the reserved block", cut(header(1, 1, pel_FMT_R5G6B5), 20)},
      {"negative width", header(0xFFFFFFFF, 1, pel_FMT_P8)},
      {"unknown format", header(1, 1, 77)},
      {"pixels overflow", header(0x7FFFFFFF, 0x7FFFFFFF, pel_FMT_A8R8G8B8)},
      {"pixels missing", shortPixels},
      {"palette count too large", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    RaiseLog log;
    RwBuffer buf;
    // An empty case writes nothing and leaves the buffer with no bytes at all.
    if (!c.bytes.empty()) rw_write(&buf, c.bytes.data(), uint32_t(c.bytes.size()));
    buf.Rewind();
    imgRowCTy img;
    EXPECT_FALSE(img.Read(&buf)) << c.name;
    // Exactly one report per record, and it is BL_E_DATA whatever the damage.
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA}) << c.name;
    EXPECT_EQ(img.buffer, nullptr) << c.name;
    // The same bytes go to the mapped reader; its reports are cleared but not checked.
    buf.Rewind();
    imgRowCTy mapped;
    log.clear();
    EXPECT_FALSE(mapped.ReadMapped(&buf)) << c.name;
    EXPECT_EQ(mapped.buffer, nullptr) << c.name;
  }
}

}  // namespace

namespace {

// Random damage to serialised records: any answer is fine, a crash or a
// read outside the buffer (ASan) is not.
TEST(ImgSerial, DamagedRecordsNeverCrash) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}, {4, 5, 6, 255}});
  imgRowCTy img = makeRow(pel_FMT_P8, 3, 2, {0, 1, 1, 0, 1, 0}, &pal);
  const clrCTy key{1, 2, 3, 0};
  img.SetColorKey(&key);
  RwBuffer buf;
  img.Write(&buf);
  const std::vector<uint8_t> original = bytesOf(buf);
  RaiseLog log;
  // A fixed seed with a linear congruential step, so every run damages the record the same way;
  // each draw returns the top 24 bits of the state.
  uint32_t state = 777;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < 3000; ++i) {
    // Restores the undamaged record into the same storage; size is reset because an earlier round
    // may have shortened it.
    std::memcpy(buf.data, original.data(), original.size());
    buf.size = int32_t(original.size());
    // One to three random bytes are overwritten.
    for (int e = 1 + int(next() % 3); e > 0; --e) buf.data[next() % original.size()] = uint8_t(next());
    // In about one round of four the record is also cut to a random shorter length.
    if (next() % 4 == 0) buf.size = int32_t(next() % original.size());
    buf.Rewind();
    imgRowCTy back;
    if (next() % 2) {
      back.Read(&buf);
    } else {
      back.ReadMapped(&buf);
    }
    size_t n = 0;
    if (back.buffer) {
      // An image left with a buffer must have a size whose byte count fits.
      ASSERT_TRUE(back.DataBytes(&n));
      // Every pixel of a mapped image lies inside the valid bytes.
      if (back.borrowed) {
        EXPECT_LE(back.buffer + n, buf.data + buf.size);
      }
      // Fill writes every pixel, so a buffer shorter than the size claims shows up under ASan.
      back.Fill(1, nullptr);
    }
  }
}

}  // namespace
