// Every form of the row kernels (portable, SSE2, AVX2 where the processor
// has it) against the reference model, over every 16-bit source value and
// every alpha, at lengths and byte offsets that reach each step and tail;
// and the draw of an image onto itself, where the rows overlap.
#include "img/pixel_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/le.h"
#include "img/op_draw.h"
#include "img/test_images.h"
#include "img/test_reference.h"

namespace vorel::g {
namespace {

struct Form {
  std::string name;
  rows::RowFn to_x888, to_a888, blend;
};

std::vector<Form> forms() {
  std::vector<Form> out{{"portable", rows::rgb565_to_rgbx8888_portable, rows::rgb565_to_rgba8888_portable,
                         rows::blend_rgba8888_portable}};
#if defined(__SSE2__)
  out.push_back({"sse2", rows::rgb565_to_rgbx8888_sse2, rows::rgb565_to_rgba8888_sse2, rows::blend_rgba8888_sse2});
#endif
#if defined(__x86_64__)
  if (rows::have_avx2())
    out.push_back({"avx2", rows::rgb565_to_rgbx8888_avx2, rows::rgb565_to_rgba8888_avx2, rows::blend_rgba8888_avx2});
#endif
  out.push_back({"chosen", rows::rgb565_to_rgbx8888, rows::rgb565_to_rgba8888, rows::blend_rgba8888});
  return out;
}

// The model's result of drawing (or assigning) a row of src onto a row of
// dst, pixel by pixel.
std::vector<uint32_t> model(std::vector<uint32_t> dst, uint32_t did, const std::vector<uint32_t>& src,
                            uint32_t sid, bool draw) {
  const int n = static_cast<int>(src.size());
  ref::Pixels d{{did, false}, n, 1, std::move(dst), {}};
  const ref::Pixels s{{sid, false}, n, 1, src, {}};
  ref::blit(d, s, 0, 0, n, 1, 0, 0, draw);
  return d.v;
}

// Runs fn over the pixels at byte offset `offset` of fresh blocks, so that
// no step is aligned.
std::vector<uint32_t> run(rows::RowFn fn, const std::vector<uint32_t>& dst, const std::vector<uint32_t>& src,
                          uint32_t src_bytes, size_t offset) {
  std::vector<uint8_t> d(offset + dst.size() * 4 + 8, 0xA5), s(offset + src.size() * src_bytes + 8, 0x5A);
  for (size_t i = 0; i < dst.size(); ++i) le::put32(&d[offset + i * 4], dst[i]);
  for (size_t i = 0; i < src.size(); ++i)
    for (uint32_t b = 0; b < src_bytes; ++b) s[offset + i * src_bytes + b] = uint8_t(src[i] >> (8 * b));
  fn(d.data() + offset, s.data() + offset, static_cast<int32_t>(src.size()));
  for (size_t i = 0; i < offset; ++i) EXPECT_EQ(d[i], 0xA5) << "byte before the row";
  for (size_t i = offset + dst.size() * 4; i < d.size(); ++i) EXPECT_EQ(d[i], 0xA5) << "byte after the row";
  std::vector<uint32_t> out(dst.size());
  for (size_t i = 0; i < dst.size(); ++i) out[i] = le::u32(&d[offset + i * 4]);
  return out;
}

std::vector<uint32_t> random_pixels(size_t n, std::mt19937& rng) {
  std::vector<uint32_t> v(n);
  for (auto& p : v) p = rng();
  return v;
}

TEST(RowKernels, Rgb565WidenedEveryValueAtEveryLength) {
  std::mt19937 rng(7);
  std::vector<uint32_t> all(65536);
  for (uint32_t v = 0; v < 65536; ++v) all[v] = v;
  std::shuffle(all.begin(), all.end(), rng);
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.name);
    // Every value once, then short rows for the tails.
    std::vector<std::vector<uint32_t>> rows_in{all};
    for (size_t n = 0; n <= 40; ++n) rows_in.emplace_back(all.begin() + n * 50, all.begin() + n * 51);
    for (size_t r = 0; r < rows_in.size(); ++r) {
      const std::vector<uint32_t>& src = rows_in[r];
      const std::vector<uint32_t> dst = random_pixels(src.size(), rng);
      const size_t offset = r % 4;
      EXPECT_EQ(run(f.to_x888, dst, src, 2, offset), model(dst, PelFmt::Rgbx8888, src, PelFmt::Rgb565, false));
      EXPECT_EQ(run(f.to_a888, dst, src, 2, offset), model(dst, PelFmt::Rgba8888, src, PelFmt::Rgb565, false));
    }
  }
}

