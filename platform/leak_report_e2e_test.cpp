// The leak check of the sanitizer build reports a leak of our own code made
// where a library called us: in SDL's audio callback (the whole mixing path
// runs there) and in the X error handlers Xlib calls, under SDL's event
// pump. The suppressions of what the libraries leak themselves
// (cmake/sanitizer_defaults.cpp, scripts/lsan_without_tls.supp) name the
// libraries' own functions, and LeakSanitizer lets a leak pass when any
// frame of its allocation matches: a name that stood for a whole library, or
// for a frame above such a callback, would hide all that runs below it.
// FluidSynth calls nothing of ours (we give it no callback).
//
// Each case makes the leak in a child that ends normally, with the
// suppressions every program of the sanitizer build carries and the file
// the games the end-to-end tests start are given.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VR_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VR_LEAKS_CHECKED 1
#endif
#endif

#ifdef VR_LEAKS_CHECKED
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/audio_mixer.h"
#include "platform/test/test_window.h"
#include "platform/test/test_xvfb.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

namespace {

#ifdef VR_LEAKS_CHECKED

constexpr std::size_t kLeakBytes = 4244;  // a size nothing else leaks, to find in the report
constexpr const char* kDisplayVariable = "VR_TEST_LEAK_DISPLAY";
constexpr unsigned long kNoSuchWindow = 0x1FFFFE;  // in the server's own range, never made

// What the leaks are made through: stored where the compiler must store it,
// then dropped, so nothing reaches the block any more.
char* volatile g_dropped = nullptr;
std::atomic<int> g_leaks{0};

__attribute__((noinline)) void leak_made_in_a_callback() {
  g_dropped = new char[kLeakBytes];
  g_dropped = nullptr;
  g_leaks.fetch_add(1);
}

// Whether the report in `err` has a leak of kLeakBytes-sized blocks whose
// allocation runs through leak_made_in_a_callback, called (further down the
// stack) from `library`'s frames.
bool reported_under(const std::string& err, const std::string& library) {
  std::istringstream lines(err);
  std::string line;
  bool in_leak = false, ours = false;
  while (std::getline(lines, line)) {
    if (line.find("Direct leak of") != std::string::npos) {
      in_leak = line.find(" object(s)") != std::string::npos &&
                std::stoull(line.substr(line.find("of ") + 3)) % kLeakBytes == 0;
      ours = false;
    } else if (line.empty()) {
      in_leak = false;
    } else if (in_leak && line.find("leak_made_in_a_callback") != std::string::npos) {
      ours = true;
    } else if (in_leak && ours && line.find(library) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The child's end: a normal exit, so that the leak check runs; 0 unless it
// finds a leak. `made` says whether the case got as far as its leak.
[[noreturn]] void end_child(bool made) {
  std::fflush(nullptr);
  if (!made) _exit(10);
  std::exit(0);
}

// ---- The cases, each in a child -------------------------------------------

struct Leaking final : audio::Source {
  void mix(float*, size_t, bool) override { leak_made_in_a_callback(); }
};

// A source that leaks each time SDL's audio thread mixes it.
[[noreturn]] void leak_in_the_audio_callback() {
  if (!audio::acquire()) end_child(false);
  static Leaking source;
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    audio::add_source(&source);
  }
  for (int i = 0; i < 500 && g_leaks.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    audio::remove_source(&source);
  }
  // Closing ends SDL's thread: its stack holds nothing the check could
  // still reach.
  audio::release();
  end_child(g_leaks.load() >= 3);
}

XErrorHandler g_project_error = nullptr;
XIOErrorHandler g_project_io_error = nullptr;

int leaking_error_handler(Display* d, XErrorEvent* e) {
  leak_made_in_a_callback();
  return g_project_error ? g_project_error(d, e) : 0;
}

int leaking_io_error_handler(Display*) {
  leak_made_in_a_callback();
  // The program's own handler ends the session; this one ends as a
  // program that has nothing to save.
  end_child(true);
}

// A window of the program's on `display`, with the program's X error
// handlers in place; the handlers are then wrapped in ones that leak first.
Display* window_on(const std::string& display, std::unique_ptr<testwin::RecordingWindow>& w) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  bool video = false;
  for (int i = 0; i < 50 && !(video = plat::video_init()); ++i) SDL_Delay(100);
  if (!video) return nullptr;
  w = std::make_unique<testwin::RecordingWindow>(WS_POPUP | WS_VISIBLE, 64, 48);
  if (!w->hwnd || !w->hwnd->sdl) return nullptr;
  w->pump();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->hwnd->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  g_project_error = XSetErrorHandler(leaking_error_handler);
  g_project_io_error = XSetIOErrorHandler(leaking_io_error_handler);
  return info.info.x11.display;
}

// A request the server refuses, whose error SDL's event pump reads.
[[noreturn]] void leak_in_the_x_error_handler(const std::string& display) {
  std::unique_ptr<testwin::RecordingWindow> w;
  Display* ours = window_on(display, w);
  if (!ours) end_child(false);
  XMapWindow(ours, kNoSuchWindow);
  for (int i = 0; i < 500 && g_leaks.load() == 0; ++i) {
    w->pump();
    SDL_Delay(10);
  }
  end_child(g_leaks.load() > 0);
}

// The server goes away under SDL's event pump.
[[noreturn]] void leak_in_the_x_io_error_handler() {
  testx::Xvfb server;
  std::unique_ptr<testwin::RecordingWindow> w;
  Display* ours = server.display().empty() ? nullptr : window_on(server.display(), w);
  if (!ours) end_child(false);
  server.Stop();
  for (int i = 0; i < 500; ++i) {  // the handler ends the child
    w->pump();
    SDL_Delay(10);
  }
  end_child(false);
}

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

::testing::Matcher<const std::string&> reports_a_leak_under(const std::string& library) {
  return ::testing::Truly([library](const std::string& err) { return reported_under(err, library); });
}

// This process's variable `name` for the time of a test, `value` added to
// what it held; put back as it was after.
class AddedOptions {
 public:
  AddedOptions(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, (old_.empty() ? value : old_ + ":" + value).c_str(), 1);
  }
  ~AddedOptions() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

#endif  // VR_LEAKS_CHECKED

}  // namespace

#ifdef VR_LEAKS_CHECKED
TEST(LeakReport, ALeakOfOursUnderALibrarysCallbackIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<testx::Xvfb> server;
  const std::string display = testx::display_shared_with_children(kDisplayVariable, server);
  if (display.empty()) FAIL() << server->failure();
  // The child checks for leaks whatever the developer's settings say, and
  // carries the settings of the games the end-to-end tests start on top of
  // its own (the same list, given as a file).
  AddedOptions asan("ASAN_OPTIONS", "detect_leaks=1:leak_check_at_exit=1");
  AddedOptions lsan("LSAN_OPTIONS", VR_LSAN_WITHOUT_TLS);

  {
    SCOPED_TRACE("in SDL's audio callback");
    EXPECT_EXIT(leak_in_the_audio_callback(), exited_with_failure, reports_a_leak_under("libSDL2"));
  }
  {
    SCOPED_TRACE("in Xlib's error handler, under SDL's event pump");
    EXPECT_EXIT(leak_in_the_x_error_handler(display), exited_with_failure, reports_a_leak_under("libX11"));
  }
  {
    SCOPED_TRACE("in Xlib's handler of a lost connection, under SDL's event pump");
    EXPECT_EXIT(leak_in_the_x_io_error_handler(), exited_with_failure, reports_a_leak_under("libX11"));
  }
  if (server) unsetenv(kDisplayVariable);
}
#endif
