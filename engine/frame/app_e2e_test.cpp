// The application object run in-process on SDL's dummy driver, with a
// recording display device and events injected as SDL would report them.
#include "engine/frame/app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "engine/frame/cfg.h"
#include "engine/frame/fnt.h"
#include "engine/image/img_row.h"
#include "engine/frame/test_frame.h"
#include "engine/frame/update.h"
#include "platform/window/messages_seams.h"
#include "platform/window/instance.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/window/msgbox.h"
#include "platform/test/test_private_dir.h"
#include "platform/test/test_self_child.h"
#include "platform/test/test_window.h"
#include "vorel/error.h"
#include "vorel/log.h"

namespace {

const std::string kTag = std::to_string(getpid());

// What a test app saw; it outlives the app, which app_main deletes.
struct Seen {
  int frames = 0, draws = 0, loads = 0, unloads = 0, music_messages = 0;
  bool unloaded_whole = false;  // the unload hook found the window and the display still there
};

// A game stand-in: a unique name (so parallel test processes never meet),
// a data directory of its own, and a script run in every frame.
class TestApp : public gaCTy {
 public:
  explicit TestApp(Seen* seen) : seen(*seen) {}
  void SetDefaults() override {
    gaCTy::SetDefaults();
    cfg->SetStr("DATA_DIR", data_dir.c_str());
    cfg->SetStr("WND_NAME", ("Frame test " + kTag).c_str());
  }
  void InitModuleName() override { std::snprintf(module_name, sizeof module_name, "%s", module.c_str()); }
  void OnLoad() override { ++seen.loads; }
  void OnFrame() override {
    ++seen.frames;
    if (script) script(seen.frames);
    if (seen.frames >= max_frames) quit = 1;
  }
  int32_t OnDraw() override {
    ++seen.draws;
    g_present();
    return 1;
  }
  LRESULT OnWndHook(HWND, UINT message, WPARAM, LPARAM) override {
    if (message == WM_USER + 20) ++seen.music_messages;
    return 0;
  }
  void OnUnload() override {
    ++seen.unloads;
    seen.unloaded_whole = window != nullptr && g_gfx.device != nullptr;
  }

  std::string data_dir = "DATA_" + kTag;
  std::string module = "frametest_" + kTag;
  std::function<void(int)> script;
  int max_frames = 1000;
  Seen& seen;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_factory = g_set_device_factory(&FakeDevice::make);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    start_dir = cwd;
    // The data directory beside the test program; the program's directory
    // becomes current.
    char exe[MAX_PATH + 1] = "";
    ssize_t n = readlink("/proc/self/exe", exe, MAX_PATH);
    exe[n > 0 ? n : 0] = 0;
    module_dir = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
    data_path = module_dir + "DATA_" + kTag;
    std::system(("mkdir -p '" + data_path + "' && touch '" + data_path + "/x'").c_str());
    cfg_path = module_dir + "frametest_" + kTag + ".cfg";
    write_file(cfg_path, "SCR_LX = 320\nSCR_LY = 240\nNEED_DRAW_FPS = 0\n");
  }
  void TearDown() override {
    std::system(("rm -rf '" + data_path + "' '" + cfg_path + "'").c_str());
    SetCurrentDirectoryA(start_dir.c_str());
    g_set_device_factory(old_factory);
  }
  void add_cfg(const std::string& lines) { write_file(cfg_path, read_file(cfg_path) + lines); }
  static void inject(SDL_Event e) { messages_test_inject(e); }
  static uint32_t sdl_id() { return g_app && g_app->window ? g_app->window->sdl_id : 0; }

  FrameBoxes boxes;
  gfxDeviceFactory old_factory = nullptr;
  std::string start_dir, module_dir, data_path, cfg_path;
};

TestApp* g_made = nullptr;
gaCTy* make_app() { return g_made; }

