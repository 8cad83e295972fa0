// The window's place as a player keeps it: with WINDOW_STORE_POSITION = 1
// the program is started again and again, and switched to full screen and
// back with Alt+Enter, under window managers that frame the window (openbox,
// icewm, started by the test on its own X server) and on a bare server.
// Run after run the window stands where it was left and the configuration
// keeps the same WINDOW_X and WINDOW_Y; with a frame, those are the frame's
// corner, as a window's outer rectangle is. The window appears in its place:
// when it is first mapped it is already there, not moved there afterwards.
// A place kept from a larger screen, or one that would put the title bar
// above the screen, opens on this one, and is kept so. Back in a window from
// full screen, nothing of full screen stays: other windows can come in front
// of the game again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_wm.h"
#include "platform/test/test_xclient.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "game/test_xinput.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// Where a test runs the game: a window manager on its own X server, or none.
struct Desktop {
  const char* name;
  std::vector<std::string> manager;  // its program and arguments; empty: a bare server
};
const Desktop kOpenbox{"openbox", {"openbox", "--sm-disable"}};
const Desktop kIcewm{"icewm", {"icewm"}};
const Desktop kBare{"bare", {}};
void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

// Each test runs on each desktop, as a test of its own.
class WindowPlaceE2E : public ::testing::TestWithParam<Desktop> {};
INSTANTIATE_TEST_SUITE_P(On, WindowPlaceE2E, ::testing::Values(kOpenbox, kIcewm, kBare),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

// A desktop up for one test: its own X server (large enough for icewm,
// which moves a new window off its task bar) and the desktop's window
// manager on it. `failure` says why it is not up, for the test's failure.
struct DesktopUp {
  testx::Xvfb server{"1280x1024x24"};
  std::unique_ptr<Display, int (*)(Display*)> connection{nullptr, XCloseDisplay};
  std::unique_ptr<testx::WindowManager> wm;  // closed before the connection and the server
  std::string failure;
  const bool framed;  // a window manager draws frames

  explicit DesktopUp(const Desktop& desktop) : framed(!desktop.manager.empty()) {
    if (server.display().empty()) {
      failure = server.failure();
      return;
    }
    connection.reset(testx::open_display(server.display()));
    if (!connection) failure = "the X server " + server.display() + " took no connection";
    if (!connection || desktop.manager.empty()) return;
    wm = std::make_unique<testx::WindowManager>(connection.get(), server.display(), desktop.manager);
    if (!wm->running()) failure = wm->failure();
  }
  Display* dpy() const { return connection.get(); }
};

struct Point {
  int x = 0, y = 0;
};

// The top-level windows (children of the root: a frame, or the program's
// window on a bare server) as the server reports them, in order: where each
// one was when the game's was first mapped, and whether it moved after.
class TopLevelWatch {
 public:
  TopLevelWatch(Display* dpy, std::string title) : dpy_(dpy), title_(std::move(title)) {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  // Starts over for a new run of the program.
  void Reset() {
    Poll();
    game_ = 0;
    mapped_at_ = {};
    moved_after_map_ = false;
  }
  void Poll() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      switch (e.type) {
        case CreateNotify: at_[e.xcreatewindow.window] = {e.xcreatewindow.x, e.xcreatewindow.y}; break;
        case ConfigureNotify: {
          const Window w = e.xconfigure.window;
          const Point p{e.xconfigure.x, e.xconfigure.y};
          if (w == game_ && (p.x != at_[w].x || p.y != at_[w].y)) moved_after_map_ = true;
          at_[w] = p;
          break;
        }
        case MapNotify:
          if (!game_ && testx::window_named(dpy_, e.xmap.window, title_, 3)) {
            game_ = e.xmap.window;
            mapped_at_ = at_[game_];
          }
          break;
        default: break;
      }
    }
  }
  Window game() const { return game_; }
  Point mapped_at() const { return mapped_at_; }
  bool moved_after_map() const { return moved_after_map_; }
  // Where the game's top-level window is now, and its size.
  bool Now(Point& at, int& width, int& height) {
    XWindowAttributes a{};
    if (!game_ || !XGetWindowAttributes(dpy_, game_, &a)) return false;
    at = {a.x, a.y};
    width = a.width, height = a.height;
    return true;
  }

 private:
  Display* dpy_;
  std::string title_;
  std::map<Window, Point> at_;
  Window game_ = 0;
  Point mapped_at_;
  bool moved_after_map_ = false;
};

