// Broken picture, font and image-record files: every mutant of a few small
// valid files either loads into a consistent image or fails with a raised
// error, with the sanitizers watching and no allocation much larger than
// the file unless the file holds the data for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/le.h"
#include "base/picture_limit.h"
#include "base/test_mutate.h"
#include "engine/frame/fnt.h"
#include "engine/frame/gfx.h"
#include "engine/image/image_files.h"
#include "engine/image/img_alpha.h"
#include "engine/image/img_rle8.h"
#include "engine/frame/multiframe.h"
#include "engine/frame/test_frame_file.h"
#include "engine/image/rwobj.h"
#include "engine/image/test_rle8_layout.h"
#include "engine/image/test_touch.h"
#include "engine/image/test_img.h"

namespace {

using vr_test::Bytes;
using vr_test::Field;
using vr_test::MutationPlan;

std::string work(const std::string& name) { return (std::filesystem::current_path() / name).string(); }

// A new file each time: rewriting one in place makes ext4 flush it on close,
// which would cost the harness most of its time.
void write_new(const std::string& path, const Bytes& bytes) {
  std::remove(path.c_str());
  writeFile(path, bytes);
}

// ---- the largest single allocation through the library's hooks ----

size_t g_largest = 0;
AllocHookTable g_saved;

void note(size_t n) { g_largest = std::max(g_largest, n); }

class AllocWatch {
 public:
  AllocWatch() {
    g_largest = 0;
    g_saved = AllocHooks;
    AllocHooks.malloc = [](size_t n) { note(n); return g_saved.malloc(n); };
    AllocHooks.calloc = [](size_t c, size_t n) { note(c * n); return g_saved.calloc(c, n); };
    AllocHooks.realloc = [](void* b, size_t n) { note(n); return g_saved.realloc(b, n); };
    AllocHooks.string_malloc = [](size_t n) { note(n); return g_saved.string_malloc(n); };
  }
  ~AllocWatch() { AllocHooks = g_saved; }
  void reset() { g_largest = 0; }
  size_t largest() const { return g_largest; }
};

using vr_test::touch_pixels;

// Draws the image onto a 16-bit and a 32-bit target, as the game would.
void drawn(imgCTy& img) {
  for (uint32_t fmt : {uint32_t(pel_FMT_R5G6B5), uint32_t(pel_FMT_X8R8G8B8)}) {
    imgRowCTy target = makeRow(fmt, 8, 8);
    img.Draw(&target, -1, 1, nullptr);
  }
}

// Images this large are not locked by the harness: the pixels of a record
// that holds few runs are the record's right, not the reader's fault.
bool small_enough(const imgCTy& img) { return int64_t(img.width) * img.height <= (1 << 20); }

struct Tally {
  uint32_t loaded = 0, refused = 0;
};

// What a single allocation may exceed 64 times the file by: a BMP file may
// lack up to 16 MiB of its rows and still load (with zeros there).
constexpr size_t kAllowance = size_t{20} << 20;

// Runs every mutant through `load` (true: loaded), checking that no single
// allocation outgrows the file by far.
// Refusals must raise unless `quiet_refusals` (readers that answer false).
void run(const char* label, const Bytes& valid, const MutationPlan& plan, const std::function<bool(const Bytes&)>& load,
         bool quiet_refusals = false) {
  SCOPED_TRACE(label);
  RaiseLog log;
  AllocWatch watch;
  ASSERT_TRUE(load(valid)) << "the valid file";
  Tally t;
  vr_test::for_each_mutant(valid, plan, [&](const Bytes& m, const std::string& how) {
    watch.reset();
    log.clear();
    const bool ok = load(m);
    if (ok)
      ++t.loaded;
    else
      ++t.refused;
    if (!ok && !quiet_refusals) {
      EXPECT_FALSE(log.codes().empty()) << "refused without a raise: " << how;
    }
    EXPECT_LE(watch.largest(), 64 * m.size() + kAllowance) << how;
  });
  EXPECT_GT(t.refused, 0u);
}

// ---- BMP files ----

// An image stream that does not know where its data ends, as an archive
// member.
class UnsizedStream : public ImgMemStream {
 public:
  using ImgMemStream::ImgMemStream;
  int64_t Remaining() const override { return -1; }
};

// Saved under the running test's name: tests run side by side in one
// directory.
Bytes saved_bmp(imgRowCTy img) {
  const std::string name =
      work(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_source.bmp");
  EXPECT_TRUE(img.SaveBMP(name.c_str()));
  return readFile(name);
}

TEST(ImageRobustness, BmpMutants) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
  struct Case {
    const char* label;
    Bytes bytes;
  } cases[] = {
      {"8 bits, 3 colours", saved_bmp(makeRow(pel_FMT_P8, 5, 3, {0, 1, 2, 2, 1, 0, 1, 1, 1, 2, 0, 0, 2, 1, 0}, &pal))},
      {"16 bits with masks", saved_bmp(makeRow(pel_FMT_R5G6B5, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))},
      {"24 bits", saved_bmp(makeRow(pel_FMT_R8G8B8, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))},
      {"32 bits with masks", saved_bmp(makeRow(pel_FMT_X8R8G8B8, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}))},
  };
  MutationPlan plan;
  plan.header = 70;
  plan.fields = {{2, 4}, {10, 4}, {14, 4}, {18, 4}, {22, 4}, {28, 2}, {30, 4}, {34, 4}, {46, 4}};
  plan.random_mutants = 100;
  plan.random_truncations = 8;
  for (const Case& c : cases) {
    run(c.label, c.bytes, plan, [](const Bytes& m) {
      ImgMemStream s(m.data(), m.size());
      imgRowCTy img;
      if (!img.ReadBMP(s)) return false;
      EXPECT_EQ(pixelBytes(img).size(), size_t(img.width) * size_t(img.height) * img.BytesPerPel());
      drawn(img);
      // Into an image of a format of its own, every pixel converted.
      ImgMemStream again(m.data(), m.size());
      FixedImage surface(pel_FMT_R5G6B5);
      EXPECT_TRUE(surface.ReadBMP(again));
      touch_pixels(surface);
      // From a stream that cannot tell its length: the same pixels.
      UnsizedStream unsized(m.data(), m.size());
      imgRowCTy held;
      EXPECT_TRUE(held.ReadBMP(unsized));
      EXPECT_EQ(pixelBytes(held), pixelBytes(img));
      return true;
    });
  }
}