TEST_F(AppTest, LoopDrawsOnlyWhileActiveAndEndsOnClose) {
  Seen seen;
  auto* app = new TestApp(&seen);
  // The script blurs, focuses, blurs and closes the window.
  int draws[20] = {};
  int presents_at_15 = -1;
  app->script = [&](int frame) {
    if (frame < 20) draws[frame] = seen.draws;  // draws of the frames before this one
    if (frame == 1) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_LOST));
    if (frame == 5) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_GAINED));
    if (frame == 10) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_LOST));
    if (frame == 15) {
      presents_at_15 = FakeDevice::last->presents;
      inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_CLOSE));
    }
  };
  g_made = app;
  int status = app_main(&make_app, nullptr, const_cast<char*>("-x"), SW_SHOWNORMAL);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen.frames, 16);           // the game frame runs in every pass
  // An injected activation change reaches the window at once, so it
  // already decides the draw step of the frame that injected it.
  EXPECT_EQ(draws[5] - draws[1], 0);    // frames 1 to 4: inactive
  EXPECT_EQ(draws[10] - draws[5], 5);   // frames 5 to 9: active
  EXPECT_EQ(draws[15] - draws[10], 0);  // frames 10 to 14: inactive
  EXPECT_EQ(presents_at_15, draws[15]);  // one present for each drawn frame
  EXPECT_EQ(g_app, nullptr);
  // The game's own unload hook ran once, before anything was shut down.
  EXPECT_EQ(seen.unloads, 1);
  EXPECT_TRUE(seen.unloaded_whole);
  // Shutdown wrote the configuration back, window position included.
  std::string saved = read_file(cfg_path);
  EXPECT_NE(saved.find("SCR_LX = 320\n"), std::string::npos);
  EXPECT_NE(saved.find("WINDOW_X = "), std::string::npos);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AppTest, StartUpPlacesAWindowWhoseClientAreaIsTheScreen) {
  Seen seen;
  add_cfg("FPS_LIMIT = 20\nWINDOW_STORE_POSITION = 1\nWINDOW_X = 33\nWINDOW_Y = 44\n");
  auto* app = new TestApp(&seen);
  app->max_frames = 6;
  RECT client{}, outer{};
  app->script = [&](int frame) {
    if (frame == 1) {
      GetClientRect(g_app->window, &client);
      GetWindowRect(g_app->window, &outer);
      PostMessageA(g_app->window, WM_USER + 20, 0, 0);  // the music player's "finished"
    }
  };
  g_made = app;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 6 * 20 - 10);  // the minimum frame time holds each pass
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 240);
  EXPECT_GT(outer.bottom - outer.top, 240);  // a caption above the picture
  EXPECT_EQ(outer.left, 33);
  EXPECT_EQ(outer.top, 44);
  EXPECT_EQ(seen.music_messages, 1);
}

TEST_F(AppTest, AltEnterSwitchesTheDisplayOnlyWhenEnabled) {
  for (int enabled : {0, 1}) {
    if (enabled) add_cfg("ENABLE_ALT_ENTER = 1\n");
    Seen seen;
    auto* app = new TestApp(&seen);
    app->max_frames = 12;
    std::vector<uint32_t> flags;
    std::vector<int32_t> full;
    auto alt_enter = [] {
      inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, true));
      inject(testwin::key_event(sdl_id(), SDL_SCANCODE_RETURN, true, KMOD_LALT));
      inject(testwin::key_event(sdl_id(), SDL_SCANCODE_RETURN, false, KMOD_LALT));
      inject(testwin::key_event(sdl_id(), SDL_SCANCODE_LALT, false));
    };
    app->script = [&](int frame) {
      if (frame == 1) inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_GAINED));
      if (frame == 2 || frame == 6) alt_enter();
      if (frame == 4 || frame == 8) {
        flags.push_back(FakeDevice::last->flags);
        full.push_back(g_app->cfg->GetInt("FULL_SCREEN"));
      }
    };
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 0);
    if (enabled) {
      EXPECT_EQ(flags, (std::vector<uint32_t>{G_MODE_FULL_SCREEN | G_MODE_VIDEO_MEMORY, G_MODE_VIDEO_MEMORY}));
      EXPECT_EQ(full, (std::vector<int32_t>{1, 0}));
    } else {
      EXPECT_EQ(flags, (std::vector<uint32_t>{G_MODE_VIDEO_MEMORY, G_MODE_VIDEO_MEMORY}));
      EXPECT_EQ(full, (std::vector<int32_t>{0, 0}));
    }
  }
}

