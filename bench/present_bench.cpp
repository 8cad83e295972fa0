// A frame's way to the screen on an X server without a graphics card (an
// Xvfb of the program's own, 1920 x 1080): the upload of an 800 x 600
// R5G6B5 picture, its drawing and the present, in an 800 x 600 window and
// full screen. Ours goes through the platform's display (SDL's software
// renderer drawing through X images, the server never held); the peer is
// SDL's OpenGL renderer on Mesa's software OpenGL, which draws safely into
// a window another client may destroy only with the server held
// (XGrabServer) around the question about the window, the drawing and the
// present.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/display_seams.h"
#include "platform/test/test_window.h"
#include "platform/test/test_xvfb.h"
#include "platform/window/ddraw.h"

// Last: Xlib's macros would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

constexpr int kPictureW = 800, kPictureH = 600;
constexpr int kScreenW = 1920, kScreenH = 1080;

// The program's own X server, started once; SDL's video runs there
// whatever driver the environment names.
bool x_ready(std::string* why) {
  static std::unique_ptr<testx::Xvfb> server;
  static bool video = false;
  if (!server) {
    server = std::make_unique<testx::Xvfb>("1920x1080x24");
    if (server->display().empty()) {
      *why = "no X server could be started (Xvfb missing?)";
      return false;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The OpenGL peer is Mesa's: its shaders would be cached in the user's
    // home (~/.cache/mesa_shader_cache), and a benchmark leaves nothing
    // outside the build tree.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  }
  if (!video) *why = std::string("SDL's video does not start on the X server: ") + SDL_GetError();
  return video;
}

// Where a picture lands in an output (as the platform's display fits it).
SDL_Rect fit(int ow, int oh) {
  if (ow >= kPictureW && oh >= kPictureH) {
    const int s = std::min(ow / kPictureW, oh / kPictureH);
    return SDL_Rect{(ow - kPictureW * s) / 2, (oh - kPictureH * s) / 2, kPictureW * s, kPictureH * s};
  }
  const double s = std::min(double(ow) / kPictureW, double(oh) / kPictureH);
  const int w = int(kPictureW * s + 0.5), h = int(kPictureH * s + 0.5);
  return SDL_Rect{(ow - w) / 2, (oh - h) / 2, w, h};
}

void pump(testwin::RecordingWindow& w, int times) {
  for (int i = 0; i < times; ++i) {
    w.pump();
    SDL_Delay(10);
  }
}

// Ours: the primary surface of the platform's DirectDraw shown in its
// window, one pixel changed each frame.
void present_ours(benchmark::State& state, bool full_screen) {
  std::string why;
  if (!x_ready(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, kPictureW, kPictureH, "present ours");
  IDirectDraw7* dd = nullptr;
  if (!w.hwnd || DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) != DD_OK) {
    state.SkipWithError("no window or no DirectDraw");
    return;
  }
  const bool set = full_screen ? dd->SetCooperativeLevel(w.hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE) == DD_OK &&
                                     dd->SetDisplayMode(kPictureW, kPictureH, 16, 0, 0) == DD_OK
                               : dd->SetCooperativeLevel(w.hwnd, DDSCL_NORMAL) == DD_OK;
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  if (!set || dd->CreateSurface(&d, &primary, nullptr) != DD_OK) {
    state.SkipWithError("the display mode or the primary surface was refused");
    dd->Release();
    return;
  }
  UpdateWindow(w.hwnd);
  pump(w, 50);  // shown, and full screen where asked
  const int wanted_w = full_screen ? kScreenW : kPictureW;
  SDL_Renderer* renderer = SDL_GetRenderer(w.hwnd->sdl);
  int ow = 0, oh = 0;
  if (!renderer || SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow != wanted_w) {
    state.SkipWithError("the window did not get the size asked for");
  } else {
    const int first = display_test_present_count();
    DWORD colour = 0;
    for (auto _ : state) {
      DDBLTFX fx{};
      fx.dwSize = sizeof(fx);
      fx.dwFillColor = ++colour & 0xFFFF;
      RECT one{0, 0, 1, 1};
      primary->Blt(&one, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
      plat::display_present_now();
    }
    if (display_test_present_count() - first != int(state.iterations())) state.SkipWithError("a frame was not presented");
  }
  primary->Release();
  if (full_screen) dd->RestoreDisplayMode();
  dd->Release();
}

// The peer: SDL's OpenGL renderer on Mesa's software OpenGL, each frame
// drawn and presented with the server held.
void present_opengl_held(benchmark::State& state, bool full_screen) {
  std::string why;
  if (!x_ready(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("present peer", 0, 0, kPictureW, kPictureH, SDL_WINDOW_SHOWN);
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");  // as the platform asked for it
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  SDL_RendererInfo info{};
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0 ||
      !SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
    state.SkipWithError("no OpenGL renderer on X");
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    return;
  }
  Display* d = wm.info.x11.display;
  const Window xw = wm.info.x11.window;
  if (full_screen) {
    // No window manager runs: the window covers the display itself, as the
    // platform's full screen does there.
    XMoveResizeWindow(d, xw, 0, 0, kScreenW, kScreenH);
    XRaiseWindow(d, xw);
    XSync(d, False);
  }
  int ow = 0, oh = 0;
  for (int i = 0; i < 200; ++i) {
    SDL_PumpEvents();
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    if (ow == (full_screen ? kScreenW : kPictureW)) break;
    SDL_Delay(10);
  }
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, kPictureW, kPictureH);
  if (!texture || ow != (full_screen ? kScreenW : kPictureW)) {
    state.SkipWithError("no texture, or the window did not get the size asked for");
  } else {
    std::vector<uint16_t> picture(size_t(kPictureW) * kPictureH, 0x39E7);
    const SDL_Rect dst = fit(ow, oh);
    for (auto _ : state) {
      ++picture[0];
      SDL_UpdateTexture(texture, nullptr, picture.data(), kPictureW * 2);
      XGrabServer(d);
      XWindowAttributes a{};
      XGetWindowAttributes(d, xw, &a);
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, &dst);
      SDL_RenderPresent(renderer);
      XUngrabServer(d);
      XFlush(d);
    }
  }
  if (texture) SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

void present_window_ours(benchmark::State& state) { present_ours(state, false); }
void present_window_opengl_held(benchmark::State& state) { present_opengl_held(state, false); }
void present_full_screen_ours(benchmark::State& state) { present_ours(state, true); }
void present_full_screen_opengl_held(benchmark::State& state) { present_opengl_held(state, true); }

}  // namespace

BENCHMARK(present_window_ours)->Name("present_800x600_window/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(present_window_opengl_held)->Name("present_800x600_window/opengl_held")->Unit(benchmark::kMillisecond);
BENCHMARK(present_full_screen_ours)->Name("present_800x600_full_screen_1920x1080/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(present_full_screen_opengl_held)
    ->Name("present_800x600_full_screen_1920x1080/opengl_held")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
