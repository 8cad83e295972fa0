// End to end under an X server of the test's own: what the presents put on
// the screen, read back from the server by a connection of the test's own
// (XGetImage), is the picture as SDL's software renderer shows it, after
// each of a few moves, in a window and full screen, at whole and fractional
// scales; a small change reaches the server alone, and an expose or a
// switch of display mode draws the whole window again, its border too.
//
// SDL's video starts once in a process and stays on the display it found,
// so each screen is shown by a child (this program again) on a server of
// its own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/display_seams.h"
#include "platform/test/test_self_child.h"
#include "platform/test/test_window.h"
#include "platform/test/test_xvfb.h"
#include "platform/window/ddraw.h"

// Last: Xlib's macros would clash with the headers above.
#include <SDL_syswm.h>

#include <X11/Xutil.h>

#include "platform/test/test_xclient.h"

namespace {

constexpr int kPictureW = 800, kPictureH = 600;
constexpr const char* kScreenVariable = "VR_PRESENT_SCREEN";

// A screen the game's 800 x 600 picture is shown on, and how.
struct ScreenCase {
  const char* name;
  const char* geometry;  // the X server's screen
  bool full_screen;
  SDL_Rect at;  // where the picture lands in the window (windowed) or on the screen (full screen)
  int scale;    // a whole multiple, or 0
};
const ScreenCase kScreens[] = {
    {"window_on_1920x1080", "1920x1080x24", false, {0, 0, 800, 600}, 1},
    {"full_screen_1920x1080_scale_1", "1920x1080x24", true, {560, 240, 800, 600}, 1},
    {"full_screen_3840x2160_scale_3", "3840x2160x24", true, {720, 180, 2400, 1800}, 3},
    {"full_screen_720x540_scale_0.9", "720x540x24", true, {0, 0, 720, 540}, 0},
};

// A colour no R5G6B5 pixel widens to (its channels' lowest bits), nor the
// black border: what the test draws over the window before a present.
constexpr uint32_t kScribble = 0x010101;

using Picture = std::vector<uint16_t>;  // 800 x 600 R5G6B5
using Rgb = std::vector<uint32_t>;      // 0xRRGGBB

// A picture whose every pixel differs from its neighbours in all channels.
Picture pattern(uint32_t seed) {
  Picture p(size_t(kPictureW) * kPictureH);
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureW; ++x) {
      uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ seed;
      v ^= v >> 13;
      v *= 0x5bd1e995u;
      p[size_t(y) * kPictureW + size_t(x)] = uint16_t(v ^ (v >> 15));
    }
  return p;
}

void fill(Picture* p, const SDL_Rect& r, uint32_t seed) {
  const Picture other = pattern(seed);
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      (*p)[size_t(y) * kPictureW + size_t(x)] = other[size_t(y) * kPictureW + size_t(x)];
}

// The first pixels where `got` and `want` (w wide) differ, or "".
std::string differences(const Rgb& got, const Rgb& want, int w) {
  if (got.size() != want.size()) return "sizes differ";
  size_t count = 0;
  std::string first;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (count++ == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "first at (%zu, %zu): 0x%06X, expected 0x%06X", i % size_t(w), i / size_t(w),
                    got[i], want[i]);
      first = text;
    }
  }
  return count ? std::to_string(count) + " pixels differ, " + first : "";
}

// Both pictures beside the test, for a person to look at.
void save(const Rgb& got, const Rgb& want, int w, int h, const std::string& what) {
  for (const auto& [name, rgb] : {std::pair{"got", &got}, std::pair{"expected", &want}}) {
    const std::string path = what + "_" + name + ".ppm";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      for (uint32_t v : *rgb) {
        const unsigned char c[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::fwrite(c, 1, 3, f);
      }
      std::fclose(f);
    }
  }
}

