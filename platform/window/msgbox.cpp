#include "platform/window/msgbox.h"
#include "platform/window/msgbox_seams.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/window/display.h"
#include "platform/window/messages.h"
#include "platform/window/new_children.h"
#include "platform/window/x11_answer.h"
#include "platform/window/x11_box_watch.h"
#include "platform/shown.h"

namespace {

std::atomic<MessageBoxAnswerer> g_answerer{nullptr};
std::atomic<const MessageBoxWindowOps*> g_window_ops{nullptr};
std::mutex g_answer_lock;
size_t g_answer_index = 0;  // next word of VR_MSGBOX_ANSWER
std::string g_answer_list;  // the list the index counts in; a new list starts over

struct Button {
  int id;
  const char* label;
};

// Buttons of a box type in their left-to-right order.
std::vector<Button> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}};
    default: return {{IDOK, "OK"}};
  }
}

// The answer that lets a program without a person in front of it go on.
int go_on_answer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDIGNORE;
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    default: return IDOK;
  }
}

// The answer word "wait": the box waits as a person's would, until the
// program is asked to end.
constexpr int kWaitForPerson = -1;

int answer_from_word(const std::string& w) {
  if (strcasecmp(w.c_str(), "wait") == 0) return kWaitForPerson;
  static const struct { const char* word; int id; } kWords[] = {
      {"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},
      {"retry", IDRETRY}, {"ignore", IDIGNORE}, {"yes", IDYES},
      {"no", IDNO},       {"tryagain", IDTRYAGAIN}, {"continue", IDCONTINUE}};
  for (const auto& k : kWords)
    if (strcasecmp(w.c_str(), k.word) == 0) return k.id;
  return 0;
}

bool type_has_button(UINT type, int id) {
  for (const Button& b : buttons_of(type))
    if (b.id == id) return true;
  return false;
}

// A signal that ends the process by default, caught while a box waits
// before the program has taken it itself (the box that says the data
// directory is missing comes before the window does).
std::atomic<int> g_early_signal{0};
void on_early_signal(int sig) { g_early_signal.store(sig); }

// Whether a box that waits must close: the program was asked to end.
bool asked_to_end() { return platform_termination_requested() || g_early_signal.load() != 0; }

// While a box waits, the ending signals that nobody has taken yet close it
// first: then the signal ends the process as it would have, and no box (nor
// the process SDL shows it from) stays on the screen without the program.
class EarlySignals {
 public:
  EarlySignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction a {};
      taken_[i] = sigaction(kSignals[i], nullptr, &old_[i]) == 0 && !(old_[i].sa_flags & SA_SIGINFO) &&
                  old_[i].sa_handler == SIG_DFL;
      if (!taken_[i]) continue;
      a.sa_handler = &on_early_signal;
      sigemptyset(&a.sa_mask);
      a.sa_flags = SA_RESTART;
      taken_[i] = sigaction(kSignals[i], &a, nullptr) == 0;
    }
  }
  // The handlers given back first: a signal caught after the caller's last
  // look, before they were, still ends the process.
  ~EarlySignals() {
    Restore();
    EndIfCaught();
  }
  EarlySignals(const EarlySignals&) = delete;
  EarlySignals& operator=(const EarlySignals&) = delete;

  // Once the box is gone: a signal caught meanwhile ends the process now.
  void EndIfCaught() {
    const int sig = g_early_signal.load();
    if (sig == 0) return;
    Restore();
    std::fflush(nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }

 private:
  void Restore() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (taken_[i]) sigaction(kSignals[i], &old_[i], nullptr);
      taken_[i] = false;
    }
  }

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction old_[std::size(kSignals)] {};
  bool taken_[std::size(kSignals)] = {};
};

// Each process forked for a box tells its number through this pipe as it
// starts, so that it can be found without /proc (a container may have
// none). Made before the first box; neither end blocks or outlives an exec.
int g_told[2] = {-1, -1};
std::mutex g_told_lock;
std::vector<pid_t> g_told_pids;  // every number told so far, in order

bool told_pipe_made() {
  static const bool made = pipe2(g_told, O_CLOEXEC | O_NONBLOCK) == 0;
  return made;
}

