// The program itself on an X server, driven from outside as a player's
// desktop drives it: a copy of the built program beside a freshly made DATA
// directory and the shipped configuration, in a window and full screen, a
// zero-length click (press and release back to back, as a touchpad tap or
// xdotool sends it) on Help, the picture read from the screen, and the
// window destroyed by another client. Then every way a session can end
// under the game: the window destroyed in full screen, the X server
// ending, the terminal hanging up, a termination request.
// Without any display the program must say so and stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/img_row.h"
#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_xclient.h"
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "game/test_xinput.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// The top-level window with this title, or 0.
Window find_window(Display* dpy, const std::string& title) {
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

struct Rgb {
  int r, g, b;
};

// Screen pixels of a rectangle in root coordinates, row by row; none when
// the rectangle reaches off the screen.
std::vector<Rgb> grab(Display* dpy, int x, int y, int w, int h) {
  std::vector<Rgb> out;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return out;
  auto channel = [](unsigned long v, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return int((v >> shift) & mask);
  };
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(img, i, j);
      out.push_back({channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask)});
    }
  XDestroyImage(img);
  return out;
}

// Where the program's window is and where its picture starts on the screen
// (centred in the window when that is larger).
struct Placed {
  Window win = 0;
  int wx = 0, wy = 0, ww = 0, wh = 0;
};
bool place(Display* dpy, const std::string& title, int scr_lx, int scr_ly, Placed& out) {
  out.win = find_window(dpy, title);
  Window child;
  XWindowAttributes a{};
  if (!out.win || !XGetWindowAttributes(dpy, out.win, &a) ||
      !XTranslateCoordinates(dpy, out.win, DefaultRootWindow(dpy), 0, 0, &out.wx, &out.wy, &child))
    return false;
  out.ww = a.width, out.wh = a.height;
  out.wx += std::max(0, out.ww - scr_lx) / 2;
  out.wy += std::max(0, out.wh - scr_ly) / 2;
  return true;
}

