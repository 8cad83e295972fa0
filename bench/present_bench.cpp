// What a present costs in processor time on an X server without a graphics
// card, for a frame whose 800 x 600 R5G6B5 picture changed by a cursor-sized
// block (32 x 32, moved 7 pixels a frame over a still picture): in an
// 800 x 600 window and full screen on a 1920 x 1080 screen, and full screen
// on a 3840 x 2160 one (the picture 3 times as large).
//
// Each case's time is the processor time of one present, the game's and
// the X server's added: the thread that draws and presents
// (CLOCK_THREAD_CPUTIME_ID: none of the program's other threads, nor the X
// server's), and the whole X server process (its processor clock, what
// /proc/<pid>/stat counts as utime + stime, to the nanosecond). The
// counters game_ms and server_ms give the two apart.
//
// Ours is the platform's display (the picture drawn into the window's
// surface, what changed alone sent); the peer, sdl_software, is SDL's
// software renderer drawing and sending the whole window at each present
// (texture upload, clear, copy, present), as the display did before.
//
// Each case runs in a child (this program again) on an Xvfb of its own, as
// SDL's video starts once in a process and stays on the display it found;
// the parent asks for each frame over a pipe and reads the X server's clock
// around it.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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

extern char** environ;

namespace {

constexpr int kPictureW = 800, kPictureH = 600;
constexpr int kCursor = 32, kCursorStep = 7;
constexpr const char* kChildVariable = "VR_PRESENT_BENCH_CHILD";

// ---- The child: a game's window, one frame for each byte asked ----

int64_t thread_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Where the picture lands in an output (as the platform's display fits it).
SDL_Rect fit(int ow, int oh) {
  if (ow >= kPictureW && oh >= kPictureH) {
    const int s = std::min(ow / kPictureW, oh / kPictureH);
    return SDL_Rect{(ow - kPictureW * s) / 2, (oh - kPictureH * s) / 2, kPictureW * s, kPictureH * s};
  }
  const double s = std::min(double(ow) / kPictureW, double(oh) / kPictureH);
  const int w = int(kPictureW * s + 0.5), h = int(kPictureH * s + 0.5);
  return SDL_Rect{(ow - w) / 2, (oh - h) / 2, w, h};
}

// The cursor's place in frame `n`: to and fro across the picture.
SDL_Rect cursor_at(long n) {
  const int span = kPictureW - kCursor;
  const long step = (n * kCursorStep) % (2 * span);
  const int x = int(step < span ? step : 2 * span - step);
  return SDL_Rect{x, kPictureH / 2 - kCursor / 2 + int((n / 40) % 50), kCursor, kCursor};
}

uint16_t background(int x, int y) { return uint16_t((x * 37 + y * 101) ^ (x * y)); }

// Whether the X window is viewable at `w` x `h`.
bool shown_at(Display* d, Window xw, int w, int h) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, xw, &a) && a.map_state == IsViewable && a.width == w && a.height == h;
}

// A frame source that says, for each frame asked, the processor time of
// this thread that it took.
struct Frames {
  virtual ~Frames() = default;
  virtual void Frame(long n) = 0;
};

// Ours: the platform's DirectDraw primary surface in its window, as the game
// draws it, the old cursor's place drawn again and the cursor drawn anew.
struct OurFrames : Frames {
  testwin::RecordingWindow window{WS_POPUP | WS_VISIBLE, kPictureW, kPictureH, "present ours"};
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  IDirectDrawSurface7* still = nullptr;  // the picture without the cursor
  bool full_screen;

