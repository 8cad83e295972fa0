#include "platform/window/x11_answer.h"

#include <X11/Xauth.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

using Clock = std::chrono::steady_clock;

// The last question to DISPLAY: which display it was and what it found.
std::mutex g_last_lock;
std::string g_last_name;
std::optional<XAsked> g_last;

// The connection of the last display that answered, kept open for as long
// as the process runs. An X server with no client left resets itself, and
// refuses the connections that come while it does: were this connection
// closed, the game alone on a server (or its box, whose process ends and
// takes its connection along) would leave it without a client just before
// SDL opens the display, and SDL's open could fail on a server that
// answers. An idle connection costs the server nothing; nothing is ever
// read from it.
int g_kept_fd = -1;

// Keeps `fd` open in place of the connection kept before, which is closed
// only once the new one is kept: the server never goes without a
// connection of ours meanwhile.
void keep_connection_open(int fd) {
  int old = -1;
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    old = std::exchange(g_kept_fd, fd);
  }
  if (old >= 0) close(old);
}

std::string display_named() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

// What a display's name says, as the X libraries read it:
// "[protocol/][host]:number[.screen]".
struct DisplayName {
  std::string protocol;  // empty where none is named
  std::string host;      // empty, or "unix": this machine's own sockets
  int number = -1;
};

std::optional<DisplayName> parse_name(const std::string& name) {
  DisplayName out;
  char* host = nullptr;
  int screen = 0;
  if (!xcb_parse_display(name.c_str(), &host, &out.number, &screen)) return std::nullopt;
  out.host = host;
  std::free(host);
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) out.protocol = name.substr(0, slash);
  return out;
}

// What one step of asking came to: done, or the answer it ends with.
struct Step {
  int fd = -1;  // the connection made, where one was
  std::optional<XAnswer> ends;
};

int ms_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 60000));
}

// Waits (until `until`) for `events` on `fd`; false when the time is up.
bool wait_for(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, ms_left(until));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // The call that follows says what is wrong, while there is time for it.
    if (errno != EINTR) return Clock::now() < until;
  }
}

// A connection to `address`, made without waiting past `until`. A socket
// whose queue of connections is full (a server that takes none) is tried
// again until then, and is silent after.
Step connect_to(const sockaddr* address, socklen_t length, int family, Clock::time_point until) {
  for (;;) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {-1, XAnswer::Unreachable};
    if (connect(fd, address, length) == 0) return {fd, std::nullopt};
    const int error = errno;
    if (error == EINPROGRESS) {
      int failed = 0;
      socklen_t size = sizeof failed;
      if (!wait_for(fd, POLLOUT, until)) {
        close(fd);
        return {-1, XAnswer::Silent};
      }
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failed, &size) == 0 && failed == 0) return {fd, std::nullopt};
      close(fd);
      return {-1, XAnswer::Unreachable};
    }
    close(fd);
    if (error != EAGAIN) return {-1, XAnswer::Unreachable};
    if (Clock::now() >= until) return {-1, XAnswer::Silent};
    poll(nullptr, 0, std::min(20, ms_left(until)));
  }
}

// The socket of display `number` on this machine: its abstract name first,
// then its file, as libxcb tries them.
Step connect_local(int number, Clock::time_point until) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  Step step;
  for (const bool abstract : {true, false}) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    step = connect_to(reinterpret_cast<const sockaddr*>(&a), length, AF_UNIX, until);
    if (step.fd >= 0 || step.ends == XAnswer::Silent) return step;
  }
  return step;
}

// A TCP connection to `host` (a name, or an address, an IPv6 one in
// brackets or not), port 6000 + `number`, as libxcb makes it: each of the
// host's addresses in turn. The host's name is looked up without a clock:
// the resolver's own timeouts bound it.
Step connect_tcp(std::string host, int number, Clock::time_point until) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (host.empty()) host = "localhost";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
    return {-1, XAnswer::Unreachable};
  Step step{-1, XAnswer::Unreachable};
  for (addrinfo* a = found; a && step.fd < 0 && step.ends != XAnswer::Silent; a = a->ai_next)
    step = connect_to(a->ai_addr, a->ai_addrlen, a->ai_family, until);
  freeaddrinfo(found);
  return step;
}

