#include "img/resample.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/le.h"
#include "img/pixel_rows.h"
#include "img/test_images.h"
#include "img/test_reference.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::CountingImage;
using test::RowBlock;

// ---------------------------------------------------------------------------
// A slow model of area resampling. Every sample (whole pixel, pair, block)
// is written as a bilinear 2 x 2 block over the layout table of the
// reference model: a whole pixel is four equal pixels at weights 0, a
// horizontal pair a block whose rows are equal, a vertical pair a block
// whose columns are equal.

struct Block {
  uint32_t p[4];  // top left, top right, bottom left, bottom right
  uint32_t wx, wy;
};

struct Model {
  uint32_t id;
  bool keyed;
  uint32_t key;  // key pixel as the kernels see it

  bool is_key(uint32_t v) const { return keyed && ((v ^ key) & ref::layout(id).compare) == 0; }

  static uint32_t chan(uint32_t v, ref::Chan c) { return c.bits ? (v >> c.shift) & ((1u << c.bits) - 1) : 0; }

  // The mean of the samples, or the key when none counts.
  uint32_t mean(const std::vector<Block>& samples) const {
    const ref::Layout& L = ref::layout(id);
    const ref::Chan chans[4] = {L.r, L.g, L.b, L.a};
    uint64_t sums[4] = {};
    uint32_t count = 0;
    for (Block s : samples) {
      bool k[4];
      for (int i = 0; i < 4; ++i) k[i] = is_key(s.p[i]);
      uint64_t wt = s.wx, wb = s.wx, wy = s.wy;
      if (k[0] && k[1] && k[2] && k[3]) continue;
      if (k[0] && k[1]) wy = 65536;
      else if (k[0]) wt = 65536;
      else if (k[1]) wt = 0;
      if (k[2] && k[3]) wy = 0;
      else if (k[2]) wb = 65536;
      else if (k[3]) wb = 0;
      for (int c = 0; c < 4; ++c) {
        const uint64_t top = chan(s.p[0], chans[c]) * (65536 - wt) + chan(s.p[1], chans[c]) * wt;
        const uint64_t bottom = chan(s.p[2], chans[c]) * (65536 - wb) + chan(s.p[3], chans[c]) * wb;
        sums[c] += (top * (65536 - wy) + bottom * wy) / 65536;
      }
      ++count;
    }
    if (count == 0) return key;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
      if (chans[c].bits) out |= uint32_t(sums[c] / (uint64_t{count} * 65536)) << chans[c].shift;
    return out;
  }
};

// Expected destination of the area kernel (filters 1 to 4).
std::vector<uint32_t> model_area(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh,
                                 uint32_t filter, const Model& m) {
  const bool wrap_x = filter == 2 || filter == 4, wrap_y = filter == 3 || filter == 4;
  auto at = [&](int x, int y) { return src[size_t(y) * sw + x]; };
  auto right = [&](int x) { return wrap_x ? (x + 1) % sw : std::min(x + 1, sw - 1); };
  auto down = [&](int y) { return wrap_y ? (y + 1) % sh : std::min(y + 1, sh - 1); };
  std::vector<uint32_t> out(size_t(dw) * dh);
  const bool whole = sw % dw == 0 && sh % dh == 0 && sw >= 2 && sh >= 2;
  const int W = whole || wrap_x || sw > dw ? sw : sw - 1;
  const int H = whole || wrap_y || sh > dh ? sh : sh - 1;
  auto pos = [](int i, int side, int n) { return int64_t(i) * side * 65536 / n; };
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      std::vector<Block> s;
      const int64_t x0 = pos(x, W, dw), x1 = pos(x + 1, W, dw);
      const int64_t y0 = pos(y, H, dh), y1 = pos(y + 1, H, dh);
      if (whole) {
        for (int64_t r = y0 / 65536; r < y1 / 65536; ++r)
          for (int64_t c = x0 / 65536; c < x1 / 65536; ++c) {
            const uint32_t v = at(int(c), int(r));
            s.push_back({{v, v, v, v}, 0, 0});
          }
      } else {
        const int xi = int(x0 / 65536), yi = int(y0 / 65536);
        const uint32_t fx = uint32_t(x0 % 65536), fy = uint32_t(y0 % 65536);
        s.push_back({{at(xi, yi), at(right(xi), yi), at(xi, down(yi)), at(right(xi), down(yi))}, fx, fy});
        // Grid columns and rows strictly after the origin, strictly before the end.
        for (int c = xi + 1; int64_t(c) * 65536 < x1; ++c) {
          const uint32_t a = at(c, yi), b = at(c, down(yi));
          s.push_back({{a, a, b, b}, 0, fy});
        }
        for (int r = yi + 1; int64_t(r) * 65536 < y1; ++r) {
          const uint32_t a = at(xi, r), b = at(right(xi), r);
          s.push_back({{a, b, a, b}, fx, 0});
          for (int c = xi + 1; int64_t(c) * 65536 < x1; ++c) {
            const uint32_t v = at(c, r);
            s.push_back({{v, v, v, v}, 0, 0});
          }
        }
      }
      out[size_t(y) * dw + x] = m.mean(s);
    }
  }
  return out;
}