  OurFrames(bool full, int ow, int oh, std::string* why) : full_screen(full) {
    if (!window.hwnd ||
        DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) != DD_OK) {
      *why = "no window or no DirectDraw";
      return;
    }
    const bool set = full ? dd->SetCooperativeLevel(window.hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE) == DD_OK &&
                                dd->SetDisplayMode(kPictureW, kPictureH, 16, 0, 0) == DD_OK
                          : dd->SetCooperativeLevel(window.hwnd, DDSCL_NORMAL) == DD_OK;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    DDSURFACEDESC2 o{};
    o.dwSize = sizeof(o);
    o.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    o.dwWidth = kPictureW;
    o.dwHeight = kPictureH;
    o.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    if (!set || dd->CreateSurface(&d, &primary, nullptr) != DD_OK || dd->CreateSurface(&o, &still, nullptr) != DD_OK) {
      *why = "the display mode or the surfaces were refused";
      return;
    }
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof(l);
    if (still->Lock(nullptr, &l, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK) {
      *why = "the picture could not be locked";
      return;
    }
    for (int y = 0; y < kPictureH; ++y)
      for (int x = 0; x < kPictureW; ++x)
        reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(l.lpSurface) + size_t(y) * size_t(l.lPitch))[x] =
            background(x, y);
    still->Unlock(nullptr);
    primary->BltFast(0, 0, still, nullptr, DDBLTFAST_WAIT);
    UpdateWindow(window.hwnd);
    // Shown, and full screen where asked.
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    bool settled = false;
    for (int i = 0; i < 500 && !settled; ++i) {
      window.pump();
      int w = 0, h = 0;
      SDL_GetWindowSize(window.hwnd->sdl, &w, &h);
      settled = w == ow && h == oh && SDL_GetWindowWMInfo(window.hwnd->sdl, &wm) &&
                shown_at(wm.info.x11.display, window.hwnd->x_window, ow, oh);
      if (!settled) SDL_Delay(10);
    }
    if (!settled) *why = "the window did not get the size asked for";
    plat::display_mark_changed();
    plat::display_present_now();
  }
  ~OurFrames() override {
    if (still) still->Release();
    if (primary) primary->Release();
    if (dd) {
      if (full_screen) dd->RestoreDisplayMode();
      dd->Release();
    }
  }
  // Ours draws in client coordinates: the primary surface of a window is
  // its client area, at the window's corner (0, 0) here.
  void Frame(long n) override {
    const SDL_Rect old = cursor_at(n - 1), now = cursor_at(n);
    RECT from{old.x, old.y, old.x + old.w, old.y + old.h};
    primary->BltFast(DWORD(old.x), DWORD(old.y), still, &from, DDBLTFAST_WAIT);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0xFFE0;
    RECT cursor{now.x, now.y, now.x + now.w, now.y + now.h};
    primary->Blt(&cursor, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    plat::display_present_now();
  }
};

// The peer: SDL's software renderer, the whole picture uploaded, drawn and
// sent at each present.
struct SoftwareRendererFrames : Frames {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::vector<uint16_t> picture;
  SDL_Rect at{};

  SoftwareRendererFrames(int ow, int oh, std::string* why) {
    // X images, as the platform asks for too, not SDL's OpenGL framebuffer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *why = std::string("SDL's video does not start: ") + SDL_GetError();
      return;
    }
    // Full screen the window covers the screen itself: no window manager runs.
    window = SDL_CreateWindow("present peer", 0, 0, ow, oh, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, kPictureW,
                                           kPictureH)
                       : nullptr;
    if (!texture) {
      *why = std::string("no software renderer: ") + SDL_GetError();
      return;
    }
    picture.resize(size_t(kPictureW) * kPictureH);
    for (int y = 0; y < kPictureH; ++y)
      for (int x = 0; x < kPictureW; ++x) picture[size_t(y) * kPictureW + size_t(x)] = background(x, y);
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    bool settled = false;
    for (int i = 0; i < 500 && !settled; ++i) {
      SDL_PumpEvents();
      settled = SDL_GetWindowWMInfo(window, &wm) && shown_at(wm.info.x11.display, wm.info.x11.window, ow, oh);
      if (!settled) SDL_Delay(10);
    }
    if (!settled) *why = "the window did not get the size asked for";
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    at = fit(w, h);
  }
  ~SoftwareRendererFrames() override {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
  }
  void Frame(long n) override {
    const SDL_Rect old = cursor_at(n - 1), now = cursor_at(n);
    for (int y = old.y; y < old.y + old.h; ++y)
      for (int x = old.x; x < old.x + old.w; ++x) picture[size_t(y) * kPictureW + size_t(x)] = background(x, y);
    for (int y = now.y; y < now.y + now.h; ++y)
      std::fill_n(picture.begin() + long(y) * kPictureW + now.x, now.w, uint16_t(0xFFE0));
    SDL_UpdateTexture(texture, nullptr, picture.data(), kPictureW * 2);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &at);
    SDL_RenderPresent(renderer);
  }
};

// The child's side: "<ours|sdl_software> <window|full> <width> <height>" in
// the variable; reads a byte for each frame from fd 3 and writes the
// nanoseconds of this thread each took to fd 4; 'r' once ready (or 'e' and
// why), and it ends at the end of its input.
int run_child(const char* spec) {
  char who[32] = {}, mode[16] = {};
  int ow = 0, oh = 0;
  if (std::sscanf(spec, "%31s %15s %d %d", who, mode, &ow, &oh) != 4) return 2;
  const bool full = std::strcmp(mode, "full") == 0;
  const bool ours = std::strcmp(who, "ours") == 0;
  std::string why;
  std::unique_ptr<Frames> frames;
  if (ours) {
    bool video = false;
    for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
    if (!video)
      why = std::string("SDL's video does not start on the X server: ") + SDL_GetError();
    else
      frames = std::make_unique<OurFrames>(full, ow, oh, &why);
  } else {
    frames = std::make_unique<SoftwareRendererFrames>(ow, oh, &why);
  }
  if (why.empty()) {
    // The first frames fill the caches and settle the surfaces.
    for (long n = 1; n <= 20; ++n) frames->Frame(n);
  }
  const int before = ours ? display_test_present_count() : 0;
  const std::string ready = why.empty() ? "r" : "e" + why;
  if (write(4, ready.data(), ready.size()) != ssize_t(ready.size()) || !why.empty()) return 1;
  long n = 20;
  char c;
  while (read(3, &c, 1) == 1) {
    const int64_t t0 = thread_ns();
    frames->Frame(++n);
    const int64_t spent = thread_ns() - t0;
    if (write(4, &spent, sizeof spent) != ssize_t(sizeof spent)) return 1;
  }
  // Every frame asked was presented.
  if (ours && display_test_present_count() - before != n - 20) return 3;
  return 0;
}

