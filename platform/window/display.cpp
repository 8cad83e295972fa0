// Shows the primary surface in its window, centred and scaled to the
// window's output keeping the aspect ratio (a whole multiple when it fits).
// A present happens only when the picture changed or the window must be
// drawn again.
//
// Where SDL draws in software (no graphics card, or only Mesa's software
// OpenGL, as on Xvfb) the picture is drawn into the window's own surface as
// SDL's software renderer would draw it, pixel for pixel, and only what
// changed since the last present is drawn and sent to the X server: a frame
// costs the server what changed in it, not the window's or the screen's
// size. The whole window, its black border too, is drawn and sent after an
// expose, a resize, a new display mode or a new window surface.
//
// On a graphics card the front buffer goes into a streaming texture of its
// own pixel format, drawn whole by the renderer at each present, which waits
// for the display's vertical blank where the renderer offers that.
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
#include "platform/window/picture_changes.h"

namespace {

struct Presenter {
  HWND window = nullptr;
  plat::PictureSource source = nullptr;
  void* context = nullptr;
  // On a graphics card: the renderer and its texture.
  SDL_Window* renderer_window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0;
  int texture_h = 0;
  Uint32 texture_format = 0;
  // In software: the window whose surface is drawn into, the picture as the
  // last present showed it (in the picture's format), and the same in a
  // format SDL's software renderer takes, where the picture's is not one.
  SDL_Window* surface_window = nullptr;
  SDL_Surface* last = nullptr;
  SDL_Surface* converted = nullptr;
  bool whole = true;           // the next present draws and sends the whole window
  bool software_only = false;  // SDL would draw in software here (draws_in_software)
  bool changed = false;
  bool presented = false;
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

void drop_copies() {
  SDL_FreeSurface(g.last);
  SDL_FreeSurface(g.converted);
  g.last = g.converted = nullptr;
}

// Forgets the renderer and its texture, or the window surface, without a
// call on them; the copies of the picture go with them.
void forget_output() {
  g.texture = nullptr;
  g.renderer = nullptr;
  g.renderer_window = nullptr;
  g.texture_w = g.texture_h = 0;
  g.texture_format = 0;
  g.surface_window = nullptr;
  drop_copies();
  g.presented = false;
  g.whole = true;
}

// The window surface is SDL's own, freed with its window.
void drop_output() {
  if (g.texture) SDL_DestroyTexture(g.texture);
  if (g.renderer) SDL_DestroyRenderer(g.renderer);
  forget_output();
}

HWND target_window() {
  if (g.window && plat::lookup(g.window)) return g.window;
  return plat::main_window();
}

// Whether the renderer draws in software: SDL's software renderer, or the
// software OpenGL of Mesa on X (what a server without a graphics card gives,
// Xvfb too). Mesa's asks the server for the window's size before it draws
// and does not look at the answer: once another client destroyed the
// window, the size is whatever was in memory, and the drawing runs off its
// buffer. Holding the server around each frame would keep every other
// program waiting for as long as the frame takes, and for good when the game
// is stopped there (Ctrl+Z, a debugger). The window's surface is drawn into
// instead, sent through X images that a destroyed window only refuses
// (on_x_error in platform/window/window_x11.cpp takes that as gone). A
// renderer on a graphics card checks the size it gets and stays.
bool draws_in_software(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE)) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  // The renderer's context is current once it is made.
  using GetString = const unsigned char* (*)(unsigned);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned kRendererName = 0x1F01;  // GL_RENDERER
  const unsigned char* name = get_string ? get_string(kRendererName) : nullptr;
  if (!name) return true;  // it cannot say what it is: taken as software to be safe
  const char* text = reinterpret_cast<const char*>(name);
  return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") || std::strstr(text, "swrast");
}