std::vector<uint32_t> model_nearest(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh) {
  const int64_t sx = (int64_t(sw) << 16) / dw, sy = (int64_t(sh) << 16) / dh;
  std::vector<uint32_t> out(size_t(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      out[size_t(y) * dw + x] = src[size_t((sy / 2 + y * sy) >> 16) * sw + size_t((sx / 2 + x * sx) >> 16)];
  return out;
}

// Runs one dispatcher over two row blocks: dst is resized from src.
std::vector<uint32_t> run_kernel(uint32_t id, uint32_t filter, bool keyed, uint32_t key,
                                 const std::vector<uint32_t>& px, int sw, int sh, int dw, int dh,
                                 bool flip_src, bool flip_dst, bool* guards_ok = nullptr) {
  RowBlock src(sw, sh, PelFmt(id), flip_src);
  RowBlock dst(dw, dh, PelFmt(id), flip_dst);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src.set(x, y, px[size_t(y) * sw + x]);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) dst.set(x, y, 0xDEADBEEF);  // old contents play no part
  {
    Image::Lock dl(dst.image, nullptr, Image::kLockWriteAll);
    Image::Lock sl(src.image, nullptr, Image::kLockRead);
    (keyed ? resample_keyed : resample_plain)(filter, PelFmt(id), dw, dh, dl, sw, sh, sl, key);
  }
  if (guards_ok) *guards_ok = dst.guards_intact() && src.guards_intact();
  std::vector<uint32_t> out;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) out.push_back(dst.get(x, y));
  return out;
}

uint32_t red(uint32_t v) { return v << 16; }  // Rgb888 red channel
std::vector<uint32_t> reds(std::vector<uint32_t> v) {
  for (auto& x : v) x = red(x);
  return v;
}

// ---------------------------------------------------------------------------
// Collectors

TEST(Collector, AveragesTruncateInOwnChannelWidths) {
  RGBCollector<Rgb888> c;
  c.add(Rgb888{0, 0, 0}, Rgb888{0, 0, 255}, 32768);
  EXPECT_EQ(c.result().r, 127);  // truncated, not rounded
  c.add(Rgb888{0, 0, 10});
  c.add(Rgb888{0, 0, 11});
  EXPECT_EQ(c.result().r, 10);
  // Every sample counts once: a pixel of 0 and a block of four 255s.
  const Rgb888 full{255, 255, 255};
  c.add(Rgb888{0, 0, 0});
  c.add(full, full, full, full, 12345, 54321);
  EXPECT_EQ(packed(c.result()), 0x7F7F7Fu);
  EXPECT_EQ(c.count(), 0u);  // result empties it
  c.add(Rgb888{1, 2, 3});
  EXPECT_EQ(packed(c.result()), 0x030201u);

  RGBCollector<Rgb565> c565;
  c565.add(Rgb565{uint16_t(31 << 11)});
  c565.add(Rgb565{uint16_t(30 << 11)});
  EXPECT_EQ(c565.result().value, 30 << 11);

  RGBACollector<Rgba5551> c5551;
  c5551.add(Rgba5551{0x8000});
  c5551.add(Rgba5551{0x0000});
  EXPECT_EQ(c5551.result().value, 0);

  RGBCollector<Rgbx8888> cx;  // x bits of the result are 0
  cx.add(Rgbx8888{0xFF102030});
  EXPECT_EQ(cx.result().value, 0x00102030u);
}

