// Test support: an X display whose server is the test itself, which takes
// the connections clients make to it and treats each as the test says:
// closes it at once, never answers it, or answers it only late (with the
// setup reply of a refusal, whose reason the test may give). With nothing
// to say it listens nowhere, and every connection is refused. It holds a
// display number of its own, as an X server does (the lock file
// /tmp/.X<N>-lock that Xvfb -displayfd looks at, and the abstract socket
// "@/tmp/.X11-unix/X<N>" that libxcb tries first); it also listens at the
// socket file /tmp/.X11-unix/X<N>, which a program in a /tmp of its own
// does not see, and, where asked, at TCP port 6000 + N of 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testx {

// What a connection gets from the server.
enum class Reply {
  Close,        // closed as soon as it is taken
  Silence,      // kept open, never answered
  LateRefusal,  // answered once `late` has passed, with a refusal
};

class FakeX {
 public:
  // `setups` says what each connection gets in turn, its last entry every
  // later one; empty, nothing listens. A refusal gives `reason`. With
  // `tcp`, the display is also ":N" of 127.0.0.1 (nothing listens there
  // where `setups` is empty).
  explicit FakeX(std::vector<Reply> setups, std::chrono::milliseconds late = std::chrono::seconds(40),
                 std::string reason = "the test's server refuses\n", bool tcp = false)
      : setups_(std::move(setups)), late_(late), reason_(std::move(reason)), tcp_(tcp) {
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    const int first = 200 + int(getpid() % 400);
    for (int i = 0; i < 400 && number_ < 0; ++i) TakeDisplayNumber(first + i);
    if (number_ < 0) return;
    display_ = ":" + std::to_string(number_);
    if (!setups_.empty()) server_ = std::thread([this] { Serve(); });
  }
  ~FakeX() {
    if (server_.joinable()) {
      if (write(stop_[1], "x", 1) != 1) {
      }
      server_.join();
    }
    for (int fd : {abstract_, file_, tcp_fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
    if (!lock_path_.empty()) unlink(lock_path_.c_str());
  }
  FakeX(const FakeX&) = delete;
  FakeX& operator=(const FakeX&) = delete;

  // ":N"; empty when no display number could be had.
  const std::string& display() const { return display_; }
  // The number N alone.
  int number() const { return number_; }
  // The connections taken so far.
  int connected() const { return connected_.load(); }
  // Those the client has closed (its process ended, or it gave up).
  int closed_by_client() const { return closed_by_client_.load(); }
  // Those still open: each is a client that still waits, or has not ended.
  int still_open() const { return connected_.load() - closed_by_client_.load() - closed_by_server_.load(); }

 private:
  struct Client {
    int fd;
    bool answer;                                   // a refusal is due
    std::chrono::steady_clock::time_point due;     // when
    char order = 0;                                // the byte order the client asked for
  };

  static sockaddr_un address(const std::string& path, bool abstract) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and is not a file.
    std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    return a;
  }
  static socklen_t length(const std::string& path, bool abstract) {
    return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  }

  // Takes display number `n` when no server has it: its lock first, as
  // Xvfb does (a number whose lock names a live process is taken), then its
  // abstract socket, which no other server may hold.
  void TakeDisplayNumber(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0 && LeftByTheDead(lock)) {
      unlink(lock.c_str());
      fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    }
    if (fd < 0) return;
    char pid[16];
    const int len = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
    const bool written = write(fd, pid, size_t(len)) == len;
    close(fd);
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    const int abstract = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address(path, true);
    if (!written || abstract < 0 ||
        bind(abstract, reinterpret_cast<const sockaddr*>(&a), length(path, true)) != 0) {
      if (abstract >= 0) close(abstract);
      unlink(lock.c_str());
      return;
    }
    // Its TCP port, where asked: one taken by another program makes the
    // number unfit.
    int tcp = -1;
    if (tcp_) {
      tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_port = htons(uint16_t(6000 + n));
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (tcp < 0 || bind(tcp, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
        if (tcp >= 0) close(tcp);
        close(abstract);
        unlink(lock.c_str());
        return;
      }
    }
    lock_path_ = lock;
    abstract_ = abstract;
    tcp_fd_ = tcp;
    number_ = n;
    // Bound but not listening, the name refuses every connection.
    if (setups_.empty()) return;
    listen(abstract_, 16);
    if (tcp_fd_ >= 0) listen(tcp_fd_, 16);
    // Made as X servers make it, should this be the first: anyone's to use.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    unlink(path.c_str());  // a stale server's: the number is ours now
    file_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un f = address(path, false);
    if (file_ >= 0 && bind(file_, reinterpret_cast<const sockaddr*>(&f), length(path, false)) == 0) {
      socket_path_ = path;
      listen(file_, 16);
    }
  }

  // Whether the lock names a process that has ended (a server killed, or a
  // test's child that ended without its destructors): its number is free,
  // as Xvfb takes it.
  static bool LeftByTheDead(const std::string& lock) {
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    const int pid = n > 0 ? std::atoi(text) : 0;
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
  }

  // The setup reply of a refusal, in the client's byte order.
  std::string refusal(char order) const {
    const std::string& reason = reason_;
    const size_t padded = (reason.size() + 3) / 4 * 4;
    auto u16 = [&](unsigned v) {
      return order == 'B' ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
    };
    std::string r;
    r += char(0);  // Failed
    r += char(reason.size());
    r += u16(11) + u16(0) + u16(unsigned(padded / 4));
    r += reason;
    r.resize(8 + padded, '\0');
    return r;
  }

  void Serve() {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {abstract_, POLLIN, 0}, {file_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}};
      for (const Client& c : clients) p.push_back({c.fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 50) < 0) continue;
      if (p[0].revents) break;
      for (size_t i = 1; i <= 3; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const int fd = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const Reply s = setups_[std::min(size_t(connected_.load()), setups_.size() - 1)];
        ++connected_;
        if (s == Reply::Close) {
          close(fd);
          ++closed_by_server_;
          continue;
        }
        clients.push_back({fd, s == Reply::LateRefusal, std::chrono::steady_clock::now() + late_});
      }
      // What a client sends is read and dropped; its end is noted.
      for (size_t i = 4; i < p.size(); ++i) {
        Client& c = clients[i - 4];
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[256];
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n > 0 && c.order == 0) c.order = buf[0];
        if (n <= 0) {
          close(c.fd);
          c.fd = -1;
          ++closed_by_client_;
        }
      }
      std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
      for (Client& c : clients) {
        if (!c.answer || std::chrono::steady_clock::now() < c.due) continue;
        c.answer = false;
        const std::string r = refusal(c.order);
        if (send(c.fd, r.data(), r.size(), MSG_NOSIGNAL) != ssize_t(r.size())) {
        }
      }
    }
    for (const Client& c : clients) close(c.fd);
  }

  std::vector<Reply> setups_;
  std::chrono::milliseconds late_;
  std::string reason_;
  bool tcp_ = false;
  int tcp_fd_ = -1;
  int stop_[2] = {-1, -1};
  int number_ = -1;
  int abstract_ = -1, file_ = -1;
  std::string display_, lock_path_, socket_path_;
  std::atomic<int> connected_{0}, closed_by_client_{0}, closed_by_server_{0};
  std::thread server_;
};

// For a test whose death tests run it again in a child, as
// display_shared_with_children (platform/test/test_xvfb.h) does with Xvfb:
// the parent makes the server in `server` and names its display in the
// variable `name`; the child, finding the variable, takes that display, so
// the server lives and counts its connections in the parent, and goes with
// it however the child ends. The parent unsets the variable once its case
// is over. Empty when no display number could be had.
inline std::string fake_display_shared_with_children(const char* name, std::unique_ptr<FakeX>& server,
                                                     std::vector<Reply> setups,
                                                     std::chrono::milliseconds late = std::chrono::seconds(40),
                                                     std::string reason = "the test's server refuses\n") {
  if (const char* inherited = std::getenv(name)) return inherited;
  server = std::make_unique<FakeX>(std::move(setups), late, std::move(reason));
  if (server->display().empty()) return "";
  setenv(name, server->display().c_str(), 1);
  return server->display();
}

}  // namespace testx
