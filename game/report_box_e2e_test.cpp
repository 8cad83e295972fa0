// The program's report boxes on an X server, as a player meets them: a
// damaged score font raises one before the board, in a window and full
// screen, with a window manager (openbox) and without; with no DATA folder
// the "can't find data directory" box comes before anything else. The box
// must stand above the game's window, and a signal while it waits must end
// the program without leaving the box, or the process that shows it, behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include "platform/test/test_openbox.h"
#include "platform/test/test_xclient.h"
#include "game/test_xinput.h"
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace test_program;

// The caption of the library's report box.
constexpr const char* kBoxTitle = "Error Message";

// Whether the window's name is `title`, whatever type the name has (SDL's
// boxes name theirs in UTF-8, which XFetchName does not read).
bool titled(Display* dpy, Window w, const std::string& title) {
  XTextProperty name{};
  if (!XGetWMName(dpy, w, &name) || !name.value) return false;
  const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
  XFree(name.value);
  return same;
}

// A viewable window of this title anywhere on the screen (a window manager
// puts clients into frames of its own), and its frame: the child of the
// root that holds it, whose place among the root's children is its place
// in the stacking order.
struct Found {
  Window client = 0, top = 0;
  int depth = -1;  // the top's index among the root's children, bottom first
};
Found locate(Display* dpy, const std::string& title) {
  Found out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  XSync(dpy, False);
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i)
    if (const Window client = testx::viewable_named(dpy, children[i], title)) {
      out.client = client;
      out.top = children[i];
      out.depth = int(i);
    }
  if (children) XFree(children);
  return out;
}

// Any window of this title at all, viewable or not.
bool any_window(Display* dpy, Window w, const std::string& title) {
  return testx::window_below(dpy, w, 4, [&](Window at) { return titled(dpy, at, title); }) != 0;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
      out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// Whether a process that was the game's child has ended: orphans come to
// this process (a subreaper), which reaps them; one still running after the
// bound is killed and counts as left behind.
bool ended_in_time(pid_t pid, std::chrono::seconds limit) {
  const bool ended = wait_until(
      [&] {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD && kill(pid, 0) != 0);
      },
      limit);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return ended;
}

