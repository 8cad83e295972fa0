// Alpha-run drawing beside SDL2's per-pixel alpha blits (plain and RLE
// accelerated) and pixman's OVER, on the same pictures: a 64 x 64 sprite
// with soft edges, and a line of 40 glyphs cut from a font sheet, blended
// onto R5G6B5 and X8R8G8B8. Cases are <picture>_<dst>/<ours|sdl2|sdl2_rle|pixman>.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/draw/alpha_draw.h"

namespace {

// Ties one destination format to the names each library uses for it: our pel format, the token in
// the case name, SDL2's pixel format and pixman's format code; it is captured by value in every
// registered case.
struct Fmt {
  uint32_t pel;
  const char* token;
  uint32_t sdl;
  pixman_format_code_t pixman;
};
const Fmt kR5G6B5{pel_FMT_R5G6B5, "R5G6B5", SDL_PIXELFORMAT_RGB565, PIXMAN_r5g6b5};
const Fmt kX8R8G8B8{pel_FMT_X8R8G8B8, "X8R8G8B8", SDL_PIXELFORMAT_XRGB8888, PIXMAN_x8r8g8b8};

// A picture as 32-bit pixels b, g, r, a, and the pieces drawn from it.
struct Picture {
  int w = 0, h = 0;
  // Four bytes per pixel in the order b, g, r, a, rows packed with a stride of w * 4 bytes and no
  // padding; the pixman runner reads these bytes by index.
  std::vector<uint8_t> argb;
  std::vector<SDL_Rect> pieces;  // source rectangles
  std::vector<int> xs;           // destination x of each piece (y 0)
};

// A disc with a soft rim, opaque inside, transparent corners.
Picture sprite() {
  Picture p;
  p.w = p.h = 64;
  p.argb.resize(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Distance from the disc's centre at 31.5, so the disc is symmetric over pixel positions 0
      // to 63.
      const double r = std::hypot(x - 31.5, y - 31.5);
      const double a = std::clamp((31.0 - r) / 3.0, 0.0, 1.0);
      uint8_t* px = &p.argb[size_t(y * 64 + x) * 4];
      px[0] = uint8_t(x * 4), px[1] = uint8_t(y * 4), px[2] = 200, px[3] = uint8_t(a * 255.0);
    }
  p.pieces.push_back({0, 0, 64, 64});
  p.xs.push_back(0);
  return p;
}

// A sheet of 16 x 6 glyphs of 12 x 16 pixels: strokes with antialiased edges,
// white on transparent; a line of 40 of them.
Picture glyphs() {
  Picture p;
  p.w = 16 * 12;
  p.h = 6 * 16;
  // Zero-filled, so every pixel no stroke touches is transparent black.
  p.argb.assign(size_t(p.w) * p.h * 4, 0);
  // A fixed seed keeps the sheet and the chosen line the same on every run.
  std::mt19937 rng(5);
  for (int g = 0; g < 96; ++g) {
    const int gx = (g % 16) * 12, gy = (g / 16) * 16;
    for (int s = 0; s < 3; ++s) {
      const int x0 = 2 + int(rng() % 7), y0 = 2 + int(rng() % 11), len = 3 + int(rng() % 8);
      const bool vertical = rng() % 2;
      for (int i = 0; i < len; ++i)
        for (int t = -1; t <= 1; ++t) {
          // t steps across the stroke, giving a 3-pixel-wide line: the centre at t == 0 and an
          // edge pixel on each side.
          const int x = vertical ? x0 + t : x0 + i, y = vertical ? y0 + i : y0 + t;
          // Clipping to the 12 x 16 cell keeps strokes from bleeding into a neighbouring glyph.
          if (x < 0 || y < 0 || x >= 12 || y >= 16) continue;
          uint8_t* px = &p.argb[size_t((gy + y) * p.w + gx + x) * 4];
          const uint8_t a = t == 0 ? 255 : 96;
          px[0] = px[1] = px[2] = 255;
          // Where strokes cross, the strongest coverage wins, so a later edge (96) never lowers an
          // earlier centre (255).
          px[3] = std::max(px[3], a);
        }
    }
  }
  // The line draws from the same generator after the sheet, so which glyphs appear depends on the
  // sheet consuming the same count of numbers.
  for (int i = 0; i < 40; ++i) {
    const int g = int(rng() % 96);
    p.pieces.push_back({(g % 16) * 12, (g / 16) * 16, 12, 16});
    // An 11-pixel step with 12-pixel-wide glyphs overlaps neighbours by one column, so blends
    // stack there; the destination is 39 * 11 + 12 = 441 wide.
    p.xs.push_back(i * 11);
  }
  return p;
}

struct Dest {
  Fmt fmt;
  int w, h, stride;
  std::vector<uint8_t> px;
  Dest(const Fmt& f, int width, int height) : fmt(f), w(width), h(height) {
    // The stride is rounded up to a multiple of 4 bytes. A 441-wide R5G6B5 row needs 882 bytes and
    // gets 884.
    stride = (w * int(pelBytes(f.pel)) + 3) & ~3;
    px.resize(size_t(stride) * h);
    // The same seed gives each library identical random destination contents.
    std::mt19937 rng(3);
    for (auto& b : px) b = uint8_t(rng());
  }
};

// Takes the right edge of the last piece, which is the rightmost because xs grows: 64 for the
// sprite, 441 for the glyphs.
int destWidth(const Picture& p) { return p.xs.back() + p.pieces.back().w; }

void runOurs(benchmark::State& st, const Picture& pic, Fmt df) {
  // All pieces share one height and are drawn at y 0, so the first piece's height serves.
  Dest dst(df, destWidth(pic), pic.pieces[0].h);
  // Colours stored in the destination's layout, as a font set to the display's format keeps them.
  draw::AlphaEncodeParams ep;
  ep.colorFormat = df.pel == pel_FMT_R5G6B5 ? pel_FMT_R5G6B5 : pel_FMT_X8R8G8B8;
  draw::AlphaLists l;
  // Encoding happens once, outside the timed loop, so only the drawing is measured.
  draw::AlphaEncode(pic.argb.data(), size_t(pic.w) * pic.h, ep, l);
  draw::AlphaRunView v;
  v.width = pic.w;
  v.height = pic.h;
  v.runs = l.runs.data();
  v.runCount = uint32_t(l.runs.size());
  v.alphas = l.alphas.data();
  v.alphaCount = uint32_t(l.alphas.size());
  v.colors = l.colors.data();
  // This is a count of colours, not bytes: the byte size divided by the size of one colour in
  // ep.colorFormat.
  v.colorCount = uint32_t(l.colors.size() / draw::alphaColorBytes(ep.colorFormat));
  v.colorFormat = ep.colorFormat;
  v.bound = draw::AlphaBound(v);
  draw::AlphaIndex index;  // built as imgAlpha builds it whenever its storage changes
  index.build(v);
  v.attach(index);
  draw::ImageView d;
  d.fmt = df.pel;
  d.pixels = dst.px.data();
  d.width = dst.w;
  d.height = dst.h;
  // The pitch is in pixels, not bytes: 884 bytes / 2 = 442 for the R5G6B5 glyph line.
  d.pitch = dst.stride / int(pelBytes(df.pel));
  draw::DrawArgs a;
  a.mode = opBlend;
  for (auto _ : st) {
    for (size_t i = 0; i < pic.pieces.size(); ++i) {
      const SDL_Rect& s = pic.pieces[i];
      const rectCTy r{s.x, s.y, s.w, s.h};
      // Shifting the origin by the piece's own offset puts source rectangle r at (xs[i], 0). A
      // glyph at sheet (24, 16) drawn at x 22 uses origin (-2, -16).
      draw::DrawAlphaImage(v, d, pic.xs[i] - s.x, -s.y, &r, a);
    }
    // Keeps the compiler from dropping the stores to the destination as unused.
    benchmark::DoNotOptimize(dst.px.data());
    benchmark::ClobberMemory();
  }
  // Items are the pixels covered per iteration: 4096 for the sprite, 40 * 192 = 7680 for the
  // glyphs; every runner uses the same formula, so the rates compare directly.
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(pic.pieces.size()) * pic.pieces[0].w * pic.pieces[0].h);
}

