// Every RLE8 kernel against the reference model, on random rows written with
// every kind of run (zero-length ones included) and random rectangles, plus
// the worked row walks and numbers of the kernels' definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/pel_ops.h"
#include "engine/draw/rle8.h"
#include "engine/draw/rle8_kernels.h"
#include "engine/draw/test_draw_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using draw::BlitFrame;
using draw::KernelEntry;

// Name suffix for each class, in class order. Every kernel of a class ends in "_" plus its token.
const char* const kTokens[draw::kRle8Classes] = {"R8G8B8", "X8R8G8B8", "R5G6B5", "X1R5G5B5"};
// Destination formats each class is tested against, in the same class order as kTokens. The
// X8R8G8B8 and X1R5G5B5 classes each cover two formats.
const std::vector<uint32_t> kFormats[draw::kRle8Classes] = {{1}, {2, 3}, {4}, {5, 6}};

// Member names in table order: six plain members, each combine op in four variants, Stretch, four
// mirrored plain members, each op mirrored in two variants, then MirrorStretch. That is 6 + 32 + 1
// + 4 + 16 + 1 = 60 names, so a member's index is its position here.
std::vector<std::string> memberNames() {
  std::vector<std::string> n = {"CopyKey", "Copy", "CopyKeyZ", "CopyZ", "AlphaKey", "Alpha"};
  const char* ops[] = {"Multiply", "Multiply2x", "Multiply4x", "Add", "AddSigned", "AddSigned2x", "Subtract", "Screen"};
  for (const char* op : ops)
    for (const char* v : {"Key", "", "KeyZ", "Z"}) n.push_back(std::string(op) + v);
  n.push_back("Stretch");
  for (const char* v : {"MirrorCopyKey", "MirrorCopy", "MirrorAlphaKey", "MirrorAlpha"}) n.push_back(v);
  for (const char* op : ops)
    for (const char* v : {"Key", ""}) n.push_back(std::string("Mirror") + op + v);
  n.push_back("MirrorStretch");
  return n;
}

TEST(Rle8Tables, EveryEntryIsNamedAfterItsMemberAndFindable) {
  const std::vector<std::string> names = memberNames();
  // A count mismatch would shift every later name, so the test stops here before the per-entry
  // checks.
  ASSERT_EQ(names.size(), size_t(draw::kRle8Members));
  for (int c = 0; c < draw::kRle8Classes; ++c)
    for (int m = 0; m < draw::kRle8Members; ++m) {
      const KernelEntry& e = draw::rle8Group(c)[size_t(m)];
      ASSERT_NE(e.fn, nullptr);
      std::string tok = kTokens[c];
      const std::string& v = names[size_t(m)];
      // These X1R5G5B5 members never compare a key, and they are expected to carry the R5G6B5
      // token.
      if (c == draw::rcX1R5G5B5 && (v == "Copy" || v == "CopyZ" || v == "Stretch" || v == "MirrorCopy" ||
                                     v == "MirrorStretch"))
        tok = "R5G6B5";  // the 16-bit classes share what tests no key
      EXPECT_EQ(std::string(e.name), "imgRle8Draw" + v + "_" + tok);
      // Lookup by the entry's own name must find the same function the table holds.
      const KernelEntry* found = draw::findRle8Kernel(e.name);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->fn, e.fn);
    }
  // The unkeyed copy is one function for both 16-bit classes. The keyed copy must differ, because
  // the 5-5-5 key test ignores bit 15.
  EXPECT_EQ(draw::rle8Group(draw::rcX1R5G5B5)[draw::rCopy].fn, draw::rle8Group(draw::rcR5G6B5)[draw::rCopy].fn);
  EXPECT_NE(draw::rle8Group(draw::rcX1R5G5B5)[draw::rCopyKey].fn, draw::rle8Group(draw::rcR5G6B5)[draw::rCopyKey].fn);
}

// ---- Random sources ----