// The game's drawn window (the client, inside a frame under a window
// manager: icewm puts it in a container inside the frame), or 0.
Window find_client(Display* dpy, const std::string& title) {
  Window root = DefaultRootWindow(dpy), r = 0, parent = 0, *children = nullptr, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = testx::window_named(dpy, children[i], title, 2);
  if (children) XFree(children);
  return found;
}

// The game's drawn window: its client area's corner on the screen.
bool client_origin(Display* dpy, const std::string& title, Point& at) {
  const Window found = find_client(dpy, title);
  Window child;
  return found && XTranslateCoordinates(dpy, found, DefaultRootWindow(dpy), 0, 0, &at.x, &at.y, &child);
}

bool is_black(Display* dpy, int x, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return true;
  const bool black = XGetPixel(img, 0, 0) == 0;
  XDestroyImage(img);
  return black;
}

// One game installed for a test: its configuration as shipped, where its
// Help button is drawn, and where its standard error goes.
struct PlaceGame {
  Installed installed;
  std::string shipped;
  int help_x = 0, help_y = 0;
  fs::path err;

  // Writes the configuration as shipped with `extra` at its end.
  void Configure(const std::string& extra) const {
    std::ofstream out(installed.cfg, std::ios::binary);
    out << shipped << extra;
  }
  // Starts the game on the desktop's server.
  Program Start(const DesktopUp& up) const {
    return Program(installed.program, installed.work,
                   environment({"SDL_VIDEODRIVER"}, {"DISPLAY=" + up.server.display(), "SDL_AUDIODRIVER=dummy"}), err);
  }
};

// The settings of a game named `title` whose window is kept at (x, y),
// with Alt+Enter on.
std::string kept_at(const std::string& title, int x, int y) {
  return "WND_NAME = " + title + "\nmusic = 0\nENABLE_ALT_ENTER = 1\nWINDOW_STORE_POSITION = 1\nWINDOW_X = " +
         std::to_string(x) + "\nWINDOW_Y = " + std::to_string(y) + "\n";
}

bool install_game(const std::string& folder, const std::string& settings, PlaceGame& game) {
  if (!install(folder, settings, game.installed)) return false;
  game.shipped = slurp(game.installed.cfg);
  const auto cfg = config(game.installed.cfg);
  game.help_x = std::stoi(cfg.at("but_help_x")) + 20;
  game.help_y = std::stoi(cfg.at("but_help_y")) + 10;
  game.err = game.installed.work / "stderr.txt";
  return true;
}

// Ends the game as a session's end does: on SIGTERM it ends at once, with
// status 0.
void end_by_sigterm(Program& game, const PlaceGame& placed) {
  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
      << "status " << game.status << "; stderr:\n" << slurp(placed.err);
}

// The place the configuration keeps.
bool saved_place(const PlaceGame& game, Point& at) {
  const auto saved = config(game.installed.cfg);
  if (!saved.count("WINDOW_X") || !saved.count("WINDOW_Y")) return false;
  at = {std::stoi(saved.at("WINDOW_X")), std::stoi(saved.at("WINDOW_Y"))};
  return true;
}

// Starts the game and waits until its board is drawn: its Help button is
// not black.
bool start_shown(Display* dpy, TopLevelWatch& watch, const std::string& title, const PlaceGame& placed,
                 Program& game) {
  Point client;
  return wait_for(game, [&] {
    watch.Poll();
    return watch.game() && client_origin(dpy, title, client) &&
           !is_black(dpy, client.x + placed.help_x, client.y + placed.help_y);
  });
}