// The numbers told from the `from`th on (all numbers: `from` 0), and how
// many were told in all in `*count`.
std::vector<pid_t> numbers_told(size_t from, size_t* count = nullptr) {
  std::lock_guard<std::mutex> lock(g_told_lock);
  pid_t pid = 0;
  while (g_told[0] >= 0 && read(g_told[0], &pid, sizeof pid) == ssize_t(sizeof pid)) g_told_pids.push_back(pid);
  if (count) *count = g_told_pids.size();
  return {g_told_pids.begin() + ptrdiff_t(std::min(from, g_told_pids.size())), g_told_pids.end()};
}

// The thread showing a box through SDL, and this process then: a process
// that thread forks is the box's own (SDL shows X11 boxes from a copy of
// the program) and must not outlive the program, however it ends.
thread_local bool t_showing_box = false;
thread_local pid_t t_box_parent = 0;
thread_local std::array<int, 2> t_box_watch_connections = {-1, -1};  // the box watch's, which the copy leaves to the program
thread_local int t_box_go_ahead[2] = {-1, -1};  // where the watcher says it watches; -1: nobody watches
// How long the copy waits for the watcher at the most: a watcher that does
// not come (a stopped X server holds it) delays the box no longer.
constexpr int kGoAheadWithinMs = 2000;
void box_process_dies_with_the_program() {
  if (!t_showing_box) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != t_box_parent) _exit(1);  // the program ended before that
  for (const int fd : t_box_watch_connections)
    if (fd >= 0) close(fd);
  // One write of a few bytes to a pipe is never split.
  const pid_t self = getpid();
  if (g_told[1] >= 0 && write(g_told[1], &self, sizeof self) != ssize_t(sizeof self)) {
  }
  // SDL connects to the X server once this returns. The watcher must be
  // asking the server who is connected by then: a box window another client
  // takes away at once lives only milliseconds, and on a server that keeps
  // no record of its clients only a question asked between this copy's
  // connection and that moment tells that the window is this copy's.
  if (t_box_go_ahead[1] >= 0) close(t_box_go_ahead[1]);
  if (t_box_go_ahead[0] >= 0) {
    pollfd p{t_box_go_ahead[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoAheadWithinMs);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || poll(&p, 1, int(left)) >= 0 || errno != EINTR) break;
    }
    close(t_box_go_ahead[0]);
  }
}

class BoxCloser;
// The closer of the box this thread shows, told once the fork that makes the
// box's process is over in the program: the copy has been taken, and what
// other threads do from then on can no longer leave a lock held in it.
thread_local BoxCloser* t_closer = nullptr;

size_t numbers_told_so_far() {
  size_t count = 0;
  numbers_told(0, &count);
  return count;
}

// The box processes told from the `from`th number on: a number told before
// is of a box gone by, which may be another process's by now.
plat::NewChildren::Lister told_from(size_t from) {
  return [from] { return numbers_told(from); };
}

// After the box's window went, the box's process has a moment to end by
// itself before it is killed: a box a person answers takes its window away
// itself just before it ends, and the person's answer must not be lost.
// It withdraws the window first, as ICCCM asks, and tells the root so:
// after that it has longer, a loaded machine's time to close.
constexpr auto kBoxEndsItself = std::chrono::milliseconds(300);
constexpr auto kWithdrawnBoxEndsItself = std::chrono::seconds(2);
// The watcher's turn: how long it waits for news of the box's window before
// it looks at the rest again.
constexpr auto kTurn = std::chrono::milliseconds(20);