TEST(ImageRobustness, BmpOfUnknownLengthClaimingAHugePicture) {
  // 20000 x 20000 at 24 bits in 60 bytes, from a stream that cannot tell
  // its length: refused as soon as the rows run out, without the picture's
  // 1.2 GB ever being asked for.
  Bytes b = saved_bmp(makeRow(pel_FMT_R8G8B8, 1, 1, {1, 2, 3}));
  le::put32(&b[18], 20000);
  le::put32(&b[22], 20000);
  RaiseLog log;
  AllocWatch watch;
  UnsizedStream s(b.data(), b.size());
  imgRowCTy img;
  EXPECT_FALSE(img.ReadBMP(s));
  EXPECT_FALSE(log.codes().empty());
  EXPECT_LE(watch.largest(), size_t{64} << 20);
}

// ---- depth text files ----

TEST(ImageRobustness, DepthTextMutants) {
  const std::string text = "3\n2\n1.5\n-2\n0\n7.25\n100000\n-0.5\n";
  MutationPlan plan;
  plan.header = text.size();
  plan.random_mutants = 60;
  const std::string name = work("robust_depth.txt");
  run("depth text", Bytes(text.begin(), text.end()), plan, [&](const Bytes& m) {
    write_new(name, m);
    imgRowCTy img;
    if (!img.LoadDepthTXT(name.c_str())) return false;
    touch_pixels(img);
    return true;
  });
  // Sizes whose values the file cannot hold are refused before the image
  // is sized for them.
  for (const char* huge : {"20000\n20000\n1\n", "2\n100000000\n"}) {
    SCOPED_TRACE(huge);
    writeFile(name, Bytes(huge, huge + std::strlen(huge)));
    RaiseLog log;
    AllocWatch watch;
    imgRowCTy img;
    EXPECT_FALSE(img.LoadDepthTXT(name.c_str()));
    EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA});
    EXPECT_LE(watch.largest(), size_t{1} << 20);
  }
}

// ---- TGA files through the engine's images ----