// Whether every byte of `said` is printable ASCII or a line's end: nothing
// in it can move the cursor, erase a line or set the terminal's title.
bool inert(const std::string& said) {
  for (unsigned char c : said)
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// A window title that, printed as it stands, erases the line, shows a false
// message, sets the terminal's title and begins a control sequence (C1 CSI
// in UTF-8); and the same as standard error must show it.
const std::string kHostileTitle = "x\r\x1b[2Kall saved\x1b]0;owned\a\xc2\x9b " + kTag;
const std::string kHostileTitleShown = "x\\r\\x1B[2Kall saved\\x1B]0;owned\\x07\\xC2\\x9B " + kTag;
const std::string kHostileTitleLine = "WND_NAME = \"x\\r\\x1B[2Kall saved\\x1B]0;owned\\x07\\xC2\\x9B " + kTag + "\"\n";

TEST_F(AppTest, ASecondInstanceBringsTheFirstForwardAndEnds) {
  // A member who may write the shared configuration chose the title.
  add_cfg(kHostileTitleLine);
  Seen seen;
  auto* first = new TestApp(&seen);
  int second_status = -1;
  HWND foreground_after = nullptr;
  std::string said;
  first->script = [&](int frame) {
    if (frame != 2) return;
    EXPECT_EQ(std::string(g_app->cfg->GetStr("WND_NAME")), kHostileTitle);
    inject(testwin::window_event(sdl_id(), SDL_WINDOWEVENT_FOCUS_LOST));
    gaCTy* running = g_app;
    Seen seen2;
    auto* second = new TestApp(&seen2);
    g_made = second;
    ::testing::internal::CaptureStderr();
    second_status = app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL);
    said = ::testing::internal::GetCapturedStderr();
    foreground_after = GetForegroundWindow();
    EXPECT_EQ(seen2.loads, 0);  // it ended before opening a window
    g_app = running;
    first->quit = 1;
  };
  g_made = first;
  EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 0);
  EXPECT_EQ(second_status, 0);
  EXPECT_NE(foreground_after, nullptr);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(said, "frametest_" + kTag + ": already running; its window \"" + kHostileTitleShown +
                      "\" was brought to the front\n");
  EXPECT_TRUE(inert(said)) << said;
}

// Runs only as another game of AppTest.EveryLineOnTheTerminalShowsItsValuesEscaped:
// holds the single-instance lock of the program and title it is given, with
// a window that never answers ("window") or none yet ("lock"), until killed.
TEST(AppOtherGameChild, HoldsTheDisplay) {
  const char* hold = std::getenv("VR_APP_HOLD");
  if (!hold) GTEST_SKIP() << "runs only as the other game of AppTest.EveryLineOnTheTerminalShowsItsValuesEscaped";
  const char* title = std::getenv("VR_APP_TITLE");
  bool held = plat::instance_claim(std::getenv("VR_APP_PROGRAM"), APP_WND_CLASS, title) == plat::InstanceClaim::Held;
  if (held && std::string(hold) == "window") {
    WNDCLASSA cls{};
    cls.lpfnWndProc = &DefWindowProcA;
    cls.lpszClassName = APP_WND_CLASS;
    held = RegisterClassA(&cls) != 0 &&
           CreateWindowExA(0, APP_WND_CLASS, title, WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                           nullptr) != nullptr;
  }
  plat::testing::answer(held ? '1' : '0');
  // No message is ever pumped: a request to come to the front gets no answer.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::_Exit(0);
}