// The game's side, in the child: a window showing the picture through the
// platform's DirectDraw, windowed (drawn into the primary surface) or full
// screen (drawn into the back buffer, then flipped), and a connection of
// its own to the server to read the screen back and draw over the window.
class Shown {
 public:
  explicit Shown(const ScreenCase& screen) : screen_(screen), window_(WS_POPUP | WS_VISIBLE, kPictureW, kPictureH) {}
  ~Shown() {
    if (back_) back_->Release();
    if (primary_) primary_->Release();
    if (dd_) {
      if (screen_.full_screen) dd_->RestoreDisplayMode();
      dd_->Release();
    }
    if (x_) XCloseDisplay(x_);
  }

  // Shows the window at its size (full screen: covering the screen) and
  // reads every event of its coming.
  void Open() {
    ASSERT_NE(window_.hwnd, nullptr);
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (screen_.full_screen) {
      ASSERT_EQ(dd_->SetCooperativeLevel(window_.hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
      ASSERT_EQ(dd_->SetDisplayMode(kPictureW, kPictureH, 16, 0, 0), DD_OK);
      d.dwFlags |= DDSD_BACKBUFFERCOUNT;
      d.dwBackBufferCount = 1;
      d.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    } else {
      ASSERT_EQ(dd_->SetCooperativeLevel(window_.hwnd, DDSCL_NORMAL), DD_OK);
    }
    ASSERT_EQ(dd_->CreateSurface(&d, &primary_, nullptr), DD_OK);
    if (screen_.full_screen) {
      DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
      ASSERT_EQ(primary_->GetAttachedSurface(&caps, &back_), DD_OK);
    }
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(screen_.geometry, "%dx%d", &width, &height), 2);
    out_w_ = screen_.full_screen ? width : kPictureW;
    out_h_ = screen_.full_screen ? height : kPictureH;
    x_ = testx::open_display(std::getenv("DISPLAY"));
    ASSERT_NE(x_, nullptr);
    bool settled = false;
    int w = 0, h = 0;
    XWindowAttributes a{};
    for (int i = 0; i < 500 && !settled; ++i) {
      window_.pump();
      SDL_GetWindowSize(window_.hwnd->sdl, &w, &h);
      settled = w == out_w_ && h == out_h_ && window_.hwnd->x_window &&
                XGetWindowAttributes(x_, window_.hwnd->x_window, &a) && a.map_state == IsViewable &&
                a.width == out_w_ && a.height == out_h_;
      if (!settled) SDL_Delay(10);
    }
    ASSERT_TRUE(settled) << "the window was not shown at " << out_w_ << " x " << out_h_ << ": SDL says " << w
                         << " x " << h << ", the server " << a.width << " x " << a.height << ", map state "
                         << a.map_state;
    // Whatever the server sent of the window's coming is read now, so that
    // no event of it reaches a later pump.
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_.hwnd->sdl, &wm));
    XSync(wm.info.x11.display, False);
    window_.pump();
    window_.pump();
  }

  // Draws `next` whole into the surface drawn to and presents it (a flip
  // full screen), as a game draws each frame.
  void Show(const Picture& next) {
    IDirectDrawSurface7* target = back_ ? back_ : primary_;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    ASSERT_EQ(target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    ASSERT_EQ(d.dwWidth, DWORD(kPictureW));
    ASSERT_EQ(d.ddpfPixelFormat.dwRBitMask, 0xF800u);
    for (int y = 0; y < kPictureH; ++y)
      std::memcpy(static_cast<uint8_t*>(d.lpSurface) + size_t(y) * size_t(d.lPitch),
                  next.data() + size_t(y) * kPictureW, size_t(kPictureW) * 2);
    ASSERT_EQ(target->Unlock(nullptr), DD_OK);
    const int before = display_test_present_count();
    if (back_) {
      ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    } else {
      plat::display_present_now();
    }
    ASSERT_EQ(display_test_present_count(), before + 1) << "nothing was presented";
    picture_ = next;
  }

  // The window (windowed) or the screen (full screen) as the server has it.
  void Capture(Rgb* out) {
    const Drawable from = screen_.full_screen ? DefaultRootWindow(x_) : window_.hwnd->x_window;
    XImage* image = XGetImage(x_, from, 0, 0, unsigned(out_w_), unsigned(out_h_), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                       image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    if (plain) {
      out->assign(size_t(out_w_) * size_t(out_h_), 0);
      for (int y = 0; y < out_h_; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
        for (int x = 0; x < out_w_; ++x) (*out)[size_t(y) * size_t(out_w_) + size_t(x)] = row[x] & 0xFFFFFF;
      }
    }
    XDestroyImage(image);
    ASSERT_TRUE(plain) << "the server's images are not 32-bit 0xRRGGBB";
  }

  // What SDL's software renderer shows of the last picture shown, in an
  // output of the window's (or the screen's) size.
  Rgb Reference() const {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, out_w_, out_h_, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* renderer = out ? SDL_CreateSoftwareRenderer(out) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                                        kPictureW, kPictureH)
                                    : nullptr;
    Rgb rgb;
    if (texture) {
      SDL_UpdateTexture(texture, nullptr, picture_.data(), kPictureW * 2);
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, &screen_.at);
      SDL_RenderFlush(renderer);
      rgb.assign(size_t(out_w_) * size_t(out_h_), 0);
      for (int y = 0; y < out_h_; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(out->pixels) + size_t(y) * size_t(out->pitch));
        for (int x = 0; x < out_w_; ++x) rgb[size_t(y) * size_t(out_w_) + size_t(x)] = row[x] & 0xFFFFFF;
      }
      SDL_DestroyTexture(texture);
    }
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(out);
    return rgb;
  }

  // The screen equals the reference.
  void ExpectShownRight(const std::string& what) {
    Rgb got;
    ASSERT_NO_FATAL_FAILURE(Capture(&got));
    const Rgb want = Reference();
    ASSERT_FALSE(want.empty()) << "SDL's software renderer drew nothing: " << SDL_GetError();
    const std::string wrong = differences(got, want, out_w_);
    if (!wrong.empty()) save(got, want, out_w_, out_h_, std::string(screen_.name) + "_" + what);
    EXPECT_EQ(wrong, "") << "after " << what;
  }

  // Another client draws over the whole window, as a window that covered it
  // would leave it without an expose.
  void Scribble() {
    GC gc = XCreateGC(x_, window_.hwnd->x_window, 0, nullptr);
    XSetForeground(x_, gc, kScribble);
    XFillRectangle(x_, window_.hwnd->x_window, gc, 0, 0, unsigned(out_w_), unsigned(out_h_));
    XFreeGC(x_, gc);
    XSync(x_, False);
  }

  // Shows `next`, which differs from the picture on screen in `changed`
  // alone, over a scribbled window: exactly the scaled rectangle of the
  // change reaches the server, as the reference shows it.
  void ExpectOnlyChangeSent(const Picture& next, const SDL_Rect& changed, const std::string& what) {
    ASSERT_NO_FATAL_FAILURE(Scribble());
    ASSERT_NO_FATAL_FAILURE(Show(next));
    Rgb got;
    ASSERT_NO_FATAL_FAILURE(Capture(&got));
    const Rgb want = Reference();
    const int s = screen_.scale;
    const SDL_Rect sent{screen_.at.x + changed.x * s, screen_.at.y + changed.y * s, changed.w * s, changed.h * s};
    long outside = 0, wrong_inside = 0;
    for (int y = 0; y < out_h_; ++y)
      for (int x = 0; x < out_w_; ++x) {
        const size_t i = size_t(y) * size_t(out_w_) + size_t(x);
        const bool inside = x >= sent.x && x < sent.x + sent.w && y >= sent.y && y < sent.y + sent.h;
        if (!inside && got[i] != kScribble) ++outside;
        if (inside && got[i] != want[i]) ++wrong_inside;
      }
    if (outside || wrong_inside) save(got, want, out_w_, out_h_, std::string(screen_.name) + "_" + what);
    EXPECT_EQ(outside, 0) << what << ": pixels drawn outside the change's " << sent.w << " x " << sent.h << " at ("
                          << sent.x << ", " << sent.y << ")";
    EXPECT_EQ(wrong_inside, 0) << what << ": pixels of the change not as shown";
  }

  // Another client's window covers the top left quarter of ours and goes:
  // the expose draws the whole window again.
  void CoverAndUncover() {
    const Window root = DefaultRootWindow(x_);
    int x = 0, y = 0;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(x_, window_.hwnd->x_window, root, 0, 0, &x, &y, &child));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x00FFFF;
    const Window cover = XCreateWindow(x_, root, x, y, unsigned(out_w_ / 2), unsigned(out_h_ / 2), 0, CopyFromParent,
                                       InputOutput, nullptr, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(x_, cover);
    XSync(x_, False);
    XDestroyWindow(x_, cover);
    XSync(x_, False);
    // The expose comes as a paint message; the pump that brings it presents.
    const int paints = window_.count(WM_PAINT);
    for (int i = 0; i < 500 && window_.count(WM_PAINT) == paints; ++i) {
      window_.pump();
      if (window_.count(WM_PAINT) == paints) SDL_Delay(10);
    }
    ASSERT_GT(window_.count(WM_PAINT), paints) << "the expose never came";
  }

  // The same display mode set again.
  void SetModeAgain() {
    ASSERT_EQ(dd_->SetDisplayMode(kPictureW, kPictureH, 16, 0, 0), DD_OK);
    plat::display_present_if_changed();
  }

  const Picture& picture() const { return picture_; }

 private:
  const ScreenCase& screen_;
  testwin::RecordingWindow window_;
  IDirectDraw7* dd_ = nullptr;
  IDirectDrawSurface7* primary_ = nullptr;
  IDirectDrawSurface7* back_ = nullptr;
  Display* x_ = nullptr;
  int out_w_ = 0, out_h_ = 0;
  Picture picture_;
};

