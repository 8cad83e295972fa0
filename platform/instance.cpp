// Single-instance locks: abstract Unix sockets. Binding a name is the lock
// (the kernel frees it when the program ends, however it ends); connecting
// finds the owner; the line "raise" asks it to bring its window forward, and
// it answers "ok" once it has.
//
// A window's name covers its user, its display, the program's name, its
// class and its title: two displays never meet, and a copy of the program
// under another name (which reads its own configuration) is another
// program. The program takes that name as a lock before anything slow at
// start-up (instance_claim) and its window answers on it later, so of two
// starts however close together one holds the name and the other finds
// either the first one's window or, once the first has ended, a free name.
// A file's lock covers its canonical path and no user: whoever runs it, one
// program at a time writes a file.
#include "platform/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/window.h"

namespace {

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

uint64_t fnv1a(const std::string& key) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A lock held for the process's life; `owner` is the window answering on it.
struct Claim {
  std::string name;
  int fd = -1;
  HWND owner = nullptr;
};

// Room for the requests of starts that come while the window's program is
// busy (loading) and accepts none.
constexpr int kBacklog = 64;

std::mutex g_lock;
std::string g_program;             // the program's name, set by instance_claim; under g_lock
std::vector<Claim> g_window_claims;
std::vector<Claim> g_file_claims;

// g_lock held.
std::string socket_name(const std::string& class_name, const std::string& title) {
  std::string key = plat::instance_display_key() + '\0' + g_program + '\0' + lower(class_name) + '\0' + title;
  char buf[96];
  std::snprintf(buf, sizeof(buf), "vorel-window-%u-%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(fnv1a(key)));
  return buf;
}

socklen_t make_address(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
  std::memcpy(addr->sun_path + 1, name.data(), n);  // leading NUL: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Non-blocking: a listener that never accepts (busy, or ending) must not
// hold the caller up.
int connect_to(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = make_address(name, &addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int error = errno;  // EAGAIN: a listener, its queue full
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The bound socket, or -1 with errno EADDRINUSE while another process holds
// the name.
int bind_name(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = make_address(name, &addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Takes a lock named `name` into `claims`. A lock that cannot be made for
// another reason than its owner does not hold the program back.
bool claim(std::vector<Claim>& claims, const std::string& name, int* fd_out) {
  for (const Claim& c : claims)
    if (c.name == name) {
      *fd_out = c.fd;
      return true;
    }
  int fd = bind_name(name);
  if (fd < 0) return errno != EADDRINUSE;
  claims.push_back(Claim{name, fd, nullptr});
  *fd_out = fd;
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void serve(HWND w, int client) {
  // The asking program writes its request right after connecting.
  pollfd p{client, POLLIN, 0};
  char buf[16] = {};
  if (same_user(client) && poll(&p, 1, 200) == 1) {
    ssize_t n = read(client, buf, sizeof(buf) - 1);
    if (n > 0 && std::strncmp(buf, "raise", 5) == 0) {
      ++w->raise_requests;
      plat::bring_to_front(w);
      static const char kDone[] = "ok\n";
      send(client, kDone, sizeof(kDone) - 1, MSG_NOSIGNAL);
    }
  }
  close(client);
}

}  // namespace

namespace plat {

std::string instance_display_key() {
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    // [host]:number[.screen]; the screen is part of the same display, and
    // "unix" names the local server as an empty host does.
    std::string d = x;
    const size_t colon = d.rfind(':');
    if (colon == std::string::npos) return "x11:" + d;
    std::string host = d.substr(0, colon), number = d.substr(colon + 1);
    if (host == "unix") host.clear();
    number = number.substr(0, number.find('.'));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    }
    return "x11:" + host + ":" + number;
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return std::string("wayland:") + wayland;
  return "none";
}

bool instance_claim(const char* program, const char* class_name, const char* title) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_program = program ? program : "";
  int fd = -1;
  return claim(g_window_claims, socket_name(class_name ? class_name : "", title ? title : ""), &fd);
}

std::string canonical_file_path(const char* path) {
  std::string p = path ? path : "";
  if (p.empty()) return p;
  // The link's target, followed by hand: realpath fails on a target that
  // does not exist yet (the first save makes it).
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) break;
    std::string target(buf.data(), static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target = p.substr(0, slash + 1) + target;
    p = target;
  }
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string out;
  if (char* real = realpath(dir.c_str(), nullptr)) {
    out = real;
    std::free(real);
  } else if (p[0] == '/') {
    return p;
  } else if (char* cwd = getcwd(nullptr, 0)) {
    out = cwd;
    std::free(cwd);
    out += '/' + dir;
  } else {
    return p;
  }
  if (out.back() != '/') out += '/';
  return out + base;
}

bool instance_claim_file(const char* path, long* holder) {
  if (holder) *holder = 0;
  char name[64];
  std::snprintf(name, sizeof name, "vorel-file-%016llx",
                static_cast<unsigned long long>(fnv1a(canonical_file_path(path))));
  std::lock_guard<std::mutex> lock(g_lock);
  int fd = -1;
  if (claim(g_file_claims, name, &fd)) {
    // Listening lets a refused start learn who holds the file; nobody accepts.
    if (fd >= 0) listen(fd, 4);
    return true;
  }
  if (holder) {
    int asker = connect_to(name);
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (asker >= 0 && getsockopt(asker, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) *holder = cred.pid;
    if (asker >= 0) close(asker);
  }
  return false;
}

void instance_register(HWND w) {
  instance_unregister(w);
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string name = socket_name(w->class_name, w->title);
  // The program's own lock, taken at start-up, becomes the window's socket.
  for (Claim& c : g_window_claims) {
    if (c.name != name) continue;
    if (c.owner || listen(c.fd, kBacklog) != 0) return;
    c.owner = w;
    w->instance_socket = c.fd;
    return;
  }
  // A taken name means another program owns the lock: this window stays unlisted.
  int fd = bind_name(name);
  if (fd < 0) return;
  if (listen(fd, kBacklog) != 0) {
    close(fd);
    return;
  }
  w->instance_socket = fd;
}

void instance_unregister(HWND w) {
  if (w->instance_socket < 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  bool claimed = false;
  for (Claim& c : g_window_claims)
    if (c.owner == w) {
      // The lock outlives the window: a start while this program ends gets
      // no answer and waits for the name to come free.
      c.owner = nullptr;
      claimed = true;
    }
  if (!claimed) close(w->instance_socket);
  w->instance_socket = -1;
}

void instance_poll() {
  for (HWND w : local_windows()) {
    if (w->instance_socket < 0) continue;
    for (;;) {
      int client = accept4(w->instance_socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) break;
      serve(w, client);
      if (!lookup(w)) break;
    }
  }
}

bool instance_request_raise(HWND remote) {
  int fd = connect_to(remote->remote_name);
  if (fd < 0) return false;
  static const char kRequest[] = "raise\n";
  bool ok = send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kRequest) - 1);
  // The owner answers from its message loop; one that is busy (still
  // loading) or ending does not within the bound, and the caller may ask
  // again. The request stays queued for it either way.
  char answer[4] = {};
  pollfd p{fd, POLLIN, 0};
  ok = ok && poll(&p, 1, 1000) == 1 && read(fd, answer, 2) == 2 && std::strncmp(answer, "ok", 2) == 0;
  close(fd);
  return ok;
}

}  // namespace plat

HWND FindWindowA(const char* className, const char* title) {
  for (HWND w : plat::local_windows()) {
    if (className && lower(w->class_name) != lower(className)) continue;
    if (title && w->title != title) continue;
    return w;
  }
  if (!className || !title) return nullptr;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    name = socket_name(className, title);
  }
  // A listener too busy to take one more connection has a window all the same.
  int fd = connect_to(name);
  if (fd < 0 && errno != EAGAIN) return nullptr;
  if (fd >= 0) close(fd);
  HWND remote = plat::add_remote_window(className, title, name);
  // Nothing destroys a proxy of another program's window: it lives as long
  // as the process, held here to the end.
  static auto* proxies = new std::vector<HWND>;
  if (remote && std::find(proxies->begin(), proxies->end(), remote) == proxies->end()) proxies->push_back(remote);
  return remote;
}

int instance_test_raise_requests(HWND window) {
  HWND w = plat::lookup(window);
  return w ? w->raise_requests : 0;
}