void runSdl(benchmark::State& st, const Picture& pic, Fmt df, bool rle) {
  Dest dst(df, destWidth(pic), pic.pieces[0].h);
  // The surface wraps a mutable copy, because SDL_CreateRGBSurfaceWithFormatFrom takes a non-const
  // pointer and the shared Picture is const.
  std::vector<uint8_t> srcPx = pic.argb;
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormatFrom(srcPx.data(), pic.w, pic.h, 32, pic.w * 4, SDL_PIXELFORMAT_ARGB8888);
  // A depth of 0 leaves the depth to df.sdl; the surface wraps dst.px with the padded stride.
  SDL_Surface* d = SDL_CreateRGBSurfaceWithFormatFrom(dst.px.data(), dst.w, dst.h, 0, dst.stride, df.sdl);
  if (!s || !d) {
    st.SkipWithError(SDL_GetError());
    return;
  }
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  // The same surface setup serves both the sdl2 and the sdl2_rle cases; only this flag differs.
  SDL_SetSurfaceRLE(s, rle ? 1 : 0);
  for (auto _ : st) {
    for (size_t i = 0; i < pic.pieces.size(); ++i) {
      SDL_Rect sr = pic.pieces[i];
      // SDL_BlitSurface uses only the x and y of the destination rectangle and may overwrite it,
      // so dr is rebuilt for each piece.
      SDL_Rect dr{pic.xs[i], 0, sr.w, sr.h};
      SDL_BlitSurface(s, &sr, d, &dr);
    }
    benchmark::DoNotOptimize(dst.px.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(pic.pieces.size()) * pic.pieces[0].w * pic.pieces[0].h);
  SDL_FreeSurface(s);
  SDL_FreeSurface(d);
}

void runPixman(benchmark::State& st, const Picture& pic, Fmt df) {
  Dest dst(df, destWidth(pic), pic.pieces[0].h);
  // pixman's a8r8g8b8 is premultiplied.
  std::vector<uint32_t> pm(size_t(pic.w) * pic.h);
  for (size_t i = 0; i < pm.size(); ++i) {
    const uint8_t* p = &pic.argb[i * 4];
    // Premultiplying truncates: blue 128 with alpha 127 becomes 128 * 127 / 255 = 63.
    const uint32_t a = p[3];
    pm[i] = a << 24 | (p[2] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[0] * a / 255);
  }
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, pic.w, pic.h, pm.data(), pic.w * 4);
  // pixman takes the stride in bytes and needs a multiple of 4, which the Dest constructor
  // guarantees.
  pixman_image_t* d =
      pixman_image_create_bits(df.pixman, dst.w, dst.h, reinterpret_cast<uint32_t*>(dst.px.data()), dst.stride);
  for (auto _ : st) {
    for (size_t i = 0; i < pic.pieces.size(); ++i) {
      const SDL_Rect& r = pic.pieces[i];
      // Source origin is the piece's rectangle, there is no mask, and the destination is (xs[i],
      // 0), the same placement as the other runners.
      pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, r.x, r.y, 0, 0, pic.xs[i], 0, r.w, r.h);
    }
    benchmark::DoNotOptimize(dst.px.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(pic.pieces.size()) * pic.pieces[0].w * pic.pieces[0].h);
  pixman_image_unref(s);
  pixman_image_unref(d);
}