// While SDL shows a box, a termination request must close it: the process
// cannot end in order while the box waits for a person. SDL shows it from a
// process of its own (a copy of this one on X11, zenity on Wayland), waiting
// for it inside SDL: ending that process closes the box, and SDL then
// reports that no box could be shown. That process is the one that told its
// number since the closer was made. The window the box stands over being
// destroyed closes it too: the box would otherwise wait in front of nothing,
// and the program could not learn its window's end meanwhile. So does the
// box's own window going where nobody can see or answer it (destroyed,
// unmapped, hidden by another client): the copy, which inherited the
// program's X error handler, would wait for good.
//
// Who talks to the X server when: the calling thread opens the watch of the
// box's window before SDL forks (it is the thread that forks, so no thread
// is inside Xlib or the allocator at that moment). The watcher thread takes
// no lock but the closer's own until the fork is over (SDL forks while it
// runs, and the copy would wait for good on a lock held at that moment);
// then it watches the owner's window over a connection it opens itself,
// and the box's window over the one opened before.
class BoxCloser {
 public:
  explicit BoxCloser(HWND owner) {
    HWND w = plat::lookup(owner);
    if (w && w->sdl) {
      // An owned box goes where its window is; not on X, nothing is watched.
      std::string display;
      unsigned long owner_window = 0;
      if (plat::x11_window_name(w, &display, &owner_window)) {
        watch_owner_ = true;
        x_display_ = display;
        x_window_ = owner_window;
        box_ = std::make_unique<plat::X11BoxWatch>(display);
      }
    } else if (box_on_x_display()) {
      box_ = std::make_unique<plat::X11BoxWatch>("");
    }
    if (box_ && pipe2(go_ahead_, O_CLOEXEC) != 0) go_ahead_[0] = go_ahead_[1] = -1;
    try {
      watcher_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      CloseGoAhead();
      // No thread can start (the process is at its limit, just when an
      // error is likely to be reported): the box is shown all the same,
      // only a signal does not close it.
      return;
    }
    // SDL makes the box's process as soon as this returns: the watcher has
    // started by then, and its start is over.
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return watching_; });
  }
  ~BoxCloser() {
    if (watcher_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        done_ = true;
      }
      wake_.notify_all();
      watcher_.join();
    }
    CloseGoAhead();
  }
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;

  // Called in the program by SDL's fork once the box's process is made.
  void ForkOver() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      fork_over_ = true;
    }
    wake_.notify_all();
  }
  // Whether the box was closed because a window was taken from it: the one
  // it stands over destroyed, or its own gone where nobody can see it.
  bool ClosedFromOutside() const { return owner_gone_.load() || box_gone_.load(); }
  // The box watch's connections (X11BoxWatch::ConnectionDescriptors); asked
  // on the calling thread before the fork, while the watch is still its.
  std::array<int, 2> WatchConnections() const {
    return box_ ? box_->ConnectionDescriptors() : std::array<int, 2>{-1, -1};
  }
  // Where the box's process waits for the watcher to be watching (the read
  // end, then the write end, which it closes); -1 when no watcher will say so.
  int GoAhead(int end) const { return go_ahead_[end]; }

 private:
  // Where SDL shows a box without an owner on X: its own video is on X, or
  // not started (SDL then tries X first, on the display DISPLAY names).
  static bool box_on_x_display() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* x = std::getenv("DISPLAY");
    return (!driver || std::strcmp(driver, "x11") == 0) && x && *x;
  }

  // Waits, holding no lock but the closer's, until the fork is over; false
  // when the box ended first (SDL made no process for it).
  bool WaitForForkOver() {
    std::unique_lock<std::mutex> lock(lock_);
    watching_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return fork_over_ || done_; });
    return !done_;
  }
  bool Done() {
    std::lock_guard<std::mutex> lock(lock_);
    return done_;
  }
  // Sleeps for `d`; true when the box ended meanwhile.
  bool SleepUnlessDone(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(lock_);
    return wake_.wait_for(lock, d, [this] { return done_; });
  }

  // Tells the box's process to go on, once: the watcher watches.
  void GoOn() {
    if (go_ahead_[1] < 0) return;
    const char c = 1;
    if (write(go_ahead_[1], &c, 1) != 1) {
    }
    close(go_ahead_[1]);
    go_ahead_[1] = -1;
  }
  void CloseGoAhead() {
    for (int& fd : go_ahead_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  void Watch() {
    if (!WaitForForkOver()) return;
    // From here on this thread may take any lock: the copy has been made.
    std::unique_ptr<plat::X11WindowWatch> owner;
    if (watch_owner_) owner = std::make_unique<plat::X11WindowWatch>(x_display_, x_window_);
    // The box's process tells its number as it starts and then waits for
    // the go-ahead: once its number is known, the server is asked who is
    // connected before it can connect, and asked on from there.
    if (box_) {
      for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoAheadWithinMs);;) {
        if (const std::vector<pid_t> told = numbers_told(told_from_); !told.empty()) {
          box_->SetBoxProcess(told.front());
          break;
        }
        if (std::chrono::steady_clock::now() >= until || SleepUnlessDone(std::chrono::milliseconds(1))) break;
      }
      if (box_->Wait(0) != plat::X11Watch::Watching) box_.reset();
    }
    GoOn();
    bool closing = false;  // the box is to close
    while (!Done()) {
      // The box's process is killed once the program is asked to end, or a
      // window is taken from the box: a copy of this process would only
      // note the signal. It tells its number as it starts, which may come a
      // moment after the fork: it is looked for again on every turn until
      // the box is gone.
      if (asked_to_end()) closing = true;
      if (closing) box_processes_.Kill();
      if (owner) {
        const plat::X11Watch news = owner->Wait(0);
        if (news == plat::X11Watch::Gone) {
          owner_gone_.store(true);
          closing = true;
        }
        if (news != plat::X11Watch::Watching) owner.reset();
      }
      if (!box_) {
        SleepUnlessDone(kTurn);
        continue;
      }
      if (const std::vector<pid_t> told = numbers_told(told_from_); !told.empty()) box_->SetBoxProcess(told.front());
      const plat::X11Watch news = box_->Wait(int(kTurn.count()));
      if (news == plat::X11Watch::Gone) {
        const bool withdrawn = box_->Withdrawn();
        box_.reset();
        if (SleepUnlessDone(withdrawn ? kWithdrawnBoxEndsItself : kBoxEndsItself)) break;
        box_gone_.store(true);
        closing = true;
      } else if (news == plat::X11Watch::Off) {
        box_.reset();
      }
    }
  }

  const size_t told_from_ = numbers_told_so_far();  // those told before are of boxes gone by
  plat::NewChildren box_processes_{told_from(told_from_)};
  bool watch_owner_ = false;  // the owner's X window, known before the watcher starts
  std::string x_display_;
  unsigned long x_window_ = 0;
  std::unique_ptr<plat::X11BoxWatch> box_;  // the calling thread's until the fork is over
  std::atomic<bool> owner_gone_{false};
  std::atomic<bool> box_gone_{false};
  std::mutex lock_;  // over the three below, which `wake_` tells of
  std::condition_variable wake_;
  bool watching_ = false;
  bool fork_over_ = false;
  bool done_ = false;
  int go_ahead_[2] = {-1, -1};  // made before the fork; the watcher writes once
  std::thread watcher_;
};