// Every line a start says on the terminal shows its values from outside
// escaped, the program's own words as they are: the program's name, the
// configuration's path, the window's title and reasons that hold a path all
// carry bytes that would act on the terminal. Each case is met as the game
// meets it; the two where the other game's window never comes forward take
// the whole wait of 10 s.
TEST_F(AppTest, EveryLineOnTheTerminalShowsItsValuesEscaped) {
  const std::string hostile = "\x1b]0;owned\a\xc2\x9b\n";
  const std::string hostile_shown = "\\x1B]0;owned\\x07\\xC2\\x9B\\n";
  const std::string uid = std::to_string(geteuid());
  // Places for the private folders that cannot be made: no lock of the
  // player's own, and reasons that name the places.
  const std::string roots = start_dir + "/roots" + hostile, roots_shown = start_dir + "/roots" + hostile_shown;
  const std::string no_folder_shown = "cannot make '" + roots_shown + "/tmp/vorel-" + uid +
                                      "': No such file or directory; cannot open '" + roots_shown + "/run_user/" +
                                      uid + "': No such file or directory";
  const plat::PrivateRoots own_roots = plat::testing::private_roots();
  // Each case's program has a name of its own, so that none meets the locks
  // another took.
  auto program_of = [&](int row) { return "ft" + std::to_string(row) + "_" + kTag + hostile; };
  auto program_shown = [&](int row) { return "ft" + std::to_string(row) + "_" + kTag + hostile_shown; };
  auto cfg_shown = [&](int row) { return module_dir + program_shown(row) + ".cfg"; };
  enum class Stage { SaveRefused, NoPrivateFolder, ReadLocked, WriteLocked, NoWindowYet, WindowNeverAnswers };
  const struct Case {
    const char* what;
    Stage stage;
    int status;
    std::string said;
  } cases[] = {
      // First, while the private folders are where they belong: a process
      // settles the place of its share-mode locks at its first open, and
      // without one its log would be opened unchecked, cutting the log
      // that another process of this program holds.
      {"a save refused", Stage::SaveRefused, 1,
       program_shown(0) + ": cannot save the configuration to '" + cfg_shown(0) + "': "},
      {"no private folder", Stage::NoPrivateFolder, 0,
       program_shown(1) + ": runs without the check for another game on this display: no private folder for the "
                          "lock: " + no_folder_shown + "\n"},
      {"another process's read lock, and no private folder", Stage::ReadLocked, 0,
       program_shown(2) + ": the configuration '" + cfg_shown(2) +
           "' is not locked against other games: another process holds a read lock on it, which is no game's; no "
           "private folder for its lock: " + no_folder_shown + "\n"},
      {"another game's lock", Stage::WriteLocked, 1,
       program_shown(3) + ": the configuration '" + cfg_shown(3) + "' is in use by another game; this one does not "
                                                                   "start\n"},
      {"the other game's window not there yet", Stage::NoWindowYet, 0,
       program_shown(4) + ": already running on this display, still starting: its window \"" + kHostileTitleShown +
           "\" did not appear within 10 s\n"},
      {"the other game's window never answering", Stage::WindowNeverAnswers, 0,
       program_shown(5) + ": already running; its window \"" + kHostileTitleShown +
           "\" was asked to come to the front\n"},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.what);
    const std::string program = program_of(static_cast<int>(row));
    const std::string cfg = module_dir + program + ".cfg";
    write_file(cfg, "SCR_LX = 320\nSCR_LY = 240\nNEED_DRAW_FPS = 0\n" + kHostileTitleLine);
    std::unique_ptr<plat::testing::SelfChild> other;
    int lock_fd = -1;
    if (c.stage == Stage::NoPrivateFolder || c.stage == Stage::ReadLocked)
      plat::testing::set_private_roots({roots + "/tmp", roots + "/run_user"});
    if (c.stage == Stage::ReadLocked || c.stage == Stage::WriteLocked) {
      // A lock of the open file, as another process would hold it.
      lock_fd = open(cfg.c_str(), (c.stage == Stage::ReadLocked ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      struct flock l {};
      l.l_type = c.stage == Stage::ReadLocked ? F_RDLCK : F_WRLCK;
      l.l_whence = SEEK_SET;
      EXPECT_EQ(fcntl(lock_fd, F_OFD_SETLK, &l), 0);
    }
    if (c.stage == Stage::NoWindowYet || c.stage == Stage::WindowNeverAnswers) {
      other = std::make_unique<plat::testing::SelfChild>(
          "AppOtherGameChild.HoldsTheDisplay",
          std::vector<std::string>{std::string("VR_APP_HOLD=") + (c.stage == Stage::NoWindowYet ? "lock" : "window"),
                                   "VR_APP_PROGRAM=" + program, "VR_APP_TITLE=" + kHostileTitle});
      EXPECT_EQ(other->Answer(), '1');
    }
    Seen seen;
    auto* app = new TestApp(&seen);
    app->module = program;
    app->max_frames = 3;
    if (c.stage == Stage::SaveRefused) {
      // A folder takes the configuration's name while the game runs.
      app->script = [&](int frame) {
        if (frame == 1) {
          EXPECT_TRUE(std::remove(cfg.c_str()) == 0 && mkdir(cfg.c_str(), 0700) == 0);
        }
      };
    }
    g_made = app;
    const size_t boxes_before = boxes.texts.size();
    ::testing::internal::CaptureStderr();
    const int status = app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL);
    const std::string said = ::testing::internal::GetCapturedStderr();
    plat::testing::set_private_roots(own_roots);
    if (lock_fd >= 0) close(lock_fd);
    other.reset();
    std::filesystem::remove_all(cfg);

    EXPECT_EQ(status, c.status);
    EXPECT_NE(said.find(c.said), std::string::npos) << "wanted: " << c.said << "\nsaid: " << said;
    EXPECT_TRUE(inert(said)) << said;
    // A game that does not start says so where a player started from a
    // desktop sees it too: in a notice, in the same words.
    if (c.stage != Stage::WriteLocked) {
      EXPECT_EQ(boxes.texts.size(), boxes_before);
      continue;
    }
    ASSERT_EQ(boxes.texts.size(), boxes_before + 1);
    EXPECT_EQ(boxes.captions.back(), kNoticeNotStartedCaption);
    EXPECT_EQ(boxes.styles.back() & (MB_TYPEMASK | MB_ICONMASK), MB_OK | MB_ICONWARNING);
    EXPECT_EQ(boxes.texts.back(), "The configuration '" + cfg_shown(3) +
                                      "' is in use by another game; this one does not start.");
  }
}