struct Source {
  // Source width and height in pixels; every row decodes to bw pixels.
  int bw = 0, bh = 0;
  std::vector<Bytes> bytes;  // empty: a null row
  // Each row in a block of exactly its length, so that a read past either
  // end is caught.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  // Row pointers handed to the kernels, taken from blocks, so they are null exactly where bytes is
  // empty.
  std::vector<const uint8_t*> rows;
  std::vector<std::vector<int>> lines;  // decoded by the model
};

// Rows of every kind of run, written freely (not as the encoder would):
// zero-length runs, repeats of one and two, literals of equal indices.
Source randomSource(std::mt19937& rng, int bw, int bh) {
  Source s;
  s.bw = bw;
  s.bh = bh;
  // Half the indices fall in 200 to 203, the entries the test key is taken from, so keyed kernels
  // meet the key often.
  auto index = [&] { return uint8_t(rng() % 2 ? rng() % 256 : 200 + rng() % 4); };
  for (int j = 0; j < bh; ++j) {
    Bytes row;
    // One row in six gets no runs at all and becomes a null row.
    if (rng() % 6 != 0) {
      int left = bw;
      // Runs go on until the width is covered, and sometimes past it. Once left is 0 the cap below
      // is 0, so every extra run is zero-length.
      while (left > 0 || rng() % 8 == 0) {
        // Kind 0 is a transparent skip of up to 127, kind 1 a literal of up to 63 indices, and
        // kind 2 one index repeated up to 63 times.
        const int kind = int(rng() % 3);
        const int cap = kind == 0 ? 127 : 63;
        // n is drawn from 0 up to the smaller of left and cap, so a run never goes past the row's
        // width.
        int n = int(rng() % uint32_t((left < cap ? left : cap) + 1));
        // A quarter of the runs take the full allowed length, so long runs occur as well as short
        // ones.
        if (rng() % 4 == 0 && left > 0) n = left < cap ? left : cap;
        if (kind == 0) {
          row.push_back(uint8_t(n));
        } else if (kind == 1) {
          row.push_back(uint8_t(0x80 | n));
          for (int k = 0; k < n; ++k) row.push_back(index());
        } else {
          row.push_back(uint8_t(0xC0 | n));
          row.push_back(index());
        }
        left -= n;
        // Half the time a row that has just been covered ends here; otherwise the loop may still
        // append zero-length runs.
        if (left == 0 && rng() % 2) break;
      }
    }
    s.bytes.push_back(row);
  }
  for (const Bytes& b : s.bytes) {
    // Each row gets a heap block of exactly its size, or null for an empty row, which also skips
    // the memcpy.
    s.blocks.push_back(b.empty() ? nullptr : std::make_unique<uint8_t[]>(b.size()));
    if (!b.empty()) std::memcpy(s.blocks.back().get(), b.data(), b.size());
    s.rows.push_back(s.blocks.back().get());
    // The model decodes at width bw, and null rows get no pixels.
    s.lines.push_back(b.empty() ? std::vector<int>{} : model::decodeRle8Row(b.data(), bw));
  }
  return s;
}

