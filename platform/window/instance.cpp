// Single-instance locks. A window's lock is an exclusive lock on a file in
// the player's private folder (see plat::private_folder), which no other
// user can enter: no one else can take it first or answer for the program.
// The kernel frees it when the program ends, however it ends. Only its
// holder binds the window's socket beside it (removing a stale one a crash
// left); connecting finds the owner, whose credentials must be the
// player's; the line "raise" asks it to bring its window forward, and it
// answers "ok" once it has.
//
// A window's name covers its display, the program's name, its class and
// its title: two displays never meet, and a copy of the program under
// another name (which reads its own configuration) is another program. The
// program takes that lock before anything slow at start-up
// (instance_claim) and its window answers on the socket later, so of two
// starts however close together one holds the lock and the other finds
// either the first one's window or, once the first has ended, a free lock.
// Where no private folder can be had, the program runs without the check.
// (A configuration's lock is plat::config_lock_take's.)
#include "platform/window/instance.h"
#include "platform/window/instance_seams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

#include "platform/files/descriptor.h"
#include "platform/window/display.h"
#include "platform/kernel/kernel_path.h"
#include "platform/files/private_dir.h"
#include "platform/window/window.h"

namespace {

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A window's lock: the locked file and the socket bound beside it, `owner`
// the window answering on it. Held for the process's life when the program
// took it at start-up, else for its window's.
struct WindowClaim {
  std::string folder, stem;
  int lock = -1;
  int socket = -1;
  HWND owner = nullptr;
  bool window_only = false;
};

// Room for the requests of starts that come while the window's program is
// busy (loading) and accepts none.
constexpr int kBacklog = 64;

std::mutex g_lock;
std::string g_program;             // the program's name, set by instance_claim; under g_lock
std::vector<WindowClaim> g_window_claims;

// The name of a window's lock and socket in the private folder, without
// their endings. g_lock held.
std::string window_stem(const std::string& class_name, const std::string& title) {
  std::string key = plat::instance_display_key() + '\0' + g_program + '\0' + lower(class_name) + '\0' + title;
  return plat::private_name("window", key);
}

// The address of the socket `file` in `folder` (open as `dir`). A path
// longer than an address holds is reached through the folder's descriptor.
socklen_t path_address(const std::string& folder, int dir, const std::string& file, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string path = folder + '/' + file;
  if (path.size() >= sizeof(addr->sun_path)) path = "/proc/self/fd/" + std::to_string(dir) + '/' + file;
  if (path.size() >= sizeof(addr->sun_path)) return 0;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

int open_folder(const std::string& folder) {
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The peer of a connected socket runs as this process's user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Connects to the window socket at `path`, answered by a program of this
// user only. Non-blocking: a listener that never accepts (busy, or ending)
// must not hold the caller up. -1 with errno EAGAIN for a listener whose
// queue is full.
int connect_window(const std::string& path) {
  if (path.find('/') == std::string::npos) return -1;
  const std::string folder = platform::folder_of(path);
  const int dir = open_folder(folder);
  if (dir < 0) return -1;
  sockaddr_un addr;
  const socklen_t len = path_address(folder, dir, platform::name_of(path), &addr);
  int fd = len == 0 ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int error = len == 0 ? ENAMETOOLONG : errno;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    error = errno;
    close(fd);
    fd = -1;
  } else if (fd >= 0 && !same_user(fd)) {
    // Another user's listener is no window of ours, whatever it answers.
    close(fd);
    fd = -1;
    error = EPERM;
  }
  close(dir);
  errno = error;
  return fd;
}

// Takes the lock of the window named `stem` in the private folder and binds
// its socket. Held when taken or already held, Taken while another process
// holds it, Unchecked with *why when the lock cannot be had at all.
// g_lock held.
plat::InstanceClaim claim_window(const std::string& stem, bool window_only, std::string* why) {
  for (const WindowClaim& c : g_window_claims)
    if (c.stem == stem) return plat::InstanceClaim::Held;
  std::string reason;
  const std::string folder = plat::private_folder("vorel", &reason);
  if (folder.empty()) {
    if (why) *why = "no private folder for the lock: " + reason;
    return plat::InstanceClaim::Unchecked;
  }
  const int dir = open_folder(folder);
  const std::string lock_file = stem + ".lock";
  int lock = -1;
  for (int tries = 0;;) {
    lock = dir < 0 ? -1 : plat::open_no_wait(dir, lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (lock < 0) {
      if (why) *why = "cannot open the lock '" + folder + '/' + lock_file + "': " + std::strerror(errno);
      if (dir >= 0) close(dir);
      return plat::InstanceClaim::Unchecked;
    }
    int r;
    while ((r = flock(lock, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      const int error = errno;
      close(lock);
      close(dir);
      if (error == EWOULDBLOCK) return plat::InstanceClaim::Taken;
      if (why) *why = "cannot lock '" + folder + '/' + lock_file + "': " + std::strerror(error);
      return plat::InstanceClaim::Unchecked;
    }
    // A window's lock goes with its window (instance_unregister): the file
    // locked must still be the one of that name.
    struct stat mine {}, named {};
    if ((fstat(lock, &mine) == 0 && fstatat(dir, lock_file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) ||
        ++tries == 100)
      break;
    close(lock);
  }
  // The holder alone makes the socket; one left by an ended holder goes.
  const std::string file = stem + ".sock";
  unlinkat(dir, file.c_str(), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  const socklen_t len = path_address(folder, dir, file, &addr);
  if (sock < 0 || len == 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Without a socket a second start could not find this one's window.
    const int error = len == 0 ? ENAMETOOLONG : errno;
    if (why) *why = "cannot make the socket '" + folder + '/' + file + "': " + std::strerror(error);
    if (sock >= 0) close(sock);
    close(lock);
    close(dir);
    return plat::InstanceClaim::Unchecked;
  }
  close(dir);
  g_window_claims.push_back(WindowClaim{folder, stem, lock, sock, nullptr, window_only});
  return plat::InstanceClaim::Held;
}

// Where the socket of the window named `stem` is, or "" without a private
// folder.
std::string window_socket_path(const std::string& stem) {
  const std::string folder = plat::private_folder("vorel");
  return folder.empty() ? folder : folder + '/' + stem + ".sock";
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

InstanceClaim instance_claim(const char* program, const char* class_name, const char* title, std::string* why) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_program = program ? program : "";
  return claim_window(window_stem(class_name ? class_name : "", title ? title : ""), false, why);
}

void instance_register(HWND w) {
  instance_unregister(w);
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string stem = window_stem(w->class_name, w->title);
  // The program's own lock, taken at start-up, or else one taken for the
  // window: its socket becomes the window's. A lock another program holds
  // leaves this window unlisted.
  if (claim_window(stem, true, nullptr) != InstanceClaim::Held) return;
  for (WindowClaim& c : g_window_claims) {
    if (c.stem != stem) continue;
    if (c.owner || listen(c.socket, kBacklog) != 0) return;
    c.owner = w;
    w->instance_socket = c.socket;
    return;
  }
}

void instance_unregister(HWND w) {
  if (w->instance_socket < 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto c = g_window_claims.begin(); c != g_window_claims.end(); ++c) {
    if (c->owner != w) continue;
    if (c->window_only) {
      // Nothing of it stays behind; its holder alone may remove the files.
      const int dir = open_folder(c->folder);
      if (dir >= 0) {
        unlinkat(dir, (c->stem + ".sock").c_str(), 0);
        unlinkat(dir, (c->stem + ".lock").c_str(), 0);
        close(dir);
      }
      close(c->socket);
      close(c->lock);
      g_window_claims.erase(c);
    } else {
      // The program's lock outlives the window: a start while this program
      // ends gets no answer and waits for the lock to come free.
      c->owner = nullptr;
    }
    break;
  }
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
  int fd = connect_window(remote->remote_name);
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
    name = window_socket_path(window_stem(className, title));
  }
  if (name.empty()) return nullptr;
  // A listener too busy to take one more connection has a window all the same.
  int fd = connect_window(name);
  if (fd < 0 && errno != EAGAIN) return nullptr;
  if (fd >= 0) close(fd);
  HWND remote = plat::add_remote_window(className, title, name);
  // Nothing destroys a proxy of another program's window: it lives as long
  // as the process, held here to the end.
  static auto* proxies = new std::vector<HWND>;
  if (remote && std::find(proxies->begin(), proxies->end(), remote) == proxies->end()) proxies->push_back(remote);
  return remote;
}

// A seam (instance_seams.h).
int instance_test_raise_requests(HWND window) {
  HWND w = plat::lookup(window);
  return w ? w->raise_requests : 0;
}
