// Direct-colour drawing beside SDL2's blitters and pixman on the same work:
// copy, keyed copy, constant alpha, add and stretch of 640 x 480 and 64 x 64
// rectangles for R8G8B8 -> R5G6B5, R5G6B5 -> R5G6B5, X8R8G8B8 -> X8R8G8B8,
// A8R8G8B8 -> X8R8G8B8, X1R5G5B5 -> R5G6B5 and P8 -> R5G6B5. Our constant
// alpha ignores byte 3 of an A8R8G8B8 source; SDL2 and pixman weigh by it too. Cases are named <op>_<src>_<dst>_<size>/<ours|sdl2|pixman>.
// pixman has no colour key, so keyed copies compare with SDL2 alone; SDL2
// has no blitter for some combinations (an 8-bit source added or stretched),
// which then compare with pixman alone.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/draw.h"

namespace {

enum class Op { Copy, Key, Alpha, Add, Stretch };
const char* opName(Op o) {
  switch (o) {
    case Op::Copy: return "copy";
    case Op::Key: return "keyed";
    case Op::Alpha: return "alpha";
    case Op::Add: return "add";
    case Op::Stretch: return "stretch";
  }
  return "";
}

struct Fmt {
  uint32_t pel;
  const char* token;
  uint32_t sdl;
  pixman_format_code_t pixman;
};
const Fmt kR8G8B8{pel_FMT_R8G8B8, "R8G8B8", SDL_PIXELFORMAT_BGR24, PIXMAN_r8g8b8};
const Fmt kR5G6B5{pel_FMT_R5G6B5, "R5G6B5", SDL_PIXELFORMAT_RGB565, PIXMAN_r5g6b5};
const Fmt kX8R8G8B8{pel_FMT_X8R8G8B8, "X8R8G8B8", SDL_PIXELFORMAT_XRGB8888, PIXMAN_x8r8g8b8};
const Fmt kA8R8G8B8{pel_FMT_A8R8G8B8, "A8R8G8B8", SDL_PIXELFORMAT_ARGB8888, PIXMAN_a8r8g8b8};
const Fmt kX1R5G5B5{pel_FMT_X1R5G5B5, "X1R5G5B5", SDL_PIXELFORMAT_RGB555, PIXMAN_x1r5g5b5};
const Fmt kP8{pel_FMT_P8, "P8", SDL_PIXELFORMAT_INDEX8, PIXMAN_c8};

// One buffer, its stride a multiple of 4 bytes so every library takes it.
struct Buffer {
  Fmt fmt;
  int w, h, stride;
  std::vector<uint8_t> px;
  Buffer(const Fmt& f, int width, int height, uint32_t seed) : fmt(f), w(width), h(height) {
    stride = (w * int(pelBytes(f.pel)) + 3) & ~3;
    px.resize(size_t(stride) * h);
    std::mt19937 rng(seed);
    for (auto& b : px) b = uint8_t(rng());
    // A quarter of the pixels carry the key colour (the first pixel's value).
    const int bpp = int(pelBytes(f.pel));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rng() % 4 == 0) std::memcpy(&px[size_t(y) * stride + size_t(x) * bpp], px.data(), size_t(bpp));
  }
};

// A 256-colour palette shared by the three libraries.
struct Palette {
  uint8_t bgra[256][4];
  Palette() {
    std::mt19937 rng(99);
    for (auto& e : bgra) {
      for (auto& c : e) c = uint8_t(rng());
      e[3] = 255;
    }
  }
};
const Palette& palette() {
  static Palette p;
  return p;
}

// The key as a colour: the colour of the source's first pixel.
clrCTy keyColour(const Buffer& b) {
  const uint8_t* p = b.px.data();
  switch (b.fmt.pel) {
    case pel_FMT_R8G8B8: return {p[0], p[1], p[2], 0};
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return {p[0], p[1], p[2], p[3]};
    case pel_FMT_X1R5G5B5: {
      const uint32_t v = uint32_t(p[0] | (p[1] << 8));
      return {uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3), 0};
    }
    case pel_FMT_R5G6B5: {
      const uint32_t v = uint32_t(p[0] | (p[1] << 8));
      return {uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v >> 11) << 3), 0};
    }
    default: {
      const uint8_t* e = palette().bgra[p[0]];
      return {e[0], e[1], e[2], e[3]};
    }
  }
}