// Little-endian assembly in the form the kernels take the key: bytes {1, 2, 3, 4} give 0x04030201.
uint32_t readKey(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// A palette table in the destination's layout; entries 200 to 255 repeat the
// colours of 0 to 55 with another fourth byte, so several indices meet the key.
Bytes randomTable(std::mt19937& rng, uint32_t fmt) {
  uint8_t pal[256][4];
  for (auto& e : pal)
    for (auto& c : e) c = uint8_t(rng());
  for (int i = 200; i < 256; ++i) {
    std::memcpy(pal[i], pal[i - 200], 3);
    // Entries 200 to 255 keep the first three bytes of entries 0 to 55 and differ only in bit 7 of
    // the fourth.
    pal[i][3] = uint8_t(pal[i - 200][3] ^ 0x80);
  }
  const uint32_t db = pelBytes(fmt);
  Bytes t(256 * db);
  // Each colour is converted into fmt's layout, pelBytes(fmt) bytes per entry.
  for (int i = 0; i < 256; ++i) model::tableEntry(fmt, pal[i], &t[size_t(i) * db]);
  // 5-5-5 entries differ in bit 15 as well, which the key test ignores.
  if (fmt == 5 || fmt == 6)
    for (int i = 200; i < 256; ++i) t[size_t(i) * 2 + 1] ^= 0x80;
  return t;
}

void runCase(const KernelEntry& e, uint32_t dstFmt, uint32_t seed) {
  model::Rle8Member mem;
  ASSERT_TRUE(model::parseRle8Name(e.name, mem)) << e.name;
  std::mt19937 rng(seed);
  // Width ranges over 3 to 72 and height over 1 to 6.
  const int bw = 3 + int(rng() % 70), bh = 1 + int(rng() % 6);
  const Source src = randomSource(rng, bw, bh);
  const Bytes table = randomTable(rng, dstFmt);
  const uint32_t db = pelBytes(dstFmt);
  // The key is one of table entries 200 to 203, read in the destination layout.
  const uint32_t key = readKey(&table[size_t(200 + rng() % 4) * db], db);
  // Includes both ends (0 and 256), half, and the values just inside the ends (1 and 255); the
  // seed picks one.
  const int32_t alphas[] = {0, 256, 128, 1, 255, 77};
  const int32_t alpha = alphas[seed % 6];

  rectCTy k{};
  float scaleX = 1, scaleY = 1;
  // Stretch rectangles lie in destination space, bounded by rle8StretchLimit of the source size
  // and each axis's step.
  if (mem.var == model::Var::Stretch) {
    const float scales[][2] = {{1.0f, 1.0f}, {2.0f, 0.5f}, {3.0f, 1.5f}, {0.75f, 2.0f}, {0.5f, 3.0f}};
    scaleX = scales[seed % 5][0];
    scaleY = scales[seed % 5][1];
    const int64_t limW = draw::rle8StretchLimit(bw, model::stretchStep(scaleX));
    const int64_t limH = draw::rle8StretchLimit(bh, model::stretchStep(scaleY));
    k.x = int(rng() % uint32_t(limW));
    k.y = int(rng() % uint32_t(limH));
    // Half the time the width runs to the limit. Otherwise it is cut by at most limW - k.x - 1, so
    // it stays at least 1.
    k.w = int(limW) - k.x - int(rng() % 2 ? 0 : rng() % uint32_t(limW - k.x));
    k.h = int(limH) - k.y;
  } else {
    k.x = int(rng() % uint32_t(bw));
    k.y = int(rng() % uint32_t(bh));
    k.w = bw - k.x - int(rng() % 2 ? 0 : rng() % uint32_t(bw - k.x));
    // Both sizes stay at least 1, and the rectangle stays inside the source.
    k.h = bh - k.y - int(rng() % uint32_t(bh - k.y));
  }
  if (seed % 17 == 0) k.w = 0;  // draws nothing

  // Images are allocated for at least one pixel even when k.w is 0.
  const int w = k.w > 0 ? k.w : 1, h = k.h > 0 ? k.h : 1;
  // The drawing origin is (1,1) (dx0, dy0 and dst.at(1,1)) with spare pixels around it. A write
  // outside the rectangle changes bytes the model leaves alone, and the whole buffer is compared.
  model::Img dst = model::makeImg(dstFmt, w + 3, h + 2, w + 5);
  model::Img zs = model::makeImg(10, w + 1, h, w + 2), zd = model::makeImg(10, w + 1, h, w + 4);
  for (auto& b : dst.px) b = uint8_t(rng());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w + 1; ++x) {
      // Depths from -3 to 3 make equal, greater and smaller pairs all frequent.
      const int32_t a = int32_t(rng() % 7) - 3, b = int32_t(rng() % 7) - 3;
      std::memcpy(zs.at(x, y), &a, 4);
      std::memcpy(zd.at(x, y), &b, 4);
    }
  // The model draws into copies and the kernel into the originals, so both start from the same
  // bytes.
  model::Img wantDst = dst, wantZd = zd;
  model::Rle8Call call;
  call.m = mem;
  call.dstFmt = dstFmt;
  call.lines = src.lines;
  call.dst = &wantDst;
  call.dx0 = 1;
  call.dy0 = 1;
  call.zs = &zs;
  call.zd = &wantZd;
  // Depth origin is column 1, row 0, matching zs.at(1, 0) and zd.at(1, 0) given to the kernel.
  call.zx0 = 1;
  call.table = table.data();
  call.rect = k;
  call.scaleX = scaleX;
  call.scaleY = scaleY;
  call.alpha = alpha;
  call.key = key;
  model::runRle8(call);

  // The kernel receives the same inputs through a BlitFrame.
  BlitFrame f;
  f.rows = src.rows.data();
  f.dst = {dst.at(1, 1), dst.pitch};
  f.srcDepth = {zs.at(1, 0), zs.pitch};
  f.dstDepth = {zd.at(1, 0), zd.pitch};
  f.palTable = table.data();
  f.rect = k;
  f.scaleX = scaleX;
  f.scaleY = scaleY;
  f.alpha = alpha;
  f.key = key;
  e.fn(f);
  EXPECT_EQ(dst.px, wantDst.px) << e.name << " onto " << dstFmt << " seed " << seed;
  EXPECT_EQ(zd.px, wantZd.px) << e.name << " depth, seed " << seed;
}