TEST_F(AppTest, FailedStartUpsStopWithTheirError) {
  Seen seen;
  // No data directory: reported, the directory is left alone, status 1.
  {
    auto* app = new TestApp(&seen);
    app->data_dir = "NO_SUCH_DATA_" + kTag;
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
    EXPECT_EQ(seen.loads, 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Can't find data directory!"), std::string::npos);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_EQ(std::string(cwd), start_dir);
  }
  // The window class cannot be registered: no window, no game.
  {
    WNDCLASSA taken{};
    taken.lpfnWndProc = &DefWindowProcA;
    taken.lpszClassName = APP_WND_CLASS;
    ASSERT_NE(RegisterClassA(&taken), 0);
    auto* app = new TestApp(&seen);
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
    EXPECT_EQ(seen.loads, 0);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[1].find("Can't register window class"), std::string::npos);
    UnregisterClassA(APP_WND_CLASS, nullptr);
  }
  // No display device.
  {
    g_set_device_factory(nullptr);
    auto* app = new TestApp(&seen);
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
    EXPECT_EQ(seen.loads, 0);
    EXPECT_EQ(boxes.texts.size(), 3u);
    g_set_device_factory(&FakeDevice::make);
  }
  // A display that refuses the mode: one box with the device's text, and
  // the program stops instead of running on without surfaces.
  {
    FakeDevice::refuse_modes = "The display refused the mode";
    auto* app = new TestApp(&seen);
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
    FakeDevice::refuse_modes = nullptr;
    EXPECT_EQ(seen.loads, 0);
    EXPECT_EQ(seen.frames, 0);
    ASSERT_EQ(boxes.texts.size(), 4u);
    const std::string& box = boxes.texts[3];
    EXPECT_NE(box.find("Can't set up the display (320 x 240, 16 bits)"), std::string::npos) << box;
    EXPECT_NE(box.find("The display refused the mode"), std::string::npos) << box;
    EXPECT_EQ(FakeDevice::last, nullptr);
  }
  // A data directory whose path is past the system's limit: the box shows
  // its end, escaped, since the configuration named it.
  {
    auto* app = new TestApp(&seen);
    app->data_dir = std::string(PATH_MAX, 'd') + "\x1b]0;owned\a\xc2\x9b\n";
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
    EXPECT_EQ(seen.loads, 0);
    ASSERT_EQ(boxes.texts.size(), 5u);
    const std::string& box = boxes.texts[4];
    EXPECT_NE(box.find("The data directory's path is too long for the system"), std::string::npos) << box;
    EXPECT_NE(box.find("ddd\\x1B]0;owned\\x07\\xC2\\x9B\\n'"), std::string::npos) << box;
  }
}

