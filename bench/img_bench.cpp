// Image library kernels beside pixman on the same work: fill, format
// conversion and per-pixel alpha blending over a 640 x 480 picture.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "img/op_assign.h"
#include "img/op_draw.h"

namespace {

// One size for every picture: 307200 pixels, which is the item count per iteration.
constexpr int kW = 640, kH = 480;

using vorel::g::ImageRow;
using vorel::g::PelFmt;

// The fixed seed gives the same bytes on each run; callers pass different seeds so source and
// destination differ.
std::vector<uint8_t> random_block(size_t n, uint32_t seed) {
  std::vector<uint8_t> block(n);
  std::mt19937 rng(seed);
  for (auto& b : block) b = uint8_t(rng());
  return block;
}

// One pixel block seen through both an ImageRow and a pixman image, so each pair of cases works on
// identical data. Fields initialise in declaration order (bytes, block, image), and the
// constructor relies on that order.
struct Picture {
  Picture(uint32_t id, pixman_format_code_t code, uint32_t seed)
      : bytes(vorel::g::bytes_per_pixel(id)),
        block(random_block(size_t(kW) * kH * bytes, seed)),
        image(kW, kH, id, block.data(), int32_t(kW * bytes)) {
    // Rows are unpadded: 1280 bytes for R5G6B5 and 2560 for 4-byte formats, both multiples of 4 as
    // pixman requires.
    pix = pixman_image_create_bits(code, kW, kH, reinterpret_cast<uint32_t*>(block.data()), int(kW * bytes));
  }
  // Only the pixman image is released here; the block is freed afterwards by its vector.
  ~Picture() { pixman_image_unref(pix); }
  uint32_t bytes;
  std::vector<uint8_t> block;
  ImageRow image;
  pixman_image_t* pix;
};

void fill_565_ours(benchmark::State& state) {
  Picture dst(PelFmt::Rgb565, PIXMAN_r5g6b5, 1);
  for (auto _ : state) {
    dst.image.fill(0x1234, nullptr);
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
void fill_565_pixman(benchmark::State& state) {
  Picture dst(PelFmt::Rgb565, PIXMAN_r5g6b5, 1);
  for (auto _ : state) {
    // The pixman_fill stride is in 32-bit words: 640 * 2 / 4 = 320 per row, with 16 bits per
    // pixel.
    pixman_fill(reinterpret_cast<uint32_t*>(dst.block.data()), kW * 2 / 4, 16, 0, 0, kW, kH, 0x1234);
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void convert_565_to_x888_ours(benchmark::State& state) {
  Picture src(PelFmt::Rgb565, PIXMAN_r5g6b5, 2), dst(PelFmt::Rgbx8888, PIXMAN_x8r8g8b8, 3);
  for (auto _ : state) {
    // Matched against pixman's SRC composite over the whole 640 x 480 picture below.
    dst.image.assign(0, 0, &src.image, nullptr);
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
void convert_565_to_x888_pixman(benchmark::State& state) {
  Picture src(PelFmt::Rgb565, PIXMAN_r5g6b5, 2), dst(PelFmt::Rgbx8888, PIXMAN_x8r8g8b8, 3);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void blend_8888_over_x888_ours(benchmark::State& state) {
  Picture src(PelFmt::Rgba8888, PIXMAN_a8r8g8b8, 4), dst(PelFmt::Rgbx8888, PIXMAN_x8r8g8b8, 5);
  // The draw operation is created once, outside the timed loop.
  vorel::g::OpHandle<vorel::g::OpDrawStd> op(vorel::g::image_context().create_draw());
  for (auto _ : state) {
    // Matched against PIXMAN_OP_OVER over the same random pixels; only speed is measured, and no
    // output is compared.
    dst.image.blit(0, 0, &src.image, nullptr, op.get());
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
void blend_8888_over_x888_pixman(benchmark::State& state) {
  Picture src(PelFmt::Rgba8888, PIXMAN_a8r8g8b8, 4), dst(PelFmt::Rgbx8888, PIXMAN_x8r8g8b8, 5);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

// Names pair each piece of work with the library, as <work>/<ours|pixman>.
BENCHMARK(fill_565_ours)->Name("fill_565/ours");
BENCHMARK(fill_565_pixman)->Name("fill_565/pixman");
BENCHMARK(convert_565_to_x888_ours)->Name("convert_565_to_x888/ours");
BENCHMARK(convert_565_to_x888_pixman)->Name("convert_565_to_x888/pixman");
BENCHMARK(blend_8888_over_x888_ours)->Name("blend_8888_over_x888/ours");
BENCHMARK(blend_8888_over_x888_pixman)->Name("blend_8888_over_x888/pixman");

BENCHMARK_MAIN();