TEST(Rle8Kernels, EveryEntryMatchesTheModel) {
  // The seed advances once per case, so a failure message names a reproducible case.
  uint32_t seed = 1;
  for (int c = 0; c < draw::kRle8Classes; ++c)
    for (uint32_t fmt : kFormats[c])
      for (const KernelEntry& e : draw::rle8Group(c))
        for (int run = 0; run < 6; ++run, ++seed) {
          runCase(e, fmt, seed);
          // Stops at the first failing case rather than repeating the report for every later seed.
          if (HasFailure()) return;
        }
}

// The unkeyed forward copy stores runs in overlapping pieces, with vector
// paths and their portable twins (what a build without SSE2 takes): both on
// many more rows than the sweep above.
TEST(Rle8Kernels, ForwardCopyPathsMatchTheModel) {
  // Each path runs under the Copy member's name, so the model parses it as the unkeyed forward
  // copy. The 3-byte path lists its one format twice.
  const struct {
    const char* name;
    draw::BlitKernel fn;
    uint32_t formats[2];
  } paths[] = {
      {"imgRle8DrawCopy_R5G6B5", &draw::rle8::drawCopyForward<2, true>, {4, 5}},
      {"imgRle8DrawCopy_R5G6B5", &draw::rle8::drawCopyForward<2, false>, {4, 6}},
      {"imgRle8DrawCopy_X8R8G8B8", &draw::rle8::drawCopyForward<4, true>, {2, 3}},
      {"imgRle8DrawCopy_X8R8G8B8", &draw::rle8::drawCopyForward<4, false>, {2, 3}},
      {"imgRle8DrawCopy_R8G8B8", &draw::rle8::drawCopyForward<3, true>, {1, 1}},
  };
  uint32_t seed = 5000;
  for (const auto& path : paths)
    for (uint32_t fmt : path.formats)
      for (int run = 0; run < 60; ++run, ++seed) {
        runCase(KernelEntry{path.name, path.fn}, fmt, seed);
        if (HasFailure()) return;
      }
}

