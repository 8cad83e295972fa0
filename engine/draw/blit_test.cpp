// Every kernel table entry against the reference model, on seeded random
// images with pitch wider than the width and guard bytes around every buffer.
#include "engine/draw/blit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/blit_kernels.h"
#include "engine/draw/test_draw_model.h"

namespace {

using draw::BlitFrame;
using draw::KernelEntry;
using draw::KernelGroup;

// Indexed by member number: expectedName builds each name from kMemberNames[m], so this order must
// follow the members' numbering in every group, or the naming test fails for all of them. Each
// mode has a keyed and an unkeyed name, and most combine modes also have KeyZ and Z forms.
const char* const kMemberNames[draw::kMembers] = {
    "StretchKey", "Stretch", "StretchAlphaKey", "StretchAlpha", "StretchAddKey", "StretchAdd",
    "CopyKey", "Copy", "CopyKeyZ", "CopyZ", "AlphaKey", "Alpha", "PremulKey", "Premul", "MaskKey", "Mask",
    "MultiplyKey", "Multiply", "MultiplyKeyZ", "MultiplyZ", "Multiply2xKey", "Multiply2x", "Multiply2xKeyZ",
    "Multiply2xZ", "Multiply4xKey", "Multiply4x", "Multiply4xKeyZ", "Multiply4xZ", "AddKey", "Add", "AddKeyZ",
    "AddZ", "AddSignedKey", "AddSigned", "AddSignedKeyZ", "AddSignedZ", "AddSigned2xKey", "AddSigned2x",
    "AddSigned2xKeyZ", "AddSigned2xZ", "SubtractKey", "Subtract", "SubtractKeyZ", "SubtractZ", "ScreenKey",
    "Screen", "ScreenKeyZ", "ScreenZ"};

// One kernel group under test, with the numeric format of its source and each destination format
// it is run on. The test's numbers are 1 R8G8B8, 2 and 3 the two 4-byte formats, 4 R5G6B5, 5
// X1R5G5B5, 6 A1R5G5B5, 9 for 8-bit images (palette sources and masks) and 10 for 4-byte depth
// images.
struct GroupCase {
  const KernelGroup* group;
  uint32_t srcFmt;
  std::vector<uint32_t> dstFmts;  // formats the group serves
  const char* srcTok;
  const char* dstTok;
};

// For each destination group, five source tables in the order dstToks and dstFmts list them, then
// the palette groups; the 4-byte destination group is run on both formats 2 and 3.
std::vector<GroupCase> groups() {
  std::vector<GroupCase> g;
  const char* dstToks[] = {"R8G8B8", "X8R8G8B8", "R5G6B5", "X1R5G5B5", "A1R5G5B5"};
  const std::vector<uint32_t> dstFmts[] = {{1}, {2, 3}, {4}, {5}, {6}};
  // The X8R8G8B8 source table is given format 2 for even d and 3 for odd d, so the five
  // destination groups draw from both 4-byte source formats.
  for (int d = 0; d < draw::kDstGroups; ++d) {
    g.push_back({&draw::kKernelsFromR8G8B8[d], 1, dstFmts[d], "R8G8B8", dstToks[d]});
    // One set serves both 4-byte sources; the model draws them alike.
    g.push_back({&draw::kKernelsFromX8R8G8B8[d], uint32_t(d % 2 ? 3 : 2), dstFmts[d], "X8R8G8B8", dstToks[d]});
    g.push_back({&draw::kKernelsFromR5G6B5[d], 4, dstFmts[d], "R5G6B5", dstToks[d]});
    g.push_back({&draw::kKernelsFromX1R5G5B5[d], 5, dstFmts[d], "X1R5G5B5", dstToks[d]});
    g.push_back({&draw::kKernelsFromA1R5G5B5[d], 6, dstFmts[d], "A1R5G5B5", dstToks[d]});
  }
  // The loop reads palFmts[d], so kPalGroups can be at most these four. The last group, named with
  // the X1R5G5B5 token, is run onto both 5-5-5 formats, 5 and 6.
  const std::vector<uint32_t> palFmts[] = {{1}, {2, 3}, {4}, {5, 6}};
  for (int d = 0; d < draw::kPalGroups; ++d) g.push_back({&draw::kKernelsFromP8[d], 9, palFmts[d], "P8", dstToks[d]});
  return g;
}

// The name each member must carry: unkeyed members that do the same pixel
// work for several pairs are one routine with the name of the pair it is
// defined for. The 5-5-5 palette group moves entries with the R5G6B5 group's
// Stretch, Copy and CopyZ; each 16-bit format onto itself moves values with
// R5G6B5's; A1R5G5B5 onto R5G6B5 and onto itself takes the X1R5G5B5
// source's routines that never read bit 15.
std::string expectedName(const GroupCase& g, int m) {
  // Names read imgDraw, the member, the destination token, then the source token. For example, the
  // X1R5G5B5 palette group at mCopy must be imgDrawCopy_R5G6B5_P8. An A1R5G5B5 source onto its own
  // group gives imgDrawCopy_R5G6B5_R5G6B5 for a move and imgDrawAlpha_X1R5G5B5_X1R5G5B5 for a
  // blend. A1R5G5B5 onto R5G6B5 gives imgDrawCopy_R5G6B5_X1R5G5B5. Keyed members match neither
  // move nor blend and keep their pair's own tokens.
  std::string dst = g.dstTok, src = g.srcTok;
  const bool move = m == draw::mStretch || m == draw::mCopy || m == draw::mCopyZ;
  const bool blend = m == draw::mStretchAlpha || m == draw::mAlpha || m == draw::mMask;
  // Holds only for the three 16-bit sources drawn onto the group with their own token; the palette
  // source (format 9) never qualifies.
  const bool same16 = dst == src && g.srcFmt >= 4 && g.srcFmt <= 6;
  if (g.srcFmt == 9 && dst == "X1R5G5B5" && move)
    dst = "R5G6B5";
  else if (same16 && move)
    dst = src = "R5G6B5";
  else if (g.srcFmt == 6 && same16 && blend)
    dst = src = "X1R5G5B5";
  else if (g.srcFmt == 6 && dst == "R5G6B5" && (move || blend))
    src = "X1R5G5B5";
  return std::string("imgDraw") + kMemberNames[m] + "_" + dst + "_" + src;
}

// Each member of each group must have a routine and a name, and findKernel must map that name back
// to the same routine. For a shared entry this means the one registered name leads to the routine
// that every sharing group holds.
TEST(BlitTables, EveryEntryIsNamedAfterItsMemberAndFindable) {
  for (const GroupCase& g : groups())
    for (int m = 0; m < draw::kMembers; ++m) {
      const KernelEntry& e = (*g.group)[size_t(m)];
      ASSERT_NE(e.fn, nullptr) << expectedName(g, m);
      ASSERT_NE(e.name, nullptr);
      EXPECT_EQ(std::string(e.name), expectedName(g, m));
      const KernelEntry* found = draw::findKernel(e.name);
      ASSERT_NE(found, nullptr) << e.name;
      EXPECT_EQ(found->fn, e.fn) << e.name;
    }
  // The 5-5-5 palette group's Copy must be the R5G6B5 palette group's routine itself.
  EXPECT_EQ(draw::kKernelsFromP8[draw::pX1R5G5B5][draw::mCopy].fn, draw::kKernelsFromP8[draw::pR5G6B5][draw::mCopy].fn);
  EXPECT_EQ(draw::findKernel("imgDrawCopy_A8R8G8B8_X8R8G8B8"), nullptr);  // 4-byte formats share one token
  // Fixes three results of copyOrCombineMember, one of them kMembers - 1, the last member index.
  EXPECT_EQ(draw::copyOrCombineMember(0, false, true), int(draw::mCopyZ));
  EXPECT_EQ(draw::copyOrCombineMember(11, false, true), int(draw::kMembers) - 1);
  EXPECT_EQ(draw::copyOrCombineMember(4, true, false), int(draw::mCombineFirst));
}

// The expected steps are 65536 / scale, truncated: 3.0 gives 21845 (from 21845.33) and 0.25 gives
// 262144. The kernel side's helper and the model's must agree.
TEST(BlitTables, StretchSteps) {
  struct {
    float scale;
    int32_t step;
  } cases[] = {{1.0f, 65536}, {2.0f, 32768}, {0.5f, 131072}, {3.0f, 21845}, {0.25f, 262144}};
  for (auto& c : cases) {
    // Starts at -1, so a reported success that writes no step fails the comparison.
    int32_t step = -1;
    ASSERT_TRUE(draw::stretchStep(c.scale, step)) << c.scale;
    EXPECT_EQ(step, c.step) << c.scale;
    EXPECT_EQ(step, model::stretchStep(c.scale));
  }
  int32_t step = 0;
  // Zero, negative, infinite, NaN and tiny scales must be refused; for 1/32768, 65536 / scale is
  // 2^31, one past the largest int32_t.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    1e-9f, 1.0f / 32768.0f})
    EXPECT_FALSE(draw::stretchStep(bad, step)) << bad;
}

// ---- Random scenes ----

struct Scene {
  // zs and zd have the source's size and hold one int32_t per pixel. runCase hands both to the
  // kernel at the source origin.
  model::Img src, dst, mask, zs, zd;
  std::vector<uint8_t> table;  // 256 entries in the destination layout (palette sources)
  uint32_t key = 0;
};

// Every byte of the buffer becomes random, including the bytes between a row's width and its
// pitch.
void fillRandom(model::Img& m, std::mt19937& rng) {
  for (auto& b : m.px) b = uint8_t(rng());
}

// Source pixels: half from a few recurring values (so keys match some), half
// random; 5-5-5 values also differ from a recurring one in bit 15 alone.
void fillSource(model::Img& m, std::mt19937& rng) {
  // Five recurring values of the pixel's size. About half the pixels copy one of them, and for
  // 2-byte formats a third of those copies flip the top bit of the high byte, which is bit 15 of
  // the little-endian value. Columns up to the pitch are filled, not only the width.
  const uint32_t bpp = pelBytes(m.fmt);
  std::vector<std::vector<uint8_t>> common(5, std::vector<uint8_t>(bpp));
  for (auto& c : common)
    for (auto& b : c) b = uint8_t(rng());
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.pitch; ++x) {
      uint8_t* p = m.at(x, y);
      if (rng() % 2) {
        std::memcpy(p, common[rng() % common.size()].data(), bpp);
        if (bpp == 2 && rng() % 3 == 0) p[1] ^= 0x80;
      } else {
        for (uint32_t i = 0; i < bpp; ++i) p[i] = uint8_t(rng());
      }
    }
}

