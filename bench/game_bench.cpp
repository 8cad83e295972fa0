// One frame of the game's screen in the display's 16-bit format: the whole
// 800 x 600 scene dirty, and a frame with one piece moving; beside the same
// scene composed with SDL2 surface blits over the same rectangles.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/game_app.h"

namespace {

constexpr int kPieces = 60;
const pelFmtCTy k565(pel_FMT_R5G6B5);

uint16_t pattern(int x, int y) { return static_cast<uint16_t>((x * 7) ^ (y * 13)); }

// Background, pieces keyed by their corner and three buttons, as in a game
// well under way.
struct OurScene {
  imgRowCTy background, piece, button, target;
  std::vector<sprImgCTy> sprites;
  sprsCTy scene;
  OurScene() {
    background.SetSize(kScreenW, kScreenH, &k565);
    piece.SetSize(30, 30, &k565);
    button.SetSize(130, 44, &k565);
    target.SetSize(kScreenW, kScreenH, &k565);
    const rectCTy all{0, 0, kScreenW, kScreenH};
    target.Fill(0, &all);
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x) background.DrawHLine(pattern(x, y), x, y, 1, ~0u);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        const int dx = x - 15, dy = y - 15;
        piece.DrawHLine(dx * dx + dy * dy < 196 ? 0xF800 | (y << 5) : 0x07E0, x, y, 1, ~0u);
      }
    piece.SetColorKeyPel(0x07E0);
    const rectCTy b{0, 0, 130, 44};
    button.Fill(0x39E7, &b);
    sprites = std::vector<sprImgCTy>(1 + kPieces + 3);
    scene.SetSize(kScreenW, kScreenH);
    auto put = [&](sprImgCTy& s, imgCTy* img, int x, int y, int z) {
      scene.Add(&s);
      s.SetPos(x, y);
      s.SetZ(z);
      s.Show();
      s.SetImage(img);
    };
    put(sprites[0], &background, 0, 0, kZBackground);
    for (int i = 0; i < kPieces; ++i) put(sprites[1 + i], &piece, 220 + 30 * (i % 12), 150 + 30 * (i / 12 * 2), kZPiece);
    for (int i = 0; i < 3; ++i) put(sprites[1 + kPieces + i], &button, 185 + 150 * i, 536, kZButton);
  }
};

struct SdlScene {
  SDL_Surface *background, *piece, *button, *target;
  std::vector<SDL_Rect> places;
  SdlScene() {
    auto make = [](int w, int h) { return SDL_CreateRGBSurfaceWithFormat(0, w, h, 16, SDL_PIXELFORMAT_RGB565); };
    background = make(kScreenW, kScreenH);
    piece = make(30, 30);
    button = make(130, 44);
    target = make(kScreenW, kScreenH);
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x)
        static_cast<uint16_t*>(background->pixels)[y * background->pitch / 2 + x] = pattern(x, y);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        const int dx = x - 15, dy = y - 15;
        static_cast<uint16_t*>(piece->pixels)[y * piece->pitch / 2 + x] =
            static_cast<uint16_t>(dx * dx + dy * dy < 196 ? 0xF800 | (y << 5) : 0x07E0);
      }
    SDL_SetColorKey(piece, SDL_TRUE, 0x07E0);
    SDL_FillRect(button, nullptr, 0x39E7);
    for (int i = 0; i < kPieces; ++i) places.push_back({220 + 30 * (i % 12), 150 + 30 * (i / 12 * 2), 30, 30});
  }
  ~SdlScene() {
    for (SDL_Surface* s : {background, piece, button, target}) SDL_FreeSurface(s);
  }
  // Everything inside `clip` redrawn back to front.
  void Draw(const SDL_Rect* clip) {
    SDL_SetClipRect(target, clip);
    SDL_BlitSurface(background, nullptr, target, nullptr);
    for (SDL_Rect r : places) SDL_BlitSurface(piece, nullptr, target, &r);
    for (int i = 0; i < 3; ++i) {
      SDL_Rect r{185 + 150 * i, 536, 130, 44};
      SDL_BlitSurface(button, nullptr, target, &r);
    }
  }
};

void scene_full_565_ours(benchmark::State& state) {
  OurScene s;
  const rectCTy all{0, 0, kScreenW, kScreenH};
  for (auto _ : state) {
    s.scene.InvalidateRect(all, s.scene.bounds, 1);
    s.scene.Redraw(&s.target);
    benchmark::DoNotOptimize(s.target.buffer);
  }
}

void scene_full_565_sdl2(benchmark::State& state) {
  SdlScene s;
  for (auto _ : state) {
    s.Draw(nullptr);
    benchmark::DoNotOptimize(s.target->pixels);
  }
}

// The scene redraws the grid cells a moving piece left and entered, each for
// three frames; SDL2 redraws the same rectangles in the same frames.
void scene_one_moving_565_ours(benchmark::State& state) {
  OurScene s;
  for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) s.scene.Redraw(&s.target);
  int step = 0;
  for (auto _ : state) {
    s.sprites[1].SetPos(220 + 30 * (step++ % 12), 150);
    s.scene.Redraw(&s.target);
    benchmark::DoNotOptimize(s.target.buffer);
  }
}

// Index of the frame a step redraws in movingPieceRedraws: after the first
// cycle the frames repeat every twelve steps.
size_t movingPieceFrame(int step) { return size_t(step < 12 ? step : 12 + step % 12); }

// The rectangles our scene redraws at each step of the loop above, found by
// running that loop on our scene with the drawing left out (its grid is
// collected where Redraw would collect it). Made once, outside any timing.
const std::vector<std::vector<SDL_Rect>>& movingPieceRedraws() {
  static const std::vector<std::vector<SDL_Rect>> frames = [] {
    OurScene s;
    for (int i = 0; i < SPR_DIRTY_FRAMES; ++i) s.scene.Redraw(&s.target);
    std::vector<std::vector<SDL_Rect>> out;
    for (int step = 0; step < 24; ++step) {
      s.sprites[1].SetPos(220 + 30 * (step % 12), 150);
      s.scene.grid.Collect();
      std::vector<SDL_Rect>& rects = out.emplace_back();
      for (int32_t i = 0; i < s.scene.grid.count; ++i) {
        const rectCTy& r = s.scene.grid.rects[i];
        rects.push_back({r.x, r.y, r.w, r.h});
      }
    }
    return out;
  }();
  return frames;
}

void scene_one_moving_565_sdl2(benchmark::State& state) {
  SdlScene s;
  const auto& frames = movingPieceRedraws();
  int step = 0;
  for (auto _ : state) {
    s.places[0].x = 220 + 30 * (step % 12);
    for (const SDL_Rect& r : frames[movingPieceFrame(step++)]) s.Draw(&r);
    benchmark::DoNotOptimize(s.target->pixels);
  }
}

}  // namespace

BENCHMARK(scene_full_565_ours)->Name("scene_full_565/ours");
BENCHMARK(scene_full_565_sdl2)->Name("scene_full_565/sdl2");
BENCHMARK(scene_one_moving_565_ours)->Name("scene_one_moving_565/ours");
BENCHMARK(scene_one_moving_565_sdl2)->Name("scene_one_moving_565/sdl2");

BENCHMARK_MAIN();