// The connection the X libraries would make for `name`: a local display's
// socket, falling back to TCP on this machine where a name with neither a
// host nor a protocol finds none; else TCP, to the host named.
Step connect_display(const DisplayName& name, Clock::time_point until) {
  const bool local = name.protocol == "unix" || name.host.empty() || name.host == "unix";
  if (!local) {
    if (!name.protocol.empty() && name.protocol != "tcp" && name.protocol != "inet" && name.protocol != "inet6")
      return {-1, XAnswer::Unreachable};
    return connect_tcp(name.host, name.number, until);
  }
  // As libxcb: a protocol other than "unix" reaches no local socket.
  if (!name.protocol.empty() && name.protocol != "unix") return {-1, XAnswer::Unreachable};
  const Step step = connect_local(name.number, until);
  if (step.fd >= 0 || step.ends == XAnswer::Silent || !name.protocol.empty() || !name.host.empty()) return step;
  return connect_tcp("", name.number, until);
}

constexpr char kCookie[] = "MIT-MAGIC-COOKIE-1";
constexpr char kXdm[] = "XDM-AUTHORIZATION-1";

// The authorisation entry the X libraries would send on the connection
// `fd` to display `number`, found as they find it: by the address the
// connection reached (this machine's own by its host name) in the file
// XAUTHORITY names. Null where there is none.
struct XauFree {
  void operator()(Xauth* a) const { XauDisposeAuth(a); }
};
std::unique_ptr<Xauth, XauFree> authorisation_for(int fd, int number) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_UNIX) return nullptr;
  }
  unsigned short family = FamilyLocal;
  const char* address = nullptr;
  size_t address_length = 0;
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6)) {
      address = reinterpret_cast<const char*>(&in6) + 12;
      address_length = 4;
      in_addr_t v4;
      std::memcpy(&v4, address, 4);
      if (v4 != htonl(INADDR_LOOPBACK)) family = XCB_FAMILY_INTERNET;
    } else if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
      address = reinterpret_cast<const char*>(&in6);
      address_length = sizeof in6;
      family = XCB_FAMILY_INTERNET_6;
    }
  } else if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    address = reinterpret_cast<const char*>(&in);
    address_length = sizeof in;
    if (in.s_addr != htonl(INADDR_LOOPBACK)) family = XCB_FAMILY_INTERNET;
  } else if (peer.ss_family != AF_UNIX) {
    return nullptr;
  }
  char host[256] = "";
  if (family == FamilyLocal) {
    if (gethostname(host, sizeof host - 1) != 0) return nullptr;
    address = host;
    address_length = std::strlen(host);
  }
  const std::string display = std::to_string(number);
  char* names[] = {const_cast<char*>(kXdm), const_cast<char*>(kCookie)};
  int lengths[] = {int(sizeof kXdm - 1), int(sizeof kCookie - 1)};
  return std::unique_ptr<Xauth, XauFree>(XauGetBestAuthByAddr(
      family, (unsigned short)address_length, address, (unsigned short)display.size(), display.c_str(), 2, names,
      lengths));
}

// The connection's setup request, little-endian, with `name` and `data` as
// its authorisation.
std::string setup_request(const std::string& name, const std::string& data) {
  auto u16 = [](size_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
  auto padded = [](std::string s) { return s.append((4 - s.size() % 4) % 4, '\0'); };
  return std::string{'l', '\0'} + u16(11) + u16(0) + u16(name.size()) + u16(data.size()) + u16(0) + padded(name) +
         padded(data);
}

// Sends all of `bytes` before `until`; the answer it ends with otherwise.
std::optional<XAnswer> send_all(int fd, const std::string& bytes, Clock::time_point until) {
  for (size_t done = 0; done < bytes.size();) {
    // A server that has closed the connection makes the send fail; it
    // raises no SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, until)) return XAnswer::Silent;
    } else if (!(n < 0 && errno == EINTR)) {
      return XAnswer::Closes;
    }
  }
  return std::nullopt;
}

// The longest refusal read: the reason's first bytes say what it is.
constexpr size_t kReasonRead = 1024;

// The server's answer to the setup: its first byte (success, refusal, or a
// demand for more authentication) and, for the others, the reason that
// follows in the next bytes.
XAsked read_answer(int fd, Clock::time_point until) {
  std::string got;
  size_t wanted = 8;  // the answer's fixed part; a refusal's reason after it
  bool in_time = true;
  for (;;) {
    if (!wait_for(fd, POLLIN, until)) {
      in_time = false;
      break;
    }
    char buffer[512];
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, wanted - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    got.append(buffer, size_t(n));
    if (got[0] == 1) return {XAnswer::Answers, ""};
    if (got.size() == 8) {
      // Little-endian, as asked: a refusal gives its reason's length in
      // byte 1, a demand for authentication only the length in words of
      // what follows (bytes 6 and 7), its reason padded with zeros.
      const size_t words = size_t(uint8_t(got[6])) | size_t(uint8_t(got[7])) << 8;
      wanted = 8 + std::min(got[0] == 0 ? size_t(uint8_t(got[1])) : words * 4, kReasonRead);
    }
    if (got.size() == wanted) break;
  }
  if (got.empty()) return {in_time ? XAnswer::Closes : XAnswer::Silent, ""};
  std::string reason = got.size() > 8 ? got.substr(8) : std::string();
  reason = reason.substr(0, reason.find('\0'));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return {XAnswer::Refuses, reason};
}