// Little-endian: bytes 0x1F, 0x80 give 0x801F.
uint32_t readKey(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// Where a draw reads and writes: the rectangle, the source and destination origins, and the scales
// the stretched members use.
struct Geometry {
  rectCTy rect;
  int sx0, sy0, dx0, dy0;
  float scaleX, scaleY;
};

// Runs one member twice from the same scene, the model into want and the kernel into sc.
// Destination, destination depth and source must then be byte-equal. Any byte the kernel writes
// that the model does not, padding included, shows as a mismatch.
void runCase(const GroupCase& g, int m, uint32_t dstFmt, uint32_t seed, const Geometry& geo, bool zeroSize) {
  const KernelEntry& e = (*g.group)[size_t(m)];
  model::Member mem;
  ASSERT_TRUE(model::parseName(e.name, mem)) << e.name;
  // Members numbered below mCopyKey count as stretched; they get src.at(0, 0), and their rectangle
  // is in scaled coordinates.
  const bool stretched = m < draw::mCopyKey;
  std::mt19937 rng(seed);

  // Each image has its own pitch, wider than its width (14, 16, 16, 12 and 15). A kernel that
  // steps one image's rows with another's pitch reads or writes different bytes.
  const int sw = 11, sh = 9, dw = 14, dh = 12;
  Scene sc;
  sc.src = model::makeImg(g.srcFmt, sw, sh, sw + 3);
  sc.dst = model::makeImg(dstFmt, dw, dh, dw + 2);
  sc.mask = model::makeImg(9, sw, sh, sw + 5);
  sc.zs = model::makeImg(10, sw, sh, sw + 1);
  sc.zd = model::makeImg(10, sw, sh, sw + 4);
  fillSource(sc.src, rng);
  fillRandom(sc.dst, rng);
  fillRandom(sc.mask, rng);
  // Depths in a narrow signed range, so that equal, greater and smaller all occur.
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      // Each depth is between -3 and 3, so equal, greater and smaller pairs all occur between the
      // two images.
      int32_t a = int32_t(rng() % 7) - 3, b = int32_t(rng() % 7) - 3;
      std::memcpy(sc.zs.at(x, y), &a, 4);
      std::memcpy(sc.zd.at(x, y), &b, 4);
    }
  const uint32_t db = pelBytes(dstFmt);
  // Palette scene: a random four-byte palette whose entries 200-255 repeat the colours of entries
  // 0-55, with the top bit of the fourth byte flipped. model::tableEntry turns it into a table in
  // the destination's layout.
  if (g.srcFmt == 9) {
    uint8_t pal[256][4];
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 4; ++c) pal[i][c] = uint8_t(rng());
    // Repeated colours (with another alpha), so several indices share the key.
    for (int i = 200; i < 256; ++i) {
      std::memcpy(pal[i], pal[i - 200], 3);
      pal[i][3] = uint8_t(pal[i - 200][3] ^ 0x80);
    }
    sc.table.assign(256 * db, 0);
    for (int i = 0; i < 256; ++i) model::tableEntry(dstFmt, pal[i], &sc.table[size_t(i) * db]);
    // Half the indices are random and half fall in 200-203, the entries that repeat indices 0-3;
    // the key is read from one of those four table entries.
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sc.src.pitch; ++x) *sc.src.at(x, y) = uint8_t(rng() % 2 ? rng() % 256 : 200 + rng() % 4);
    sc.key = readKey(&sc.table[size_t(rng() % 4) * db], db);
  } else {
    // A direct source's key is one of its own pixels inside the width and height, so with
    // fillSource's recurring values it matches many pixels.
    sc.key = readKey(sc.src.at(int(rng() % sw), int(rng() % sh)), pelBytes(g.srcFmt));
  }
  // Both ends, 0 and 256, the midpoint, the values next to each end and one other weight, picked
  // by seed.
  const int32_t alphas[] = {0, 256, 128, 1, 255, 77};
  const int32_t alpha = alphas[seed % 6];

  // want starts as sc; the model works on want's images and the kernel on sc's, so both begin from
  // the same bytes.
  Scene want = sc;
  model::Call call;
  call.m = mem;
  call.srcFmt = g.srcFmt;
  call.dstFmt = dstFmt;
  call.src = &want.src;
  call.dst = &want.dst;
  call.mask = &want.mask;
  call.zs = &want.zs;
  call.zd = &want.zd;
  call.table = want.table.data();
  call.rect = geo.rect;
  // Zero-size runs use width 0 or -2 by seed parity; destination and depth must then come out as
  // the model leaves them.
  if (zeroSize) call.rect.w = (seed % 2) ? 0 : -2;
  call.sx0 = geo.sx0;
  call.sy0 = geo.sy0;
  call.dx0 = geo.dx0;
  call.dy0 = geo.dy0;
  call.scaleX = geo.scaleX;
  call.scaleY = geo.scaleY;
  call.alpha = alpha;
  call.key = sc.key;
  model::run(call);

  BlitFrame f;
  // The mask and both depth images are passed at the source origin for every member; palTable is
  // null for direct sources.
  f.src = {stretched ? sc.src.at(0, 0) : sc.src.at(geo.sx0, geo.sy0), sc.src.pitch};
  f.dst = {sc.dst.at(geo.dx0, geo.dy0), sc.dst.pitch};
  f.mask = {sc.mask.at(geo.sx0, geo.sy0), sc.mask.pitch};
  f.srcDepth = {sc.zs.at(geo.sx0, geo.sy0), sc.zs.pitch};
  f.dstDepth = {sc.zd.at(geo.sx0, geo.sy0), sc.zd.pitch};
  f.palTable = sc.table.empty() ? nullptr : sc.table.data();
  f.rect = call.rect;
  f.scaleX = geo.scaleX;
  f.scaleY = geo.scaleY;
  f.alpha = alpha;
  f.key = sc.key;
  e.fn(f);

  EXPECT_EQ(sc.dst.px, want.dst.px) << e.name << " onto format " << dstFmt << " seed " << seed;
  EXPECT_EQ(sc.zd.px, want.zd.px) << e.name << " depth, seed " << seed;
  // The source is compared too, so a kernel that writes into it fails.
  EXPECT_EQ(sc.src.px, want.src.px) << e.name;
}

