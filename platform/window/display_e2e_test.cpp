// End to end under a real X server: a window on Xvfb shows a known pattern
// drawn into the primary surface, read back from what was presented; a game
// stopped while it draws keeps no other client of the server waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/display_seams.h"
#include "platform/window/ddraw.h"
#include "platform/test/test_window.h"
#include "platform/test/test_self_child.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include <SDL_syswm.h>

#include "platform/test/test_xclient.h"

namespace {

// A windowed device on `hwnd` and its primary surface, as the game opens them.
void open_primary(HWND hwnd, IDirectDraw7** dd, IDirectDrawSurface7** primary) {
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ((*dd)->SetCooperativeLevel(hwnd, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ((*dd)->CreateSurface(&d, primary, nullptr), DD_OK);
}

TEST(DisplayE2E, PresentsAKnownPatternInARealX11Window) {
  // SDL's video starts once in a process and stays on the display it found:
  // the server lives as long as the process, for a run of the test again.
  static testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // The server may take a moment to accept its first client.
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  ASSERT_TRUE(video) << SDL_GetError() << " on " << server.display();
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 64, 48);
  ASSERT_NE(w.hwnd, nullptr);
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_primary(w.hwnd, &dd, &primary));

  // Four quadrants: red, green, blue, white (5-6-5), with a black cross between.
  const struct {
    RECT r;
    DWORD pel;
    uint32_t argb;
  } quads[] = {{{0, 0, 32, 24}, 0xF800, 0xFFFF0000},
               {{32, 0, 64, 24}, 0x07E0, 0xFF00FF00},
               {{0, 24, 32, 48}, 0x001F, 0xFF0000FF},
               {{32, 24, 64, 48}, 0xFFFF, 0xFFFFFFFF}};
  POINT origin{0, 0};
  ClientToScreen(w.hwnd, &origin);
  for (const auto& q : quads) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = q.pel;
    RECT r{q.r.left + origin.x, q.r.top + origin.y, q.r.right + origin.x, q.r.bottom + origin.y};
    ASSERT_EQ(primary->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  }
  int before = display_test_present_count();
  w.pump();  // presents the changed primary
  // The X server may expose the window late; pump until a present happened.
  for (int i = 0; i < 100 && display_test_present_count() == before; ++i) {
    SDL_Delay(10);
    plat::display_mark_changed();
    w.pump();
  }
  ASSERT_GT(display_test_present_count(), before);

  // Xvfb's OpenGL is Mesa's software one, which draws into a destroyed
  // window unchecked: no renderer stays, the picture is drawn into the
  // window's surface and sent through X images, and the X window SDL made
  // for OpenGL on the way is the one watched.
  EXPECT_EQ(SDL_GetRenderer(w.hwnd->sdl), nullptr);
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(w.hwnd->sdl, &wm));
  EXPECT_EQ(w.hwnd->x_window, wm.info.x11.window);

  std::vector<uint32_t> shown;
  int width = 0, height = 0;
  ASSERT_TRUE(display_test_last_presented(&shown, &width, &height));
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  // Renderers widen 5 and 6 bits to 8 bits in their own ways: allow that much.
  for (const auto& q : quads)
    for (LONG y = q.r.top; y < q.r.bottom; ++y)
      for (LONG x = q.r.left; x < q.r.right; ++x) {
        uint32_t got = shown[static_cast<size_t>(y) * 64 + x];
        for (int shift : {16, 8, 0})
          ASSERT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((q.argb >> shift) & 255), 8)
              << x << "," << y;
      }

  primary->Release();
  dd->Release();
}

// ---- Stopped while it draws ----

constexpr const char* kFrameChild = "VR_TEST_FRAME_CHILD";

// A game stopped anywhere (Ctrl+Z, a debugger, SIGSTOP) while it draws one
// frame after another, every frame changed: another client of the same X
// server is answered all the same, since no frame holds the server. The
// child is this program again, drawing on the test's server; it sends a
// byte for each frame it presents.
TEST(DisplayE2E, AGameStoppedWhileItDrawsHoldsUpNoOtherClient) {
  testx::Xvfb server;
  if (server.display().empty()) FAIL() << server.failure();
  Display* other = testx::open_display(server.display());
  ASSERT_NE(other, nullptr);
  plat::testing::SelfChild game("DisplayFrameChild.DrawsUntilKilled",
                                {std::string(kFrameChild) + "=1", "DISPLAY=" + server.display(),
                                 "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(game.Answer(), 's') << "the child showed no frame";
  fcntl(game.from, F_SETFL, O_NONBLOCK);
  auto frames = [&] {
    char buffer[4096];
    long n = 0;
    for (ssize_t got; (got = read(game.from, buffer, sizeof buffer)) > 0;) n += got;
    return n;
  };

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause_us(0, 40000);
  long drawn = 0;
  int unanswered = 0;
  constexpr int kStops = 20;
  for (int stop = 0; stop < kStops; ++stop) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(kill(game.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(game.pid, &status, WUNTRACED), game.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended";
    // The other client's round trip, given a second.
    auto answered = std::async(std::launch::async, [&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(other, &focus, &revert);
    });
    if (answered.wait_for(std::chrono::seconds(1)) != std::future_status::ready) ++unanswered;
    kill(game.pid, SIGCONT);
    // Once the game goes on, whatever it held is let go.
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) game.Kill();
    answered.get();
    drawn += frames();
  }
  EXPECT_EQ(unanswered, 0) << "of " << kStops << " stops, the X server answered nobody else during "
                           << unanswered;
  // Frames were drawn between the stops, not only before them.
  EXPECT_GT(drawn, kStops) << "the child drew " << drawn << " frames";
  game.Kill();
  XCloseDisplay(other);
}

// The child of the test above: a window on the test's server whose every
// frame differs from the one before, presented as fast as it can, until it
// is killed (or a minute has gone).
TEST(DisplayFrameChild, DrawsUntilKilled) {
  if (!std::getenv(kFrameChild)) GTEST_SKIP() << "run by DisplayE2E.AGameStoppedWhileItDrawsHoldsUpNoOtherClient";
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  ASSERT_TRUE(video) << SDL_GetError();
  testwin::RecordingWindow w(WS_POPUP | WS_VISIBLE, 640, 480);
  ASSERT_NE(w.hwnd, nullptr);
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_primary(w.hwnd, &dd, &primary));
  fcntl(3, F_SETFL, O_NONBLOCK);  // a full pipe costs a byte, never a wait
  bool said = false;
  DWORD colour = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < until;) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = colour++ & 0xFFFF;
    primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    const int before = display_test_present_count();
    plat::display_present_now();
    w.pump();
    if (display_test_present_count() == before) continue;
    if (!said) plat::testing::answer('s');
    said = true;
    const char frame = 'f';
    [[maybe_unused]] const ssize_t ignored = write(3, &frame, 1);
  }
  primary->Release();
  dd->Release();
}

}  // namespace