TEST(Collector, VoidLeavesKeyPixelsOut) {
  const Rgb888 key{0, 0, 7};  // red 7
  const Rgb888 a{0, 0, 100}, b{0, 0, 200};
  RGBCollectorVoid<Rgb888> c(key);
  // Only key samples: the key comes back and nothing is counted.
  c.add(key);
  c.add(key, key, 1000);
  c.add(key, key, key, key, 5, 6);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(packed(c.result()), packed(key));
  // A key in a pair hands its whole weight to the partner.
  c.add(key, a, 0);
  EXPECT_EQ(c.result().r, 100);
  c.add(a, key, 65536);
  EXPECT_EQ(c.result().r, 100);
  // Top row all key, bottom left key: exactly the bottom right pixel.
  c.add(key, key, key, b, 0, 0);
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(c.result().r, 200);
  // One key in a block still counts one sample.
  c.add(a, key, a, a, 30000, 30000);
  c.add(Rgb888{0, 0, 0});
  EXPECT_EQ(c.result().r, 50);

  // Key equality by format: x bits are ignored, alpha is not.
  RGBCollectorVoid<Rgbx8888> cx(Rgbx8888{0x00112233});
  cx.add(Rgbx8888{0xAB112233});
  EXPECT_EQ(cx.count(), 0u);
  EXPECT_EQ(cx.result().value, 0x00112233u);  // the key with its own x bits
  RGBACollectorVoid<Rgba8888> ca(Rgba8888{0xFF112233});
  ca.add(Rgba8888{0x80112233});
  EXPECT_EQ(ca.count(), 1u);
}

TEST(Sampler, WrapAndClampNeighbours) {
  // 3 x 2 Rgb888 source, red = 10 * (column + 1) + 100 * row.
  std::vector<uint8_t> px;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) px.insert(px.end(), {0, 0, uint8_t(10 * (x + 1) + 100 * y)});
  const uint8_t* s = px.data();
  RGBCollector<Rgb888> c;
  // Wrap in x: the block at the last column takes its right column from 0.
  sample_pair_h<RGBCollector<Rgb888>, true, false>(s, 9, 3, 2, (2 << 16) | 0x8000, 0, c);
  EXPECT_EQ(c.result().r, 20);  // (30 + 10) / 2
  // A position past the width reads at the column less the width.
  sample_pair_h<RGBCollector<Rgb888>, true, false>(s, 9, 3, 2, 4 << 16, 0, c);
  EXPECT_EQ(c.result().r, 20);
  // Wrap in y: the last row's lower neighbour is row 0.
  sample_pair_v<RGBCollector<Rgb888>, false, true>(s, 9, 3, 2, 0, (1 << 16) | 0x8000, c);
  EXPECT_EQ(c.result().r, 60);  // (110 + 10) / 2
  sample_2x2<RGBCollector<Rgb888>, true, true>(s, 9, 3, 2, 2 << 16, 1 << 16, c);
  EXPECT_EQ(c.result().r, 130);  // weights 0: the pixel itself
  // No wrap and a 1 x 1 source: the neighbour is the pixel itself.
  RGBCollectorVoid<Rgb888> k(Rgb888{0, 0, 10});
  sample_2x2<RGBCollectorVoid<Rgb888>, false, false>(s, 9, 1, 1, 0, 0, k);
  EXPECT_EQ(k.count(), 0u);
}

// ---------------------------------------------------------------------------
// Nearest neighbour