// The window gets a renderer on a graphics card, or else its surface is
// drawn into.
bool ensure_output(HWND w) {
  if (!w || !w->sdl) return false;
  if ((g.renderer && g.renderer_window == w->sdl) || g.surface_window == w->sdl) return true;
  drop_output();
  if (!g.software_only) {
    // Presents wait for the vertical blank where the renderer can; elsewhere
    // the frame's minimum time paces the loop.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    g.renderer = SDL_CreateRenderer(w->sdl, -1, 0);
    if (g.renderer && draws_in_software(g.renderer)) {
      // Once known, later windows get their surface straight away.
      SDL_DestroyRenderer(g.renderer);
      g.renderer = nullptr;
      g.software_only = true;
    }
  }
  if (g.renderer) {
    g.renderer_window = w->sdl;
  } else if (SDL_GetWindowSurface(w->sdl)) {
    g.surface_window = w->sdl;
  } else {
    std::fprintf(stderr, "platform: SDL window surface: %s\n", plat::shown(SDL_GetError()).c_str());
    return false;
  }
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

bool read_picture(plat::Picture* pic, Uint32* format) {
  if (!g.source || !g.source(g.context, pic) || !pic->pixels || pic->width <= 0 || pic->height <= 0) return false;
  *format = sdl_format_of(*pic);
  return *format != 0;
}

// ---- On a graphics card ----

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
bool upload_picture() {
  plat::Picture pic;
  Uint32 format = 0;
  if (!read_picture(&pic, &format)) return false;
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

bool present_with_renderer() {
  if (!upload_picture()) return false;
  // A window another client destroyed meanwhile refuses the drawing: the
  // next pump learns of it and closes the window.
  render_texture();
  SDL_RenderPresent(g.renderer);
  return true;
}

// ---- In software, into the window's surface ----

// Whether SDL's software renderer takes pictures of `format` as they are;
// it converts others to its first format without alpha (RGB888) as they
// are uploaded (SDL_render.c, SDL_render_sw.c).
bool software_renderer_takes(Uint32 format) {
  switch (format) {
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_RGBA8888:
    case SDL_PIXELFORMAT_BGRA8888:
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_RGB565:
    case SDL_PIXELFORMAT_RGB555:
      return true;
    default:
      return false;
  }
}

// The copies of a picture of a new size or format.
bool make_copies(const plat::Picture& pic, Uint32 format) {
  drop_copies();
  g.last = SDL_CreateRGBSurfaceWithFormat(0, pic.width, pic.height, pic.bits, format);
  if (g.last && !software_renderer_takes(format))
    g.converted = SDL_CreateRGBSurfaceWithFormat(0, pic.width, pic.height, 32, SDL_PIXELFORMAT_RGB888);
  if (!g.last || (!software_renderer_takes(format) && !g.converted)) {
    std::fprintf(stderr, "platform: SDL surface: %s\n", plat::shown(SDL_GetError()).c_str());
    drop_copies();
    return false;
  }
  return true;
}

// The rectangle `r` of the picture into the copies.
void copy_part(const plat::Picture& pic, const SDL_Rect& r) {
  const int bytes = g.last->format->BytesPerPixel;
  const auto* from = pic.pixels + size_t(r.y) * size_t(pic.pitch) + size_t(r.x) * size_t(bytes);
  auto* to = static_cast<uint8_t*>(g.last->pixels) + size_t(r.y) * size_t(g.last->pitch) + size_t(r.x) * size_t(bytes);
  for (int y = 0; y < r.h; ++y)
    std::memcpy(to + size_t(y) * size_t(g.last->pitch), from + size_t(y) * size_t(pic.pitch),
                size_t(r.w) * size_t(bytes));
  if (g.converted) {
    auto* into =
        static_cast<uint8_t*>(g.converted->pixels) + size_t(r.y) * size_t(g.converted->pitch) + size_t(r.x) * 4;
    SDL_ConvertPixels(r.w, r.h, g.last->format->format, to, g.last->pitch, g.converted->format->format, into,
                      g.converted->pitch);
  }
}

// What the picture is drawn from, in a format SDL's software renderer takes.
SDL_Surface* drawn_from() { return g.converted ? g.converted : g.last; }

// Whether SDL's nearest scaling of n pixels to n * scale takes pixel i /
// scale for each pixel i, so that any part of the picture scales as it does
// within the whole. SDL steps through the source in 1/65536 of a pixel,
// rounded down, from half a step on (SDL_stretch.c, SDL_blit_slow.c), which
// drifts over long rows at some scales.
bool parts_scale_as_the_whole(int n, int scale) {
  if (n * scale > 65535) return false;  // SDL does not scale that far
  const Uint32 step = (Uint32(n) << 16) / Uint32(n * scale);
  Uint32 at = step / 2;
  for (int i = 0; i < n * scale; ++i, at += step)
    if (int(at >> 16) != i / scale) return false;
  return true;
}

// The whole multiple a picture of w x h is shown at in `at`, where its
// parts can be drawn alone; 0 where only the whole can.
int part_scale(int w, int h, const SDL_Rect& at) {
  const int scale = at.w / w;
  if (scale < 1 || at.w != w * scale || at.h != h * scale) return 0;
  return parts_scale_as_the_whole(w, scale) && parts_scale_as_the_whole(h, scale) ? scale : 0;
}

// The whole window: black, and the picture over it (SDL's software
// renderer's clear and copy).
void draw_whole(SDL_Surface* out) {
  SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, 0, 0, 0, 255));
  SDL_Rect at = fit(g.last->w, g.last->h, out->w, out->h);
  SDL_BlitScaled(drawn_from(), nullptr, out, &at);
  // Marks the surface as drawn here: a surface SDL made anew since (after
  // a resize) has none.
  out->userdata = &g;
}