TEST(ImageRobustness, TgaMutants) {
  struct Case {
    const char* label;
    Bytes bytes;
  } cases[] = {
      {"32 bits", tga(2, 32, 2, 2, {}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"colour-mapped, run-length", tga(9, 8, 4, 2, {10, 20, 30, 40, 50, 60}, 24, {0x83, 1, 0x03, 0, 1, 0, 1})},
  };
  MutationPlan plan;
  plan.header = 26;
  plan.fields = {{3, 2}, {5, 2}, {12, 2}, {14, 2}};
  plan.random_mutants = 80;
  for (const Case& c : cases) {
    run(c.label, c.bytes, plan, [](const Bytes& m) {
      ImgMemStream s(m.data(), m.size());
      imgRowCTy img;
      const bool ok = img.ReadTGA(s);
      if (ok) {
        touch_pixels(img);
        drawn(img);
      }
      ImgMemStream again(m.data(), m.size());
      imgAlpha alpha;
      EXPECT_EQ(alpha.ReadTGA(again), ok);
      if (ok && small_enough(alpha)) {
        touch_pixels(alpha);
        drawn(alpha);
      }
      return ok;
    });
  }
}

// ---- serialised images ----

Bytes record_of(rwObjCTy& obj) {
  RwBuffer buf;
  obj.Write(&buf);
  return Bytes(buf.data, buf.data + buf.size);
}

// Reads the mutant into a new object of the class, copied and (for the
// classes that map their pixels) mapped.
template <class T, bool kMaps = true>
bool read_record(const Bytes& m) {
  bool any = false;
  for (bool mapped : {false, true}) {
    if (mapped && !kMaps) break;
    // A buffer of the mutant's size exactly, so that the allocations seen
    // are the reader's.
    RwBuffer buf;
    buf.data = static_cast<uint8_t*>(bl_malloc(m.size()));
    if (!m.empty()) std::memcpy(buf.data, m.data(), m.size());
    buf.size = buf.capacity = int32_t(m.size());
    g_largest = 0;
    T img;
    const bool ok = mapped ? img.ReadMapped(&buf) : img.Read(&buf);
    if (!ok) continue;
    any = true;
    EXPECT_LE(buf.position, buf.size);
    EXPECT_GE(img.width, 0);
    EXPECT_GE(img.height, 0);
    if (small_enough(img)) {
      touch_pixels(img);
      drawn(img);
    }
  }
  return any;
}

using vr_test::rle8_older_layout;

TEST(ImageRobustness, SerialisedImageMutants) {
  palCTy pal;
  setEntries(pal, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}});
  imgRowCTy plain = makeRow(pel_FMT_P8, 3, 2, {0, 1, 2, 2, 1, 0}, &pal);
  const clrCTy key{4, 5, 6, 0};
  plain.SetColorKey(&key);
  imgRowCTy rgb = makeRow(pel_FMT_R5G6B5, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8});

  imgRle8CTy rle;
  {
    const pelFmtCTy fmt(pel_FMT_P8, &pal);
    rle.SetSize(6, 3, &fmt);
    rle.SetColorKeyPel(0);
    rle.Lock(nullptr, img_LOCK_WRITE);
    const uint8_t px[18] = {0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 2, 2, 1, 0, 2, 1};
    std::memcpy(rle.pixels, px, sizeof px);
    rle.Unlock();
  }
  size_t table = 0;
  const Bytes rle0 = rle8_older_layout(record_of(rle), &table);
  ASSERT_NE(table, 0u);

  imgAlpha alpha;
  {
    alpha.SetSize(4, 2, nullptr);
    const uint8_t px[32] = {0, 0, 0, 0, 9, 9, 9, 255, 1, 2, 3, 128, 5, 5, 5, 255,
                            0, 0, 0, 0, 0, 0, 0, 0,   7, 7, 7, 7,   8, 8, 8, 255};
    alpha.Encode(px);
  }

  MutationPlan plan;
  plan.header = 64;
  for (size_t at = 0; at < 64; at += 4) plan.fields.push_back({at, 4});
  plan.random_mutants = 150;
  plan.random_truncations = 16;
  run("P8 row image with a key", record_of(plain), plan, read_record<imgRowCTy>);
  run("16-bit row image", record_of(rgb), plan, read_record<imgRowCTy>);
  run("RLE8 image", record_of(rle), plan, read_record<imgRle8CTy>);
  run("RLE8 image, row table with the data", rle0, plan, read_record<imgRle8CTy>);
  plan.header = 120;
  run("alpha-run image", record_of(alpha), plan, read_record<imgAlpha, false>);
}