TEST(ScaleNearest, PicksCentresOfFootprints) {
  struct Case {
    int sw, sh, dw, dh;
    std::vector<uint32_t> out;  // source pixel indexes
  } cases[] = {
      {3, 1, 3, 1, {0, 1, 2}},
      {4, 1, 2, 1, {1, 3}},
      {2, 1, 4, 1, {0, 0, 1, 1}},
      {3, 1, 2, 1, {0, 2}},
      {4, 4, 2, 8, {1, 3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> src(size_t(c.sw) * c.sh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i);
    for (bool flip : {false, true}) {
      bool guards = false;
      EXPECT_EQ(run_kernel(PelFmt::Index8, nearest, false, 0, src, c.sw, c.sh, c.dw, c.dh, flip, !flip, &guards),
                c.out)
          << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
      EXPECT_TRUE(guards);
    }
  }
}

TEST(ScaleNearest, CopiesWholePixelsOfEverySize) {
  std::mt19937 rng(7);
  for (uint32_t id = 1; id <= 9; ++id) {
    const uint32_t bits = ref::layout(id).bytes * 8;
    std::vector<uint32_t> src(15);
    for (auto& v : src) v = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
    for (bool keyed : {false, true}) {
      // Alpha, x bits and indices are copied untouched, keys included.
      EXPECT_EQ(run_kernel(id, nearest, keyed, src[3], src, 5, 3, 7, 4, true, false),
                model_nearest(src, 5, 3, 7, 4))
          << id;
    }
  }
}

// ---------------------------------------------------------------------------
// Area kernels: the worked examples (red channels of Rgb888).

TEST(ResampleArea, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<uint32_t> filters;
    int sw, sh, dw, dh;
    std::vector<uint32_t> src, out;
  } cases[] = {
      {"whole ratio", {1, 2, 3, 4}, 4, 2, 2, 1, {10, 20, 30, 40, 30, 41, 50, 60}, {25, 45}},
      {"one row, wrapping down", {3, 4}, 3, 1, 2, 1, {0, 100, 200}, {50, 175}},
      {"enlarging across", {1, 3}, 2, 2, 4, 2, {0, 100, 0, 100}, {0, 25, 50, 75, 0, 25, 50, 75}},
      {"enlarging across, wrapped", {2, 4}, 2, 2, 4, 2, {0, 100, 0, 100}, {0, 50, 100, 50, 0, 50, 100, 50}},
      {"enlarging down", {1, 2}, 2, 2, 2, 4, {0, 0, 100, 100}, {0, 0, 25, 25, 50, 50, 75, 75}},
      {"enlarging down, wrapped", {3, 4}, 2, 2, 2, 4, {0, 0, 100, 100}, {0, 0, 50, 50, 100, 100, 50, 50}},
      {"equal widths, wrapped", {2, 4}, 3, 2, 3, 3, {0, 90, 180, 0, 90, 180},
       {0, 90, 180, 0, 90, 180, 0, 90, 180}},
      {"equal widths", {1, 3}, 3, 2, 3, 3, {0, 90, 180, 0, 90, 180}, {0, 74, 119, 0, 74, 119, 0, 74, 119}},
      {"1 x 1 source", {1, 2, 3, 4}, 1, 1, 3, 2, {77}, {77, 77, 77, 77, 77, 77}},
  };
  for (const auto& c : cases)
    for (uint32_t f : c.filters)
      for (bool flip : {false, true}) {
        bool guards = false;
        EXPECT_EQ(run_kernel(PelFmt::Rgb888, f, false, 0, reds(c.src), c.sw, c.sh, c.dw, c.dh, flip, flip, &guards),
                  reds(c.out))
            << c.what << ", filter " << f;
        EXPECT_TRUE(guards) << c.what;
      }
}

TEST(ResampleArea, KeyedWorkedExamples) {
  const uint32_t K = 0x0000FF;  // blue: not a red value
  // Whole ratio 4 x 4 to 2 x 2: a block all key, a block 10, 20, 40, key.
  const std::vector<uint32_t> src4 = {K,  K,  red(10), red(20), K,  K,  red(40), K,
                                      red(0), red(0), red(0), red(0), red(0), red(0), red(0), red(0)};
  EXPECT_EQ(run_kernel(PelFmt::Rgb888, area, true, K, src4, 4, 4, 2, 2, false, false),
            (std::vector<uint32_t>{K, red(23), 0, 0}));
  // General path: the origin sample on a key pixel passes its weight on.
  for (uint32_t f : {1u, 4u})
    EXPECT_EQ(run_kernel(PelFmt::Rgb888, f, true, K, {K, red(100), K, red(100)}, 2, 2, 4, 2, false, true),
              std::vector<uint32_t>(8, red(100)))
        << f;
  EXPECT_EQ(run_kernel(PelFmt::Rgb888, area_wrap_xy, true, K, std::vector<uint32_t>(6, K), 3, 2, 2, 3, true, false),
            std::vector<uint32_t>(6, K));
  // A plain kernel averages a pixel equal to its key argument.
  EXPECT_EQ(run_kernel(PelFmt::Rgb888, area, false, red(100), {0, red(100), 0, red(100)}, 2, 2, 1, 1, false,
                       false),
            std::vector<uint32_t>{red(50)});
}

// Every format, filter and kind of source against the model, with random
// sizes, pixels (a quarter of them key) and pitch directions.
TEST(ResampleArea, MatchesModelForEveryKernel) {
  std::mt19937 rng(12345);
  auto side = [&] { return int(rng() % 9) + 1; };
  for (uint32_t id = 1; id <= 8; ++id) {
    const ref::Layout& L = ref::layout(id);
    const uint32_t mask = L.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * L.bytes)) - 1;
    for (uint32_t filter = 1; filter <= 4; ++filter) {
      for (bool keyed : {false, true}) {
        for (int round = 0; round < 25; ++round) {
          const int sw = side(), sh = side();
          // Some whole ratios among the random sizes.
          const int dw = round % 3 == 0 && sw % 2 == 0 ? sw / 2 : side();
          const int dh = round % 3 == 0 && sh % 2 == 0 ? sh / 2 : side();
          const uint32_t packed_key = rng() & mask;
          std::vector<uint32_t> src(size_t(sw) * sh);
          for (auto& v : src) v = rng() % 4 == 0 ? packed_key : rng() & mask;
          const Model m{id, keyed, resample_key_pixel(id, packed_key)};
          bool guards = false;
          const auto got = run_kernel(id, filter, keyed, packed_key, src, sw, sh, dw, dh, round & 1, round & 2,
                                      &guards);
          ASSERT_EQ(got, model_area(src, sw, sh, dw, dh, filter, m))
              << "format " << id << " filter " << filter << (keyed ? " keyed " : " plain ") << sw << "x" << sh
              << " -> " << dw << "x" << dh;
          ASSERT_TRUE(guards);
        }
      }
    }
  }
}

