// Shows the primary surface in its window: the front buffer goes into a
// streaming texture of its own pixel format, drawn centred and scaled to the
// window's output keeping the aspect ratio (a whole multiple when it fits).
// A present waits for the display's vertical blank where the renderer offers
// that, as a page flip does, and happens only when the picture changed or the
// window must be drawn again.
#include "platform/window/display.h"
#include "platform/window/display_seams.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/files/file_write.h"
#include "platform/shown.h"

namespace {

struct Presenter {
  HWND window = nullptr;
  plat::PictureSource source = nullptr;
  void* context = nullptr;
  SDL_Window* renderer_window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0;
  int texture_h = 0;
  Uint32 texture_format = 0;
  bool software_only = false;  // SDL's OpenGL is Mesa's software one here (draws_unchecked)
  bool changed = false;
  bool shown = false;
  int presents = 0;
  double changed_at = 0;  // when the picture first changed after the last present
  FILE* log = nullptr;    // PLATFORM_PRESENT_LOG: one line per present, for measurements
  bool log_checked = false;
};
Presenter g;

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The file a line of each present goes to, opened for writing and
// line-buffered; null when it cannot be. Made or emptied as every file the
// program writes: a name in a shared folder another user prepared (a link,
// a FIFO, a second name of another file) is never written into, and the
// game never waits on it.
std::FILE* open_present_log(const char* path) {
  std::FILE* f = plat::fopen_write(path);
  if (f) setvbuf(f, nullptr, _IOLBF, 0);
  return f;
}

// Each present as "<monotonic ms> <ms since the picture changed>", so a
// script can count presents and see how late a change reached the screen.
void log_present(double at) {
  if (!g.log_checked) {
    g.log_checked = true;
    if (const char* path = std::getenv("PLATFORM_PRESENT_LOG"); path && *path) {
      g.log = open_present_log(path);
    }
  }
  if (g.log) std::fprintf(g.log, "%.3f %.3f\n", at, at - g.changed_at);
}

// Forgets the renderer and its texture without freeing them.
void forget_renderer() {
  g.texture = nullptr;
  g.renderer = nullptr;
  g.renderer_window = nullptr;
  g.texture_w = g.texture_h = 0;
  g.texture_format = 0;
  g.shown = false;
}

void drop_renderer() {
  if (g.texture) SDL_DestroyTexture(g.texture);
  if (g.renderer) SDL_DestroyRenderer(g.renderer);
  forget_renderer();
}

HWND target_window() {
  if (g.window && plat::lookup(g.window)) return g.window;
  return plat::main_window();
}

// Whether the renderer is the software OpenGL of Mesa on X (what a server
// without a graphics card gives, Xvfb too). It asks the server for the
// window's size before it draws and does not look at the answer: once
// another client destroyed the window, the size is whatever was in memory,
// and the drawing runs off its buffer (the game died of it, the window
// destroyed between two frames). Holding the server around each frame would
// keep every other program waiting for as long as the frame takes, and for
// good when the game is stopped there (Ctrl+Z, a debugger): SDL's software
// renderer draws instead, through X images that a destroyed window only
// refuses (on_x_error in platform/window/window_x11.cpp takes that as gone).
// A renderer on a graphics card checks the size it gets and stays.
bool draws_unchecked(SDL_Renderer* renderer) {
  const char* driver = SDL_GetCurrentVideoDriver();
  SDL_RendererInfo info{};
  if (!driver || std::strcmp(driver, "x11") != 0 || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
      std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  // The renderer's context is current once it is made.
  using GetString = const unsigned char* (*)(unsigned);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned kRendererName = 0x1F01;  // GL_RENDERER
  const unsigned char* name = get_string ? get_string(kRendererName) : nullptr;
  if (!name) return true;  // it cannot say what it is: taken as unchecked to be safe
  const char* text = reinterpret_cast<const char*>(name);
  return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") || std::strstr(text, "swrast");
}

bool ensure_renderer(HWND w) {
  if (!w || !w->sdl) return false;
  if (g.renderer && g.renderer_window == w->sdl) return true;
  drop_renderer();
  // Presents wait for the vertical blank where the renderer can; elsewhere
  // the frame's minimum time paces the loop.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
  if (!g.software_only) g.renderer = SDL_CreateRenderer(w->sdl, -1, 0);
  if (g.renderer && draws_unchecked(g.renderer)) {
    // Once known, later windows get the software renderer straight away.
    SDL_DestroyRenderer(g.renderer);
    g.renderer = nullptr;
    g.software_only = true;
  }
  if (!g.renderer) g.renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
  if (!g.renderer) {
    std::fprintf(stderr, "platform: SDL renderer: %s\n", plat::shown(SDL_GetError()).c_str());
    return false;
  }
  g.renderer_window = w->sdl;
  // An OpenGL renderer made SDL put a new X window under the SDL window
  // (one of OpenGL's kind), which stays when the renderer goes: the errors
  // and the destruction of the new one are watched from now on.
  plat::x11_track(w);
  if (w->fullscreen) plat::x11_cover_display(w);
  return true;
}

// Where a picture of w x h lands in an output of ow x oh.
SDL_Rect fit(int w, int h, int ow, int oh) {
  if (w <= 0 || h <= 0 || ow <= 0 || oh <= 0) return SDL_Rect{0, 0, std::max(ow, 0), std::max(oh, 0)};
  int dw, dh;
  if (ow >= w && oh >= h) {
    int s = std::min(ow / w, oh / h);
    dw = w * s;
    dh = h * s;
  } else {
    double s = std::min(static_cast<double>(ow) / w, static_cast<double>(oh) / h);
    dw = std::max(1, static_cast<int>(w * s + 0.5));
    dh = std::max(1, static_cast<int>(h * s + 0.5));
  }
  return SDL_Rect{(ow - dw) / 2, (oh - dh) / 2, dw, dh};
}

Uint32 sdl_format_of(const plat::Picture& p) {
  Uint32 f = SDL_MasksToPixelFormatEnum(p.bits, p.red_mask, p.green_mask, p.blue_mask, 0);
  return f == SDL_PIXELFORMAT_UNKNOWN ? 0 : f;
}

void render_texture() {
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g.renderer, &ow, &oh);
  SDL_Rect dst = fit(g.texture_w, g.texture_h, ow, oh);
  SDL_SetRenderDrawColor(g.renderer, 0, 0, 0, 255);
  SDL_RenderClear(g.renderer);
  SDL_RenderCopy(g.renderer, g.texture, nullptr, &dst);
}

// Uploads the picture into the renderer's texture; render_texture then
// draws it into the back buffer.
bool upload_picture(HWND w) {
  if (!g.source || !ensure_renderer(w)) return false;
  plat::Picture pic;
  if (!g.source(g.context, &pic) || !pic.pixels || pic.width <= 0 || pic.height <= 0) return false;
  Uint32 format = sdl_format_of(pic);
  if (!format) return false;
  if (!g.texture || g.texture_w != pic.width || g.texture_h != pic.height || g.texture_format != format) {
    if (g.texture) SDL_DestroyTexture(g.texture);
    g.texture = SDL_CreateTexture(g.renderer, format, SDL_TEXTUREACCESS_STREAMING, pic.width, pic.height);
    if (!g.texture) {
      std::fprintf(stderr, "platform: SDL texture: %s\n", plat::shown(SDL_GetError()).c_str());
      return false;
    }
    g.texture_w = pic.width;
    g.texture_h = pic.height;
    g.texture_format = format;
  }
  SDL_UpdateTexture(g.texture, nullptr, pic.pixels, pic.pitch);
  return true;
}

}  // namespace

