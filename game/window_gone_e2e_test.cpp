// The program on an X server whose window another client destroys (a window
// manager's kill, `xdotool windowclose`) at each moment a player may meet:
// during play, while the report box of settings not read or of a damaged
// score font waits in front of it, in full screen, and while Alt+Enter takes
// it there; then a termination request comes. SDL waits on the X server for
// news of a window it shows or hides, news that never comes once the window
// is gone: the game must end all the same, within the test's bound, with the
// status and the configuration the README gives, with a window manager and
// without. A report box whose window is destroyed closes by itself: with no
// termination request after it, the game ends all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_openbox.h"
#include "platform/test/test_xclient.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "game/test_xinput.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

enum class Moment { Play, SettingsBox, FontBox, FullScreen, AltEnter };
struct Case {
  const char* name;
  Moment moment;
  int status;  // the settings not read are not saved: that ending says so with 1
  bool then_signal = true;  // a termination request follows the window's end
};
const Case kCases[] = {
    {"during_play", Moment::Play, 0},
    {"while_the_settings_box_waits", Moment::SettingsBox, 1},
    {"while_the_damaged_font_box_waits", Moment::FontBox, 0},
    {"in_full_screen", Moment::FullScreen, 0},
    {"while_alt_enter_takes_it_full_screen", Moment::AltEnter, 0},
    // Nobody answers the box and no signal comes: the box goes with its window.
    {"while_the_settings_box_waits_and_nothing_follows", Moment::SettingsBox, 1, false},
    {"while_the_damaged_font_box_waits_and_nothing_follows", Moment::FontBox, 0, false},
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using Row = std::tuple<Case, bool>;
class WindowGoneE2E : public ::testing::TestWithParam<Row> {};
INSTANTIATE_TEST_SUITE_P(Moments, WindowGoneE2E, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "__openbox" : "__no_window_manager");
                         });

// The viewable window at or below `w` whose _NET_WM_PID is `pid` (the
// game's own; its report box comes from another process), or 0.
Window window_of(Display* dpy, Window w, pid_t pid, int depth = 3) {
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  return testx::window_below(dpy, w, depth, [&](Window at) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, at, &a) || a.map_state != IsViewable) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy, at, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32)
      found = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return found;
  });
}

// Whether a viewable window named `title` stands at or below `w` (SDL's
// boxes name theirs in UTF-8, which XFetchName does not read).
bool viewable_named(Display* dpy, Window w, const std::string& title, int depth = 3) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XTextProperty name{};
  if (XGetWMName(dpy, w, &name) && name.value) {
    const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
    XFree(name.value);
    if (same) return true;
  }
  if (depth == 0) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  bool hit = false;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n))
    for (unsigned int i = 0; i < n && !hit; ++i) hit = viewable_named(dpy, children[i], title, depth - 1);
  if (children) XFree(children);
  return hit;
}

TEST_P(WindowGoneE2E, TheGameEndsAsAtACloseAndSavesWhatItMay) {
  const Case& c = std::get<0>(GetParam());
  const bool managed = std::get<1>(GetParam());
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  testx::Xvfb server("1024x768x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  std::unique_ptr<testx::Openbox> wm;
  if (managed) {
    wm = std::make_unique<testx::Openbox>(dpy, server.display());
    if (!wm->running()) {
      wm.reset();
      XCloseDisplay(dpy);
      FAIL() << "openbox, the window manager, is not running (scripts/setup installs openbox)";
    }
  }

  Installed at;
  std::string settings = "WND_NAME = Window gone " + std::to_string(getpid()) + "\nbest_result = 41\nmusic = 0\n";
  if (c.moment == Moment::FullScreen) settings += "FULL_SCREEN = 1\n";
  if (c.moment == Moment::AltEnter) settings += "ENABLE_ALT_ENTER = 1\n";
  ASSERT_TRUE(install(std::string("gone_") + c.name + (managed ? "_wm" : ""), settings, at));
  struct Removed {
    fs::path work;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(work, ignored);
    }
  } removed{at.work};
  if (c.moment == Moment::SettingsBox) {
    // Past the size the game reads: it plays with its own settings.
    std::ofstream out(at.cfg, std::ios::app);
    for (int line = 0; line < 1100; ++line)
      out << "-- " << line << ": a note of the player's own, kept beside the settings for the next game\n";
  }
  if (c.moment == Moment::FontBox) {
    const fs::path font = at.work / "DATA" / "big-digits.fda";
    const std::string whole = slurp(font);
    ASSERT_GT(whole.size(), 64u);
    std::ofstream(font, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  }
  const std::string before = slurp(at.cfg);
  const fs::path err = at.work / "stderr.txt", presents = at.work / "presents.txt";
  Program game(at.program, at.work,
               environment({"SDL_VIDEODRIVER", "VR_MSGBOX_ANSWER", "WAYLAND_DISPLAY"},
                           {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy",
                            "PLATFORM_PRESENT_LOG=" + presents.string()}),
               err);
  ASSERT_GT(game.pid, 0);

  // The moment: the game's window on the screen, and the box in front of
  // it or the board drawn on it.
  const bool at_box = c.moment == Moment::SettingsBox || c.moment == Moment::FontBox;
  Window win = 0;
  ASSERT_TRUE(wait_for(game, [&] {
    win = window_of(dpy, DefaultRootWindow(dpy), game.pid);
    if (!win) return false;
    // Each box is named as the README shows it.
    const char* box = c.moment == Moment::SettingsBox ? "Settings not read" : "Error Message";
    return at_box ? viewable_named(dpy, DefaultRootWindow(dpy), box) : lines_in(presents) >= 1;
  })) << "the game never came to the moment; stderr:\n"
      << slurp(err);
  if (at_box) {
    EXPECT_EQ(lines_in(presents), 0u) << "the board was drawn while the box waited";
  }
  if (c.moment == Moment::AltEnter) {
    int x = 0, y = 0;
    Window child = 0;
    ASSERT_TRUE(XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 10, 10, &x, &y, &child));
    if (managed) {
      XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
    }
    testx::press_alt_enter(dpy, x, y);
    // The switch is under way: the game has the keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  if (c.then_signal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(game.pid, SIGTERM);
  }

  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the game hung without its window; stderr:\n" << slurp(err);
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == c.status)
      << exit_text(game) << ", status " << c.status << " expected; stderr:\n"
      << slurp(err);
  if (c.moment == Moment::SettingsBox) {
    EXPECT_EQ(slurp(at.cfg), before) << "the configuration it did not read was written";
  } else {
    const auto saved = config(at.cfg);
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41") << "the best score was lost";
    EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was not written at the end; stderr:\n" << slurp(err);
  }
  wm.reset();
  XCloseDisplay(dpy);
}

}  // namespace