// A copy of the program with its score font cut short, which raises a
// report box before the board.
bool install_with_damaged_font(const std::string& folder, const std::string& settings, Installed& at) {
  if (!install(folder, settings, at)) return false;
  const fs::path font = at.work / "DATA" / "big-digits.fda";
  const std::string whole = slurp(font);
  if (whole.size() < 64) return false;
  std::ofstream(font, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  return true;
}

// The box stands above the window that asked for it, full screen and in a
// window, with a window manager and without; a signal while it waits (Ctrl+C
// among them) closes it with its go-on answer and the game ends in order,
// the configuration saved, status 0, no box left on the screen.
TEST(ReportBoxE2E, TheBoxStandsAboveTheGameAndASignalClosesIt) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const struct Case {
    bool managed, full;
    int sig;
  } cases[] = {
      {true, true, SIGINT}, {true, false, SIGTERM}, {false, true, SIGHUP}, {false, false, SIGINT},
  };
  // Orphans of the game come here, where they can be seen and reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.managed ? "openbox, " : "no window manager, ") +
                 (c.full ? "full screen, " : "window, ") + strsignal(c.sig));
    testx::Xvfb server("1024x768x24");
    if (server.display().empty()) FAIL() << server.failure();
    Display* dpy = testx::open_display(server.display());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<testx::Openbox> wm;
    if (c.managed) {
      wm = std::make_unique<testx::Openbox>(dpy, server.display());
      ASSERT_TRUE(wm->running()) << "openbox did not start (not installed?)";
    }
    const std::string title = "Report box test " + std::to_string(getpid());
    Installed at;
    ASSERT_TRUE(install_with_damaged_font(
        "box_above",
        "WND_NAME = " + title + "\nbest_result = 41\nmusic = 0\nFULL_SCREEN = " + (c.full ? "1" : "0") + "\n",
        at));
    const fs::path err = at.work / "stderr.txt";
    Program game(at.program, at.work,
                 environment({"SDL_VIDEODRIVER", "VR_MSGBOX_ANSWER"},
                             {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"}),
                 err);
    ASSERT_GT(game.pid, 0);

    Found box, window;
    ASSERT_TRUE(wait_until(
        [&] {
          box = locate(dpy, kBoxTitle);
          window = locate(dpy, title);
          return box.top && window.top;
        },
        std::chrono::seconds(60), [&] { return game.Reap(); }))
        << "the game's window and its box were never both on the screen; stderr:\n"
        << slurp(err);
    // A window manager takes a moment to stack what it has just mapped.
    const bool above = wait_until(
        [&] {
          box = locate(dpy, kBoxTitle);
          window = locate(dpy, title);
          return box.top && window.top && box.depth > window.depth;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(above) << "the box (0x" << std::hex << box.top << ") stands below the game's window (0x" << window.top
                       << ")" << std::dec;

    const std::vector<pid_t> helpers = children_of(game.pid);

    kill(game.pid, c.sig);
    const bool ended = game.WaitEnd(std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "the program ran on while its box waited; stderr:\n" << slurp(err);
    for (pid_t helper : helpers)
      EXPECT_TRUE(ended_in_time(helper, std::chrono::seconds(10)))
          << "process " << helper << " of the game outlived it";
    if (ended) {
      EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
          << "status " << game.status << "; stderr:\n"
          << slurp(err);
      const auto saved = config(at.cfg);
      EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41");
      EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was not written at the end";
    }
    XSync(dpy, False);
    EXPECT_FALSE(any_window(dpy, DefaultRootWindow(dpy), kBoxTitle)) << "the box stayed on the screen";
    wm.reset();
    XCloseDisplay(dpy);
    fs::remove_all(at.work);
  }
}

// A configuration the game does not read (here past its limit) is said in
// a notice over the game's window, which the player dismisses to play on:
// Enter (the report box of faults took it for Abort and ended the game,
// status 159) and the box's close alike, with a window manager and without.
// The game then draws its board, plays until it is asked to end, and
// leaves the file as it was (status 1: its settings were not saved).
TEST(ReportBoxE2E, TheSettingsNoticeIsDismissedAndTheGamePlaysOn) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const struct Case {
    bool managed;
    bool enter;  // else the box's close, as a window manager's button asks
  } cases[] = {{false, true}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.managed ? "openbox, " : "no window manager, ") + (c.enter ? "Enter" : "close"));
    testx::Xvfb server("1024x768x24");
    if (server.display().empty()) FAIL() << server.failure();
    Display* dpy = testx::open_display(server.display());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<testx::Openbox> wm;
    if (c.managed) {
      wm = std::make_unique<testx::Openbox>(dpy, server.display());
      ASSERT_TRUE(wm->running()) << "openbox did not start (not installed?)";
    }
    Installed at;
    ASSERT_TRUE(install("notice", "best_result = 41\nmusic = 0\n", at));
    {
      std::ofstream out(at.cfg, std::ios::app);
      for (int line = 0; line < 1100; ++line)
        out << "-- " << line << ": a note of the player's own, kept beside the settings for the next game\n";
    }
    const std::string kept = slurp(at.cfg);
    ASSERT_GT(kept.size(), 65536u);
    const fs::path err = at.work / "stderr.txt", presents = at.work / "presents.txt";
    Program game(at.program, at.work,
                 environment({"SDL_VIDEODRIVER", "VR_MSGBOX_ANSWER"},
                             {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy",
                              "PLATFORM_PRESENT_LOG=" + presents.string()}),
                 err);
    ASSERT_GT(game.pid, 0);
    Window box = 0;
    ASSERT_TRUE(wait_until([&] { return (box = testx::viewable_named(dpy, DefaultRootWindow(dpy),
                                                                    "Settings not read")) != 0; },
                           std::chrono::seconds(60), [&] { return game.Reap(); }))
        << "no notice came; " << (game.ended ? exit_text(game) : "running") << "; stderr:\n" << slurp(err);
    // A window manager takes a moment to frame and focus what it has mapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.managed ? 500 : 100));
    if (c.enter) {
      testx::press_on(dpy, box, XK_Return);
    } else {
      testx::ask_to_close(dpy, box);
    }
    ASSERT_TRUE(first_frame(game, presents, err));
    EXPECT_TRUE(wait_until([&] { return !testx::viewable_named(dpy, DefaultRootWindow(dpy), "Settings not read"); },
                           std::chrono::seconds(10)))
        << "the notice stayed on the screen";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(game.Reap()) << "the game did not play on: " << exit_text(game) << "; stderr:\n" << slurp(err);

    kill(game.pid, SIGTERM);
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1) << exit_text(game) << "; stderr:\n"
                                                                         << slurp(err);
    EXPECT_EQ(slurp(at.cfg), kept) << "the configuration was written";
    wm.reset();
    XCloseDisplay(dpy);
    fs::remove_all(at.work);
  }
}

// With no DATA folder the first box comes before the program has set up
// anything else. A signal while it waits, a kill among them, still ends the
// program, and neither the box nor the process that shows it stays behind.
TEST(ReportBoxE2E, ASignalAtTheEarliestBoxLeavesNothingBehind) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  // Orphans of the game come here, where they can be seen and reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testx::Xvfb server("1024x768x24");
  if (server.display().empty()) FAIL() << server.failure();
  Display* dpy = testx::open_display(server.display());
  ASSERT_NE(dpy, nullptr);
  // The game looks for DATA up the folders it is in: the build's own DATA
  // is above the test's work folder, so the copy goes to the test's own
  // /tmp, where no other user can put one above it.
  if (const std::string why = data_above_own_tmp(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install_alone("no_data", at)) << "the program could not be put in the test's own /tmp";
  const fs::path err = at.work / "stderr.txt";

  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    Program game(at.program, at.work,
                 environment({"SDL_VIDEODRIVER", "VR_MSGBOX_ANSWER"},
                             {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"}),
                 err);
    ASSERT_GT(game.pid, 0);
    ASSERT_TRUE(wait_until([&] { return locate(dpy, kBoxTitle).top != 0; }, std::chrono::seconds(60),
                           [&] { return game.Reap(); }))
        << "no box came; stderr:\n"
        << slurp(err);
    const std::vector<pid_t> helpers = children_of(game.pid);

    kill(game.pid, sig);
    EXPECT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on; stderr:\n" << slurp(err);
    for (pid_t helper : helpers)
      EXPECT_TRUE(ended_in_time(helper, std::chrono::seconds(10)))
          << "process " << helper << " of the game outlived it; stderr:\n"
          << slurp(err);
    XSync(dpy, False);
    EXPECT_FALSE(any_window(dpy, DefaultRootWindow(dpy), kBoxTitle)) << "the box stayed on the screen";
  }
  XCloseDisplay(dpy);
  fs::remove_all(at.work);
}

}  // namespace