// A mirrored kernel writes what its forward twin writes, each line reversed.
TEST(Rle8Kernels, MirroredLineIsTheForwardLineReversed) {
  std::mt19937 rng(11);
  // A 90-pixel source, wide enough for the 70-pixel rectangle starting at x 7.
  const Source src = randomSource(rng, 90, 4);
  const Bytes table = randomTable(rng, 4);
  // Combine indices follow memberNames: forward is rCombineFirst + 4 * op + variant, and mirrored
  // is rMirrorCombineFirst + 2 * op + variant. Op 3, variant 1 picks Add and MirrorAdd.
  const std::pair<int, int> twins[] = {{draw::rCopy, draw::rMirrorCopy},
                                       {draw::rCopyKey, draw::rMirrorCopyKey},
                                       {draw::rAlpha, draw::rMirrorAlpha},
                                       {draw::rCombineFirst + 4 * 3 + 1, draw::rMirrorCombineFirst + 2 * 3 + 1},
                                       {draw::rStretch, draw::rMirrorStretch}};
  for (auto [fwd, mir] : twins) {
    const rectCTy k{7, 0, 70, 4};
    // Both buffers start at 0x1234, so pixels left untouched must match as well.
    std::vector<uint16_t> a(70 * 4, 0x1234), b(70 * 4, 0x1234);
    for (auto* out : {&a, &b}) {
      BlitFrame f;
      f.rows = src.rows.data();
      // The pitch of 70 gives one line of the buffer per source row.
      f.dst = {reinterpret_cast<uint8_t*>(out->data()), 70};
      f.palTable = table.data();
      f.rect = k;
      f.alpha = 100;
      f.scaleX = 1.5f;
      // The key is table entry 200, so indices meeting it occur in the random rows.
      f.key = readKey(&table[200 * 2], 2);
      draw::rle8Group(draw::rcR5G6B5)[size_t(out == &a ? fwd : mir)].fn(f);
    }
    // Pixel i of the forward line must equal pixel 69 - i of the mirrored line.
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 70; ++i) ASSERT_EQ(a[size_t(j * 70 + i)], b[size_t(j * 70 + 69 - i)]) << fwd;
  }
}

// ---- Worked examples ----

// 2 transparent, literal 1 2 3, repeat 4 4, 1 transparent, literal 5.
const Bytes kRow = {0x02, 0x83, 1, 2, 3, 0xC2, 4, 0x01, 0x81, 5};
// A 3-byte table whose entry i is (i, i, i).
Bytes identityTable() {
  Bytes t(256 * 3);
  for (int i = 0; i < 256; ++i) t[size_t(i) * 3] = t[size_t(i) * 3 + 1] = t[size_t(i) * 3 + 2] = uint8_t(i);
  return t;
}

// One line drawn by a named kernel onto 3-byte pixels of 0xEE; the blue bytes.
std::vector<int> line(const char* name, const uint8_t* row, rectCTy k, float scaleX = 1.0f) {
  const Bytes table = identityTable();
  const uint8_t* rows[] = {row};
  // The 0xEE fill marks untouched pixels. No row used here holds index 0xEE, so -1 is unambiguous.
  Bytes px(size_t(k.w) * 3, 0xEE);
  BlitFrame f;
  f.rows = rows;
  f.dst = {px.data(), k.w};
  f.palTable = table.data();
  f.rect = k;
  f.scaleX = scaleX;
  const KernelEntry* e = draw::findRle8Kernel(name);
  EXPECT_NE(e, nullptr) << name;
  if (e) e->fn(f);
  std::vector<int> out;
  // Only the first byte of each pixel is read; the identity table makes it the index.
  for (int i = 0; i < k.w; ++i) out.push_back(px[size_t(i) * 3] == 0xEE ? -1 : px[size_t(i) * 3]);
  return out;
}

