// The program's window as a window manager sees it: from the start until
// the board is on the screen (and through Alt+Enter into full screen), one
// X window of the game's title is ever mapped, in a window and full screen,
// whichever renderer SDL takes. A renderer that wants another kind of X
// window makes SDL put a new one under its window; once the window is shown
// that is a second window flashing up, placed anew by the window manager.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_xclient.h"
#include <X11/Xutil.h>

#include "game/test_xinput.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// The render drivers this SDL has, with "" for SDL's own choice first.
std::vector<std::string> render_drivers() {
  std::vector<std::string> out{""};
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name) out.push_back(info.name);
  }
  return out;
}

// Every top-level window mapped on the server since the watch began: its
// id and its name when mapped ("" when it was gone before it could be read).
class MapWatch {
 public:
  explicit MapWatch(Display* dpy) : dpy_(dpy) {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
    }
  }
  void Poll() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != MapNotify || e.xmap.event != DefaultRootWindow(dpy_)) continue;
      char* name = nullptr;
      std::string text;
      if (XFetchName(dpy_, e.xmap.window, &name) && name) text = name;
      if (name) XFree(name);
      mapped.push_back({e.xmap.window, text});
    }
  }
  // The distinct windows that were the game's: of its title, or gone too soon to tell.
  std::set<Window> Game(const std::string& title) const {
    std::set<Window> out;
    for (const auto& [id, name] : mapped)
      if (name.empty() || name == title) out.insert(id);
    return out;
  }
  std::string Describe() const {
    std::ostringstream s;
    for (const auto& [id, name] : mapped) s << "  0x" << std::hex << id << std::dec << " \"" << name << "\"\n";
    return s.str();
  }
  std::vector<std::pair<Window, std::string>> mapped;

 private:
  Display* dpy_;
};

// The mapped top-level window of this title, or 0.
Window find_window(Display* dpy, const std::string& title) {
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name && title == name)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// Whether the board's Help button is drawn at its place in the picture,
// which is centred in the window when the window is larger.
bool board_shown(Display* dpy, const std::string& title, int scr_lx, int scr_ly, int x, int y, Window* win) {
  *win = find_window(dpy, title);
  XWindowAttributes a{};
  Window child;
  int wx = 0, wy = 0;
  if (!*win || !XGetWindowAttributes(dpy, *win, &a) ||
      !XTranslateCoordinates(dpy, *win, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child))
    return false;
  wx += std::max(0, a.width - scr_lx) / 2 + x;
  wy += std::max(0, a.height - scr_ly) / 2 + y;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), wx, wy, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const bool lit = XGetPixel(img, 0, 0) != 0;
  XDestroyImage(img);
  return lit;
}

TEST(OneWindowE2E, OneWindowIsMappedFromStartToBoard) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed installed;
  ASSERT_TRUE(install("one_window", "music = 0\nENABLE_ALT_ENTER = 1\n", installed));
  const std::string shipped = slurp(installed.cfg);
  const auto cfg = config(installed.cfg);
  const int scr_lx = std::stoi(cfg.at("SCR_LX")), scr_ly = std::stoi(cfg.at("SCR_LY"));
  const int help_x = std::stoi(cfg.at("but_help_x")) + 20, help_y = std::stoi(cfg.at("but_help_y")) + 10;
  const fs::path err = installed.work / "stderr.txt";

  testx::Xvfb server("1024x768x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);

  const struct Mode {
    const char* name;
    const char* settings;
    bool alt_enter;  // once the board is shown, into full screen with Alt+Enter
  } modes[] = {
      {"windowed", "", false},
      {"full screen", "FULL_SCREEN = 1\n", false},
      {"full screen, flipping", "FULL_SCREEN = 1\nNEED_FLIP = 1\n", false},
      {"windowed, then Alt+Enter", "", true},
  };
  int run = 0;
  for (const std::string& driver : render_drivers()) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(mode.name) + ", render driver " + (driver.empty() ? "SDL's choice" : driver));
      const std::string title = "One window " + std::to_string(getpid()) + " " + std::to_string(++run);
      {
        std::ofstream out(installed.cfg, std::ios::binary);
        out << shipped << "WND_NAME = " << title << "\n" << mode.settings;
      }
      MapWatch watch(dpy);
      std::vector<std::string> extra{"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"};
      if (!driver.empty()) extra.push_back("SDL_RENDER_DRIVER=" + driver);
      Program game(installed.program, installed.work, environment({"SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"}, extra),
                   err);
      ASSERT_GT(game.pid, 0);

      Window win = 0;
      bool shown = false;
      for (auto until = Clock::now() + std::chrono::seconds(60); !shown && !game.Reap() && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        watch.Poll();
        shown = board_shown(dpy, title, scr_lx, scr_ly, help_x, help_y, &win);
      }
      ASSERT_TRUE(shown) << "the board never showed; stderr:\n" << slurp(err);

      if (mode.alt_enter) {
        testx::press_alt_enter(dpy, scr_lx / 2, scr_ly / 2);
        bool full = false;
        for (auto until = Clock::now() + std::chrono::seconds(20); !full && Clock::now() < until;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          watch.Poll();
          XWindowAttributes a{};
          full = board_shown(dpy, title, scr_lx, scr_ly, help_x, help_y, &win) && XGetWindowAttributes(dpy, win, &a) &&
                 a.width == DisplayWidth(dpy, DefaultScreen(dpy)) && a.height == DisplayHeight(dpy, DefaultScreen(dpy));
        }
        ASSERT_TRUE(full) << "Alt+Enter took the board to full screen";
      }
      // A few frames more, for a late replacement.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      watch.Poll();
      const std::set<Window> ours = watch.Game(title);
      EXPECT_EQ(ours.size(), 1u) << "windows mapped:\n" << watch.Describe();
      EXPECT_EQ(ours.count(win), 1u) << "the board is in the window first shown";
      EXPECT_FALSE(game.Reap()) << "the game ended; stderr:\n" << slurp(err);
    }
  }
  XCloseDisplay(dpy);
  fs::remove_all(installed.work);
}

}  // namespace