// A draw of the 11 x 9 source onto the 14 x 12 destination. Stretched: the
// rectangle is in scaled coordinates and every sample stays inside the source.
Geometry geometryFor(bool stretched, uint32_t seed, int m) {
  // The scale pair depends on seed and member, so each member meets several scales across its
  // runs. maxX is (11 << 16) / stepX: scale 0.75 gives step 87381 and 720896 / 87381 = 8, scale 2
  // gives 32768 and 22, which the width caps at 12. dx0 keeps dx0 + w at most 13 in the 14-pixel
  // row. Height is at most 10 from row 1 of 12.
  Geometry geo{};
  if (stretched) {
    const float scales[][2] = {{1.0f, 1.0f}, {2.0f, 0.5f}, {3.0f, 1.5f}, {0.75f, 2.0f}};
    geo.scaleX = scales[(seed + uint32_t(m)) % 4][0];
    geo.scaleY = scales[(seed + uint32_t(m)) % 4][1];
    const int32_t stepX = model::stretchStep(geo.scaleX), stepY = model::stretchStep(geo.scaleY);
    const int maxX = int((int64_t(11) << 16) / stepX), maxY = int((int64_t(9) << 16) / stepY);
    geo.rect.x = int(seed % 3);
    geo.rect.y = int(seed % 2);
    geo.rect.w = std::min(12, maxX - geo.rect.x - int(seed % 2));
    geo.rect.h = std::min(10, maxY - geo.rect.y);
    geo.dx0 = 13 - geo.rect.w - int(seed % 2);
    geo.dy0 = 1;
  } else {
    // Unstretched: the source origin is (0-2, 0-1) and the rectangle starts there, ending by
    // column 10 and row 7. It is at most 11 by 8, so from (2, 3) it ends inside the 14 by 12
    // destination.
    geo.scaleX = geo.scaleY = 1.0f;
    geo.sx0 = int(seed % 3);
    geo.sy0 = int(seed % 2);
    geo.rect = {geo.sx0, geo.sy0, 11 - geo.sx0 - int(seed % 2), 9 - geo.sy0 - 1};
    geo.dx0 = 2;
    geo.dy0 = 3;
  }
  return geo;
}

// seed rises with every run, so each of a member's three runs draws a new scene, geometry and
// alpha. Only the first run also tries the zero-size case. The test returns at the first failure.
TEST(BlitKernels, EveryEntryMatchesTheModel) {
  uint32_t seed = 1;
  for (const GroupCase& g : groups())
    for (uint32_t dstFmt : g.dstFmts)
      for (int m = 0; m < draw::kMembers; ++m)
        for (int run = 0; run < 3; ++run, ++seed) {
          const Geometry geo = geometryFor(m < draw::mCopyKey, seed, m);
          runCase(g, m, dstFmt, seed, geo, false);
          if (run == 0) runCase(g, m, dstFmt, seed, geo, true);
          if (HasFailure()) return;
        }
}

// The two kernels of a palette image onto a palette image, which move
// indices without a table.
TEST(BlitKernels, IndexKernelsMatchTheModel) {
  // Palette-to-palette draws get no table, mask, depth, alpha or key: eight seeds per kernel,
  // source pitch 14 and destination pitch 16.
  uint32_t seed = 1;
  for (const KernelEntry* e : {&draw::kCopyP8P8, &draw::kStretchP8P8}) {
    const bool stretched = e == &draw::kStretchP8P8;
    for (int run = 0; run < 8; ++run, ++seed) {
      std::mt19937 rng(seed);
      model::Img src = model::makeImg(9, 11, 9, 14), dst = model::makeImg(9, 14, 12, 16);
      fillRandom(src, rng);
      fillRandom(dst, rng);
      const Geometry geo = geometryFor(stretched, seed, 0);
      model::Img want = dst;
      model::Call call;
      ASSERT_TRUE(model::parseName(e->name, call.m));
      call.srcFmt = call.dstFmt = 9;
      call.src = &src;
      call.dst = &want;
      call.rect = geo.rect;
      call.sx0 = geo.sx0;
      call.sy0 = geo.sy0;
      call.dx0 = geo.dx0;
      call.dy0 = geo.dy0;
      call.scaleX = geo.scaleX;
      call.scaleY = geo.scaleY;
      model::run(call);

      BlitFrame f;
      f.src = {stretched ? src.at(0, 0) : src.at(geo.sx0, geo.sy0), src.pitch};
      f.dst = {dst.at(geo.dx0, geo.dy0), dst.pitch};
      f.rect = geo.rect;
      f.scaleX = geo.scaleX;
      f.scaleY = geo.scaleY;
      e->fn(f);
      EXPECT_EQ(dst.px, want.px) << e->name << " seed " << seed;
    }
  }
}

// A kernel (or a path of one) on rows of every length class, in images with
// gaps between rows and in images whose rows follow one another, against the
// model of the kernel `name`.
void checkRows(const char* name, uint32_t srcFmt, uint32_t dstFmt, draw::BlitKernel fn, std::mt19937& rng) {
  // Widths from 150 down to 1, around 128, 64, 32, 8 and 4, with three rows each. With gaps the
  // rows are padded past their width; without gaps the pitch equals the width and the rows touch.
  for (int w : {150, 129, 128, 100, 64, 33, 15, 12, 9, 8, 7, 4, 3, 2, 1})
    for (bool gaps : {true, false}) {
      model::Img src = model::makeImg(srcFmt, w, 3, gaps ? w + 1 : w);
      model::Img dst = model::makeImg(dstFmt, w, 3, gaps ? w + 3 : w);
      fillSource(src, rng);
      fillRandom(dst, rng);
      const uint32_t db = pelBytes(dstFmt);
      std::vector<uint8_t> table(256 * db);
      for (auto& b : table) b = uint8_t(rng() % 4);  // few distinct entries: many match the key
      // A palette key is table entry 0; a direct key is source pixel (1, 1).
      const uint32_t key = srcFmt == 9 ? readKey(table.data(), db) : readKey(src.at(1, 1), pelBytes(srcFmt));
      model::Img want = dst;
      model::Call call;
      ASSERT_TRUE(model::parseName(name, call.m));
      call.srcFmt = srcFmt;
      call.dstFmt = dstFmt;
      call.src = &src;
      call.dst = &want;
      call.table = table.data();
      call.rect = {0, 0, w, 3};
      call.alpha = 77;
      call.key = key;
      // fn may be another path than the kernel that carries name; it is held to that name's model
      // all the same.
      model::run(call);
      BlitFrame f;
      f.src = {src.at(0, 0), src.pitch};
      f.dst = {dst.at(0, 0), dst.pitch};
      f.palTable = table.data();
      f.rect = {0, 0, w, 3};
      f.alpha = 77;
      f.key = key;
      fn(f);
      EXPECT_EQ(dst.px, want.px) << name << " width " << w << (gaps ? "" : " without gaps");
    }
}

