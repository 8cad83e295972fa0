// The program on an X server whose window another client destroys (a window
// manager's kill, `xdotool windowclose`) at each moment a player may meet:
// during play, while the report box of settings not read or of a damaged
// score font waits in front of it, in full screen, and while Alt+Enter takes
// it there; then a termination request comes. SDL waits on the X server for
// news of a window it shows or hides, news that never comes once the window
// is gone: the game must end all the same, within the test's bound, with the
// status and the configuration the README gives, with a window manager and
// without. A report box whose window is destroyed closes by itself: with no
// termination request after it, the game ends all the same. The report box's
// own window taken away instead (destroyed or unmapped) closes the box with
// the answer that goes on, and the game plays on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_box_taker.h"
#include "platform/test/test_openbox.h"
#include "platform/test/test_wm.h"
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

// The report boxes that come before the board, and what brings each: a
// configuration past the size the game reads (it plays with its own
// settings), or a score font cut short.
enum class Box { Settings, Font };
// Each box is named as the README shows it.
const char* caption_of(Box b) { return b == Box::Settings ? "Settings not read" : "Error Message"; }
::testing::AssertionResult bring(Box b, const Installed& at) {
  if (b == Box::Settings) {
    std::ofstream out(at.cfg, std::ios::app);
    for (int line = 0; line < 1100; ++line)
      out << "-- " << line << ": a note of the player's own, kept beside the settings for the next game\n";
    return out ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot lengthen " << at.cfg;
  }
  const fs::path font = at.work / "DATA" / "big-digits.fda";
  const std::string whole = slurp(font);
  if (whole.size() <= 64) return ::testing::AssertionFailure() << font << " is too short to cut";
  std::ofstream(font, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  return ::testing::AssertionSuccess();
}

// The window manager on the test's X server, if any: openbox, or icewm,
// which frames a window inside a container of its own.
enum class Manager { Bare, Openbox, Icewm };

// The test's X server, its window manager, and the test's own connection,
// each let go in the order they came.
struct Screen {
  testx::Xvfb server{"1024x768x24"};
  Display* dpy = nullptr;
  std::unique_ptr<testx::WindowManager> wm;
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen() {
    wm.reset();
    if (dpy) XCloseDisplay(dpy);
  }
};
void start(Screen& screen, Manager manager) {
  ASSERT_FALSE(screen.server.display().empty()) << screen.server.failure();
  screen.dpy = testx::open_display(screen.server.display());
  ASSERT_NE(screen.dpy, nullptr);
  if (manager == Manager::Openbox) screen.wm = std::make_unique<testx::Openbox>(screen.dpy, screen.server.display());
  if (manager == Manager::Icewm)
    screen.wm = std::make_unique<testx::WindowManager>(screen.dpy, screen.server.display(),
                                                       std::vector<std::string>{"icewm"});
  if (screen.wm) {
    ASSERT_TRUE(screen.wm->running()) << screen.wm->failure();
  }
}

// The installed game's folder, removed at the end of the test.
struct Removed {
  fs::path work;
  ~Removed() {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
};

// The game's environment on `screen`: no headless driver, no answer of the
// tests' for its boxes, its presents logged to `presents`.
std::vector<std::string> game_environment(const Screen& screen, const fs::path& presents) {
  return environment({"SDL_VIDEODRIVER", "VR_MSGBOX_ANSWER", "WAYLAND_DISPLAY"},
                     {"DISPLAY=" + screen.server.display(), "SDL_AUDIODRIVER=dummy",
                      "PLATFORM_PRESENT_LOG=" + presents.string()});
}

// The game ended as the README gives it: with `status`; the settings it did
// not read left as they were (`before`), else saved with the best score.
void expect_ended_as_said(const Program& game, int status, bool settings_read, const Installed& at,
                          const std::string& before, const fs::path& err) {
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == status)
      << exit_text(game) << ", status " << status << " expected; stderr:\n"
      << slurp(err);
  if (!settings_read) {
    EXPECT_EQ(slurp(at.cfg), before) << "the configuration it did not read was written";
    return;
  }
  const auto saved = config(at.cfg);
  EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41") << "the best score was lost";
  EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was not written at the end; stderr:\n" << slurp(err);
}

// Whether the game's window `w` is full screen, or on its way there: it
// covers the screen, or its _NET_WM_STATE says full screen (a window
// manager, or the game where none runs, sets it as the switch begins).
bool full_screen(Display* dpy, Window w) {
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  if (XGetWindowAttributes(dpy, w, &a) &&
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) && x <= 0 && y <= 0 &&
      x + a.width >= DisplayWidth(dpy, DefaultScreen(dpy)) && y + a.height >= DisplayHeight(dpy, DefaultScreen(dpy)))
    return true;
  return testx::has_net_wm_state(dpy, w, "_NET_WM_STATE_FULLSCREEN");
}