// Found by fuzzing: an RLE8 record of the older layout whose bound claims
// 100 million rows in a few bytes claimed the 400 MB row table before
// seeing that the table is not there. Refused, copied or mapped, without
// the claim ever being allocated.
TEST(ImageRobustness, Rle8OlderLayoutClaimingATallBound) {
  imgRle8CTy rle;
  const pelFmtCTy fmt(pel_FMT_P8, nullptr);
  rle.SetSize(1, 2, &fmt);
  rle.Lock(nullptr, img_LOCK_WRITE);
  rle.pixels[0] = 1;
  rle.pixels[rle.pitch] = 2;
  rle.Unlock();
  size_t table = 0;
  Bytes b = rle8_older_layout(record_of(rle), &table);
  ASSERT_NE(table, 0u);
  constexpr uint32_t kRows = 100'000'000;
  le::put32(&b[8], kRows);          // image height
  le::put32(&b[table - 4], kRows);  // bound height
  ASSERT_EQ(le::u32(&b[4]), 1u);
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "copied");
    RwBuffer buf;
    buf.data = static_cast<uint8_t*>(bl_malloc(b.size()));
    std::memcpy(buf.data, b.data(), b.size());
    buf.size = buf.capacity = int32_t(b.size());
    RaiseLog log;
    AllocWatch watch;
    imgRle8CTy img;
    EXPECT_FALSE(mapped ? img.ReadMapped(&buf) : img.Read(&buf));
    EXPECT_FALSE(log.codes().empty());
    EXPECT_LE(watch.largest(), size_t{1} << 20);
    EXPECT_EQ(img.height, 0);
  }
}

// ---- the picture-size limit ----

// Headers claiming sizes at and just past the limit, each in a file or record
// that holds (nearly) none of the picture, read by every reader. At the limit
// a reader loads what is there or fails for lack of data, as it always did;
// past it the header is refused with -5 and the limit's text. Either way
// nothing near the claimed size is allocated.
TEST(ImageRobustness, HeadersAtAndPastThePictureSizeLimit) {
  struct Size {
    uint32_t w, h;
    bool allowed;
  } sizes[] = {
      {16384, 1, true}, {16385, 1, false}, {1, 16384, true}, {1, 16385, false},
      {8192, 8192, true}, {8192, 8193, false}, {0x7FFFFFFF, 0x7FFFFFFF, false},
  };
  const Bytes bmp = saved_bmp(makeRow(pel_FMT_R8G8B8, 1, 1, {1, 2, 3}));
  imgRowCTy plain = makeRow(pel_FMT_R5G6B5, 1, 1, {1, 2});
  const Bytes plainRecord = record_of(plain);
  imgRle8CTy emptyRle;
  const pelFmtCTy p8(pel_FMT_P8, nullptr);
  emptyRle.SetSize(1, 1, &p8);  // no rows: its record holds no table
  const Bytes rleRecord = record_of(emptyRle);
  imgAlpha alpha;
  alpha.SetSize(1, 1, nullptr);
  const uint8_t px[4] = {1, 2, 3, 255};
  alpha.Encode(px);
  const Bytes alphaRecord = record_of(alpha);
  const std::string depth = work("limit_depth.txt");
  // A record patched to claim w x h, read copied and (where the class maps) mapped.
  auto record = [](auto& img, Bytes b, size_t at, uint32_t w, uint32_t h, bool mapped) {
    le::put32(&b[at], w);
    le::put32(&b[at + 4], h);
    RwBuffer buf;
    buf.data = static_cast<uint8_t*>(bl_malloc(b.size()));
    std::memcpy(buf.data, b.data(), b.size());
    buf.size = buf.capacity = int32_t(b.size());
    return mapped ? img.ReadMapped(&buf) : img.Read(&buf);
  };
  struct Reader {
    const char* label;
    std::function<bool(uint32_t, uint32_t)> read;
  } readers[] = {
      {"BMP", [&](uint32_t w, uint32_t h) {
         Bytes b(bmp.begin(), bmp.begin() + 54);  // the headers alone
         le::put32(&b[18], w);
         le::put32(&b[22], h);
         ImgMemStream s(b.data(), b.size());
         imgRowCTy img;
         return img.ReadBMP(s);
       }},
      {"top-down BMP of unknown length", [&](uint32_t w, uint32_t h) {
         Bytes b(bmp.begin(), bmp.begin() + 54);
         le::put32(&b[18], w);
         le::put32(&b[22], uint32_t(-int64_t(h)));
         UnsizedStream s(b.data(), b.size());
         imgRowCTy img;
         return img.ReadBMP(s);
       }},
      {"depth text", [&](uint32_t w, uint32_t h) {
         const std::string t = std::to_string(w) + "\n" + std::to_string(h) + "\n1.5\n";
         write_new(depth, Bytes(t.begin(), t.end()));
         imgRowCTy img;
         return img.LoadDepthTXT(depth.c_str());
       }},
      {"plain image record", [&](uint32_t w, uint32_t h) {
         imgRowCTy copied, mapped;
         const bool a = record(copied, plainRecord, 0, w, h, false);
         return record(mapped, plainRecord, 0, w, h, true) && a;
       }},
      {"alpha-run image record", [&](uint32_t w, uint32_t h) {
         imgAlpha img;
         return record(img, alphaRecord, 0, w, h, false);
       }},
      {"RLE8 image record", [&](uint32_t w, uint32_t h) {
         imgRle8CTy copied, mapped;
         const bool a = record(copied, rleRecord, 4, w, h, false);
         return record(mapped, rleRecord, 4, w, h, true) && a;
       }},
  };
  RaiseLog log;
  AllocWatch watch;
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.label);
    for (const Size& z : sizes) {
      SCOPED_TRACE(std::to_string(z.w) + " x " + std::to_string(z.h));
      log.clear();
      watch.reset();
      const bool ok = r.read(z.w, z.h);
      bool told = false;
      for (const RaiseLog::Entry& e : log.entries) told = told || e.text == "Data error: " BL_PICTURE_LIMIT_TEXT;
      EXPECT_LE(watch.largest(), size_t{1} << 20);
      if (z.allowed) {
        EXPECT_FALSE(told);
        if (!ok) {
          EXPECT_FALSE(log.codes().empty());  // failed aloud, for lack of data
        }
        continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_TRUE(told);
      for (int32_t code : log.codes()) EXPECT_EQ(code, BL_E_DATA);
    }
  }
}