// Sizes the small random ones miss: wider footprints (several inner columns
// and rows), very strong reductions whose sample counts run into the
// thousands, sides of 1, and pixels whose channels are mostly at their
// maximum, where a mean that is off by one in its division shows.
TEST(ResampleArea, MatchesModelOnWideAndStrongScalings) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {
      {37, 5, 50, 7},  {50, 7, 37, 5},  {64, 6, 32, 3},  {60, 9, 20, 3}, {37, 9, 50, 3},
      {37, 12, 50, 3}, {70, 71, 3, 2},  {9, 40, 2, 3},   {5000, 2, 1, 1}, {4999, 3, 1, 2},
      {3, 600, 2, 1},  {2, 300, 3, 1},  {1, 5, 3, 2},    {6, 1, 4, 3},    {300, 1, 7, 1},
  };
  std::mt19937 rng(777);
  for (const Case& k : cases) {
    for (uint32_t id = 1; id <= 8; ++id) {
      const ref::Layout& L = ref::layout(id);
      const uint32_t mask = L.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * L.bytes)) - 1;
      std::vector<uint32_t> src(size_t(k.sw) * k.sh);
      for (auto& v : src) v = rng() % 2 ? mask : rng() & mask;
      for (uint32_t filter = 1; filter <= 4; ++filter) {
        for (bool keyed : {false, true}) {
          const uint32_t packed_key = src[rng() % src.size()];
          const Model m{id, keyed, resample_key_pixel(id, packed_key)};
          const bool flip = (filter + id) % 2 == 0;
          bool guards = false;
          const auto got = run_kernel(id, filter, keyed, packed_key, src, k.sw, k.sh, k.dw, k.dh, flip, !flip, &guards);
          ASSERT_EQ(got, model_area(src, k.sw, k.sh, k.dw, k.dh, filter, m))
              << "format " << id << " filter " << filter << (keyed ? " keyed " : " plain ") << k.sw << "x" << k.sh
              << " -> " << k.dw << "x" << k.dh;
          ASSERT_TRUE(guards);
        }
      }
    }
  }
}