// ---- The parent: the X server, the child, the clocks ----

// The X server this process started (its child named Xvfb; the one of the
// case running, the others stopped).
pid_t server_pid() {
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string pid, name, state;
      long parent = 0;
      if (stat >> pid >> name >> state >> parent && name == "(Xvfb)" && parent == getpid()) found = std::atoi(pid.c_str());
    }
    closedir(proc);
  }
  return found;
}

int64_t process_ns(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1;
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool read_all(int fd, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    pollfd f{fd, POLLIN, 0};
    if (poll(&f, 1, 30000) != 1) return false;
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

void present_case(benchmark::State& state, const char* who, bool full, int screen_w, int screen_h) {
  const std::string geometry = std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24";
  testx::Xvfb server(geometry.c_str());
  if (server.display().empty()) {
    state.SkipWithError(server.failure().c_str());
    return;
  }
  clockid_t server_clock{};
  const pid_t pid = server_pid();
  if (pid <= 0 || clock_getcpuclockid(pid, &server_clock) != 0) {
    state.SkipWithError("the X server's processor clock cannot be read");
    return;
  }
  const std::string spec = std::string(kChildVariable) + "=" + who + (full ? " full " : " window ") +
                           std::to_string(full ? screen_w : kPictureW) + " " +
                           std::to_string(full ? screen_h : kPictureH);
  std::vector<std::string> env{spec, "DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                               "MESA_SHADER_CACHE_DISABLE=true"};
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    if (name != kChildVariable && name != "DISPLAY" && name != "SDL_VIDEODRIVER" && name != "SDL_AUDIODRIVER")
      env.push_back(kv);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int ask[2], told[2];
  if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipes");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ask[0], 3);
  posix_spawn_file_actions_adddup2(&actions, told[1], 4);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, self, &actions, nullptr, argv, envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ask[0]);
  close(told[1]);
  char ready[256] = {};
  pollfd first{told[0], POLLIN, 0};
  const ssize_t said = child > 0 && poll(&first, 1, 60000) == 1 ? read(told[0], ready, sizeof ready - 1) : -1;
  if (said <= 0 || ready[0] != 'r') {
    state.SkipWithError(said > 1 ? ready + 1 : "the child showed no window");
  } else {
    double game = 0, x = 0;
    for (auto _ : state) {
      const int64_t s0 = process_ns(server_clock);
      int64_t spent = 0;
      if (write(ask[1], "f", 1) != 1 || !read_all(told[0], &spent, sizeof spent)) {
        state.SkipWithError("the child stopped");
        break;
      }
      const int64_t s1 = process_ns(server_clock);
      game += double(spent) / 1e9;
      x += double(s1 - s0) / 1e9;
      state.SetIterationTime(double(spent + (s1 - s0)) / 1e9);
    }
    state.counters["game_ms"] = benchmark::Counter(game * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["server_ms"] = benchmark::Counter(x * 1e3, benchmark::Counter::kAvgIterations);
  }
  close(ask[1]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) &&
      !state.error_occurred())
    state.SkipWithError("the child failed (a frame not presented?)");
  close(told[0]);
}

void window_1920x1080_ours(benchmark::State& s) { present_case(s, "ours", false, 1920, 1080); }
void window_1920x1080_peer(benchmark::State& s) { present_case(s, "sdl_software", false, 1920, 1080); }
void full_1920x1080_ours(benchmark::State& s) { present_case(s, "ours", true, 1920, 1080); }
void full_1920x1080_peer(benchmark::State& s) { present_case(s, "sdl_software", true, 1920, 1080); }
void full_3840x2160_ours(benchmark::State& s) { present_case(s, "ours", true, 3840, 2160); }
void full_3840x2160_peer(benchmark::State& s) { present_case(s, "sdl_software", true, 3840, 2160); }

}  // namespace

BENCHMARK(window_1920x1080_ours)
    ->Name("present_cursor_window_1920x1080/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(window_1920x1080_peer)
    ->Name("present_cursor_window_1920x1080/sdl_software")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_1920x1080_ours)
    ->Name("present_cursor_full_screen_1920x1080/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_1920x1080_peer)
    ->Name("present_cursor_full_screen_1920x1080/sdl_software")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_3840x2160_ours)
    ->Name("present_cursor_full_screen_3840x2160/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_3840x2160_peer)
    ->Name("present_cursor_full_screen_3840x2160/sdl_software")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (const char* spec = std::getenv(kChildVariable)) return run_child(spec);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