TEST_P(WindowGoneE2E, TheGameEndsAsAtACloseAndSavesWhatItMay) {
  const Case& c = std::get<0>(GetParam());
  const bool managed = std::get<1>(GetParam());
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Screen screen;
  ASSERT_NO_FATAL_FAILURE(start(screen, managed ? Manager::Openbox : Manager::Bare));
  Display* dpy = screen.dpy;

  Installed at;
  std::string settings = "WND_NAME = Window gone " + std::to_string(getpid()) + "\nbest_result = 41\nmusic = 0\n";
  if (c.moment == Moment::FullScreen) settings += "FULL_SCREEN = 1\n";
  if (c.moment == Moment::AltEnter) settings += "ENABLE_ALT_ENTER = 1\n";
  ASSERT_TRUE(install(std::string("gone_") + c.name + (managed ? "_wm" : ""), settings, at));
  const Removed removed{at.work};
  if (c.moment == Moment::SettingsBox || c.moment == Moment::FontBox) {
    ASSERT_TRUE(bring(c.moment == Moment::SettingsBox ? Box::Settings : Box::Font, at));
  }
  const std::string before = slurp(at.cfg);
  const fs::path err = at.work / "stderr.txt", presents = at.work / "presents.txt";
  Program game(at.program, at.work, game_environment(screen, presents), err);
  ASSERT_GT(game.pid, 0);

  // The moment: the game's window on the screen, and the box in front of
  // it or the board drawn on it.
  const bool at_box = c.moment == Moment::SettingsBox || c.moment == Moment::FontBox;
  Window win = 0;
  ASSERT_TRUE(wait_for(game, [&] {
    win = window_of(dpy, DefaultRootWindow(dpy), game.pid);
    if (!win) return false;
    // Each box is named as the README shows it.
    const char* box = caption_of(c.moment == Moment::SettingsBox ? Box::Settings : Box::Font);
    return at_box ? testx::viewable_named(dpy, DefaultRootWindow(dpy), box) != 0 : lines_in(presents) >= 1;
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
    // The window is destroyed as soon as the switch is seen under way.
    ASSERT_TRUE(wait_for(game, [&] { return full_screen(dpy, win); }, std::chrono::seconds(10)))
        << "Alt+Enter did not take the game full screen; stderr:\n"
        << slurp(err);
  }
  if (c.moment == Moment::FullScreen) {
    ASSERT_TRUE(wait_for(game, [&] { return full_screen(dpy, win); }, std::chrono::seconds(10)))
        << "the game is not full screen; stderr:\n"
        << slurp(err);
  }

  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  if (c.then_signal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(game.pid, SIGTERM);
  }

  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the game hung without its window; stderr:\n" << slurp(err);
  expect_ended_as_said(game, c.status, c.moment != Moment::SettingsBox, at, before, err);
}

// The box's own window taken away by another client (a script, `xdotool
// windowunmap`), destroyed or unmapped, with a window manager and without,
// a while after it shows or at its map (a script that closes new dialogs;
// a window manager has framed it by then): nobody can answer the box any
// more, so it gives the answer that goes on (its text then on standard
// error, as where no box can be shown) and the game goes on as after that
// answer: it draws its board and plays until the player's Exit. A box the
// window manager iconifies is no such end: it waits until the player
// brings it back and answers it. Nor is a window of another client's that
// looks like the box, however it is named and marked: among such windows,
// kept or made and destroyed all along, the untouched box waits for the
// player's answer, and the box taken away gives its go-on answer.
enum class Taken { Destroyed, Unmapped, Iconified, Untouched };
// When another client takes the box's window: once the test has seen it
// shown a while, or from its map on.
enum class When { AWhileAfter, AtItsMap, ThreeHundredMsAfterItsMap };
// Windows of another client's that look like the box (dialogs of its
// caption, transient for the game's window, never mapped).
enum class Decoys { Absent, MadeAndDestroyed, Kept };
struct BoxCase {
  const char* name;
  Box box;
  Taken taken;
  Manager manager;
  int status;  // the settings not read are not saved: that ending says so with 1
  When when = When::AWhileAfter;
  Decoys decoys = Decoys::Absent;
};
const BoxCase kBoxCases[] = {
    {"settings_box_destroyed__no_window_manager", Box::Settings, Taken::Destroyed, Manager::Bare, 1},
    {"settings_box_destroyed__openbox", Box::Settings, Taken::Destroyed, Manager::Openbox, 1},
    {"settings_box_unmapped__no_window_manager", Box::Settings, Taken::Unmapped, Manager::Bare, 1},
    {"settings_box_unmapped__openbox", Box::Settings, Taken::Unmapped, Manager::Openbox, 1},
    {"font_box_destroyed__no_window_manager", Box::Font, Taken::Destroyed, Manager::Bare, 0},
    {"font_box_destroyed__openbox", Box::Font, Taken::Destroyed, Manager::Openbox, 0},
    {"font_box_unmapped__no_window_manager", Box::Font, Taken::Unmapped, Manager::Bare, 0},
    {"font_box_unmapped__openbox", Box::Font, Taken::Unmapped, Manager::Openbox, 0},
    {"settings_box_iconified_and_brought_back__openbox", Box::Settings, Taken::Iconified, Manager::Openbox, 1},
    {"settings_box_destroyed_at_its_map__openbox", Box::Settings, Taken::Destroyed, Manager::Openbox, 1,
     When::AtItsMap},
    {"settings_box_destroyed_at_its_map__icewm", Box::Settings, Taken::Destroyed, Manager::Icewm, 1, When::AtItsMap},
    {"settings_box_unmapped_at_its_map__openbox", Box::Settings, Taken::Unmapped, Manager::Openbox, 1,
     When::AtItsMap},
    {"settings_box_unmapped_at_its_map__icewm", Box::Settings, Taken::Unmapped, Manager::Icewm, 1, When::AtItsMap},
    {"font_box_destroyed_at_its_map__icewm", Box::Font, Taken::Destroyed, Manager::Icewm, 0, When::AtItsMap},
    {"settings_box_untouched_among_decoys_made_and_destroyed__no_window_manager", Box::Settings, Taken::Untouched,
     Manager::Bare, 1, When::AWhileAfter, Decoys::MadeAndDestroyed},
    {"settings_box_untouched_among_decoys_made_and_destroyed__openbox", Box::Settings, Taken::Untouched,
     Manager::Openbox, 1, When::AWhileAfter, Decoys::MadeAndDestroyed},
    {"settings_box_destroyed_among_decoys_kept__openbox", Box::Settings, Taken::Destroyed, Manager::Openbox, 1,
     When::ThreeHundredMsAfterItsMap, Decoys::Kept},
};
void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class BoxTakenE2E : public ::testing::TestWithParam<BoxCase> {};
INSTANTIATE_TEST_SUITE_P(Ways, BoxTakenE2E, ::testing::ValuesIn(kBoxCases),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// Another client that makes windows looking like the game's box, from the
// moment the game's window shows to its own end, over a connection of its
// own: unmapped dialogs named `caption`, transient for the game's window,
// every 10 ms, each destroyed 50 ms later or kept (up to a few hundred).
class DecoyMaker {
 public:
  DecoyMaker(const std::string& display, pid_t game, std::string caption, Decoys kind)
      : caption_(std::move(caption)), kind_(kind), game_(game) {
    if (kind == Decoys::Absent) return;
    dpy_ = testx::open_display(display);
    if (dpy_) thread_ = std::thread([this] { Run(); });
  }
  ~DecoyMaker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  DecoyMaker(const DecoyMaker&) = delete;
  DecoyMaker& operator=(const DecoyMaker&) = delete;
  int made() const { return made_.load(); }

 private:
  void Run() {
    const Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom net_name = XInternAtom(dpy_, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Window owner = 0;
    std::deque<Window> living;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!owner) owner = window_of(dpy_, DefaultRootWindow(dpy_), game_);
      if (!owner || (kind_ == Decoys::Kept && made_ >= 300)) continue;
      const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 20, 20, 300, 120, 0, 0, 0);
      XChangeProperty(dpy_, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
      XSetTransientForHint(dpy_, w, owner);
      XStoreName(dpy_, w, caption_.c_str());
      XChangeProperty(dpy_, w, net_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(caption_.data()), int(caption_.size()));
      living.push_back(w);
      ++made_;
      if (kind_ == Decoys::MadeAndDestroyed && living.size() > 5) {
        XDestroyWindow(dpy_, living.front());
        living.pop_front();
      }
      XSync(dpy_, False);
    }
  }

  std::string caption_;
  Decoys kind_;
  pid_t game_;
  Display* dpy_ = nullptr;
  std::atomic<int> made_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Asks the window manager to bring `w` back, as a task bar does.
void bring_back(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager or task bar
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(dpy);
}

// Enter pressed and released on the box `w`, sent to it: the focus stays
// where it was (without a window manager nobody would give it back to the
// game's window after the box).
void send_enter(Display* dpy, Window w) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = dpy;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(dpy, XK_Return);
    XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(dpy);
}

// Where the picture of the game's window starts on the screen (it stands
// in the middle of a larger window), once the window is shown. The window
// is the game's by its process (with its settings not read it does not
// have the title they give).
bool picture_origin(Display* dpy, pid_t game, int scr_lx, int scr_ly, int* x, int* y) {
  const Window client = window_of(dpy, DefaultRootWindow(dpy), game);
  XWindowAttributes a{};
  Window child = 0;
  if (!client || !XGetWindowAttributes(dpy, client, &a) ||
      !XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, x, y, &child))
    return false;
  *x += std::max(0, a.width - scr_lx) / 2;
  *y += std::max(0, a.height - scr_ly) / 2;
  return true;
}

TEST_P(BoxTakenE2E, TheGameGoesOnAsAfterTheGoOnAnswer) {
  const BoxCase& c = GetParam();
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Screen screen;
  ASSERT_NO_FATAL_FAILURE(start(screen, c.manager));
  Display* dpy = screen.dpy;

  const std::string title = "Box taken " + std::to_string(getpid());
  Installed at;
  ASSERT_TRUE(install(std::string("box_") + c.name, "WND_NAME = " + title + "\nbest_result = 41\nmusic = 0\n", at));
  const Removed removed{at.work};
  // The game's layout, which it keeps with settings of its own too.
  const auto shipped = config(at.cfg);
  const int scr_lx = std::stoi(shipped.at("SCR_LX")), scr_ly = std::stoi(shipped.at("SCR_LY"));
  const int exit_x = std::stoi(shipped.at("but_exit_x")) + 20, exit_y = std::stoi(shipped.at("but_exit_y")) + 10;
  ASSERT_TRUE(bring(c.box, at));
  const std::string before = slurp(at.cfg);
  const fs::path err = at.work / "stderr.txt", presents = at.work / "presents.txt";
  const std::string caption = caption_of(c.box);
  // The client that takes each box from its map on hears of new windows
  // before the game starts.
  std::unique_ptr<testx::BoxTaker> taker;
  if (c.when != When::AWhileAfter) {
    taker = std::make_unique<testx::BoxTaker>(
        screen.server.display(), caption, c.taken == Taken::Unmapped ? testx::Taking::Unmap : testx::Taking::Destroy,
        std::chrono::milliseconds(c.when == When::AtItsMap ? 0 : 300));
    ASSERT_TRUE(taker->connected());
    taker->Start();
  }
  Program game(at.program, at.work, game_environment(screen, presents), err);
  ASSERT_GT(game.pid, 0);
  const DecoyMaker decoys(screen.server.display(), game.pid, caption, c.decoys);

  // Each box as it comes (a damaged font is read twice, and each reading
  // raises one) until the board is drawn.
  int boxes = 0;
  for (; boxes < 4 && !taker; ++boxes) {
    Window box = 0;
    // The first box comes once the game has started; after a box, the next
    // step comes at once, unless the game still waits for the box's answer.
    ASSERT_TRUE(wait_for(
        game,
        [&] {
          box = testx::viewable_named(dpy, DefaultRootWindow(dpy), caption);
          return box || lines_in(presents) >= 1;
        },
        std::chrono::seconds(boxes == 0 ? 60 : 20)))
        << (boxes == 0 ? "no box came" : "the game still waits for the box taken away") << "; stderr:\n"
        << slurp(err);
    if (!box) break;
    EXPECT_EQ(lines_in(presents), 0u) << "the board was drawn while the box waited";
    // A window manager takes a moment to frame and focus what it has mapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.manager != Manager::Bare ? 500 : 100));
    switch (c.taken) {
      case Taken::Destroyed:
        XDestroyWindow(dpy, box);
        break;
      case Taken::Unmapped:
        XUnmapWindow(dpy, box);
        break;
      case Taken::Iconified:
        XIconifyWindow(dpy, box, DefaultScreen(dpy));
        XFlush(dpy);
        ASSERT_TRUE(wait_until([&] { return testx::wm_state(dpy, box) == IconicState; }, std::chrono::seconds(10)))
            << "openbox did not iconify the box";
        // An iconified box waits, as long as it likes, for the player.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_FALSE(game.Reap()) << "the game ended: " << exit_text(game) << "; stderr:\n" << slurp(err);
        EXPECT_EQ(lines_in(presents), 0u) << "the iconified box was taken for an answer";
        bring_back(dpy, box);
        ASSERT_TRUE(wait_until([&] { return testx::viewable_named(dpy, DefaultRootWindow(dpy), caption) == box; },
                               std::chrono::seconds(10)))
            << "the box did not come back";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        testx::press_on(dpy, box, XK_Escape);
        break;
      case Taken::Untouched:
        // The box waits, as long as it likes, for the player, whatever
        // another client makes meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_FALSE(game.Reap()) << "the game ended: " << exit_text(game) << "; stderr:\n" << slurp(err);
        EXPECT_EQ(lines_in(presents), 0u) << "the untouched box closed by itself";
        ASSERT_EQ(testx::viewable_named(dpy, DefaultRootWindow(dpy), caption), box) << "the untouched box went";
        send_enter(dpy, box);
        break;
    }
    XSync(dpy, False);
    // The next box may get the same window number: this one goes first.
    ASSERT_TRUE(wait_for(game, [&] { return testx::viewable_named(dpy, DefaultRootWindow(dpy), caption) != box; },
                         std::chrono::seconds(10)))
        << "the box stayed on the screen";
  }
  if (taker) {
    ASSERT_TRUE(first_frame(game, presents, err, std::chrono::seconds(60)))
        << taker->taken() << " boxes taken as they showed";
    EXPECT_GE(taker->taken(), 1) << "no box was taken as it showed";
  } else {
    EXPECT_GE(boxes, 1) << "no box came";
    ASSERT_TRUE(first_frame(game, presents, err, std::chrono::seconds(20)));
  }
  if (c.decoys != Decoys::Absent) {
    EXPECT_GT(decoys.made(), 0) << "no window like the box's was made";
  }
  const std::string said = slurp(err);
  const std::string shown = "[" + caption + "]\n";
  if (c.taken == Taken::Iconified || c.taken == Taken::Untouched) {
    EXPECT_EQ(said.find(shown), std::string::npos) << "the box the player answered was not the answer; stderr:\n"
                                                   << said;
  } else {
    EXPECT_NE(said.find(shown), std::string::npos) << "stderr:\n" << said;
    EXPECT_NE(said.find(c.box == Box::Settings ? "\n-> OK\n" : "\n-> Ignore\n"), std::string::npos)
        << "the box did not give its go-on answer; stderr:\n"
        << said;
  }

  // The player plays on, then leaves by Exit.
  int x = 0, y = 0;
  ASSERT_TRUE(wait_for(game, [&] {
    return picture_origin(dpy, game.pid, scr_lx, scr_ly, &x, &y) && testx::lit(dpy, x + exit_x, y + exit_y);
  })) << "the Exit button was never drawn; stderr:\n"
      << slurp(err);
  testx::click(dpy, x + exit_x, y + exit_y);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the game did not end by Exit; stderr:\n" << slurp(err);
  expect_ended_as_said(game, c.status, c.box != Box::Settings, at, before, err);
}

}  // namespace
