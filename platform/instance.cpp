// Per-user single-instance locks: every window listens on an abstract Unix
// socket named after its user, class and title. Binding the name is the lock
// (the kernel frees it when the program ends, however it ends); connecting
// finds the owner; the line "raise" asks it to bring its window forward.
#include "platform/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/display.h"
#include "platform/window.h"

namespace {

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string socket_name(const std::string& class_name, const std::string& title) {
  // FNV-1a over the class (letter case folded) and the title.
  uint64_t h = 1469598103934665603ull;
  std::string key = lower(class_name) + '\0' + title;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[96];
  std::snprintf(buf, sizeof(buf), "vorel-window-%u-%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(h));
  return buf;
}

socklen_t make_address(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
  std::memcpy(addr->sun_path + 1, name.data(), n);  // leading NUL: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int connect_to(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = make_address(name, &addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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
    }
  }
  close(client);
}

}  // namespace

namespace plat {

void instance_register(HWND w) {
  instance_unregister(w);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr;
  socklen_t len = make_address(socket_name(w->class_name, w->title), &addr);
  // A taken name means another program owns the lock: this window stays unlisted.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  w->instance_socket = fd;
}

void instance_unregister(HWND w) {
  if (w->instance_socket >= 0) close(w->instance_socket);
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
  bool ok = write(fd, kRequest, sizeof(kRequest) - 1) == static_cast<ssize_t>(sizeof(kRequest) - 1);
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
  std::string name = socket_name(className, title);
  int fd = connect_to(name);
  if (fd < 0) return nullptr;
  close(fd);
  return plat::add_remote_window(className, title, name);
}

int instance_test_raise_requests(HWND window) {
  HWND w = plat::lookup(window);
  return w ? w->raise_requests : 0;
}