// SDL's fork is over in the program.
void box_fork_over() {
  if (t_showing_box && t_closer) t_closer->ForkOver();
}

// Waits until the program is asked to end, as a box in front of nobody would.
void wait_for_termination() {
  while (!asked_to_end()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Whether the box's owner is a window of ours that another client
// destroyed: nobody is in front of it any more, and a box without its
// window would stand alone waiting for a person who has left.
bool owner_lost(HWND owner) {
  HWND w = plat::lookup(owner);
  return w && !w->sdl && w->lost_sdl;
}

// The SDL window of a window of ours, which a box stands above.
SDL_Window* sdl_window_of(HWND owner) {
  HWND w = plat::lookup(owner);
  return w ? w->sdl : nullptr;
}

// The button pressed; 0 when no box was shown or it was closed without a
// person, `*closed_from_outside` then telling whether a window was taken
// from it (BoxCloser).
int show_sdl_box(HWND owner, const char* text, const char* caption, UINT type, bool* closed_from_outside) {
  std::vector<Button> buttons = buttons_of(type);
  std::vector<SDL_MessageBoxButtonData> data;
  int default_index = static_cast<int>((type & MB_DEFMASK) >> 8);
  if (default_index >= static_cast<int>(buttons.size())) default_index = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    SDL_MessageBoxButtonData d{};
    d.buttonid = buttons[i].id;
    d.text = buttons[i].label;
    if (static_cast<int>(i) == default_index) d.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].id == go_on_answer(type)) d.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back(d);
  }
  UINT icon = type & MB_ICONMASK;
  Uint32 flags = icon == MB_ICONHAND          ? SDL_MESSAGEBOX_ERROR
                 : icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING
                                              : SDL_MESSAGEBOX_INFORMATION;
  SDL_MessageBoxData box{};
  box.flags = flags;
  // Owned by the window that asked for it: a window manager keeps it above
  // that window, a full-screen one included (an ownerless box goes below).
  box.window = sdl_window_of(owner);
  box.title = caption ? caption : "";
  box.message = text ? text : "";
  box.numbuttons = static_cast<int>(data.size());
  box.buttons = data.data();
  static const bool told = told_pipe_made();
  static const int dies_with_the_program =
      pthread_atfork(nullptr, &box_fork_over, &box_process_dies_with_the_program);
  (void)told;
  (void)dies_with_the_program;
  int pressed = 0;
  BoxCloser closer(owner);
  t_box_parent = getpid();
  t_closer = &closer;
  t_box_watch_connections = closer.WatchConnections();
  t_box_go_ahead[0] = closer.GoAhead(0);
  t_box_go_ahead[1] = closer.GoAhead(1);
  t_showing_box = true;
  const int shown = SDL_ShowMessageBox(&box, &pressed);
  t_showing_box = false;
  t_box_go_ahead[0] = t_box_go_ahead[1] = -1;
  t_box_watch_connections = {-1, -1};
  t_closer = nullptr;
  if (shown != 0) {
    *closed_from_outside = closer.ClosedFromOutside();
    return 0;
  }
  // Closing the box without a button counts as its escape answer.
  return pressed > 0 ? pressed : go_on_answer(type);
}

}  // namespace

