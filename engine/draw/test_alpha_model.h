// A slow reference model of alpha-run drawing for the tests, written from
// the operator tables pixel by pixel, apart from the kernels: the storage is
// expanded into one record per pixel, and every destination pixel is
// computed on its own.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/draw/alpha_run.h"

namespace alphamodel {

// An alpha-run image in plain vectors, with the view over them.
struct Image {
  int32_t width = 0, height = 0;
  uint32_t colorFormat = pel_FMT_R8G8B8;
  uint32_t premultiplied = 0;
  std::vector<uint16_t> runs;
  std::vector<uint8_t> alphas, colors;
  draw::AlphaIndex index;
  draw::AlphaRunView view();  // with its row index
};

// A random image: runs of random kinds and lengths (some crossing rows,
// some split at `maxRun`), random alpha bytes 1..254 and random colours.
Image randomImage(std::mt19937& rng, int32_t w, int32_t h, uint32_t colorFormat, uint32_t pm, uint32_t maxRun = 16383);

// One pixel of the image: kind, alpha byte, colour entry bytes.
struct Pixel {
  uint32_t kind = 0;
  uint8_t alpha = 0;
  uint8_t color[4] = {};
};
std::vector<Pixel> expand(const Image& img);

// What one source pixel does to one destination pixel (bytes of dstFmt, in
// place): op 0 copy, 1 blend, 2 add, 3 blend with constant alpha g (0..256;
// at 256 an opaque pixel gives its own colour).
void applyPixel(uint32_t dstFmt, uint32_t dataFmt, bool pm, int op, int32_t g, uint8_t* dst, const Pixel& p);

// A destination in memory.
struct Dest {
  uint32_t fmt = 0;
  int32_t width = 0, height = 0, pitch = 0;  // pitch in pixels
  std::vector<uint8_t> px;
  uint8_t* at(int32_t x, int32_t y) { return px.data() + (size_t(y) * pitch + x) * pelBytes(fmt); }
};
Dest randomDest(std::mt19937& rng, uint32_t fmt, int32_t w, int32_t h);

// Draws rect of img into dst at (x, y) the slow way; for stretched draws
// rect is in scaled pixels and steps are 16.16.
void draw(const Image& img, Dest& dst, int32_t x, int32_t y, const rectCTy& rect, bool pm, int op, int32_t g,
          bool stretched, uint32_t stepX, uint32_t stepY);

}  // namespace alphamodel