// Rows longer than the kernels' runs and vector widths, with tails.
TEST(BlitKernels, WideRowsMatchTheModel) {
  // Each case gives the kernel's name, which selects both model and routine, and the source and
  // destination format numbers. The cases span keyed copies, blends, adds and copies from palette,
  // 16-bit, 3-byte and 4-byte sources.
  struct {
    const char* name;
    uint32_t srcFmt, dstFmt;
  } cases[] = {{"imgDrawCopyKey_R5G6B5_P8", 9, 4},         {"imgDrawCopyKey_X1R5G5B5_P8", 9, 6},
               {"imgDrawCopyKey_X8R8G8B8_P8", 9, 3},       {"imgDrawCopyKey_R5G6B5_R5G6B5", 4, 4},
               {"imgDrawCopyKey_X1R5G5B5_R5G6B5", 4, 5},   {"imgDrawCopyKey_R5G6B5_R8G8B8", 1, 4},
               {"imgDrawCopyKey_R8G8B8_R8G8B8", 1, 1},     {"imgDrawAlpha_R5G6B5_R5G6B5", 4, 4},
               {"imgDrawCopy_R5G6B5_R5G6B5", 4, 4},        {"imgDrawAdd_R5G6B5_P8", 9, 4},
               {"imgDrawAlpha_X8R8G8B8_P8", 9, 2},         {"imgDrawPremul_R8G8B8_P8", 9, 1},
               {"imgDrawCopyKey_X8R8G8B8_X8R8G8B8", 3, 2}, {"imgDrawCopyKey_R5G6B5_X1R5G5B5", 5, 4},
               {"imgDrawCopy_R5G6B5_X1R5G5B5", 6, 4},      {"imgDrawAlpha_R5G6B5_X1R5G5B5", 5, 4},
               {"imgDrawAlpha_X8R8G8B8_X8R8G8B8", 2, 3},   {"imgDrawAdd_X8R8G8B8_X8R8G8B8", 3, 2},
               {"imgDrawAdd_R5G6B5_X1R5G5B5", 5, 4},       {"imgDrawCopyKey_A1R5G5B5_A1R5G5B5", 6, 6},
               {"imgDrawCopy_X8R8G8B8_X8R8G8B8", 2, 2},    {"imgDrawCopy_R8G8B8_R8G8B8", 1, 1},
               {"imgDrawCopy_R5G6B5_P8", 9, 4},            {"imgDrawCopy_X8R8G8B8_P8", 9, 3}};
  // One seeded generator across all cases, so the data differs per case but repeats on every run
  // of the test.
  std::mt19937 rng(7);
  for (auto& c : cases) {
    checkRows(c.name, c.srcFmt, c.dstFmt, draw::findKernel(c.name)->fn, rng);
    if (HasFailure()) return;
  }
}

// The portable twins of the vector paths (the walks a build without SSE2
// takes), on the same rows and against the same model.
template <int DS, class S, bool Key>
void portablePaletteRows(const BlitFrame& f) {
  // Pitches count pixels: destination rows advance pitch * DS bytes, and palette rows advance
  // pitch bytes, one byte per index. The fourth template argument is false in every use here.
  for (int32_t j = 0; j < f.rect.h; ++j)
    draw::kern::paletteRow<DS, S, Key, false>(f.dst.pixels + ptrdiff_t(j) * f.dst.pitch * DS,
                                              f.src.pixels + ptrdiff_t(j) * f.src.pitch, f.rect.w, f.palTable, f.key);
}

// The 4-byte constant alpha of one path (Vec: SSE2) row by row.
template <bool Vec>
void alphaOnce32Rows(const BlitFrame& f) {
  // Both images hold 4-byte pixels, so each row starts pitch * 4 bytes after the one before.
  for (int32_t j = 0; j < f.rect.h; ++j)
    draw::kern::AlphaOnce32::row<Vec>(f.dst.pixels + ptrdiff_t(j) * f.dst.pitch * 4,
                                      f.src.pixels + ptrdiff_t(j) * f.src.pitch * 4, f.rect.w, f.alpha);
}

// Each routine is checked on checkRows's rows against the model of the kernel named beside it.
TEST(BlitKernels, PortablePathsMatchTheModel) {
  using namespace draw::kern;
  struct {
    const char* name;
    uint32_t srcFmt, dstFmt;
    draw::BlitKernel fn;
  } cases[] = {
      {"imgDrawCopy_R5G6B5_P8", 9, 4, &portablePaletteRows<2, SrcPal<2, KeyCmp::B16>, false>},
      {"imgDrawCopyKey_R5G6B5_P8", 9, 4, &portablePaletteRows<2, SrcPal<2, KeyCmp::B16>, true>},
      {"imgDrawCopyKey_X1R5G5B5_P8", 9, 6, &portablePaletteRows<2, SrcPal<2, KeyCmp::B15>, true>},
      {"imgDrawCopy_X8R8G8B8_P8", 9, 2, &portablePaletteRows<4, SrcPal<4, KeyCmp::B32>, false>},
      {"imgDrawCopyKey_X8R8G8B8_P8", 9, 3, &portablePaletteRows<4, SrcPal<4, KeyCmp::B32>, true>},
      {"imgDrawCopyKey_R5G6B5_R5G6B5", 4, 4, &keyedCopyRuns<2, SrcDirect<2, KeyCmp::B16>, CopyRaw<2>>},
      {"imgDrawCopyKey_X8R8G8B8_X8R8G8B8", 2, 3, &keyedCopyRuns<4, SrcDirect<4, KeyCmp::B32>, CopyRaw<4>>},
      {"imgDrawAlpha_X8R8G8B8_X8R8G8B8", 2, 3, &alphaOnce32Rows<false>},
  };
  std::mt19937 rng(8);
  for (auto& c : cases) {
    checkRows(c.name, c.srcFmt, c.dstFmt, c.fn, rng);
    if (HasFailure()) return;
  }
}

// Both paths of the 4-byte constant alpha (which keep only the low bits of
// each weighted difference) at every weight, over every pair of source and
// destination bytes in each colour channel, with byte 3 of either random.
TEST(BlitKernels, ConstantAlphaOf4BytePixelsAtEveryWeight) {
  // 256 x 256 pixels: pixel i pairs source and destination bytes (i % 256,
  // i / 256) in blue, (i / 256, i % 256) in green and ((i + i / 256) % 256,
  // i / 256) in red.
  model::Img src = model::makeImg(2, 256, 256, 256), dst = model::makeImg(2, 256, 256, 256);
  std::mt19937 rng(11);
  // Pixel i lies at column i % 256, row i / 256, so each colour channel meets every one of the
  // 65536 source and destination byte pairs exactly once. For red, uint8_t wraps lo + hi.
  for (int i = 0; i < 256 * 256; ++i) {
    const int lo = i % 256, hi = i / 256;
    uint8_t* s = src.at(lo, hi);
    uint8_t* d = dst.at(lo, hi);
    s[0] = uint8_t(lo), d[0] = uint8_t(hi);
    s[1] = uint8_t(hi), d[1] = uint8_t(lo);
    s[2] = uint8_t(lo + hi), d[2] = uint8_t(hi);
    s[3] = uint8_t(rng()), d[3] = uint8_t(rng());
  }
  const struct {
    const char* path;
    draw::BlitKernel fn;
  } paths[] = {{"vector", &alphaOnce32Rows<true>}, {"portable", &alphaOnce32Rows<false>}};
  // All 257 weights. The model draws once per weight and both paths are compared with it; ASSERT
  // stops at the first weight that mismatches.
  for (int32_t alpha = 0; alpha <= 256; ++alpha) {
    model::Img want = dst;
    model::Call call;
    ASSERT_TRUE(model::parseName("imgDrawAlpha_X8R8G8B8_X8R8G8B8", call.m));
    call.srcFmt = call.dstFmt = 2;
    call.src = &src;
    call.dst = &want;
    call.rect = {0, 0, 256, 256};
    call.alpha = alpha;
    model::run(call);
    for (const auto& p : paths) {
      // Each path draws into its own fresh copy of the destination.
      model::Img got = dst;
      BlitFrame f;
      f.src = {src.at(0, 0), src.pitch};
      f.dst = {got.at(0, 0), got.pitch};
      f.rect = {0, 0, 256, 256};
      f.alpha = alpha;
      p.fn(f);
      ASSERT_EQ(got.px, want.px) << p.path << " path, alpha " << alpha;
    }
  }
}

