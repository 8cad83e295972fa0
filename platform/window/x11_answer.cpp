#include "platform/window/x11_answer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace plat {

namespace {

// The last look at DISPLAY: which display it was and what it found.
std::mutex g_last_lock;
std::string g_last_name;
std::optional<XAnswer> g_last;

// What the look's thread tells the caller, shared with it: the caller may
// be gone by the time the thread finishes.
struct Look {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  bool answered = false;
  bool given_up = false;                  // the caller stopped waiting
  xcb_connection_t* kept_conn = nullptr;  // the answered connection, for the caller
};

// The connection of the last look that was answered, kept open for as long
// as the process runs. An X server with no client left resets itself, and
// refuses the connections that come while it does: were the look's
// connection closed, the game alone on a server (or its box, whose process
// ends and takes its connection along) would leave it without a client
// just before SDL opens the display, and SDL's open could fail on a server
// that answers. An idle connection costs the server nothing; nothing is
// ever read from it. One or the other is kept, by the kind of look.
xcb_connection_t* g_kept_conn = nullptr;
int g_kept_fd = -1;

// Keeps `conn` (or the by-hand look's `fd`) in place of the one kept
// before, which is closed only once the new one is kept: the server never
// goes without a connection of ours meanwhile.
void keep(xcb_connection_t* conn, int fd) {
  xcb_connection_t* old_conn = nullptr;
  int old_fd = -1;
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    old_conn = std::exchange(g_kept_conn, conn);
    old_fd = std::exchange(g_kept_fd, fd);
  }
  if (old_conn) xcb_disconnect(old_conn);
  if (old_fd >= 0) close(old_fd);
}

std::string display_named() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

// The number of a display on this machine's own sockets ("[unix]:N[.S]"),
// or -1 for any other name.
int local_display_number(const std::string& name) {
  std::string rest = name.rfind("unix:", 0) == 0 ? name.substr(4) : name;
  if (rest.size() < 2 || rest[0] != ':') return -1;
  rest = rest.substr(1, rest.find('.') == std::string::npos ? std::string::npos : rest.find('.') - 1);
  if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(rest.c_str());
}

// A connection to the socket of display `number`: its abstract name first,
// as libxcb tries it, then its file. Never waits: a server whose queue of
// connections is full is tried again until `until`. -1 where none was made.
int connect_local(int number, std::chrono::steady_clock::time_point until) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (;;) {
    bool busy = false;
    for (const bool abstract : {true, false}) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return -1;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0) return fd;
      busy |= errno == EAGAIN;
      close(fd);
    }
    if (!busy || std::chrono::steady_clock::now() >= until) return -1;
    poll(nullptr, 0, 20);
  }
}

// The look without a thread of its own, for a process that can start none:
// the connection's setup by hand, to a display on this machine, its answer
// awaited with a clock. The setup carries no authorisation: whatever the
// server says, a refusal too, is an answer. A display elsewhere cannot be
// asked so (finding its host may itself wait without a bound): SDL is left
// to open it, as it would without the look.
XAnswer look_by_hand(const std::string& name, std::chrono::milliseconds limit) {
  const int number = local_display_number(name);
  if (number < 0) return XAnswer::Answers;
  const auto until = std::chrono::steady_clock::now() + limit;
  const int fd = connect_local(number, until);
  if (fd < 0) return XAnswer::Refuses;
  // Byte order, an unused byte, protocol 11.0, no authorisation.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  XAnswer answer = XAnswer::Refuses;
  if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) == ssize_t(sizeof setup)) {
    answer = XAnswer::Silent;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, int(std::max<long long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        char first = 0;
        answer = recv(fd, &first, 1, 0) == 1 ? XAnswer::Answers : XAnswer::Refuses;
      }
      break;
    }
  }
  if (answer == XAnswer::Answers)
    keep(nullptr, fd);
  else
    close(fd);
  return answer;
}

XAnswer look_and_keep(const std::string& name) {
  const XAnswer answer = look_at_x_display(name, kXAnswerLimit);
  std::lock_guard<std::mutex> hold(g_last_lock);
  g_last_name = name;
  g_last = answer;
  return answer;
}

}  // namespace

XAnswer look_at_x_display(const std::string& name, std::chrono::milliseconds limit) {
  auto look = std::make_shared<Look>();
  try {
    // libxcb, not Xlib: Xlib holds a lock of its own across the whole
    // opening of a display, and a thread left waiting in it would stop
    // every later opening in the process.
    std::thread([look, name] {
      xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
      const bool answered = xcb_connection_has_error(c) == 0;
      {
        std::lock_guard<std::mutex> hold(look->lock);
        look->done = true;
        look->answered = answered;
        // Handed to the caller that still waits; closed where it gave up.
        if (answered && !look->given_up) look->kept_conn = std::exchange(c, nullptr);
        look->done_cv.notify_all();
      }
      if (c) xcb_disconnect(c);
    }).detach();
  } catch (const std::system_error&) {
    // No thread can start (the process is at its limit, just when an error
    // is likely to be reported).
    return look_by_hand(name, limit);
  }
  std::unique_lock<std::mutex> hold(look->lock);
  if (!look->done_cv.wait_for(hold, limit, [&] { return look->done; })) {
    look->given_up = true;
    return XAnswer::Silent;
  }
  xcb_connection_t* conn = std::exchange(look->kept_conn, nullptr);
  const bool answered = look->answered;
  hold.unlock();
  if (conn) keep(conn, -1);
  return answered ? XAnswer::Answers : XAnswer::Refuses;
}

XAnswer look_at_display() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last == XAnswer::Silent && g_last_name == name) return XAnswer::Silent;
  }
  return look_and_keep(name);
}

XAnswer last_display_answer() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last && g_last_name == name) return *g_last;
  }
  return look_and_keep(name);
}

}  // namespace plat