TEST(Rle8Kernels, GoldenRowWalks) {
  const int U = -1;  // untouched
  struct Case {
    const char* name;
    rectCTy k;
    float scaleX;
    std::vector<int> want;
  } cases[] = {
      {"imgRle8DrawCopy_R8G8B8", {1, 0, 6, 1}, 1.0f, {U, 1, 2, 3, 4, 4}},
      {"imgRle8DrawCopy_R8G8B8", {3, 0, 5, 1}, 1.0f, {2, 3, 4, 4, U}},
      {"imgRle8DrawCopy_R8G8B8", {5, 0, 1, 1}, 1.0f, {4}},  // starts inside the repeat
      {"imgRle8DrawCopy_R8G8B8", {0, 0, 9, 1}, 1.0f, {U, U, 1, 2, 3, 4, 4, U, 5}},
      {"imgRle8DrawStretch_R8G8B8", {0, 0, 8, 1}, 2.0f, {U, U, U, U, 1, 1, 2, 2}},
      {"imgRle8DrawStretch_R8G8B8", {1, 0, 4, 1}, 0.5f, {1, 3, 4, 5}},
      {"imgRle8DrawMirrorCopy_R8G8B8", {1, 0, 6, 1}, 1.0f, {4, 4, 3, 2, 1, U}},
      {"imgRle8DrawMirrorStretch_R8G8B8", {0, 0, 8, 1}, 2.0f, {2, 2, 1, 1, U, U, U, U}},
  };
  // kRow decodes to U U 1 2 3 4 4 U 5. At scale 0.5 from x 1, destination pixels 1 to 4 take
  // source 2, 4, 6, 8, giving 1 3 4 5. Mirrored cases reverse the forward window.
  for (const Case& c : cases) EXPECT_EQ(line(c.name, kRow.data(), c.k, c.scaleX), c.want) << c.name << " x " << c.k.x;
  const Bytes abc = {0x83, 7, 8, 9};
  // The whole literal comes out reversed. From x 1 the window is 8 9, reversed to 9 8.
  EXPECT_EQ(line("imgRle8DrawMirrorCopy_R8G8B8", abc.data(), {0, 0, 3, 1}), (std::vector<int>{9, 8, 7}));
  EXPECT_EQ(line("imgRle8DrawMirrorCopy_R8G8B8", abc.data(), {1, 0, 2, 1}), (std::vector<int>{9, 8}));
  // Scale 2 vertically: two lines from each row, a null row's lines left alone.
  const Bytes r2 = {0xC9, 6};
  const uint8_t* rows[] = {kRow.data(), nullptr, r2.data()};
  const Bytes table = identityTable();
  Bytes px(2 * 6 * 3, 0xEE);
  BlitFrame f;
  f.rows = rows;
  f.dst = {px.data(), 2};
  f.palTable = table.data();
  // At x 2, kRow gives index 1, and r2 repeats index 6 nine times.
  f.rect = {2, 0, 2, 6};
  f.scaleY = 2.0f;
  draw::findRle8Kernel("imgRle8DrawStretch_R8G8B8")->fn(f);
  const int want[6] = {1, 1, 0xEE, 0xEE, 6, 6};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(px[size_t(j) * 6], want[j]) << "line " << j;
}

// One pixel through a named kernel: entry e combined into d.
void pixel(const char* name, const uint8_t* entry, uint32_t db, uint8_t* d, int32_t alpha = 256, uint32_t key = 0,
           int32_t* zs = nullptr, int32_t* zd = nullptr) {
  // Every entry is zero except entry 7, the single index the one-pixel literal row draws.
  Bytes table(256 * db, 0);
  std::memcpy(&table[7 * db], entry, db);
  const uint8_t row[] = {0x81, 7};
  const uint8_t* rows[] = {row};
  BlitFrame f;
  f.rows = rows;
  f.dst = {d, 1};
  // Depth pointers stay null unless the caller passes them.
  f.srcDepth = {reinterpret_cast<uint8_t*>(zs), 1};
  f.dstDepth = {reinterpret_cast<uint8_t*>(zd), 1};
  f.palTable = table.data();
  f.rect = {0, 0, 1, 1};
  f.alpha = alpha;
  f.key = key;
  const KernelEntry* e = draw::findRle8Kernel(name);
  ASSERT_NE(e, nullptr) << name;
  e->fn(f);
}

// Packs fields red, green, blue from bit 11, 5 and 0.
uint16_t p565(int r, int g, int b) { return uint16_t(r << 11 | g << 5 | b); }