// Worked numbers of the kernels' definitions.
TEST(BlitKernels, GoldenNumbers) {
  // Draws a single 1 x 1 pixel, so pitch 1 is never stepped. The source is copied into a writable
  // vector. The defaults are full weight 256, key 0, no mask and no table.
  auto one = [](const char* name, const void* src, size_t sb, void* dst, int32_t alpha = 256, uint32_t key = 0,
                const uint8_t* mask = nullptr, const uint8_t* table = nullptr) {
    const KernelEntry* e = draw::findKernel(name);
    ASSERT_NE(e, nullptr) << name;
    BlitFrame f;
    std::vector<uint8_t> s(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + sb);
    f.src = {s.data(), 1};
    f.dst = {static_cast<uint8_t*>(dst), 1};
    f.mask = {const_cast<uint8_t*>(mask), 1};
    f.palTable = table;
    f.rect = {0, 0, 1, 1};
    f.alpha = alpha;
    f.key = key;
    e->fn(f);
  };
  const uint16_t white = 0xFFFF;
  uint8_t d4[4] = {1, 2, 3, 4};
  // White R5G6B5 widens by shifting, without repeating high bits: 31 << 3 = 248 and 63 << 2 = 252.
  // The fourth byte lies past a 3-byte pixel and stays 4.
  one("imgDrawCopy_R8G8B8_R5G6B5", &white, 2, d4);
  EXPECT_EQ(d4[0], 248);
  EXPECT_EQ(d4[1], 252);
  EXPECT_EQ(d4[2], 248);
  EXPECT_EQ(d4[3], 4);
  // Onto X8R8G8B8 the copy writes 255 into byte 3.
  one("imgDrawCopy_X8R8G8B8_R5G6B5", &white, 2, d4);
  EXPECT_EQ(d4[3], 255);
  uint8_t a4[4] = {0, 0, 0, 0x33};
  // Add keeps the destination's byte 3.
  one("imgDrawAdd_X8R8G8B8_R5G6B5", &white, 2, a4);
  EXPECT_EQ(a4[3], 0x33);
  uint8_t m3[3] = {255, 255, 255};
  // 255 * 248 >> 8 = 247 and 255 * 252 >> 8 = 251.
  one("imgDrawMultiply_R8G8B8_R5G6B5", &white, 2, m3);
  EXPECT_EQ(m3[0], 247);
  EXPECT_EQ(m3[1], 251);
  // 0xF800 is red 31 alone. Onto X1R5G5B5 red moves to bits 10-14 (0x7C00) and bit 15 comes from
  // the destination; onto A1R5G5B5 it is set. Green 63 keeps its top five bits (0x03E0), and green
  // 1 drops to 0.
  struct {
    uint16_t src, dst, want;
    const char* name;
  } c16[] = {{0xF800, 0x8000, 0xFC00, "imgDrawCopy_X1R5G5B5_R5G6B5"}, {0xF800, 0, 0x7C00, "imgDrawCopy_X1R5G5B5_R5G6B5"},
             {0xF800, 0, 0xFC00, "imgDrawCopy_A1R5G5B5_R5G6B5"},      {0x07E0, 0, 0x03E0, "imgDrawCopy_X1R5G5B5_R5G6B5"},
             {0x0020, 0, 0x0000, "imgDrawCopy_X1R5G5B5_R5G6B5"}};
  for (auto& c : c16) {
    uint16_t d = c.dst;
    one(c.name, &c.src, 2, &d);
    EXPECT_EQ(d, c.want) << c.name << " " << c.src;
  }
  // R5G6B5 field blend d + (((s - d) * a) >> 8).
  struct {
    uint16_t src, dst;
    int32_t a;
    uint16_t want;
  } blend[] = {{0xFFFF, 0x0000, 128, uint16_t((15 << 11) | (31 << 5) | 15)},
               {0x0000, 0xFFFF, 128, uint16_t((15 << 11) | (31 << 5) | 15)},
               {0x0001, 0x0003, 128, 0x0002},
               {0x1234, 0xABCD, 256, 0x1234},
               {0x1234, 0xABCD, 0, 0xABCD}};
  // Per field with arithmetic shift: 31 + ((-31 * 128) >> 8) = 31 - 16 = 15 and 63 - 32 = 31, the
  // same as 0 + 15 and 0 + 31 from the other side. Blue gives 3 + ((-2 * 128) >> 8) = 2.
  for (auto& b : blend) {
    uint16_t d = b.dst;
    one("imgDrawAlpha_R5G6B5_R5G6B5", &b.src, 2, &d, b.a);
    EXPECT_EQ(d, b.want) << b.src << " over " << b.dst << " a " << b.a;
  }
  // A mask of 255 weighs 255 of 256: 31 * 255 >> 8 = 30 and 63 * 255 >> 8 = 62. From white to
  // black, 31 + ((-31 * 255) >> 8) = 0.
  const uint8_t m255 = 255;
  uint16_t md = 0;
  one("imgDrawMask_R5G6B5_R5G6B5", &white, 2, &md, 0, 0, &m255);
  EXPECT_EQ(md, (30 << 11) | (62 << 5) | 30);
  const uint16_t black = 0;
  md = 0xFFFF;
  one("imgDrawMask_R5G6B5_R5G6B5", &black, 2, &md, 0, 0, &m255);
  EXPECT_EQ(md, 0);
  // R8G8B8 sources.
  const uint8_t c563412[3] = {0x56, 0x34, 0x12};
  // Bytes 0x56, 0x34, 0x12 are blue, green and red: 0x56 >> 3 = 10, 0x34 >> 2 = 13 and 0x12 >> 3 =
  // 2 give 0x11AA. With green >> 3 = 6 the 5-5-5 value is 0x08CA, and A1R5G5B5 adds bit 15.
  uint16_t d16 = 0;
  one("imgDrawCopy_R5G6B5_R8G8B8", c563412, 3, &d16);
  EXPECT_EQ(d16, 0x11AA);
  d16 = 0;
  one("imgDrawCopy_X1R5G5B5_R8G8B8", c563412, 3, &d16);
  EXPECT_EQ(d16, 0x08CA);
  d16 = 0;
  one("imgDrawCopy_A1R5G5B5_R8G8B8", c563412, 3, &d16);
  EXPECT_EQ(d16, 0x88CA);
  const uint8_t s100[3] = {100, 100, 100}, s255[3] = {255, 255, 255};
  uint8_t b3[3] = {200, 200, 200};
  // Half weight between 200 and 100 gives 150; the full mask gives 255 * 255 >> 8 = 254.
  one("imgDrawAlpha_R8G8B8_R8G8B8", s100, 3, b3, 128);
  EXPECT_EQ(b3[0], 150);
  uint8_t mk[3] = {0, 0, 0};
  one("imgDrawMask_R8G8B8_R8G8B8", s255, 3, mk, 0, 0, &m255);
  EXPECT_EQ(mk[0], 254);
  // Palette: shift-once onto X8R8G8B8 against split shifts onto R8G8B8.
  const uint8_t idx = 0;
  // At weight 128 onto X8R8G8B8 the sum is shifted once: (101*128 + 201*128) >> 8 = 151 and
  // (100*128 + 201*128) >> 8 = 150. Onto R8G8B8 each product is shifted: 50 + 100 = 150 for both.
  // Byte 3 of the destination stays 9.
  const uint8_t t4[4] = {101, 100, 100, 7}, t3[3] = {101, 100, 100};
  uint8_t x4[4] = {201, 201, 201, 9};
  one("imgDrawAlpha_X8R8G8B8_P8", &idx, 1, x4, 128, 0, nullptr, t4);
  EXPECT_EQ(x4[0], 151);
  EXPECT_EQ(x4[1], 150);
  EXPECT_EQ(x4[3], 9);
  uint8_t x3[3] = {201, 201, 201};
  one("imgDrawAlpha_R8G8B8_P8", &idx, 1, x3, 128, 0, nullptr, t3);
  EXPECT_EQ(x3[0], 150);
  EXPECT_EQ(x3[1], 150);
  const uint8_t t200[3] = {200, 200, 200};
  // 200 * 200 * 2 >> 8 = 312 stops at 255, and 64 * 64 * 2 >> 8 = 32.
  uint8_t m2[3] = {200, 64, 64};
  const uint8_t t64[3] = {200, 64, 64};
  one("imgDrawMultiply2x_R8G8B8_P8", &idx, 1, m2, 0, 0, nullptr, t64);
  EXPECT_EQ(m2[0], 255);
  EXPECT_EQ(m2[1], 32);
  (void)t200;
}