// Halving rows of 32-bit pixels by every form (portable, SSE2, AVX2 where
// the processor has it, and the one the kernels call), at widths that
// reach each step and tail, against the model.
TEST(ResampleArea, HalvingRowFormsMatchModel) {
  struct Form {
    const char* name;
    rows::HalveFn x888, a888;
  };
  std::vector<Form> forms{{"portable", rows::halve_rgbx8888_portable, rows::halve_rgba8888_portable}};
#if defined(__SSE2__)
  forms.push_back({"sse2", rows::halve_rgbx8888_sse2, rows::halve_rgba8888_sse2});
#endif
#if defined(__x86_64__)
  if (rows::have_avx2()) forms.push_back({"avx2", rows::halve_rgbx8888_avx2, rows::halve_rgba8888_avx2});
#endif
  forms.push_back({"chosen", rows::halve_rgbx8888, rows::halve_rgba8888});
  std::mt19937 rng(21);
  for (const Form& f : forms) {
    for (uint32_t id : {uint32_t{PelFmt::Rgbx8888}, uint32_t{PelFmt::Rgba8888}}) {
      for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 33, 64}) {
        SCOPED_TRACE(std::string(f.name) + " format " + std::to_string(id) + " width " + std::to_string(n));
        std::vector<uint32_t> src(size_t(4) * n);
        // Bytes at their maximum beside random ones, so that every sum of
        // four reaches the top of its 16-bit lane's range.
        for (auto& v : src) v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng();
        std::vector<uint8_t> in(src.size() * 4), out(size_t(n) * 4 + 4, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) le::put32(&in[i * 4], src[i]);
        (id == PelFmt::Rgbx8888 ? f.x888 : f.a888)(out.data(), in.data(), in.data() + size_t(8) * n, n);
        const auto want = model_area(src, 2 * n, 2, n, 1, area, Model{id, false, 0});
        for (int i = 0; i < n; ++i) ASSERT_EQ(le::u32(&out[size_t(i) * 4]), want[size_t(i)]) << "pixel " << i;
        EXPECT_EQ(le::u32(&out[size_t(n) * 4]), 0xEEEEEEEEu) << "past the row";
      }
    }
  }
}

TEST(ResampleArea, KeyPixelByFormat) {
  EXPECT_EQ(resample_key_pixel(PelFmt::Rgb888, 0xAB123456), 0x123456u);
  EXPECT_EQ(resample_key_pixel(PelFmt::Rgbx8888, 0xAB123456), 0xAB123456u);
  EXPECT_EQ(resample_key_pixel(PelFmt::Rgba8888, 0x12345678), 0xFF345678u);
  EXPECT_EQ(resample_key_pixel(PelFmt::Rgb565, 0x12345678), 0x5678u);
  // A keyed Rgba8888 source: key colour with alpha below 255 is averaged.
  const uint32_t K = 0x00FF0000;  // packed key; the kernels compare 0xFFFF0000
  const auto out = run_kernel(PelFmt::Rgba8888, area, true, K, {0x80FF0000, 0xFFFF0000, 0xFF000000, 0xFF000000},
                              4, 1, 2, 1, false, false);
  EXPECT_EQ(out, (std::vector<uint32_t>{0x80FF0000, 0xFF000000}));
}

TEST(ResampleDispatch, UnsupportedFilterFormatOrSizeWritesNothing) {
  struct Case {
    uint32_t id, filter, sw, sh, dw, dh;
  } cases[] = {
      {PelFmt::Rgb565, 5, 2, 2, 3, 3},     {PelFmt::Rgb888, 99, 2, 2, 3, 3}, {PelFmt::Raw16, 1, 2, 2, 3, 3},
      {PelFmt::Raw32, 0, 2, 2, 3, 3},      {PelFmt::Rgb565, 1, 0, 2, 3, 3},  {PelFmt::Rgb565, 0, 2, 2, 0, 3},
      {PelFmt::Rgb565, 1, 2, 32768, 3, 3},
  };
  for (const auto& c : cases) {
    RowBlock src(2, 2, PelFmt(c.id)), dst(3, 3, PelFmt(c.id));
    dst.set(1, 1, 0x1234);
    Image::Lock dl(dst.image, nullptr, Image::kLockWriteAll);
    Image::Lock sl(src.image, nullptr, Image::kLockRead);
    resample_plain(c.filter, PelFmt(c.id), c.dw, c.dh, dl, c.sw, c.sh, sl, 0);
    resample_keyed(c.filter, PelFmt(c.id), c.dw, c.dh, dl, c.sw, c.sh, sl, 0);
    EXPECT_EQ(dst.get(1, 1), 0x1234u) << c.id << " " << c.filter;
    EXPECT_EQ(dst.get(0, 0), 0u);
  }
}