TEST(RowKernels, BlendEveryAlphaAndTheUniformSteps) {
  std::mt19937 rng(9);
  // Every alpha over random colours, with runs of all transparent and all
  // opaque pixels long enough to fill whole steps, and mixed steps
  // holding 0 and 255 beside other alphas.
  std::vector<uint32_t> src;
  for (int round = 0; round < 40; ++round)
    for (uint32_t a = 0; a < 256; ++a) src.push_back((rng() & 0x00FFFFFF) | a << 24);
  for (uint32_t a : {0u, 255u, 0u, 255u})
    for (int i = 0; i < 70; ++i) src.push_back((rng() & 0x00FFFFFF) | a << 24);
  for (int i = 0; i < 200; ++i) src.push_back((rng() & 0x00FFFFFF) | uint32_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128) << 24);
  for (const Form& f : forms()) {
    SCOPED_TRACE(f.name);
    for (size_t n : {src.size(), size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9},
                     size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{33}}) {
      const std::vector<uint32_t> s(src.end() - static_cast<ptrdiff_t>(n), src.end());
      const std::vector<uint32_t> dst = random_pixels(n, rng);
      const size_t offset = n % 4;
      const std::vector<uint32_t> got = run(f.blend, dst, s, 4, offset);
      EXPECT_EQ(got, model(dst, PelFmt::Rgbx8888, s, PelFmt::Rgba8888, true)) << n << " pixels";
      EXPECT_EQ(got, model(dst, PelFmt::Rgba8888, s, PelFmt::Rgba8888, true)) << n << " pixels";
    }
  }
}

// An image drawn onto itself one pixel to the right: each pixel blends over
// what the pixel before it has just become, as the pixel loop leaves it.
TEST(RowKernels, OverlappingRowsGoPixelByPixel) {
  std::mt19937 rng(3);
  constexpr int kW = 40, kH = 3;
  test::RowBlock img(kW, kH, PelFmt(PelFmt::Rgba8888));
  ref::Pixels expected{{PelFmt::Rgba8888, false}, kW, kH, {}, {}};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = rng();
      img.set(x, y, v);
      expected.v.push_back(v);
    }
  ref::blit(expected, expected, 0, 0, kW - 1, kH, 1, 0, true);
  OpHandle<OpDrawStd> op(image_context().create_draw());
  const Rect src_rect{0, 0, kW - 1, kH};
  img.image.blit(1, 0, &img.image, &src_rect, op.get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(img.get(x, y), expected.at(x, y)) << x << "," << y;
}

// Every fill form against the pattern laid byte by byte, at every length up
// to a few vectors and every start within a vector, bytes around untouched.
TEST(RowKernels, FillEveryLengthAndStart) {
  std::vector<std::pair<std::string, rows::FillFn>> fills{{"portable", rows::fill_portable}};
#if defined(__SSE2__)
  fills.emplace_back("sse2", rows::fill_sse2);
#endif
#if defined(__x86_64__)
  if (rows::have_avx2()) fills.emplace_back("avx2", rows::fill_avx2);
#endif
  fills.emplace_back("chosen", rows::fill);
  const uint32_t pattern = 0x8C4B2A19;
  for (const auto& [name, fill] : fills)
    for (size_t offset = 0; offset < 32; ++offset)
      for (size_t bytes = 0; bytes <= 200; ++bytes) {
        std::vector<uint8_t> block(offset + bytes + 8, 0xA5);
        fill(block.data() + offset, pattern, bytes);
        for (size_t i = 0; i < block.size(); ++i) {
          const bool inside = i >= offset && i < offset + bytes;
          const uint8_t want = inside ? uint8_t(pattern >> (8 * ((i - offset) & 3))) : 0xA5;
          ASSERT_EQ(block[i], want) << name << " offset " << offset << " bytes " << bytes << " at " << i;
        }
      }
}

}  // namespace
}  // namespace vorel::g