// One pixel (or one row, for the stretched members) through a named kernel.
struct Px {
  std::vector<uint8_t> src;  // one row of source pixels
  int32_t alpha = 256;
  uint32_t key = 0;
  uint8_t mask = 0;
  int32_t zs = 0, zd = 0;  // depth of the pixel (Z members)
  float scale = 1.0f;
  // Width in destination pixels; more than 1 only in the stretch checks.
  int32_t w = 1;
};
// Looks up the kernel by name and draws one row of p.w pixels. Pitch 1000 is never stepped within
// one row. Mask and depths are locals holding one value each, and palTable keeps BlitFrame's
// default.
void draw1(const char* name, const Px& p, void* dst) {
  const KernelEntry* e = draw::findKernel(name);
  ASSERT_NE(e, nullptr) << name;
  std::vector<uint8_t> s = p.src;
  uint8_t mask = p.mask;
  int32_t zs = p.zs, zd = p.zd;
  BlitFrame f;
  f.src = {s.data(), 1000};
  f.dst = {static_cast<uint8_t*>(dst), 1000};
  f.mask = {&mask, 1};
  f.srcDepth = {reinterpret_cast<uint8_t*>(&zs), 1};
  f.dstDepth = {reinterpret_cast<uint8_t*>(&zd), 1};
  f.rect = {0, 0, p.w, 1};
  f.scaleX = f.scaleY = p.scale;
  f.alpha = p.alpha;
  f.key = p.key;
  e->fn(f);
}
// Low byte first, the layout the 16-bit pixels have in these buffers.
std::vector<uint8_t> le16(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out;
  for (uint16_t x : v) {
    out.push_back(uint8_t(x));
    out.push_back(uint8_t(x >> 8));
  }
  return out;
}
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> v) { return v; }

// Worked numbers for the 4-byte sources: byte 3 is copied, compared by the
// key and otherwise ignored; blends onto 4-byte destinations shift once.
TEST(BlitKernels, GoldenNumbersOf4ByteSources) {
  // The two sources differ only in the top bit of byte 3, 0x80 against 0x7F.
  const Px c563412{bytes({0x56, 0x34, 0x12, 0x80})}, c7f{bytes({0x56, 0x34, 0x12, 0x7F})};
  // The fifth byte, 0xEE, must survive a 4-byte copy; in d3 the fourth byte plays that part for a
  // 3-byte copy.
  uint8_t d4[5] = {1, 2, 3, 4, 0xEE};
  draw1("imgDrawCopy_X8R8G8B8_X8R8G8B8", c563412, d4);
  EXPECT_EQ(std::vector<uint8_t>(d4, d4 + 5), bytes({0x56, 0x34, 0x12, 0x80, 0xEE}));
  uint8_t d3[4] = {1, 2, 3, 0xEE};
  draw1("imgDrawCopy_R8G8B8_X8R8G8B8", c563412, d3);
  EXPECT_EQ(std::vector<uint8_t>(d3, d3 + 4), bytes({0x56, 0x34, 0x12, 0xEE}));
  // Onto X1R5G5B5 bit 15 comes from the destination. Onto A1R5G5B5 it comes from the top bit of
  // source byte 3, so 0x7F clears it even over 0xFFFF, in Copy and in Stretch.
  struct {
    const char* name;
    const Px& src;
    uint16_t dst, want;
  } c16[] = {{"imgDrawCopy_R5G6B5_X8R8G8B8", c563412, 0xFFFF, 0x11AA},
             {"imgDrawCopy_X1R5G5B5_X8R8G8B8", c563412, 0x0000, 0x08CA},
             {"imgDrawCopy_X1R5G5B5_X8R8G8B8", c563412, 0x8000, 0x88CA},
             {"imgDrawCopy_A1R5G5B5_X8R8G8B8", c563412, 0x0000, 0x88CA},
             {"imgDrawCopy_A1R5G5B5_X8R8G8B8", c7f, 0xFFFF, 0x08CA},
             {"imgDrawStretch_A1R5G5B5_X8R8G8B8", c7f, 0xFFFF, 0x08CA}};
  for (auto& c : c16) {
    uint16_t d = c.dst;
    draw1(c.name, c.src, &d);
    EXPECT_EQ(d, c.want) << c.name << " over " << c.dst;
  }
  // The key compares all four bytes.
  for (uint8_t a : {0x00, 0xFF}) {
    // Pixel 0, 0, 0, a against key 0: a = 0 matches and leaves 9, while a = 0xFF differs only in
    // byte 3 and is drawn.
    uint8_t k[4] = {9, 9, 9, 9};
    Px p{bytes({0, 0, 0, a})};
    p.key = 0;
    draw1("imgDrawCopyKey_X8R8G8B8_X8R8G8B8", p, k);
    EXPECT_EQ(k[3], a == 0 ? 9 : a) << int(a);
  }
  // Alpha: one shift onto X8R8G8B8, two onto R8G8B8.
  struct {
    uint8_t d, s;
    int32_t a;
    uint8_t want4, want3;
  } blend[] = {{1, 1, 128, 1, 0}, {255, 255, 1, 255, 254}, {200, 100, 128, 150, 150}};
  // One shift: (1*128 + 1*128) >> 8 = 1, while two give 0 + 0 = 0. At weight 1: (255 + 255*255) >>
  // 8 = 255 against 0 + 254.
  for (auto& b : blend) {
    Px p{bytes({b.s, b.s, b.s, 0x00})};
    p.alpha = b.a;
    uint8_t x4[4] = {b.d, b.d, b.d, 0x42}, x3[3] = {b.d, b.d, b.d};
    draw1("imgDrawAlpha_X8R8G8B8_X8R8G8B8", p, x4);
    draw1("imgDrawAlpha_R8G8B8_X8R8G8B8", p, x3);
    EXPECT_EQ(x4[0], b.want4) << int(b.d) << " " << int(b.s) << " a " << b.a;
    EXPECT_EQ(x4[3], 0x42);
    EXPECT_EQ(x3[0], b.want3) << int(b.d) << " " << int(b.s) << " a " << b.a;
  }
  {
    // 255 * 255 >> 8 = 254 in both layouts; byte 3 of the 4-byte destination stays 7.
    Px p{bytes({255, 255, 255, 0})};
    p.mask = 255;
    uint8_t x4[4] = {0, 0, 0, 7}, x3[3] = {0, 0, 0};
    draw1("imgDrawMask_X8R8G8B8_X8R8G8B8", p, x4);
    draw1("imgDrawMask_R8G8B8_X8R8G8B8", p, x3);
    EXPECT_EQ(x4[0], 254);
    EXPECT_EQ(x4[3], 7);
    EXPECT_EQ(x3[0], 254);
  }
  // Multiply2x, Multiply and Subtract written in the members.
  struct {
    const char* name;
    uint8_t d, s, want;
  } comb[] = {{"imgDrawMultiply2x_X8R8G8B8_X8R8G8B8", 100, 100, 78}, {"imgDrawMultiply2x_X8R8G8B8_X8R8G8B8", 200, 200, 255},
              {"imgDrawMultiply_X8R8G8B8_X8R8G8B8", 100, 100, 39},   {"imgDrawMultiply_R8G8B8_X8R8G8B8", 100, 100, 39},
              {"imgDrawSubtract_X8R8G8B8_X8R8G8B8", 100, 100, 0},    {"imgDrawSubtract_R8G8B8_X8R8G8B8", 100, 101, 0},
              {"imgDrawAdd_X8R8G8B8_X8R8G8B8", 200, 100, 255}};
  // Multiply2x 100*100*2 >> 8 = 78, Multiply 100*100 >> 8 = 39; Subtract 100 - 101 stops at 0 and
  // Add 300 stops at 255. The source's byte 3, 0x99, never reaches the destination.
  for (auto& c : comb) {
    uint8_t x[4] = {c.d, c.d, c.d, 0x42};
    draw1(c.name, Px{bytes({c.s, c.s, c.s, 0x99})}, x);
    EXPECT_EQ(x[0], c.want) << c.name;
    EXPECT_EQ(x[3], 0x42) << c.name;  // byte 3, or the byte past a 3-byte pixel
  }
  // Premul: a = 256 gives the source, a = 0 adds; byte 3 of neither counts.
  Px pm{bytes({100, 200, 30, 0x11})};
  // At weight 256 the result is the source; at 0 it is 100+100, 200+200 stopped at 255, and 30+30.
  pm.alpha = 256;
  uint8_t p4[4] = {50, 60, 70, 0x22};
  draw1("imgDrawPremul_X8R8G8B8_X8R8G8B8", pm, p4);
  EXPECT_EQ(std::vector<uint8_t>(p4, p4 + 4), bytes({100, 200, 30, 0x22}));
  pm.alpha = 0;
  draw1("imgDrawPremul_X8R8G8B8_X8R8G8B8", pm, p4);
  EXPECT_EQ(std::vector<uint8_t>(p4, p4 + 4), bytes({200, 255, 60, 0x22}));
  // 0xAA85 plus B, G, R = 8, 8, 8 on X1R5G5B5: fields added as 8-bit channels, bit 15 kept.
  uint16_t x1 = 0xAA85;
  draw1("imgDrawAdd_X1R5G5B5_X8R8G8B8", Px{bytes({8, 8, 8, 0})}, &x1);
  EXPECT_EQ(x1, 0xAEA6);
}

