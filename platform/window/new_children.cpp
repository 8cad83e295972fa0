#include "platform/window/new_children.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace plat {

namespace {

// Through syscall(): C libraries older than glibc 2.36 have no wrappers.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// The parent of the process `pid` (a name in /proc), or 0 when it is gone.
long parent_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 ? parent : 0;
}

// Whether the process the handle `fd` names is a child of this one, ended
// or not. Asked of the kernel through the handle itself (Linux 5.4), which
// needs no /proc: a container may have none. Before that, from the
// number's parent in /proc, read after the handle was opened: while the
// handle's process lives, the number stays its own.
bool is_own_child(int fd, pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the child stays for whoever waits for it (SDL, for a box).
  if (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
  if (errno != EINVAL) return false;  // ECHILD: not ours
  return parent_of(std::to_string(pid)) == getpid() && signal_pidfd(fd, 0) == 0;
}

}  // namespace

std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (parent_of(e->d_name) == self) out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  closedir(proc);
  return out;
}

NewChildren::NewChildren(Lister list) : list_(std::move(list)), before_(list_()) {}

NewChildren::~NewChildren() {
  for (const Held& h : held_) close(h.fd);
}

void NewChildren::HoldNew() {
  for (pid_t pid : list_()) {
    if (std::find(before_.begin(), before_.end(), pid) != before_.end()) continue;
    auto known = std::find_if(held_.begin(), held_.end(), [pid](const Held& h) { return h.pid == pid; });
    if (known != held_.end()) {
      if (signal_pidfd(known->fd, 0) == 0 || errno != ESRCH) continue;
      // The child held is gone and its number is another process's now.
      close(known->fd);
      held_.erase(known);
    }
    // Where the kernel has no pidfd (ENOSYS, before Linux 5.3) nothing is
    // held: a number alone could name another process by the time it is
    // signalled, so no signal goes, and the box waits for its answer.
    const int fd = open_pidfd(pid);
    if (fd < 0) continue;
    // The handle names whichever process had the number when it was opened:
    // it is held only when that one is a child of this process.
    if (is_own_child(fd, pid)) held_.push_back({pid, fd});
    else close(fd);
  }
}

void NewChildren::Kill() {
  HoldNew();
  for (const Held& h : held_) signal_pidfd(h.fd, SIGKILL);
}

}  // namespace plat