bool near(const Rgb& a, const Rgb& b) {
  // The screen shows 5-6-5 pixels widened to 8 bits by the renderer.
  return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

TEST(DesktopE2E, TheProgramOnAnXServer) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "Desktop test " + std::to_string(getpid());
  Installed installed;
  ASSERT_TRUE(install("desktop", "WND_NAME = " + title + "\nbest_result = 37\nmusic = 0\n", installed));
  const fs::path& work = installed.work;
  const fs::path& program = installed.program;
  const fs::path& cfg_path = installed.cfg;
  const auto cfg = config(cfg_path);
  ASSERT_EQ(cfg.count("WINDOW_X"), 0u) << "the shipped configuration has no window position";
  const fs::path err = work / "stderr.txt";

  // No display at all: the program says so and stops by itself.
  {
    Program p(program, work, environment({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, {"SDL_AUDIODRIVER=dummy"}),
              err);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.WaitEnd(std::chrono::seconds(30))) << "without a display the program ran on";
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) != 0) << "status " << p.status;
    EXPECT_NE(slurp(err).find("no display can be opened"), std::string::npos) << slurp(err);
    EXPECT_NE(slurp(work / (program.filename().string() + ".log")).find("No display can be opened"), std::string::npos);
  }

  testx::Xvfb server("1024x768x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  // In a window, then full screen with page flipping: on a bare X server no
  // window manager makes the window cover the display, so the program does.
  const std::string shipped = slurp(cfg_path);
  for (const char* mode : {"", "FULL_SCREEN = 1\nNEED_FLIP = 1\n"}) {
    SCOPED_TRACE(*mode ? "full screen" : "windowed");
    {
      std::ofstream out(cfg_path, std::ios::binary);
      out << shipped << mode;
    }
    Program game(program, work,
                 environment({"SDL_VIDEODRIVER"}, {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"}), err);
    ASSERT_GT(game.pid, 0);

    // The rules picture as the game loads it: its colour key is its corner.
    imgRowCTy rules;
    ASSERT_TRUE(rules.LoadBMP((work / "DATA" / "rules.bmp").c_str()));
    const uint32_t key = rules.PelAtXY(0, 0);
    auto rules_pixel = [&](int x, int y) {
      const uint32_t c = rules.pelFmt.ToColor(rules.PelAtXY(x, y), pel_FMT_X8R8G8B8);
      return Rgb{int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)};
    };

    // The window, once the picture is on it; (wx, wy) is where the picture
    // starts on the screen: centred in the window when that is larger.
    Window win = 0;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    auto locate = [&] {
      win = find_window(dpy, title);
      Window child;
      XWindowAttributes a{};
      if (!win || !XGetWindowAttributes(dpy, win, &a) ||
          !XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child))
        return false;
      ww = a.width, wh = a.height;
      wx += std::max(0, ww - std::stoi(cfg.at("SCR_LX"))) / 2;
      wy += std::max(0, wh - std::stoi(cfg.at("SCR_LY"))) / 2;
      return true;
    };
    const int help_x = std::stoi(cfg.at("but_help_x")) + 20, help_y = std::stoi(cfg.at("but_help_y")) + 10;
    bool shown = false;
    for (auto until = Clock::now() + std::chrono::seconds(60); !shown && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!locate()) continue;
      const auto at_help = grab(dpy, wx + help_x, wy + help_y, 1, 1);
      shown = !at_help.empty() && (at_help[0].r | at_help[0].g | at_help[0].b) != 0;
    }
    ASSERT_TRUE(shown) << "the game's window never showed its picture; stderr:\n" << slurp(err);
    if (*mode) {
      EXPECT_EQ(ww, DisplayWidth(dpy, DefaultScreen(dpy))) << "a full-screen window covers the display";
      EXPECT_EQ(wh, DisplayHeight(dpy, DefaultScreen(dpy)));
    }

    // How much of the rules picture the screen shows where it goes.
    const int rx = std::stoi(cfg.at("rules_x")), ry = std::stoi(cfg.at("rules_y"));
    auto rules_seen = [&] {
      const auto screen = grab(dpy, wx + rx, wy + ry, rules.width, rules.height);
      if (screen.empty()) return 0.0;
      int match = 0, all = 0;
      for (int y = 0; y < rules.height; y += 3)
        for (int x = 0; x < rules.width; x += 3) {
          if (rules.PelAtXY(x, y) == key) continue;
          ++all;
          match += near(screen[size_t(y) * rules.width + x], rules_pixel(x, y));
        }
      return all ? double(match) / all : 0.0;
    };
    EXPECT_LT(rules_seen(), 0.5) << "the rules are not up before Help";

    // A zero-length click on Help: press and release in one go.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), wx + help_x, wy + help_y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    double seen = 0;
    for (auto until = Clock::now() + std::chrono::seconds(20); seen < 0.95 && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen = rules_seen();
    }
    EXPECT_GE(seen, 0.95) << "a tap on Help shows the rules picture";

    // Another client destroys the window: the program ends as if closed.
    ASSERT_TRUE(locate());
    XDestroyWindow(dpy, win);
    XFlush(dpy);
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on without its window";
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << "status " << game.status << "; stderr:\n" << slurp(err);
    EXPECT_EQ(slurp(err).find("X Error"), std::string::npos) << slurp(err);
    const auto saved = config(cfg_path);
    EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was written at the end";
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "37");
  }
  XCloseDisplay(dpy);
  fs::remove_all(work);
}