// Worked numbers for the 5-5-5 sources: what becomes of bit 15, the key's
// compared bits, the widening without replication.
TEST(BlitKernels, GoldenNumbersOf555Sources) {
  // 0xFFFF from X1R5G5B5 widens to 0xFFDF: green 31 becomes 62, with its low bit 0. Source bit 15
  // is dropped onto R5G6B5 (0x8000 gives 0) and onto X1R5G5B5, which keeps its own. Onto A1R5G5B5
  // a copy sets it, and a keyed copy within one format moves the whole value. Adds widen 1, 1, 1
  // to 8 each.
  struct {
    const char* name;
    uint16_t src, dst, want;
  } c16[] = {
      {"imgDrawCopy_R5G6B5_X1R5G5B5", 0xFFFF, 0x1234, 0xFFDF},  // shared by A1R5G5B5 sources
      {"imgDrawCopyKey_R5G6B5_A1R5G5B5", 0xFFFF, 0x1234, 0xFFDF},
      {"imgDrawCopyKey_R5G6B5_A1R5G5B5", 0x8000, 0x1234, 0x0000},
      {"imgDrawCopyKey_R5G6B5_A1R5G5B5", 0x03E0, 0x1234, 0x07C0},
      {"imgDrawCopyKey_R5G6B5_X1R5G5B5", 0x7FFF, 0x1234, 0xFFDF},
      {"imgDrawCopy_X1R5G5B5_A1R5G5B5", 0x7C00, 0x8000, 0xFC00},
      {"imgDrawCopy_X1R5G5B5_A1R5G5B5", 0xFC00, 0x0000, 0x7C00},
      {"imgDrawCopyKey_A1R5G5B5_A1R5G5B5", 0x7C00, 0xFFFF, 0x7C00},
      {"imgDrawCopyKey_A1R5G5B5_A1R5G5B5", 0xFC00, 0x0000, 0xFC00},
      {"imgDrawCopyKey_X1R5G5B5_X1R5G5B5", 0x8001, 0x0000, 0x8001},  // the value whole
      {"imgDrawCopyKey_A1R5G5B5_X1R5G5B5", 0x0001, 0x1234, 0x8001},
      {"imgDrawCopy_A1R5G5B5_X1R5G5B5", 0x7FFF, 0x0000, 0xFFFF},
      {"imgDrawAdd_X1R5G5B5_X1R5G5B5", 0x0421, 0xAA85, 0xAEA6},
      {"imgDrawAdd_X1R5G5B5_A1R5G5B5", 0x8421, 0xAA85, 0xAEA6},
      {"imgDrawAdd_A1R5G5B5_A1R5G5B5", 0x0000, 0x83E0, 0x83E0},
  };
  for (auto& c : c16) {
    uint16_t d = c.dst;
    Px p{le16({c.src})};
    p.key = 0x1111;  // matches none of these
    draw1(c.name, p, &d);
    EXPECT_EQ(d, c.want) << c.name << " " << std::hex << c.src << " over " << c.dst;
  }
  // Onto R8G8B8 the fourth byte lies past the pixel and stays 4. Onto X8R8G8B8, byte 3 is 255 from
  // X1R5G5B5 and 0 or 255 from A1R5G5B5's bit 15; Add keeps 4. Multiply: 1*248 >> 8 = 0, 2*248 >>
  // 8 = 1, 3*248 >> 8 = 2.
  struct {
    const char* name;
    uint16_t src;
    std::vector<uint8_t> want;  // destination 1, 2, 3, 4 before
  } c8[] = {{"imgDrawCopy_R8G8B8_A1R5G5B5", 0xFFFF, {248, 248, 248, 4}},
            {"imgDrawCopy_R8G8B8_A1R5G5B5", 0x7FFF, {248, 248, 248, 4}},
            {"imgDrawCopy_X8R8G8B8_A1R5G5B5", 0x7FFF, {248, 248, 248, 0}},
            {"imgDrawCopy_X8R8G8B8_A1R5G5B5", 0x8000, {0, 0, 0, 255}},
            {"imgDrawStretchKey_X8R8G8B8_A1R5G5B5", 0x8000, {0, 0, 0, 255}},
            {"imgDrawAdd_X8R8G8B8_A1R5G5B5", 0x8000, {1, 2, 3, 4}},
            {"imgDrawCopy_R8G8B8_X1R5G5B5", 0x7FFF, {248, 248, 248, 4}},
            {"imgDrawCopy_R8G8B8_X1R5G5B5", 0x0421, {8, 8, 8, 4}},
            {"imgDrawCopy_X8R8G8B8_X1R5G5B5", 0x0000, {0, 0, 0, 255}},
            {"imgDrawStretch_X8R8G8B8_X1R5G5B5", 0x0421, {8, 8, 8, 255}},
            {"imgDrawStretchAdd_X8R8G8B8_X1R5G5B5", 0x0421, {9, 10, 11, 4}},
            {"imgDrawMultiply_R8G8B8_A1R5G5B5", 0xFFFF, {0, 1, 2, 4}}};
  for (auto& c : c8) {
    uint8_t d[4] = {1, 2, 3, 4};
    Px p{le16({c.src})};
    p.key = 0x1111;
    draw1(c.name, p, d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), c.want) << c.name << " " << std::hex << c.src;
  }
  // Multiply in the member: 248 x 255 >> 8 = 247, 248 x 128 >> 8 = 124.
  for (const char* name : {"imgDrawMultiply_R8G8B8_A1R5G5B5", "imgDrawMultiplyKeyZ_X8R8G8B8_X1R5G5B5"}) {
    uint8_t d[4] = {255, 128, 255, 0x42};
    Px p{le16({0xFFFF})};
    p.key = 0x1111;
    // Source depth 1 over destination depth 0 must let the KeyZ member draw.
    p.zs = 1;
    draw1(name, p, d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), bytes({247, 124, 247, 0x42})) << name;
  }
  // Keys: an A1R5G5B5 key always has bit 15 set and compares it; an
  // X1R5G5B5 key ignores it on both sides.
  struct {
    const char* name;
    uint16_t key, src;
    bool drawn;
  } keys[] = {{"imgDrawCopyKey_R5G6B5_A1R5G5B5", 0x801F, 0x801F, false},
              {"imgDrawCopyKey_R5G6B5_A1R5G5B5", 0x801F, 0x001F, true},
              {"imgDrawScreenKeyZ_X1R5G5B5_A1R5G5B5", 0x801F, 0x801F, false},
              {"imgDrawCopyKey_R5G6B5_X1R5G5B5", 0x0000, 0x8000, false},
              {"imgDrawMaskKey_X1R5G5B5_X1R5G5B5", 0x0000, 0x8000, false},
              {"imgDrawStretchKey_A1R5G5B5_X1R5G5B5", 0x801F, 0x001F, false},
              {"imgDrawStretchKey_A1R5G5B5_X1R5G5B5", 0x801F, 0x001E, true}};
  // A destination of 0x5555 shows whether the pixel was drawn. Mask 255 and depth 1 over 0, which
  // MultiplyKeyZ draws above, leave the key as the only bar. With an X1R5G5B5 source, key 0x801F
  // stops 0x001F, which differs from it only in bit 15, but not 0x001E.
  for (auto& k : keys) {
    uint16_t d = 0x5555;
    Px p{le16({k.src})};
    p.key = k.key;
    p.mask = 255;
    p.zs = 1;
    draw1(k.name, p, &d);
    EXPECT_EQ(d != 0x5555, k.drawn) << k.name << " " << std::hex << k.src;
  }
  // Constant alpha, mask and premultiplied from X1R5G5B5.
  struct {
    const char* name;
    uint16_t src;
    int32_t a;
    uint8_t mask, d, want;
  } bl[] = {{"imgDrawAlpha_R8G8B8_X1R5G5B5", 0x7FFF, 128, 0, 255, 251},
            {"imgDrawAlphaKey_X8R8G8B8_X1R5G5B5", 0x7FFF, 256, 0, 0, 248},
            {"imgDrawMask_R8G8B8_X1R5G5B5", 0x7FFF, 0, 255, 0, 247},
            {"imgDrawMask_X8R8G8B8_X1R5G5B5", 0x7FFF, 0, 0, 99, 99},
            {"imgDrawPremul_R8G8B8_X1R5G5B5", 0x6739, 64, 0, 200, 255},  // fields 25: 200
            {"imgDrawPremulKey_X8R8G8B8_X1R5G5B5", 0x0421, 0, 0, 10, 18}};
  // 0x7FFF widens to 248. Half weight toward 255 gives 251, the full mask gives 248 * 255 >> 8 =
  // 247, and a zero mask leaves 99. 0x6739 has fields 25, 25, 25, read as 200; premultiplied at 64
  // over 200 it reaches 255, and at 0 it gives 8 + 10 = 18.
  for (auto& b : bl) {
    uint8_t d[4] = {b.d, b.d, b.d, 0x42};
    Px p{le16({b.src})};
    p.alpha = b.a;
    p.mask = b.mask;
    p.key = 0x1111;
    draw1(b.name, p, d);
    EXPECT_EQ(d[0], b.want) << b.name;
    EXPECT_EQ(d[3], 0x42) << b.name;
  }
  {
    // The full mask keeps bit 15 with fields 31 * 255 >> 8 = 30. The half alpha onto A1R5G5B5
    // gives red 31 + ((-31 * 128) >> 8) = 15, bit 15 kept. Green 31 from X1R5G5B5 is 62 at full
    // weight.
    uint16_t d = 0x8000;
    Px p{le16({0x7FFF})};
    p.mask = 255;
    draw1("imgDrawMask_X1R5G5B5_X1R5G5B5", p, &d);
    EXPECT_EQ(d, 0x8000 | (30 << 10) | (30 << 5) | 30);
    d = 0x8000 | (31 << 10);
    draw1("imgDrawAlpha_X1R5G5B5_A1R5G5B5", Px{le16({0x0000}), 128}, &d);
    EXPECT_EQ(d, 0x8000 | (15 << 10));
    d = 0x0000;
    draw1("imgDrawAlpha_R5G6B5_X1R5G5B5", Px{le16({0x03E0}), 256}, &d);
    EXPECT_EQ(d, 62 << 5);  // a full 5-bit green is 62 of the 6-bit field
  }
  // Combine modes from X1R5G5B5: each channel on its own, bit 15 kept.
  {
    // The expected bytes are d + s - 128, held to 0-255: blue 50 + 0 - 128 gives 0, green 100 +
    // 128 - 128 = 100, and red 200 + 248 - 128 gives 255.
    uint8_t d[3] = {50, 100, 200};
    draw1("imgDrawAddSigned_R8G8B8_X1R5G5B5", Px{le16({uint16_t((31 << 10) | (16 << 5))})}, d);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 3), bytes({0, 100, 255}));
    // The source has only red and blue set, so green of 0xA5A5 must come through unchanged.
    uint16_t r = 0xA5A5;
    draw1("imgDrawSubtract_R5G6B5_X1R5G5B5", Px{le16({uint16_t((5 << 10) | 3)})}, &r);
    EXPECT_EQ((r >> 5) & 63, (0xA5A5 >> 5) & 63);
    for (const char* name : {"imgDrawScreen_X1R5G5B5_X1R5G5B5", "imgDrawMultiply4xZ_A1R5G5B5_X1R5G5B5"}) {
      // 0x8123 has bit 15 set, and depth 1 over 0 is the pair MultiplyKeyZ draws.
      uint16_t v = 0x8123;
      Px p{le16({0x7FFF})};
      p.zs = 1;
      draw1(name, p, &v);
      EXPECT_EQ(v & 0x8000, 0x8000) << name;
    }
  }
}