// Found by fuzzing: a palette cut short raises out of its reading (inside
// the caller's try frame); the palette begun for it must not leak. Every
// class reads the same header; the leak checker at exit is the guard.
TEST(ImageRobustness, PaletteCutShortLeaksNothing) {
  Bytes record;
  for (uint32_t v : {3u, 2u, 0u, uint32_t(pel_FMT_P8), 1u, 200u}) {
    record.resize(record.size() + 4);
    le::put32(&record[record.size() - 4], v);
  }
  for (int i = 0; i < 9; ++i) record.push_back(uint8_t(i * 20));  // three of the 200 entries
  const auto cut = [&](auto& img, const Bytes& bytes) {
    RwBuffer buf;
    buf.data = static_cast<uint8_t*>(bl_malloc(bytes.size()));
    std::memcpy(buf.data, bytes.data(), bytes.size());
    buf.size = buf.capacity = int32_t(bytes.size());
    bool ok = true;
    EXPECT_EQ(bl_try([&] { ok = img.Read(&buf); }), BL_E_DATA);
    bl_try_catch();
    EXPECT_EQ(img.pelFmt.pal, nullptr);
  };
  imgRowCTy row;
  cut(row, record);
  imgAlpha alpha;
  cut(alpha, record);
  imgRle8CTy rle;
  Bytes versioned = {1, 0, 0, 0};  // the layout word the RLE8 class writes first
  versioned.insert(versioned.end(), record.begin(), record.end());
  cut(rle, versioned);
}

// ---- multi-frame picture files ----

Bytes frame_file() { return vr_test::two_frame_file(); }