bool present_to_surface(HWND w) {
  SDL_Surface* out = SDL_GetWindowSurface(w->sdl);
  plat::Picture pic;
  Uint32 format = 0;
  if (!out || !read_picture(&pic, &format)) return false;
  const bool new_picture =
      !g.last || g.last->w != pic.width || g.last->h != pic.height || g.last->format->format != format;
  if (new_picture && !make_copies(pic, format)) return false;
  const SDL_Rect at = fit(pic.width, pic.height, out->w, out->h);
  const int scale = part_scale(pic.width, pic.height, at);
  if (g.whole || new_picture || out->userdata != &g || scale == 0) {
    copy_part(pic, SDL_Rect{0, 0, pic.width, pic.height});
    draw_whole(out);
    // A window another client destroyed meanwhile refuses the images: the
    // next pump learns of it and closes the window.
    g.whole = SDL_UpdateWindowSurface(w->sdl) != 0;
    return true;
  }
  const std::vector<SDL_Rect> parts =
      plat::changed_rects(pic.pixels, pic.pitch, static_cast<const uint8_t*>(g.last->pixels), g.last->pitch, pic.width,
                          pic.height, g.last->format->BytesPerPixel);
  if (parts.empty()) return true;
  std::vector<SDL_Rect> sent;
  for (const SDL_Rect& r : parts) {
    copy_part(pic, r);
    SDL_Rect from = r;
    SDL_Rect to{at.x + r.x * scale, at.y + r.y * scale, r.w * scale, r.h * scale};
    sent.push_back(to);
    SDL_BlitScaled(drawn_from(), &from, out, &to);
  }
  g.whole = SDL_UpdateWindowSurfaceRects(w->sdl, sent.data(), int(sent.size())) != 0;
  return true;
}

}  // namespace

namespace plat {

void display_set_source(HWND window, PictureSource source, void* context) {
  g.window = window;
  g.source = source;
  g.context = context;
  g.changed = true;
  g.whole = true;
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

void display_mark_whole() {
  display_mark_changed();
  g.whole = true;
}

void display_present_if_changed() {
  if (g.changed) display_present_now();
}

void display_present_now() {
  if (!g.changed) g.changed_at = now_ms();
  g.changed = false;
  HWND w = target_window();
  if (!w || !(w->style & WS_VISIBLE) || !g.source || !ensure_output(w)) return;
  if (!(g.renderer ? present_with_renderer() : present_to_surface(w))) return;
  g.presented = true;
  ++g.presents;
  log_present(now_ms());
}

void display_window_lost(HWND window) {
  if (!window->sdl || (g.renderer_window != window->sdl && g.surface_window != window->sdl)) return;
  // The renderer's objects are left as they are: freeing them would talk to
  // a window the server no longer has.
  forget_output();
}

void display_window_showing(HWND window) {
  // SDL puts a new X window under the SDL window when the renderer (or the
  // window surface it draws into) wants another kind of window: done while
  // the window is still hidden, nobody sees the first one come and go.
  if (window == target_window()) ensure_output(window);
}

void display_window_destroyed(HWND window) {
  if (window->sdl && (g.renderer_window == window->sdl || g.surface_window == window->sdl)) drop_output();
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
    // The window's surface is as large as the window.
    out_w = win_w, out_h = win_h;
    if (g.surface_window == w->sdl && g.last) content_w = g.last->w, content_h = g.last->h;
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
  if (!g.presented || !pixels || !width || !height) return false;
  if (g.surface_window) {
    SDL_Surface* out = SDL_GetWindowSurface(g.surface_window);
    if (!out || !g.last) return false;
    if (out->userdata != &g) {
      // SDL made the surface anew since (a resize): the last picture is
      // drawn into it again, to be sent whole by the next present.
      draw_whole(out);
      g.whole = true;
    }
    pixels->assign(static_cast<size_t>(out->w) * static_cast<size_t>(out->h), 0);
    if (SDL_ConvertPixels(out->w, out->h, out->format->format, out->pixels, out->pitch, SDL_PIXELFORMAT_ARGB8888,
                          pixels->data(), out->w * 4) != 0)
      return false;
    *width = out->w;
    *height = out->h;
    return true;
  }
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