// The X1R5G5B5 stretches: 16.16 steps from the float scale, point sampled.
TEST(BlitKernels, StretchSamplingOfX1R5G5B5) {
  // Row of 120 pixels valued 0x8000 | i, so a drawn pixel's low bits give the column it was
  // sampled from.
  std::vector<uint16_t> row(120);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t(0x8000 | i);
  std::vector<uint8_t> src(row.size() * 2);
  std::memcpy(src.data(), row.data(), src.size());
  // Draws one row of w pixels at the given scale and full weight over a destination filled with
  // fill.
  auto stretch = [&](const char* name, float scale, int w, uint16_t fill) {
    Px p{src};
    p.scale = scale;
    p.w = w;
    p.alpha = 256;
    std::vector<uint16_t> d(size_t(w), fill);
    draw1(name, p, d.data());
    return d;
  };
  // Scale 3: step 21845, so columns 0-3 show source 0, 4-6 source 1, 7-9 source 2.
  const std::vector<uint16_t> three = stretch("imgDrawStretch_R5G6B5_R5G6B5", 3.0f, 10, 0);
  // Column x shows (x * 21845) >> 16: column 3 gives 65535 >> 16 = 0, column 4 gives 87380 >> 16 =
  // 1, column 7 gives 152915 >> 16 = 2.
  EXPECT_EQ(three, (std::vector<uint16_t>{0x8000, 0x8000, 0x8000, 0x8000, 0x8001, 0x8001, 0x8001, 0x8002, 0x8002,
                                          0x8002}));
  // Scale 0.1f lies just above a tenth: column 10 samples source 99, not 100.
  const std::vector<uint16_t> tenth = stretch("imgDrawStretchKey_X1R5G5B5_X1R5G5B5", 0.1f, 11, 0);
  // 65536 / 0.1f falls just below 655360, so one step samples 9 and ten steps 99.
  EXPECT_EQ(tenth[1], 0x8009);
  EXPECT_EQ(tenth[10], 0x8000 | 99);
  // Onto A1R5G5B5 the copy sets bit 15, alpha and add keep the destination's.
  EXPECT_EQ(stretch("imgDrawStretch_A1R5G5B5_X1R5G5B5", 1.0f, 2, 0)[1], 0x8001);
  EXPECT_EQ(stretch("imgDrawStretchAlpha_A1R5G5B5_X1R5G5B5", 1.0f, 2, 0)[1], 0x0001);
  EXPECT_EQ(stretch("imgDrawStretchAddKey_A1R5G5B5_X1R5G5B5", 1.0f, 2, 0)[1], 0x0001);
  // Onto X1R5G5B5 the fill's bit 15 survives the blend.
  EXPECT_EQ(stretch("imgDrawStretchAlpha_X1R5G5B5_X1R5G5B5", 1.0f, 2, 0x8000)[1], 0x8001);
}

}  // namespace