TEST(ImageRobustness, FrameFileMutants) {
  g_pixel_format(16);
  const Bytes valid = frame_file();
  MutationPlan plan;
  // The palette is any bytes; the table and the frames are what is read.
  plan.header = 0;
  const size_t first = FRAME_FILE_TABLE + 8;
  for (size_t at : {size_t(FRAME_FILE_TABLE), size_t(FRAME_FILE_TABLE + 4)}) plan.fields.push_back({at, 4});
  for (size_t at = first; at < first + FRAME_HEADER_SIZE + 8; at += 4) plan.fields.push_back({at, 4});
  plan.random_mutants = 100;
  plan.random_truncations = 8;
  const std::string name = work("robust.frm");
  // Flips over the table and the frames, and the file cut inside them.
  std::vector<Bytes> extra;
  for (size_t at = FRAME_FILE_TABLE; at < valid.size(); ++at) {
    for (uint8_t x : {uint8_t(0xFF), uint8_t(0x01)}) {
      Bytes m = valid;
      m[at] ^= x;
      extra.push_back(m);
    }
    if (at % 4 == 0) extra.push_back(Bytes(valid.begin(), valid.begin() + long(at)));
  }
  // The two frames' entries swapped and the first one repeated.
  Bytes swapped = valid, repeated = valid;
  std::swap_ranges(&swapped[FRAME_FILE_TABLE], &swapped[FRAME_FILE_TABLE + 4], &swapped[FRAME_FILE_TABLE + 4]);
  std::memcpy(&repeated[FRAME_FILE_TABLE + 4], &repeated[FRAME_FILE_TABLE], 4);
  extra.push_back(swapped);
  extra.push_back(repeated);

  auto load = [&](const Bytes& m) {
    write_new(name, m);
    FrameFile* f = FrameFile::Open(name.c_str());
    if (!f) return false;
    bool all = true;
    for (uint32_t i = 0; i < f->FrameCount() && i < 64; ++i) {
      FrameHeader h;
      if (!FrameFile::GetFrame(f, i, &h)) {
        all = false;
        continue;
      }
      if (int64_t(h.width) * h.height > (1 << 16)) continue;
      std::vector<uint16_t> out(size_t(h.width) * size_t(h.height) + 1, 0xEEEE);
      const rectCTy whole{0, 0, h.width, h.height};
      if (!frame_decode(h, whole, out.data(), h.width, nullptr)) all = false;
      EXPECT_EQ(out.back(), 0xEEEE);  // nothing written past the rows
    }
    FrameFile::Close(f);
    return all;
  };
  // Frames are refused by a false answer, files by a raise.
  run("frame file", valid, plan, load, true);
  RaiseLog log;
  for (const Bytes& m : extra) load(m);
}

// ---- fonts ----

TEST(ImageRobustness, FontDescriptionMutants) {
  // A glyph image of 40 x 8 and a description with glyphs '0' to '3'.
  imgRowCTy glyphs = makeRow(pel_FMT_R5G6B5, 40, 8);
  for (int i = 0; i < 40 * 8 * 2; ++i) glyphs.buffer[i] = uint8_t(i * 13);
  ASSERT_TRUE(glyphs.SaveBMP(work("robust_font.bmp").c_str()));
  Bytes fda(FNT_FILE_SIZE, 0);
  le::put32(&fda[0], FNT_MAGIC);
  le::put32(&fda[4], '0');
  le::put32(&fda[8], 1);
  le::put32(&fda[12], 4);
  le::put32(&fda[16], 8);
  for (int c = 0; c < 256; ++c) {
    const int k = c >= '0' && c <= '3' ? c - '0' : 0;
    uint8_t* p = &fda[28 + 16 * size_t(c)];
    le::put32(p, uint32_t(1 + 9 * k));
    le::put32(p + 4, 0);
    le::put32(p + 8, 7);
    le::put32(p + 12, 8);
  }
  MutationPlan plan;
  plan.header = 28 + 16 * 2;
  plan.flips = {0xFF, 0x80};
  for (size_t at : {size_t(4), size_t(8), size_t(12), size_t(16)}) plan.fields.push_back({at, 4});
  for (int c : {0, int('0'), int('3'), 255})
    for (size_t f = 0; f < 16; f += 4) plan.fields.push_back({28 + 16 * size_t(c) + f, 4});
  plan.random_mutants = 100;
  plan.random_truncations = 8;
  fnt_system_init();
  auto load = [&](const Bytes& m) {
    write_new(work("robust_font.fda"), m);
    FontData* font = fnt_load(work("robust_font").c_str());
    if (!font) return false;
    EXPECT_NE(font->image, nullptr);
    if (font->image) touch_pixels(*font->image);
    imgRowCTy target = makeRow(pel_FMT_R5G6B5, 64, 16);
    fnt_draw_string(font, "0123 \t\x01\xFF", 2, 2, rectCTy{0, 0, 64, 16}, &target);
    fnt_free(font);
    return true;
  };
  run("font description, BMP glyph image", fda, plan, load);
  // A TGA glyph image gives an alpha-run atlas.
  std::remove(work("robust_font.bmp").c_str());
  writeFile(work("robust_font.tga"), tga(2, 32, 40, 8, {}, 0, Bytes(40 * 8 * 4, 0x9C)));
  plan.random_mutants = 50;
  run("font description, TGA glyph image", fda, plan, load);
  std::remove(work("robust_font.tga").c_str());
  fnt_system_done();
}

}  // namespace
