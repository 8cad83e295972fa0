// Keyed copies of a 64 x 64 RLE8 sprite onto an R5G6B5 image beside SDL2's
// RLE-accelerated colour-keyed blit of the same 8-bit surface. The sprite is a
// disc with a ragged edge and runs of all kinds, transparent around it.
// Cases: keyed_copy_64/<ours|sdl2> (our Draw: the rows' skip runs are the
// transparency) and keyed_drawex_64/<ours|sdl2> (our DrawEx with the colour
// key tested on top, the kernel a keyed sprite takes through DrawEx).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/image/img_rle8.h"
#include "engine/image/img_row.h"

namespace {

constexpr int kSize = 64;
constexpr uint8_t kKey = 0;

struct Sprite {
  std::vector<uint8_t> px;
  uint8_t bgra[256][4];
  Sprite() : px(kSize * kSize, kKey) {
    std::mt19937 rng(17);
    for (auto& e : bgra) {
      for (auto& c : e) c = uint8_t(rng());
      e[3] = 255;
    }
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize;) {
        const int dy = y - kSize / 2;
        const int r = 28 + int(rng() % 3);
        const int n = 1 + int(rng() % 6);
        const uint8_t v = uint8_t(1 + rng() % 255);
        const bool flat = rng() % 2;
        for (int k = 0; k < n && x < kSize; ++k, ++x) {
          const int ex = x - kSize / 2;
          if (ex * ex + dy * dy <= r * r) px[size_t(y) * kSize + size_t(x)] = flat ? v : uint8_t(1 + rng() % 255);
        }
      }
  }
};
const Sprite& sprite() {
  static Sprite s;
  return s;
}

void runOurs(benchmark::State& st, bool drawEx) {
  const Sprite& s = sprite();
  palCTy pal;
  std::vector<uint8_t> quads(&s.bgra[0][0], &s.bgra[0][0] + 256 * 4);
  pal.SetFromQuads(quads.data(), 256);
  imgRle8CTy img;
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(kSize, kSize, &fmt);
  img.SetColorKeyPel(kKey);
  img.Lock(nullptr, img_LOCK_WRITE);
  std::memcpy(img.pixels, s.px.data(), s.px.size());
  img.Unlock();
  imgRowCTy dst;
  const pelFmtCTy dfmt(pel_FMT_R5G6B5);
  dst.SetSize(kSize, kSize, &dfmt);
  std::memset(dst.buffer, 0x5A, size_t(kSize) * kSize * 2);
  DrawParams p;
  p.mode = opCopy;
  for (auto _ : st) {
    if (drawEx)
      img.DrawEx(&dst, 0, 0, nullptr, &p);
    else
      img.Draw(&dst, 0, 0, nullptr);
    benchmark::DoNotOptimize(dst.buffer);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSize * kSize);
}

void runSdl(benchmark::State& st) {
  const Sprite& s = sprite();
  std::vector<uint8_t> src(s.px);
  std::vector<uint16_t> dpx(size_t(kSize) * kSize, 0x5A5A);
  SDL_Surface* ss = SDL_CreateRGBSurfaceWithFormatFrom(src.data(), kSize, kSize, 8, kSize, SDL_PIXELFORMAT_INDEX8);
  SDL_Surface* ds =
      SDL_CreateRGBSurfaceWithFormatFrom(dpx.data(), kSize, kSize, 16, kSize * 2, SDL_PIXELFORMAT_RGB565);
  if (!ss || !ds) {
    st.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Color cols[256];
  for (int i = 0; i < 256; ++i) cols[i] = {s.bgra[i][2], s.bgra[i][1], s.bgra[i][0], 255};
  SDL_SetPaletteColors(ss->format->palette, cols, 0, 256);
  SDL_SetSurfaceBlendMode(ss, SDL_BLENDMODE_NONE);
  SDL_SetColorKey(ss, SDL_TRUE, kKey);
  SDL_SetSurfaceRLE(ss, 1);
  SDL_Rect r{0, 0, kSize, kSize};
  // The first blit encodes the surface for this destination; it is not timed.
  if (SDL_BlitSurface(ss, nullptr, ds, &r) != 0) st.SkipWithError(SDL_GetError());
  for (auto _ : st) {
    r = {0, 0, kSize, kSize};
    SDL_BlitSurface(ss, nullptr, ds, &r);
    benchmark::DoNotOptimize(dpx.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kSize * kSize);
  SDL_FreeSurface(ss);
  SDL_FreeSurface(ds);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("keyed_copy_64/ours", [](benchmark::State& st) { runOurs(st, false); });
  benchmark::RegisterBenchmark("keyed_copy_64/sdl2", runSdl);
  benchmark::RegisterBenchmark("keyed_drawex_64/ours", [](benchmark::State& st) { runOurs(st, true); });
  benchmark::RegisterBenchmark("keyed_drawex_64/sdl2", runSdl);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