// However the session ends under the game, what it keeps is written: the
// window destroyed by another client in full screen (page flipping or not,
// started so or switched with Alt+Enter), the terminal hanging up and a
// termination request end it as a close does (status 0); the X server going
// away ends it with status 1 and a line in its log. Never a crash, a hang,
// or Xlib's own complaint and exit.
TEST(DesktopE2E, HoweverTheSessionEndsTheGameIsSaved) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  enum class End { Destroy, AltEnterThenDestroy, ServerEnds, Hangup, Terminate };
  const struct Case {
    const char* name;
    const char* settings;
    End end;
    int status;
    const char* log;  // a text the log must hold afterwards, or null
  } cases[] = {
      {"destroyed in full screen", "FULL_SCREEN = 1\n", End::Destroy, 0, nullptr},
      {"destroyed in full screen, flipping", "FULL_SCREEN = 1\nNEED_FLIP = 1\n", End::Destroy, 0, nullptr},
      {"destroyed after Alt+Enter into full screen", "ENABLE_ALT_ENTER = 1\n", End::AltEnterThenDestroy, 0,
       nullptr},
      {"X server ends, windowed, music playing", "music = 1\n", End::ServerEnds, 1, "the display went away"},
      {"X server ends, full screen, flipping", "FULL_SCREEN = 1\nNEED_FLIP = 1\n", End::ServerEnds, 1,
       "the display went away"},
      {"hang-up, windowed", "", End::Hangup, 0, nullptr},
      {"hang-up, full screen", "FULL_SCREEN = 1\n", End::Hangup, 0, nullptr},
      {"termination request, full screen", "FULL_SCREEN = 1\nNEED_FLIP = 1\n", End::Terminate, 0, nullptr},
  };
  const std::string title = "Session end test " + std::to_string(getpid());
  Installed installed;
  ASSERT_TRUE(install("session_end", "WND_NAME = " + title + "\nbest_result = 37\nmusic = 0\n", installed));
  const std::string shipped = slurp(installed.cfg);
  const auto cfg = config(installed.cfg);
  const int scr_lx = std::stoi(cfg.at("SCR_LX")), scr_ly = std::stoi(cfg.at("SCR_LY"));
  const int help_x = std::stoi(cfg.at("but_help_x")) + 20, help_y = std::stoi(cfg.at("but_help_y")) + 10;
  const fs::path err = installed.work / "stderr.txt";
  const fs::path log = installed.work / (installed.program.filename().string() + ".log");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(installed.cfg, std::ios::binary);
      out << shipped << c.settings;
    }
    fs::remove(log);
    testx::Xvfb server("1024x768x24");
    if (server.display().empty()) FAIL() << server.failure();
    Display* dpy = testx::open_display(server.display());
    ASSERT_NE(dpy, nullptr);
    Program game(installed.program, installed.work,
                 environment({"SDL_VIDEODRIVER"}, {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"}), err);
    ASSERT_GT(game.pid, 0);

    // Running: the picture is on the window (the Help button is drawn).
    Placed at;
    bool shown = false;
    for (auto until = Clock::now() + std::chrono::seconds(60); !shown && Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!place(dpy, title, scr_lx, scr_ly, at)) continue;
      const auto at_help = grab(dpy, at.wx + help_x, at.wy + help_y, 1, 1);
      shown = !at_help.empty() && (at_help[0].r | at_help[0].g | at_help[0].b) != 0;
    }
    ASSERT_TRUE(shown) << "the game's window never showed its picture; stderr:\n" << slurp(err);
    auto covers_display = [&] {
      return place(dpy, title, scr_lx, scr_ly, at) && at.ww == DisplayWidth(dpy, DefaultScreen(dpy)) &&
             at.wh == DisplayHeight(dpy, DefaultScreen(dpy));
    };

    switch (c.end) {
      case End::AltEnterThenDestroy: {
        testx::press_alt_enter(dpy, at.wx + 5, at.wy + 5);
        bool full = false;
        for (auto until = Clock::now() + std::chrono::seconds(20); !full && Clock::now() < until;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          full = covers_display();
        }
        ASSERT_TRUE(full) << "Alt+Enter took the window to full screen";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few frames in full screen
        XDestroyWindow(dpy, at.win);
        XFlush(dpy);
        break;
      }
      case End::Destroy:
        ASSERT_TRUE(covers_display()) << "a full-screen window covers the display";
        XDestroyWindow(dpy, at.win);
        XFlush(dpy);
        break;
      case End::ServerEnds:
        XCloseDisplay(dpy);
        dpy = nullptr;
        server.Stop();
        break;
      case End::Hangup:
        kill(game.pid, SIGHUP);
        break;
      case End::Terminate:
        kill(game.pid, SIGTERM);
        break;
    }

    EXPECT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program hung; stderr:\n" << slurp(err);
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == c.status)
        << "status " << game.status << (WIFSIGNALED(game.status) ? " (a signal)" : "") << "; stderr:\n"
        << slurp(err);
    EXPECT_EQ(slurp(err).find("X Error"), std::string::npos) << slurp(err);
    const auto saved = config(installed.cfg);
    EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was written at the end";
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "37");
    if (c.end == End::AltEnterThenDestroy) {
      EXPECT_EQ(saved.count("FULL_SCREEN") ? saved.at("FULL_SCREEN") : "", "1") << "the switch is kept";
    }
    if (c.log) {
      EXPECT_NE(slurp(log).find(c.log), std::string::npos) << "log:\n" << slurp(log);
    }
    if (dpy) XCloseDisplay(dpy);
  }
  fs::remove_all(installed.work);
}

}  // namespace