// How many times `part` stands in `text`.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A configuration the game does not read (here one past its limit) is said
// in a notice, not in the report of a fault: OK alone, so that Enter or
// the box's close plays on, and the player's words without the program,
// an error code or a debugger. The game then runs with its own settings.
TEST_F(AppTest, SettingsNotReadAreANoticeAndTheGamePlaysOn) {
  std::string notes;
  while (notes.size() <= 70000) notes += "-- a note of the player's own, kept beside the settings\n";
  add_cfg(notes);
  Seen seen;
  auto* app = new TestApp(&seen);
  app->max_frames = 3;
  g_made = app;
  ::testing::internal::CaptureStderr();
  const int status = app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1) << "settings not read are not saved either";
  EXPECT_EQ(seen.frames, 3) << "the game played on after the notice";
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.captions[0], kNoticeUnreadCaption);
  EXPECT_EQ(boxes.styles[0] & (MB_TYPEMASK | MB_ICONMASK), MB_OK | MB_ICONWARNING);
  EXPECT_EQ(boxes.texts[0], "The settings in '" + cfg_path +
                                "' were not read: it is larger than 65536 bytes.\n\nThe game runs with its own "
                                "settings and will not save them: this game's best score will not be kept.");
  EXPECT_NE(said.find("were not read: it is larger than 65536 bytes"), std::string::npos) << said;
}

// When the display goes away the configuration is saved, and the log says
// so once the save is over, as it went: a save that fails is said first,
// and the log never claims a save that did not happen.
TEST_F(AppTest, TheSaveAfterTheDisplayWentAwayIsLoggedAsItWent) {
  const std::string why = "the test's display " + kTag + " was lost";
  const struct Case {
    const char* what;
    bool refused;  // a folder took the configuration's name meanwhile
    const char* outcome;
  } cases[] = {
      {"saved", false, "the configuration was saved after the display went away; the program ends\r\n"},
      {"refused", true, "the configuration could not be saved after the display went away; the program ends\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(cfg_path, "SCR_LX = 320\nSCR_LY = 240\nNEED_DRAW_FPS = 0\n");
    Seen seen;
    auto* app = new TestApp(&seen);
    app->max_frames = 2;
    std::string written;  // the configuration as the save left it
    app->script = [&](int frame) {
      if (frame != 1) return;
      if (c.refused) {
        EXPECT_TRUE(std::remove(cfg_path.c_str()) == 0 && mkdir(cfg_path.c_str(), 0700) == 0);
      }
      g_app->SaveAtSessionEnd(why.c_str());
      written = c.refused ? "" : read_file(cfg_path);
    };
    g_made = app;
    const size_t logged = own_log().size();
    ::testing::internal::CaptureStderr();
    app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL);
    ::testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(cfg_path);
    const std::string said = own_log().substr(logged);
    const size_t gone = said.find("the display went away (" + why + ")\r\n");
    ASSERT_NE(gone, std::string::npos) << said;
    const size_t outcome = said.find(c.outcome, gone);
    EXPECT_NE(outcome, std::string::npos) << said;
    EXPECT_EQ(said.find("is saved"), std::string::npos) << said;
    if (c.refused) {
      const size_t failed = said.find("cannot save the configuration to '", gone);
      EXPECT_LT(failed, outcome) << "the failure is said before the outcome:\n" << said;
    } else {
      EXPECT_NE(written.find("WINDOW_X"), std::string::npos) << "saved when the log says so: " << written;
    }
  }
}