// Source size: the stretch draws a source of half the size at scale 2.
int srcW(Op op, int w) { return op == Op::Stretch ? w / 2 : w; }
int srcH(Op op, int h) { return op == Op::Stretch ? h / 2 : h; }

void runOurs(benchmark::State& st, Op op, Fmt sf, Fmt df, int w, int h) {
  Buffer src(sf, srcW(op, w), srcH(op, h), 1), dst(df, w, h, 2);
  draw::PalTable pal;
  pal.entries = &palette().bgra[0][0];
  pal.count = 256;
  draw::ImageView s{sf.pel, src.px.data(), src.w, src.h, src.stride / int(pelBytes(sf.pel)), nullptr, 0, {}};
  draw::ImageView d{df.pel, dst.px.data(), dst.w, dst.h, dst.stride / int(pelBytes(df.pel)), nullptr, 0, {}};
  if (sf.pel == pel_FMT_P8) s.pal = &pal;
  draw::DrawArgs a;
  switch (op) {
    case Op::Copy: a.mode = opCopy; break;
    case Op::Key:
      a.mode = opCopy;
      s.keyOn = 1;
      s.keyColor = keyColour(src);
      break;
    case Op::Alpha:
      a.mode = opAlpha;
      a.alpha = 128;
      break;
    case Op::Add: a.mode = opAdd; break;
    case Op::Stretch:
      a.mode = opStretch;
      a.scaleX = a.scaleY = 2.0f;
      break;
  }
  const rectCTy r{0, 0, w, h};
  if (draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, &r, a) != draw::DrawStatus::Drawn) {
    st.SkipWithError("no kernel for this pair yet");
    return;
  }
  for (auto _ : st) {
    draw::DrawImage(s, d, nullptr, nullptr, nullptr, 0, 0, &r, a);
    benchmark::DoNotOptimize(dst.px.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * w * h);
}

// SDL2's surfaces over the buffers, set up for the operation, and SDL2's
// result of drawing once (below 0 where it has no blitter for the
// combination, with SDL_GetError saying why).
struct SdlDraw {
  Buffer src, dst;
  SDL_Surface* s = nullptr;
  SDL_Surface* d = nullptr;
  SDL_Rect dr;
  Op op;
  int first = -1;
  SdlDraw(Op o, Fmt sf, Fmt df, int w, int h)
      : src(sf, srcW(o, w), srcH(o, h), 1), dst(df, w, h, 2), dr{0, 0, w, h}, op(o) {
    s = SDL_CreateRGBSurfaceWithFormatFrom(src.px.data(), src.w, src.h, 0, src.stride, sf.sdl);
    d = SDL_CreateRGBSurfaceWithFormatFrom(dst.px.data(), dst.w, dst.h, 0, dst.stride, df.sdl);
    if (!s || !d) return;
    if (sf.pel == pel_FMT_P8) {
      SDL_Color cols[256];
      for (int i = 0; i < 256; ++i)
        cols[i] = {palette().bgra[i][2], palette().bgra[i][1], palette().bgra[i][0], 255};
      SDL_SetPaletteColors(s->format->palette, cols, 0, 256);
    }
    SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    switch (op) {
      case Op::Key: {
        const clrCTy k = keyColour(src);
        SDL_SetColorKey(s, SDL_TRUE, sf.pel == pel_FMT_P8 ? src.px[0] : SDL_MapRGB(s->format, k.r, k.g, k.b));
        break;
      }
      case Op::Alpha:
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
        SDL_SetSurfaceAlphaMod(s, 128);
        break;
      case Op::Add: SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_ADD); break;
      default: break;
    }
    first = draw();
  }
  SdlDraw(const SdlDraw&) = delete;
  SdlDraw& operator=(const SdlDraw&) = delete;
  ~SdlDraw() {
    SDL_FreeSurface(s);
    SDL_FreeSurface(d);
  }
  int draw() {
    SDL_Rect r = dr;
    return op == Op::Stretch ? SDL_BlitScaled(s, nullptr, d, &r) : SDL_BlitSurface(s, nullptr, d, &r);
  }
};