TEST(Rle8Kernels, GoldenNumbers) {
  const uint8_t s200[4] = {200, 200, 200, 9};
  // Multiply 200 x 200 = 156 on the 8-bit classes; Multiply2x saturates on
  // both, the 4-byte class included.
  for (const char* n : {"imgRle8DrawMultiply_R8G8B8", "imgRle8DrawMultiply_X8R8G8B8"}) {
    uint8_t d[4] = {200, 200, 200, 5};
    pixel(n, s200, std::strstr(n, "X8") ? 4 : 3, d);
    EXPECT_EQ(d[0], 156) << n;
    // X8R8G8B8 must keep the destination's fourth byte. On R8G8B8, d[3] lies past the pixel and
    // must stay untouched.
    EXPECT_EQ(d[3], 5) << n;
  }
  for (const char* n : {"imgRle8DrawMultiply2x_R8G8B8", "imgRle8DrawMultiply2x_X8R8G8B8",
                        "imgRle8DrawMirrorMultiply2x_X8R8G8B8", "imgRle8DrawMultiply2xKeyZ_X8R8G8B8"}) {
    uint8_t d[4] = {200, 200, 200, 5};
    // zs 1 beats zd 0, so the KeyZ kernel draws, and key 0 differs from the entry.
    int32_t zs = 1, zd = 0;
    pixel(n, s200, std::strstr(n, "X8") ? 4 : 3, d, 256, 0, &zs, &zd);
    // The doubled product, 2 x 156 = 312, saturates to 255.
    EXPECT_EQ(d[0], 255) << n;
  }
  // AddSigned, each channel from its own sum.
  const uint8_t s100[3] = {100, 100, 100};
  uint8_t as[3] = {10, 100, 200};
  // Matches d + s - 128 clamped per channel: 10 + 100 - 128 = -18 gives 0, 100 + 100 - 128 = 72,
  // and 200 + 100 - 128 = 172.
  pixel("imgRle8DrawAddSigned_R8G8B8", s100, 3, as);
  EXPECT_EQ(as[0], 0);
  EXPECT_EQ(as[1], 72);
  EXPECT_EQ(as[2], 172);
  // Constant alpha: two shifted products on R8G8B8, one on X8R8G8B8.
  const uint8_t one[4] = {1, 1, 1, 1};
  uint8_t d3[3] = {1, 1, 1}, d4[4] = {1, 1, 1, 9};
  pixel("imgRle8DrawAlpha_R8G8B8", one, 3, d3, 128);
  pixel("imgRle8DrawAlpha_X8R8G8B8", one, 4, d4, 128);
  // At alpha 128, each half of 1 floors to 0 separately, giving 0, while one sum (128 + 128) >> 8
  // gives 1.
  EXPECT_EQ(d3[0], 0);
  EXPECT_EQ(d4[0], 1);
  EXPECT_EQ(d4[3], 9);
  // 5-6-5 alpha on the stored fields, with a flooring shift.
  struct {
    uint16_t d, e;
    int32_t a;
    uint16_t want;
  } a565[] = {{p565(31, 63, 31), 0, 1, p565(30, 62, 30)},
              {p565(1, 1, 1), 0xFFFF, 128, p565(16, 32, 16)},
              {0x1234, 0xABCD, 0, 0x1234},
              {0x1234, 0xABCD, 256, 0xABCD}};
  // Traces: 31 x 255 >> 8 = 30 and 63 x 255 >> 8 = 62. Then (1 x 128 + 31 x 128) >> 8 = 16 and (1
  // x 128 + 63 x 128) >> 8 = 32. Alpha 0 and 256 give the destination and the entry exactly.
  for (auto& c : a565) {
    uint16_t d = c.d;
    pixel("imgRle8DrawAlpha_R5G6B5", reinterpret_cast<const uint8_t*>(&c.e), 2, reinterpret_cast<uint8_t*>(&d), c.a);
    EXPECT_EQ(d, c.want) << c.a;
  }
  // 5-5-5 alpha keeps bit 15.
  const uint16_t white555 = 0x7FFF;
  // The destination has bit 15 set and every field 1; the white entry has fields of 31 and bit 15
  // clear.
  uint16_t d555 = uint16_t(0x8000 | 1 << 10 | 1 << 5 | 1);
  pixel("imgRle8DrawAlpha_X1R5G5B5", reinterpret_cast<const uint8_t*>(&white555), 2,
        reinterpret_cast<uint8_t*>(&d555), 128);
  EXPECT_EQ(d555, uint16_t(0x8000 | 15 << 10 | 15 << 5 | 15));

  // Keys compare table entries in the class's form.
  uint16_t k565 = 0, c565 = 0;
  const uint8_t keyBgr[3] = {8, 4, 8}, colBgr[3] = {15, 7, 15};
  // {8, 4, 8} gives fields 1, 1, 1, that is 0x0821. The test expects colBgr's pixel skipped, so
  // its 5-6-5 form meets the key although its 8-bit form differs.
  pelConv_R5G6B5_R8G8B8(&k565, keyBgr);
  pelConv_R5G6B5_R8G8B8(&c565, colBgr);
  EXPECT_EQ(k565, 0x0821);
  uint16_t d16 = 0x5555;
  pixel("imgRle8DrawCopyKey_R5G6B5", reinterpret_cast<const uint8_t*>(&c565), 2, reinterpret_cast<uint8_t*>(&d16), 256,
        k565);
  EXPECT_EQ(d16, 0x5555);
  const uint16_t hi = 0x8421;
  d16 = 0x5555;
  // The entry differs from the key only in bit 15, and the pixel is expected to be skipped.
  pixel("imgRle8DrawCopyKey_X1R5G5B5", reinterpret_cast<const uint8_t*>(&hi), 2, reinterpret_cast<uint8_t*>(&d16), 256,
        0x0421);
  EXPECT_EQ(d16, 0x5555);
  const uint8_t e4[4] = {1, 2, 3, 4};
  uint8_t x4[4] = {0, 0, 0, 0};
  // The entry reads 0x04030201 against the key 0x05030201.
  pixel("imgRle8DrawCopyKey_X8R8G8B8", e4, 4, x4, 256, 0x05030201);
  EXPECT_EQ(x4[3], 4);  // differs from the key in the fourth byte only: drawn, fourth byte too

  // Depth: strictly greater and signed; a keyed pixel that wins stores its depth.
  struct {
    const char* name;
    int32_t zs, zd;
    bool drawn;
    int32_t zdAfter;
  } z[] = {{"imgRle8DrawCopyZ_R8G8B8", 5, 5, false, 5},
           {"imgRle8DrawCopyZ_R8G8B8", -1, 0, false, 0},
           {"imgRle8DrawCopyZ_R8G8B8", 0, -1, true, 0},
           {"imgRle8DrawCopyKeyZ_R8G8B8", 3, 1, false, 3},
           {"imgRle8DrawAddKeyZ_R8G8B8", 3, 1, false, 3}};
  // Equal depths and -1 against 0 draw nothing. 0 against -1 draws and stores 0. In both keyed
  // cases the entry meets the key, so no colour is written, yet zs 3 beats zd 1 and 3 is stored.
  for (auto& c : z) {
    uint8_t d[3] = {0, 0, 0};
    int32_t zs = c.zs, zd = c.zd;
    // The key 100 | 100 << 8 | 100 << 16 equals entry s100 in 3-byte layout; unkeyed kernels
    // ignore it.
    pixel(c.name, s100, 3, d, 256, 100 | 100 << 8 | 100 << 16, &zs, &zd);
    // A nonzero first byte means the pixel was written, since the entry's bytes are 100.
    EXPECT_EQ(d[0] != 0, c.drawn) << c.name << " " << c.zs << " " << c.zd;
    EXPECT_EQ(zd, c.zdAfter) << c.name;
  }
}

}  // namespace