// A function-local static: it is built at the first call and shared by every case of that picture,
// so all four libraries blend the same bytes.
const Picture& spritePicture() {
  static const Picture p = sprite();
  return p;
}
const Picture& glyphPicture() {
  static const Picture p = glyphs();
  return p;
}

// Runs during static initialisation. The lambdas hold pic by reference, which stays valid because
// it refers to a function-local static, and df by value.
[[maybe_unused]] const bool registered = [] {
  // 2 formats × 2 pictures × 4 libraries give 16 cases.
  for (const Fmt& df : {kR5G6B5, kX8R8G8B8})
    for (int which = 0; which < 2; ++which) {
      const Picture& pic = which == 0 ? spritePicture() : glyphPicture();
      const std::string base = std::string(which == 0 ? "sprite64_" : "glyphs40_") + df.token;
      benchmark::RegisterBenchmark((base + "/ours").c_str(), [&pic, df](benchmark::State& st) { runOurs(st, pic, df); });
      benchmark::RegisterBenchmark((base + "/sdl2").c_str(),
                                   [&pic, df](benchmark::State& st) { runSdl(st, pic, df, false); });
      benchmark::RegisterBenchmark((base + "/sdl2_rle").c_str(),
                                   [&pic, df](benchmark::State& st) { runSdl(st, pic, df, true); });
      benchmark::RegisterBenchmark((base + "/pixman").c_str(),
                                   [&pic, df](benchmark::State& st) { runPixman(st, pic, df); });
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