// Whether SDL2 draws the combination at all: SDL2 has no blitter for some
// (an 8-bit source added or stretched onto R5G6B5), and a peer that cannot
// do the work is no peer for the case. The measured case then reports an
// error only where something failed.
bool sdlDraws(Op op, Fmt sf, Fmt df) { return SdlDraw(op, sf, df, 8, 8).first >= 0; }

void runSdl(benchmark::State& st, Op op, Fmt sf, Fmt df, int w, int h) {
  SdlDraw sdl(op, sf, df, w, h);
  if (sdl.first < 0) {
    st.SkipWithError(SDL_GetError());
    return;
  }
  for (auto _ : st) {
    sdl.draw();
    benchmark::DoNotOptimize(sdl.dst.px.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * w * h);
}

void runPixman(benchmark::State& st, Op op, Fmt sf, Fmt df, int w, int h) {
  Buffer src(sf, srcW(op, w), srcH(op, h), 1), dst(df, w, h, 2);
  pixman_image_t* s = pixman_image_create_bits(sf.pixman, src.w, src.h, reinterpret_cast<uint32_t*>(src.px.data()),
                                               src.stride);
  pixman_image_t* d = pixman_image_create_bits(df.pixman, dst.w, dst.h, reinterpret_cast<uint32_t*>(dst.px.data()),
                                               dst.stride);
  pixman_indexed_t indexed;
  if (sf.pel == pel_FMT_P8) {
    std::memset(&indexed, 0, sizeof indexed);
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = palette().bgra[i];
      indexed.rgba[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
    pixman_image_set_indexed(s, &indexed);
  }
  pixman_image_t* mask = nullptr;
  pixman_op_t pop = PIXMAN_OP_SRC;
  if (op == Op::Alpha) {
    const pixman_color_t half{0, 0, 0, 0x8000};
    mask = pixman_image_create_solid_fill(&half);
    pop = PIXMAN_OP_OVER;
  } else if (op == Op::Add) {
    pop = PIXMAN_OP_ADD;
  } else if (op == Op::Stretch) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  for (auto _ : st) {
    pixman_image_composite32(pop, s, mask, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dst.px.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * w * h);
  if (mask) pixman_image_unref(mask);
  pixman_image_unref(s);
  pixman_image_unref(d);
}

void registerAll() {
  const std::pair<Fmt, Fmt> pairs[] = {{kR8G8B8, kR5G6B5},     {kR5G6B5, kR5G6B5},   {kX8R8G8B8, kX8R8G8B8},
                                       {kA8R8G8B8, kX8R8G8B8}, {kX1R5G5B5, kR5G6B5}, {kP8, kR5G6B5}};
  const int sizes[][2] = {{640, 480}, {64, 64}};
  for (Op op : {Op::Copy, Op::Key, Op::Alpha, Op::Add, Op::Stretch})
    for (auto& [sf, df] : pairs)
      for (auto& sz : sizes) {
        const std::string base = std::string(opName(op)) + "_" + sf.token + "_" + df.token + "_" +
                                 std::to_string(sz[0]) + "x" + std::to_string(sz[1]);
        const int w = sz[0], h = sz[1];
        benchmark::RegisterBenchmark((base + "/ours").c_str(), [=](benchmark::State& st) { runOurs(st, op, sf, df, w, h); });
        if (sdlDraws(op, sf, df))
          benchmark::RegisterBenchmark((base + "/sdl2").c_str(),
                                       [=](benchmark::State& st) { runSdl(st, op, sf, df, w, h); });
        if (op != Op::Key)
          benchmark::RegisterBenchmark((base + "/pixman").c_str(),
                                       [=](benchmark::State& st) { runPixman(st, op, sf, df, w, h); });
      }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