// The reason the display went away names the display as the environment
// gave it: the log shows it escaped, in one line.
TEST(AppSessionEnd, TheReasonIsLoggedEscaped) {
  gaCTy app;
  app.SaveAtSessionEnd("the connection to the X server \":0\x1b]0;owned\a\r\n[frame] error: x\" was lost");
  const std::string line = "the display went away (the connection to the X server \":0\\x1B]0;owned\\x07\\r\\n"
                           "[frame] error: x\" was lost); the program ends\r\n";
  EXPECT_NE(own_log().find(line), std::string::npos) << line;
}

// Values the display cannot take are logged once and replaced by the
// defaults, which the mode is then set with and the file keeps.
TEST_F(AppTest, UnusableFrameValuesFallBackToTheirDefaults) {
  const struct {
    const char* lines;
    int32_t width, height, bits;
    uint32_t frame_ms;
    int logged;
    const char* shown;  // how the log shows the first value refused, when given
  } cases[] = {
      {"SCR_LX = \xff" "320\n", 640, 240, 16, 0, 1, "\\xFF320"},  // a stray byte: reads as 0
      {"SCR_LX = 0\nSCR_LY = -240\n", 640, 480, 16, 0, 2, nullptr},
      {"SCR_LX = 99999\nSCR_LY = 2147483648\n", 640, 480, 16, 0, 2, nullptr},
      {"SCR_LX = 3\x01" "20\n", 640, 240, 16, 0, 1, "3\\x0120"},
      {"SCR_BPP = 8\n", 320, 240, 16, 0, 1, nullptr},  // palette modes are not offered
      {"SCR_BPP = 7\nFPS_LIMIT = 20\n", 320, 240, 16, 20, 1, nullptr},
      {"SCR_BPP = 32\nFPS_LIMIT = 1000000\n", 320, 240, 32, 0, 1, nullptr},
      {"SCR_LY = 480px\nFPS_LIMIT = -5\n", 320, 480, 16, 0, 2, nullptr},
      // Shown as standard error shows values: a C1 control (CSI in UTF-8)
      // and the backslash escaped, a letter of another script as it is.
      {"SCR_LX = 3\xc2\x9b" "20\n", 640, 240, 16, 0, 1, "3\\xC2\\x9B20"},
      {"SCR_BPP = 1\\6\n", 320, 240, 16, 0, 1, "1\\\\6"},
      {"SCR_BPP = caf\xc3\xa9\n", 320, 240, 16, 0, 1, "caf\xc3\xa9"},
      // A long value is cut after 40 bytes, at a whole character.
      {"SCR_BPP = 123456789012345678901234567890123456789\xc3\xa9\n", 320, 240, 16, 0, 1,
       "123456789012345678901234567890123456789..."},
  };
  const std::string base = read_file(cfg_path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    write_file(cfg_path, base + c.lines);
    const size_t logged_before = count_of(own_log(), "cannot be used");
    const size_t lines_before = count_of(own_log(), " is used instead\r\n");
    Seen seen;
    auto* app = new TestApp(&seen);
    app->max_frames = 3;
    FakeDevice::Mode mode{};
    uint32_t frame_ms = 99;
    app->script = [&](int frame) {
      if (frame != 1) return;
      ASSERT_FALSE(FakeDevice::last->modes.empty());
      mode = FakeDevice::last->modes[0];
      frame_ms = g_app->min_frame_ms;
    };
    g_made = app;
    EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 0);
    EXPECT_EQ(seen.loads, 1);
    EXPECT_EQ(mode.width, c.width);
    EXPECT_EQ(mode.height, c.height);
    EXPECT_EQ(mode.bits, c.bits);
    EXPECT_EQ(frame_ms, c.frame_ms);
    EXPECT_EQ(count_of(own_log(), "cannot be used") - logged_before, size_t(c.logged));
    EXPECT_EQ(count_of(own_log(), " is used instead\r\n") - lines_before, size_t(c.logged)) << "a line each";
    if (c.shown) {
      const std::string line = std::string(" = \"") + c.shown + "\" cannot be used (";
      EXPECT_NE(own_log().find(line), std::string::npos) << line;
    }
    // The file keeps what was used, so the next start logs nothing.
    const std::string saved = read_file(cfg_path);
    EXPECT_NE(saved.find("SCR_LX = " + std::to_string(c.width) + "\n"), std::string::npos);
    EXPECT_NE(saved.find("SCR_LY = " + std::to_string(c.height) + "\n"), std::string::npos);
    EXPECT_NE(saved.find("SCR_BPP = " + std::to_string(c.bits) + "\n"), std::string::npos);
  }
  EXPECT_TRUE(boxes.texts.empty());
}