namespace plat {

void display_set_source(HWND window, PictureSource source, void* context) {
  g.window = window;
  g.source = source;
  g.context = context;
  g.changed = true;
}

void display_clear_source(void* context) {
  if (g.context != context) return;
  g.source = nullptr;
  g.context = nullptr;
  g.window = nullptr;
  g.changed = false;
}

void display_mark_changed() {
  if (!g.changed) g.changed_at = now_ms();
  g.changed = true;
}

void display_present_if_changed() {
  if (g.changed) display_present_now();
}

void display_present_now() {
  if (!g.changed) g.changed_at = now_ms();
  g.changed = false;
  HWND w = target_window();
  if (!w || !(w->style & WS_VISIBLE) || !upload_picture(w)) return;
  // A window another client destroyed meanwhile refuses the drawing: the
  // next pump learns of it and closes the window.
  render_texture();
  SDL_RenderPresent(g.renderer);
  g.shown = true;
  ++g.presents;
  log_present(now_ms());
}

void display_window_lost(HWND window) {
  if (!window->sdl || g.renderer_window != window->sdl) return;
  // The renderer's objects are left as they are: freeing them would talk to
  // a window the server no longer has.
  forget_renderer();
}

void display_window_showing(HWND window) {
  // SDL puts a new X window under the SDL window when the renderer (or the
  // window surface it draws into) wants another kind of window: done while
  // the window is still hidden, nobody sees the first one come and go.
  if (window == target_window()) ensure_renderer(window);
}

void display_window_destroyed(HWND window) {
  if (window->sdl && g.renderer_window == window->sdl) drop_renderer();
  if (g.window == window) g.window = nullptr;
}

POINT display_window_to_client(HWND w, int x, int y) {
  SIZE client = client_size(w);
  int content_w = client.cx, content_h = client.cy;
  int win_w = 0, win_h = 0, out_w = 0, out_h = 0;
  if (w->sdl) SDL_GetWindowSize(w->sdl, &win_w, &win_h);
  if (g.renderer && g.renderer_window == w->sdl) {
    SDL_GetRendererOutputSize(g.renderer, &out_w, &out_h);
    if (g.texture) content_w = g.texture_w, content_h = g.texture_h;
  } else {
    out_w = win_w, out_h = win_h;
  }
  if (win_w <= 0 || win_h <= 0 || out_w <= 0 || out_h <= 0 || content_w <= 0 || content_h <= 0)
    return POINT{x, y};
  // Window points to output pixels (HiDPI), then into the picture's rectangle.
  double px = static_cast<double>(x) * out_w / win_w;
  double py = static_cast<double>(y) * out_h / win_h;
  SDL_Rect dst = fit(content_w, content_h, out_w, out_h);
  return POINT{static_cast<LONG>((px - dst.x) * content_w / dst.w),
               static_cast<LONG>((py - dst.y) * content_h / dst.h)};
}

}  // namespace plat

bool display_test_last_presented(std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!g.shown || !pixels || !width || !height) return false;
  if (!g.renderer || !g.texture) return false;
  // Draw the texture of the last present again and read the renderer's output back.
  render_texture();
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g.renderer, &ow, &oh);
  pixels->assign(static_cast<size_t>(ow) * static_cast<size_t>(oh), 0);
  if (SDL_RenderReadPixels(g.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->data(), ow * 4) != 0)
    return false;
  *width = ow;
  *height = oh;
  return true;
}

int display_test_present_count() { return g.presents; }