TEST_P(WindowPlaceE2E, TheWindowStaysWhereItWasLeft) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kStoredX = 198, kStoredY = 144;
  const std::string title = "Place test " + std::to_string(getpid());
  PlaceGame placed;
  ASSERT_TRUE(install_game("window_place", kept_at(title, kStoredX, kStoredY), placed));

  const DesktopUp up(GetParam());
  const bool framed = up.framed;
  if (!up.failure.empty()) FAIL() << up.failure;
  Display* const dpy = up.dpy();
  ASSERT_NE(dpy, nullptr);
  TopLevelWatch watch(dpy, title);

  // Where the window stood in the first run, and the first run's frame
  // size, against which every later run is held.
  Point first{-1000, -1000};
  int first_w = 0, first_h = 0;
  // Three plain runs, then one with two Alt+Enter round trips.
  for (int run = 0; run < 4; ++run) {
    const int round_trips = run == 3 ? 2 : 0;
    SCOPED_TRACE("run " + std::to_string(run + 1));
    watch.Reset();
    Program game = placed.Start(up);
    ASSERT_GT(game.pid, 0);

    ASSERT_TRUE(start_shown(dpy, watch, title, placed, game))
        << "the game's window never showed its picture; stderr:\n" << slurp(placed.err);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // any late move would come now
    watch.Poll();
    Point at;
    int width = 0, height = 0;
    ASSERT_TRUE(watch.Now(at, width, height));
    EXPECT_NEAR(watch.mapped_at().x, at.x, 1) << "first mapped elsewhere, then moved";
    EXPECT_NEAR(watch.mapped_at().y, at.y, 1) << "first mapped elsewhere, then moved";
    EXPECT_FALSE(watch.moved_after_map()) << "the window moved after it was shown";
    if (run == 0) {
      first = at, first_w = width, first_h = height;
      if (framed) {
        // The frame's corner is where the configuration says.
        EXPECT_NEAR(at.x, kStoredX, 1);
        EXPECT_NEAR(at.y, kStoredY, 1);
      }
    }
    EXPECT_NEAR(at.x, first.x, 1) << "the window did not come back where it was left";
    EXPECT_NEAR(at.y, first.y, 1) << "the window did not come back where it was left";

    for (int trip = 0; trip < round_trips; ++trip) {
      SCOPED_TRACE("Alt+Enter round trip " + std::to_string(trip + 1));
      const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
      auto size_is = [&](int w, int h) {
        watch.Poll();
        Point p;
        int cw = 0, ch = 0;
        return watch.Now(p, cw, ch) && cw == w && ch == h;
      };
      auto wait_for = [&](int w, int h) {
        bool got = false;
        for (auto until = Clock::now() + std::chrono::seconds(20); !got && Clock::now() < until;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          got = size_is(w, h);
        }
        return got;
      };
      Point client;
      ASSERT_TRUE(client_origin(dpy, title, client));
      testx::press_alt_enter(dpy, client.x + 5, client.y + 5);
      ASSERT_TRUE(wait_for(screen_w, screen_h)) << "Alt+Enter took the window to full screen";
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few frames in full screen
      testx::press_alt_enter(dpy, screen_w / 2, screen_h / 2);
      ASSERT_TRUE(wait_for(first_w, first_h)) << "Alt+Enter took the window back";
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      watch.Poll();
      ASSERT_TRUE(watch.Now(at, width, height));
      EXPECT_NEAR(at.x, first.x, 1) << "Alt+Enter there and back moved the window";
      EXPECT_NEAR(at.y, first.y, 1) << "Alt+Enter there and back moved the window";
    }

    ASSERT_NO_FATAL_FAILURE(end_by_sigterm(game, placed));
    Point saved;
    ASSERT_TRUE(saved_place(placed, saved));
    EXPECT_NEAR(saved.x, kStoredX, 1) << "the saved place drifted";
    EXPECT_NEAR(saved.y, kStoredY, 1) << "the saved place drifted";
    const auto cfg = config(placed.installed.cfg);
    EXPECT_EQ(cfg.count("FULL_SCREEN") ? cfg.at("FULL_SCREEN") : "0", "0") << "back in a window";
  }
  fs::remove_all(placed.installed.work);
}