// In the child: SDL's video on the display the test started, and the
// screen it named.
const ScreenCase* child_screen() {
  const char* index = std::getenv(kScreenVariable);
  if (!index) return nullptr;
  const ScreenCase* screen = &kScreens[std::atoi(index)];
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  return video ? screen : nullptr;
}

// Runs the child test `child` on a server of its own for each screen (only
// those of a whole multiple where `whole_multiples` says); it says 'm' once
// its window is shown and after each move, each step within SelfChild's
// bound, and 'd' once it went through all it does.
void on_each_screen(const char* child, bool whole_multiples) {
  for (size_t i = 0; i < std::size(kScreens); ++i) {
    const ScreenCase& screen = kScreens[i];
    if (whole_multiples && !screen.scale) continue;
    SCOPED_TRACE(screen.name);
    testx::Xvfb server(screen.geometry);
    ASSERT_FALSE(server.display().empty()) << server.failure();
    plat::testing::SelfChild game(
        child, {std::string(kScreenVariable) + "=" + std::to_string(i), "DISPLAY=" + server.display(),
                "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
    char said = 0;
    int moves = 0;
    while ((said = game.Answer()) == 'm') ++moves;
    EXPECT_EQ(said, 'd') << "the child stopped after " << moves << " moves";
    EXPECT_EQ(game.Wait(), 0) << "the child failed";
  }
}

}  // namespace

// After each of a few moves (one pixel, a sprite-sized block, a change and
// its undo, several changes at once, the whole picture), the screen shows
// the picture as SDL's software renderer draws it: the same colours, the
// same nearest scaling, the border black.
TEST(PresentE2E, TheScreenShowsThePictureAfterEachMove) {
  on_each_screen("PresentChild.ShowsThePictureAfterEachMove", false);
}

// A change reaches the server alone: whatever another client drew over the
// window stays but for the change's own scaled rectangle. An expose and the
// display mode set again draw the whole window, its border too.
TEST(PresentE2E, OnlyTheChangeIsSentAndAnExposeSendsTheWhole) {
  on_each_screen("PresentChild.SendsOnlyTheChange", true);
}

TEST(PresentChild, ShowsThePictureAfterEachMove) {
  const ScreenCase* screen = child_screen();
  if (!screen) GTEST_SKIP() << "runs as a child of PresentE2E";
  Shown shown(*screen);
  ASSERT_NO_FATAL_FAILURE(shown.Open());
  plat::testing::answer('m');
  auto move = [&](const Picture& next, const char* what) {
    ASSERT_NO_FATAL_FAILURE(shown.Show(next));
    ASSERT_NO_FATAL_FAILURE(shown.ExpectShownRight(what));
    plat::testing::answer('m');
  };
  Picture p = pattern(1);
  ASSERT_NO_FATAL_FAILURE(move(p, "the first picture"));
  p[size_t(263) * kPictureW + 417] ^= 0xFFFF;
  ASSERT_NO_FATAL_FAILURE(move(p, "one pixel"));
  fill(&p, SDL_Rect{333, 211, 32, 32}, 2);
  ASSERT_NO_FATAL_FAILURE(move(p, "a sprite-sized block"));
  const Picture before = p;
  fill(&p, SDL_Rect{752, 560, 48, 40}, 3);
  ASSERT_NO_FATAL_FAILURE(move(p, "a block at the corner"));
  ASSERT_NO_FATAL_FAILURE(move(before, "the block's undo"));
  p = before;
  fill(&p, SDL_Rect{0, 0, 1, 1}, 4);
  fill(&p, SDL_Rect{0, 300, 800, 1}, 4);
  fill(&p, SDL_Rect{795, 595, 5, 5}, 4);
  fill(&p, SDL_Rect{100, 0, 3, 600}, 4);
  ASSERT_NO_FATAL_FAILURE(move(p, "several changes at once"));
  ASSERT_NO_FATAL_FAILURE(move(pattern(5), "the whole picture"));
  plat::testing::answer('d');
}

TEST(PresentChild, SendsOnlyTheChange) {
  const ScreenCase* screen = child_screen();
  if (!screen) GTEST_SKIP() << "runs as a child of PresentE2E";
  Shown shown(*screen);
  ASSERT_NO_FATAL_FAILURE(shown.Open());
  plat::testing::answer('m');
  Picture p = pattern(1);
  ASSERT_NO_FATAL_FAILURE(shown.Show(p));
  ASSERT_NO_FATAL_FAILURE(shown.ExpectShownRight("the first picture"));
  plat::testing::answer('m');
  p[size_t(263) * kPictureW + 417] ^= 0xFFFF;
  ASSERT_NO_FATAL_FAILURE(shown.ExpectOnlyChangeSent(p, SDL_Rect{417, 263, 1, 1}, "one pixel"));
  plat::testing::answer('m');
  fill(&p, SDL_Rect{333, 211, 32, 32}, 2);
  ASSERT_NO_FATAL_FAILURE(shown.ExpectOnlyChangeSent(p, SDL_Rect{333, 211, 32, 32}, "a sprite-sized block"));
  plat::testing::answer('m');
  ASSERT_NO_FATAL_FAILURE(shown.Scribble());
  ASSERT_NO_FATAL_FAILURE(shown.CoverAndUncover());
  ASSERT_NO_FATAL_FAILURE(shown.ExpectShownRight("an expose"));
  plat::testing::answer('m');
  if (screen->full_screen) {
    ASSERT_NO_FATAL_FAILURE(shown.Scribble());
    ASSERT_NO_FATAL_FAILURE(shown.SetModeAgain());
    ASSERT_NO_FATAL_FAILURE(shown.ExpectShownRight("the display mode set again"));
    plat::testing::answer('m');
  }
  plat::testing::answer('d');
}