// ---------------------------------------------------------------------------
// Image::resample

// An owned image of exactly w x h pixels.
std::unique_ptr<ImageRow> make(uint32_t w, uint32_t h, uint32_t id, std::initializer_list<uint32_t> px) {
  auto img = std::make_unique<ImageRow>();
  img->create(w, h, PelFmt(id));
  auto it = px.begin();
  Image::Lock lk(*img, nullptr, Image::kLockWriteAll);
  const uint32_t n = bytes_per_pixel(id);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, ++it)
      for (uint32_t b = 0; b < n; ++b) lk.bits[size_t(lk.pitch) * y + x * n + b] = uint8_t(*it >> (8 * b));
  return img;
}

TEST(Resample, InPlaceToOwnSizeDoesNothing) {
  CountingImage img;
  img.create(3, 2, PelFmt::Rgb565);
  uint8_t* before = img.bits;
  img.resample(3, 2, area);
  img.resample(img, 3, 2, nearest);
  EXPECT_EQ(img.locks, 0);
  EXPECT_EQ(img.bits, before);
}

TEST(Resample, SameSizeCopyKeepsFormatAndKey) {
  for (uint32_t id : {uint32_t(PelFmt::Rgb565), uint32_t(PelFmt::Rgb888)}) {
    auto src = make(2, 1, id, {0x1234, 0x0F0F});
    src->set_key(0x0F0F);
    ImageRow copy;
    copy.create(9, 9, PelFmt::Rgba8888);
    copy.resample(*src, 2, 1, area);
    EXPECT_EQ(copy.fmt.id, id);
    EXPECT_EQ(copy.width, 2u);
    EXPECT_EQ(copy.key_on, 1u);
    EXPECT_EQ(copy.key, 0x0F0Fu);  // the packed key unchanged
    EXPECT_EQ(copy.get_pixel(0, 0), 0x1234u);
    EXPECT_EQ(copy.get_pixel(1, 0), 0x0F0Fu);  // filled with the key before the copy
  }
  // A keyed palette image keeps its index key and its palette.
  ImageRow pal;
  Palette p;
  const uint8_t quads[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  p.set_entries(quads, 2);
  pal.create(2, 1, PelFmt(PelFmt::Index8, &p));
  pal.set_key(1);
  ImageRow copy;
  copy.resample(pal, 2, 1, area_wrap_xy);
  EXPECT_EQ(copy.key, 1u);
  ASSERT_NE(copy.fmt.palette, nullptr);
  EXPECT_EQ(copy.fmt.palette->count, 2u);
  // Raw pixels are copied as they are.
  auto raw = make(2, 1, PelFmt::Raw16, {0xBEEF, 0x1234});
  ImageRow raw_copy;
  raw_copy.resample(*raw, 2, 1, area);
  Image::Lock lk(raw_copy, nullptr, Image::kLockRead);
  EXPECT_EQ(lk.bits[0] | lk.bits[1] << 8 | lk.bits[2] << 16 | lk.bits[3] << 24, 0x1234BEEF);
}

TEST(Resample, ResizingInPlaceReadsFromACopy) {
  // Halving in place: every destination pixel reads source pixels that an
  // earlier destination pixel would have overwritten.
  auto img = make(4, 1, PelFmt::Rgb888, {red(10), red(20), red(30), red(40)});
  img->resample(2, 1, area);
  EXPECT_EQ(img->width, 2u);
  EXPECT_EQ(img->get_pixel(0, 0), red(15));
  EXPECT_EQ(img->get_pixel(1, 0), red(35));
}

TEST(Resample, ResizingAKeyedSourceDropsTheKey) {
  auto src = make(2, 2, PelFmt::Rgb565, {0xF800, 0xF800, 0xF800, 0xF800});
  src->set_key(0xF800);
  ImageRow dst;
  dst.resample(*src, 3, 3, area);
  EXPECT_EQ(dst.key_on, 0u);
  EXPECT_EQ(dst.get_pixel(2, 2), 0xF800u);  // key-covered pixels carry the key colour
  src->resample(4, 4, area_wrap_x);          // in place as well
  EXPECT_EQ(src->key_on, 0u);
  EXPECT_EQ(src->get_pixel(3, 3), 0xF800u);
}

TEST(Resample, Index8IsScaledByNearestWithItsPalette) {
  Palette p;
  const uint8_t quads[12] = {0, 0, 0, 255, 9, 9, 9, 255, 200, 200, 200, 255};
  p.set_entries(quads, 3);
  ImageRow src;
  src.create(4, 1, PelFmt(PelFmt::Index8, &p));
  {
    Image::Lock lk(src, nullptr, Image::kLockWriteAll);
    lk.bits[0] = 0, lk.bits[1] = 1, lk.bits[2] = 2, lk.bits[3] = 1;
  }
  for (uint32_t f = 1; f <= 4; ++f) {
    ImageRow dst;
    dst.resample(src, 2, 1, f);
    EXPECT_EQ(dst.get_pixel(0, 0), 1u);
    EXPECT_EQ(dst.get_pixel(1, 0), 1u);
    ASSERT_NE(dst.fmt.palette, nullptr);
    EXPECT_EQ(dst.fmt.palette->count, 3u);
  }
}

TEST(Resample, UnsupportedFilterOrFormatTakesTheSizeOnly) {
  for (uint32_t id : {uint32_t(PelFmt::Raw16), uint32_t(PelFmt::Raw32), uint32_t(PelFmt::Rgb888)}) {
    ImageRow src;
    src.create(2, 2, PelFmt(id));
    ImageRow dst;
    dst.resample(src, 5, 3, id == PelFmt::Rgb888 ? 5 : 1);
    EXPECT_EQ(dst.width, 5u);
    EXPECT_EQ(dst.height, 3u);
    EXPECT_EQ(dst.fmt.id, id);
  }
}

TEST(Resample, RefusesSidesTheRoutinesCannotScale) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  } cases[] = {{2, 2, 0, 2}, {2, 2, 2, 0}, {0, 2, 3, 3}, {2, 2, 32768, 1}, {32768, 1, 2, 2}};
  for (const auto& c : cases) {
    ImageRow src;
    src.create(c.sw, c.sh, PelFmt::Rgb565);
    auto dst = make(1, 1, PelFmt::Rgb565, {0x1234});
    EXPECT_THROW(dst->resample(src, c.dw, c.dh, area), vorel::Exception) << c.sw << " " << c.dw;
    EXPECT_EQ(dst->width, 1u);  // unchanged
    EXPECT_EQ(dst->get_pixel(0, 0), 0x1234u);
  }
  // Sides of 32767 are still scaled.
  ImageRow wide;
  wide.create(32767, 1, PelFmt::Index8);
  ImageRow out;
  out.resample(wide, 2, 1, area);
  EXPECT_EQ(out.width, 2u);
}