TEST_P(WindowPlaceE2E, APlaceOffEveryDisplayOpensOnTheScreenAndIsKept) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kScreenW = 1280, kScreenH = 1024;
  const std::string title = "Off screen test " + std::to_string(getpid());
  PlaceGame placed;
  ASSERT_TRUE(
      install_game("window_off_screen", "WND_NAME = " + title + "\nmusic = 0\nWINDOW_STORE_POSITION = 1\n", placed));
  // Places kept from a larger desktop, or from a monitor left of and above
  // this one; one with the title bar above the screen, though most of the
  // window is on it; and the ends of the numbers a configuration holds.
  const Point stored_places[] = {
      {3000, 2000}, {-3000, -3000}, {200, -250}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};

  const DesktopUp up(GetParam());
  const bool framed = up.framed;
  if (!up.failure.empty()) FAIL() << up.failure;
  Display* const dpy = up.dpy();
  ASSERT_NE(dpy, nullptr);
  TopLevelWatch watch(dpy, title);

  for (const Point stored : stored_places) {
    SCOPED_TRACE("stored " + std::to_string(stored.x) + "," + std::to_string(stored.y));
    placed.Configure("WINDOW_X = " + std::to_string(stored.x) + "\nWINDOW_Y = " + std::to_string(stored.y) + "\n");
    // The first run brings the window onto the screen and saves where it
    // is; the second opens there.
    Point first{}, first_saved{};
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      watch.Reset();
      Program game = placed.Start(up);
      ASSERT_GT(game.pid, 0);
      ASSERT_TRUE(start_shown(dpy, watch, title, placed, game))
          << "the game's window never showed its picture; stderr:\n" << slurp(placed.err);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // any late move would come now
      watch.Poll();
      Point at, client;
      int width = 0, height = 0;
      ASSERT_TRUE(watch.Now(at, width, height));
      EXPECT_FALSE(watch.moved_after_map()) << "the window moved after it was shown";
      EXPECT_NEAR(watch.mapped_at().x, at.x, 1) << "first mapped elsewhere, then moved";
      EXPECT_NEAR(watch.mapped_at().y, at.y, 1) << "first mapped elsewhere, then moved";
      // The whole picture is on the screen.
      ASSERT_TRUE(client_origin(dpy, title, client));
      XWindowAttributes drawn{};
      ASSERT_TRUE(XGetWindowAttributes(dpy, find_client(dpy, title), &drawn));
      EXPECT_TRUE(client.x >= 0 && client.y >= 0 && client.x + drawn.width <= kScreenW &&
                  client.y + drawn.height <= kScreenH)
          << "the picture at " << client.x << "," << client.y << " (" << drawn.width << " x " << drawn.height
          << ") is not on the " << kScreenW << " x " << kScreenH << " screen";
      // The title bar too (the frame's top edge, or on a bare server the
      // window's own).
      EXPECT_GE(at.y, 0) << "the window's top edge is above the screen";
      if (run == 0) first = at;
      EXPECT_NEAR(at.x, first.x, 1) << "the next start did not open where the window was";
      EXPECT_NEAR(at.y, first.y, 1) << "the next start did not open where the window was";

      ASSERT_NO_FATAL_FAILURE(end_by_sigterm(game, placed));
      Point saved;
      ASSERT_TRUE(saved_place(placed, saved));
      if (framed) {
        // The frame's corner, where the window stood.
        EXPECT_NEAR(saved.x, at.x, 1) << "the saved place is not where the window was";
        EXPECT_NEAR(saved.y, at.y, 1) << "the saved place is not where the window was";
      }
      EXPECT_GE(saved.y, 0) << "the saved place puts the window's top edge above the screen";
      if (run == 0) first_saved = saved;
      EXPECT_NEAR(saved.x, first_saved.x, 1) << "the saved place drifted";
      EXPECT_NEAR(saved.y, first_saved.y, 1) << "the saved place drifted";
    }
  }
  fs::remove_all(placed.installed.work);
}

// Whether top-level window `a` is stacked above top-level window `b`.
bool stacked_above(Display* dpy, Window a, Window b) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
  int ia = -1, ib = -1;  // bottom first
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == a) ia = int(i);
    if (children[i] == b) ib = int(i);
  }
  if (children) XFree(children);
  return ia >= 0 && ib >= 0 && ia > ib;
}