bool msgbox_headless() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
    return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x)) return !(w && *w);
  // Where DISPLAY names one, SDL shows its box on X (unless its video is up
  // on Wayland): from a copy of this process that opens the display and
  // waits for the server without a bound. A display that did not answer the
  // last look (the video's, or this box's own) would keep that copy, and the
  // program with it, waiting for good: the box is told on standard error.
  const char* up = SDL_GetCurrentVideoDriver();
  if (up && std::strcmp(up, "wayland") == 0) return false;
  return plat::last_display_answer() != plat::XAnswer::Answers;
}

namespace {

// The next answer of VR_MSGBOX_ANSWER for `type` (kWaitForPerson for
// "wait"), or the go-on answer.
int listed_answer(UINT type) {
  const char* env = std::getenv("VR_MSGBOX_ANSWER");
  if (env && *env) {
    std::vector<std::string> words;
    std::string cur;
    for (const char* p = env;; ++p) {
      if (*p == ',' || *p == '\0') {
        words.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
      } else if (*p != ' ') {
        cur += *p;
      }
    }
    size_t i;
    {
      std::lock_guard<std::mutex> lock(g_answer_lock);
      if (g_answer_list != env) {
        g_answer_list = env;
        g_answer_index = 0;
      }
      i = g_answer_index < words.size() ? g_answer_index++ : words.size() - 1;
    }
    int id = answer_from_word(words[i]);
    if (id == kWaitForPerson || (id != 0 && type_has_button(type, id))) return id;
  }
  return go_on_answer(type);
}

}  // namespace

int msgbox_headless_answer(UINT type) {
  const int id = listed_answer(type);
  return id == kWaitForPerson ? go_on_answer(type) : id;
}

void msgbox_set_answerer(MessageBoxAnswerer answerer) { g_answerer.store(answerer); }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  if (MessageBoxAnswerer a = g_answerer.load()) return a(owner, text, caption, type);
  EarlySignals early;
  // Once the program is asked to end, nobody is waited for: the box gives
  // its go-on answer and the caller goes on to the orderly end. So does a
  // box whose owner's window was destroyed (the caller then finds it gone),
  // or whose own window another client destroyed or unmapped.
  bool closed_from_outside = owner_lost(owner);
  if (!closed_from_outside && !asked_to_end() && !msgbox_headless()) {
    int r = show_sdl_box(owner, text, caption, type, &closed_from_outside);
    early.EndIfCaught();
    if (r != 0) return r;
  }
  // The box's lines stay lines on the terminal; nothing else in them may
  // act on it (callers show their values, and this catches one they missed).
  // They end with LF alone there: the only CR left ends a line (CR LF, as
  // the base library's formatting makes them).
  std::string lines = plat::shown_lines(text ? text : "");
  std::erase(lines, '\r');
  std::fprintf(stderr, "[%s]\n%s\n", plat::shown(caption ? caption : "").c_str(), lines.c_str());
  std::fflush(stderr);
  int r = asked_to_end() || closed_from_outside ? go_on_answer(type) : listed_answer(type);
  if (r == kWaitForPerson) {
    wait_for_termination();
    r = go_on_answer(type);
  }
  early.EndIfCaught();
  for (const Button& b : buttons_of(type))
    if (b.id == r) std::fprintf(stderr, "-> %s\n", b.label);
  std::fflush(stderr);
  return r;
}

void msgbox_set_window_ops(const MessageBoxWindowOps* ops) { g_window_ops.store(ops); }

int msgbox_show_cursor(BOOL show) {
  const MessageBoxWindowOps* ops = g_window_ops.load();
  return ops && ops->show_cursor ? ops->show_cursor(show) : 0;
}

BOOL msgbox_show_window(HWND window, int command) {
  const MessageBoxWindowOps* ops = g_window_ops.load();
  if (!ops || !ops->show_window || !window) return FALSE;
  return ops->show_window(window, command);
}