// Asks the display `name` by the clock `until`: the connection, the setup
// with the authorisation the X libraries would send, and the server's
// answer. A connection that was answered is handed out through `kept`.
// XDM-AUTHORIZATION-1 is a cipher of the X libraries' own: where that is
// what they would send, the setup goes without it, and a refusal says
// only that the server is there to answer (SDL's connection, with it, may
// yet be taken).
XAsked ask(const std::string& name, Clock::time_point until, int* kept) {
  const std::optional<DisplayName> parsed = parse_name(name);
  if (!parsed) return {XAnswer::Unreachable, ""};
  const Step step = connect_display(*parsed, until);
  if (step.fd < 0) return {step.ends.value_or(XAnswer::Unreachable), ""};
  const auto entry = authorisation_for(step.fd, parsed->number);
  const bool cipher = entry && std::string(entry->name, entry->name_length) == kXdm;
  const std::string request = entry && !cipher ? setup_request(std::string(entry->name, entry->name_length),
                                                               std::string(entry->data, entry->data_length))
                                               : setup_request("", "");
  XAsked out;
  if (const std::optional<XAnswer> ended = send_all(step.fd, request, until))
    out.answer = *ended;
  else
    out = read_answer(step.fd, until);
  if (cipher && out.answer == XAnswer::Refuses) out = {XAnswer::Answers, ""};
  if (out.answer == XAnswer::Answers)
    *kept = step.fd;
  else
    close(step.fd);
  return out;
}

// What the question's thread tells the caller, shared with it: the caller
// may be gone by the time the thread finishes.
struct Asking {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  bool given_up = false;  // the caller stopped waiting
  XAsked asked;
  int kept_fd = -1;  // the answered connection, for the caller
};

// A write to a display that has gone fails and is reported as the broken
// connection it is. SIGPIPE's default would end the program instead,
// before anything is saved; a handler or an ignore someone set stays.
void make_broken_connections_fail_writes() {
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
}

XAsked ask_and_note(const std::string& name) {
  make_broken_connections_fail_writes();
  const XAsked asked = ask_x_display(name, kXAnswerLimit);
  std::lock_guard<std::mutex> hold(g_last_lock);
  g_last_name = name;
  g_last = asked;
  return asked;
}

}  // namespace

XAsked ask_x_display(const std::string& name, std::chrono::milliseconds limit) {
  const Clock::time_point until = Clock::now() + limit;
  auto asking = std::make_shared<Asking>();
  try {
    std::thread([asking, name, until] {
      int fd = -1;
      const XAsked asked = ask(name, until, &fd);
      {
        std::lock_guard<std::mutex> hold(asking->lock);
        asking->done = true;
        asking->asked = asked;
        // Handed to the caller that still waits; closed where it gave up.
        if (!asking->given_up) asking->kept_fd = std::exchange(fd, -1);
        asking->done_cv.notify_all();
      }
      if (fd >= 0) close(fd);
    }).detach();
  } catch (const std::system_error&) {
    // No thread can start (the process is at its limit, just when an error
    // is likely to be reported): asked here.
    int fd = -1;
    const XAsked asked = ask(name, until, &fd);
    if (fd >= 0) keep_connection_open(fd);
    return asked;
  }
  std::unique_lock<std::mutex> hold(asking->lock);
  if (!asking->done_cv.wait_until(hold, until, [&] { return asking->done; })) {
    asking->given_up = true;
    return {XAnswer::Silent, ""};
  }
  const int fd = std::exchange(asking->kept_fd, -1);
  const XAsked asked = asking->asked;
  hold.unlock();
  if (fd >= 0) keep_connection_open(fd);
  return asked;
}

XAsked ask_display_sdl_opens() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last && g_last->answer == XAnswer::Silent && g_last_name == name) return *g_last;
  }
  return ask_and_note(name);
}

XAnswer last_display_answer() {
  const std::string name = display_named();
  {
    std::lock_guard<std::mutex> hold(g_last_lock);
    if (g_last && g_last_name == name) return g_last->answer;
  }
  return ask_and_note(name).answer;
}

}  // namespace plat
