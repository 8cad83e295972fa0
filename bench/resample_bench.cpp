// The resampler beside pixman's box-filter and bilinear scaling, and the JPEG decoder
// beside libjpeg decoding from memory, on the same pictures.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "img/jpg.h"
#include "img/resample.h"
#include "vorel/stream.h"

namespace {

using vorel::g::ImageRow;
using vorel::g::PelFmt;

// A smooth picture with some edges, 4 bytes per pixel (x8r8g8b8).
std::vector<uint32_t> picture(int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = uint32_t((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x / 8 + y / 8) % 2 ? 200 : rng() & 63));
  return px;
}

void scale_ours(benchmark::State& state, int sw, int sh, int dw, int dh) {
  std::vector<uint32_t> px = picture(sw, sh);
  ImageRow src(uint32_t(sw), uint32_t(sh), PelFmt::Rgbx8888, reinterpret_cast<uint8_t*>(px.data()), sw * 4);
  ImageRow dst;
  for (auto _ : state) {
    dst.resample(src, uint32_t(dw), uint32_t(dh), vorel::g::area);
    benchmark::DoNotOptimize(dst.bits);
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

// pixman scaling src onto dst with the given filter; params may be null.
void scale_pixman(benchmark::State& state, int sw, int sh, int dw, int dh, pixman_filter_t filter,
                  const pixman_fixed_t* params, int n_params) {
  std::vector<uint32_t> px = picture(sw, sh);
  std::vector<uint32_t> out(size_t(dw) * dh);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, px.data(), sw * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, out.data(), dw * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / dw), pixman_double_to_fixed(double(sh) / dh));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, filter, params, n_params);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, dw, dh);
    benchmark::DoNotOptimize(out.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

// Bilinear interpolation: less work than an area average; a reference.
void scale_pixman_bilinear(benchmark::State& state, int sw, int sh, int dw, int dh) {
  scale_pixman(state, sw, sh, dw, dh, PIXMAN_FILTER_BILINEAR, nullptr, 0);
}

// The same work as ours: a box of the footprint's size laid over the
// source, two taps a direction at these scales. Reducing samples the
// pixels at points (impulse reconstruction), as the area kernel does;
// enlarging, where the footprint is narrower than a pixel, reconstructs
// pixels as boxes so that the footprint still weighs two neighbours.
void scale_pixman_box(benchmark::State& state, int sw, int sh, int dw, int dh) {
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  const pixman_kernel_t rx = sx < 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
  const pixman_kernel_t ry = sy < 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), rx, ry, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  scale_pixman(state, sw, sh, dw, dh, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  std::free(params);
}

// ---- JPEG ----

struct JpegErr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); }

// The picture compressed by libjpeg at quality 85.
std::string jpeg_file(int w, int h) {
  const std::vector<uint32_t> px = picture(w, h);
  jpeg_compress_struct c{};
  JpegErr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = px[size_t(c.next_scanline) * w + x];
      row[size_t(x) * 3] = uint8_t(v >> 16), row[size_t(x) * 3 + 1] = uint8_t(v >> 8), row[size_t(x) * 3 + 2] = uint8_t(v);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

constexpr int kJw = 800, kJh = 600;

void jpeg_ours(benchmark::State& state) {
  const std::string file = jpeg_file(kJw, kJh);
  // The stream reads the file where it lies, as the peer's memory source
  // does: the buffer is made once and set back to its start.
  std::stringbuf buf(file);
  for (auto _ : state) {
    // Each load makes a new picture, which is let go before the next, as
    // a program that shows one picture at a time does: the next one is
    // then made in the memory just freed, as the peer writes into its one
    // buffer. Were the old picture held while the new one decodes, the two
    // would take turns in two blocks of 1.4 MB, and the case would measure
    // the caches' room for twice the output rather than the decoder.
    ImageRow img;
    buf.pubseekpos(0, std::ios_base::in);
    vorel::io::IStream s(&buf);
    vorel::g::JpgDecoder().load(s, img);
    benchmark::DoNotOptimize(img.bits);
  }
  state.SetItemsProcessed(state.iterations() * kJw * kJh);
}

void jpeg_libjpeg(benchmark::State& state) {
  const std::string file = jpeg_file(kJw, kJh);
  std::vector<uint8_t> out(size_t(kJw) * kJh * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    JpegErr err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&d);
      state.SkipWithError("libjpeg failed");
      break;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = out.data() + size_t(d.output_scanline) * kJw * 3;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kJw * kJh);
}

}  // namespace

// Each scale is one case: ours beside pixman's box filter, which does the
// same work, and beside pixman's bilinear filter as a reference peer (its
// name starts with "ref_"): one interpolated sample a pixel with 7-bit
// weights is less work than an exact area average, so the ratio script
// shows it apart and does not count it as a peer.
BENCHMARK_CAPTURE(scale_ours, half, 640, 480, 320, 240)->Name("scale_half_x888/ours");
BENCHMARK_CAPTURE(scale_pixman_box, half, 640, 480, 320, 240)->Name("scale_half_x888/pixman_box");
BENCHMARK_CAPTURE(scale_pixman_bilinear, half, 640, 480, 320, 240)->Name("scale_half_x888/ref_pixman_bilinear");
BENCHMARK_CAPTURE(scale_ours, up, 640, 480, 800, 600)->Name("scale_up_x888/ours");
BENCHMARK_CAPTURE(scale_pixman_box, up, 640, 480, 800, 600)->Name("scale_up_x888/pixman_box");
BENCHMARK_CAPTURE(scale_pixman_bilinear, up, 640, 480, 800, 600)->Name("scale_up_x888/ref_pixman_bilinear");
BENCHMARK_CAPTURE(scale_ours, down, 800, 600, 640, 480)->Name("scale_down_x888/ours");
BENCHMARK_CAPTURE(scale_pixman_box, down, 800, 600, 640, 480)->Name("scale_down_x888/pixman_box");
BENCHMARK_CAPTURE(scale_pixman_bilinear, down, 800, 600, 640, 480)->Name("scale_down_x888/ref_pixman_bilinear");
BENCHMARK(jpeg_ours)->Name("jpeg_decode_800x600/ours");
BENCHMARK(jpeg_libjpeg)->Name("jpeg_decode_800x600/libjpeg");

BENCHMARK_MAIN();