TEST(Resample, ASideOfOneNeverReadsPastTheImage) {
  // Exactly sized pixel blocks: a read past them is caught by the sanitizer.
  for (uint32_t f = 1; f <= 4; ++f)
    for (bool keyed : {false, true}) {
      auto src = make(1, 3, PelFmt::Rgb888, {red(10), red(20), red(30)});
      if (keyed) src->set_key(red(20));
      ImageRow dst;
      dst.resample(*src, 4, 5, f);
      EXPECT_EQ(dst.get_pixel(3, 0), red(10)) << f;
      auto row = make(3, 1, PelFmt::Rgbx8888, {1, 2, 3});
      row->resample(5, 2, f);
      EXPECT_EQ(row->get_pixel(0, 1), 1u);
    }
}

TEST(Resample, SetKeyRgbaKeepsTheColourAsItsRgbForm) {
  ImageRow direct;
  direct.create(1, 1, PelFmt::Rgb565);
  direct.set_key_rgba(0x80FF0000);
  EXPECT_EQ(direct.key_on, 1u);
  EXPECT_EQ(direct.key, 0xF800u);
  EXPECT_EQ(direct.key_rgb, 0x80FF0000u);

  Palette p;
  const uint8_t quads[8] = {0, 0, 0, 255, 0, 0, 200, 255};  // black, red 200
  p.set_entries(quads, 2);
  ImageRow pal;
  pal.create(1, 1, PelFmt(PelFmt::Index8, &p));
  pal.set_key_rgba(0xFFD00000);  // no exact entry: the nearest is 1
  EXPECT_EQ(pal.key, 1u);
  EXPECT_EQ(pal.key_rgb, 0xFFD00000u);
}

}  // namespace
}  // namespace vorel::g