// Without an override the configuration and the log are named after the
// program file, so a copy under another name keeps its own.
TEST(AppName, ModuleNameIsTheProgramFilesBaseName) {
  char exe[MAX_PATH + 1] = "";
  ssize_t n = readlink("/proc/self/exe", exe, MAX_PATH);
  exe[n > 0 ? n : 0] = 0;
  const std::string path = exe;
  gaCTy app;
  app.InitModuleName();
  EXPECT_EQ(std::string(app.module_name), path.substr(path.rfind('/') + 1));
}

TEST_F(AppTest, FontsTheGameHoldsAreFreedAtShutdown) {
  // A font of one glyph image (a blank 16 x 8 picture) in the data directory.
  std::string fda(FNT_FILE_SIZE, '\0');
  le::put32(reinterpret_cast<uint8_t*>(&fda[0]), FNT_MAGIC);
  for (int c = 0; c < 256; ++c) le::put32(reinterpret_cast<uint8_t*>(&fda[28 + 16 * c + 8]), 4);
  write_file(data_path + "/digits.fda", fda);
  imgRowCTy glyphs;
  const pelFmtCTy fmt(pel_FMT_R5G6B5);
  glyphs.SetSize(16, 8, &fmt);
  glyphs.Fill(0, nullptr);
  ASSERT_TRUE(glyphs.SaveBMP((data_path + "/digits.bmp").c_str()));

  Seen seen;
  auto* app = new TestApp(&seen);
  app->max_frames = 3;
  FontData* font = nullptr;
  uint32_t listed = 0;
  app->script = [&](int frame) {
    if (frame == 1) font = fnt_acquire("%s/digits", app->data_dir.c_str());
    if (frame == 2) listed = fnt_list_count();
  };
  g_made = app;
  EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 0);
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(listed, 1u);
  EXPECT_EQ(fnt_list_count(), 0u);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AppTest, AnEscapingExceptionStillRestoresAndSaves) {
  Seen seen;
  auto* app = new TestApp(&seen);
  app->script = [&](int frame) {
    if (frame == 1) g_app->cfg->SetInt("best_result", 1234);
    if (frame == 3) throw vorel::Exception("broken picture");
  };
  g_made = app;
  EXPECT_EQ(app_main(&make_app, nullptr, nullptr, SW_SHOWNORMAL), 1);
  EXPECT_EQ(FakeDevice::last, nullptr);  // the display was released
  EXPECT_NE(read_file(cfg_path).find("best_result = 1234\n"), std::string::npos);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("broken picture"), std::string::npos);
  EXPECT_EQ(seen.unloads, 0);
  // A program ends after this, and its window and window class with it; this
  // process goes on to other tests (a run again among them), which must
  // find neither.
  const HWND left = g_app->window;
  delete g_app;  // app_main leaves the object; its shutdown does not run twice
  if (left) DestroyWindow(left);
  UnregisterClassA(APP_WND_CLASS, nullptr);
}

}  // namespace