TEST_P(WindowPlaceE2E, BackInAWindowNothingOfFullScreenStays) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kStoredX = 198, kStoredY = 144;
  const std::string title = "Full screen test " + std::to_string(getpid());
  PlaceGame placed;
  ASSERT_TRUE(install_game("window_full_screen", kept_at(title, kStoredX, kStoredY), placed));

  const DesktopUp up(GetParam());
  const bool framed = up.framed;
  if (!up.failure.empty()) FAIL() << up.failure;
  Display* const dpy = up.dpy();
  ASSERT_NE(dpy, nullptr);
  const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
  TopLevelWatch watch(dpy, title);

  for (const bool started_full : {true, false}) {
    SCOPED_TRACE(started_full ? "started full screen" : "started in a window, then full screen");
    placed.Configure(started_full ? "FULL_SCREEN = 1\n" : "");
    watch.Reset();
    Program game = placed.Start(up);
    ASSERT_GT(game.pid, 0);
    auto full_screen = [&] {
      watch.Poll();
      Point at;
      int w = 0, h = 0;
      return watch.Now(at, w, h) && w == screen_w && h == screen_h;
    };
    if (!started_full) {
      ASSERT_TRUE(start_shown(dpy, watch, title, placed, game))
          << "the game's window never showed its picture; stderr:\n" << slurp(placed.err);
      Point client;
      ASSERT_TRUE(client_origin(dpy, title, client));
      testx::press_alt_enter(dpy, client.x + 5, client.y + 5);
    }
    ASSERT_TRUE(wait_for(game, full_screen)) << "never full screen; stderr:\n" << slurp(placed.err);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames in full screen
    testx::press_alt_enter(dpy, screen_w / 2, screen_h / 2);
    ASSERT_TRUE(wait_for(game, [&] { return !full_screen(); })) << "Alt+Enter did not take the game to a window";
    ASSERT_TRUE(start_shown(dpy, watch, title, placed, game)) << "the window shows no board";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.Poll();

    const Window client = find_client(dpy, title), top = testx::top_level(dpy, client);
    ASSERT_TRUE(client && top);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"})
      EXPECT_FALSE(testx::has_net_wm_state(dpy, client, state)) << state << " stayed on the window";
    Point at;
    int width = 0, height = 0;
    ASSERT_TRUE(watch.Now(at, width, height));
    if (framed) {
      // It has a frame again, with a title bar above the picture, in its place.
      XWindowAttributes outer{}, inner{};
      ASSERT_TRUE(XGetWindowAttributes(dpy, top, &outer) && XGetWindowAttributes(dpy, client, &inner));
      EXPECT_GT(outer.height, inner.height) << "the window has no frame";
      EXPECT_NEAR(at.x, kStoredX, 1) << "back in a window elsewhere";
      EXPECT_NEAR(at.y, kStoredY, 1) << "back in a window elsewhere";
    }
    // Another program's window, shown over the game's and raised, stands
    // in front of it. That needs a window manager to be told: on a bare
    // server a raised window always stands in front, topmost or not.
    if (framed) {
      const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), at.x + 50, at.y + 50, 200, 150, 0, 0,
                                               0xFF0000);
      XSizeHints hints{};
      hints.flags = USPosition;
      hints.x = at.x + 50, hints.y = at.y + 50;
      XSetWMNormalHints(dpy, other, &hints);
      XMapRaised(dpy, other);
      XSync(dpy, False);
      bool in_front = wait_until(
          [&] {
            XRaiseWindow(dpy, other);
            XSync(dpy, False);
            // Shown, and in its frame: a window just made stands above its
            // siblings before the manager has placed it.
            XWindowAttributes a{};
            const Window other_top = testx::top_level(dpy, other);
            return XGetWindowAttributes(dpy, other, &a) && a.map_state == IsViewable && other_top &&
                   other_top != other && stacked_above(dpy, other_top, top);
          },
          std::chrono::seconds(5));
      EXPECT_TRUE(in_front) << "another window cannot come in front of the game";
      XDestroyWindow(dpy, other);
      XSync(dpy, False);
    }

    ASSERT_NO_FATAL_FAILURE(end_by_sigterm(game, placed));
  }
  fs::remove_all(placed.installed.work);
}

}  // namespace
