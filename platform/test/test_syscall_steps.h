// Test support: the system calls of a child process seen one by one as the
// kernel makes them (ptrace), so that a test can check what each step of
// the code under test does to a file, end the child between two steps, fail
// a call as a file system would, or change what stands in a folder while
// the child waits. Nothing of the test is compiled into the program: what
// the test sees is what the program does.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace plat::testing {

// One stop of the traced child: at the start of a system call, before the
// kernel makes it, or at its end.
struct Syscall {
  pid_t pid = 0;
  bool entry = true;
  long nr = -1;             // SYS_write, SYS_fcntl, ...
  uint64_t args[6] = {};    // its arguments (at its end too)
  int64_t result = 0;       // at its end: what it returned, or -errno
};

// What the child does after a stop.
struct Then {
  enum Kind {
    GoOn,   // goes on, still followed
    End,    // is killed there, as a crash or a power cut would end it
    LetGo,  // goes on, no longer followed
    Fail,   // at a start only: the call is not made and fails with `error`
  } kind = GoOn;
  int error = 0;
};

// Whether a call can be made to fail (Then::Fail) on this machine.
#if defined(__x86_64__)
inline constexpr bool kCanFailCalls = true;
#else
inline constexpr bool kCanFailCalls = false;
#endif

// In the child, first: lets the parent follow it, and waits until the
// parent does. False when it cannot be followed. Called before the child
// takes another user's ids, so that the parent may still read its memory
// (text_at).
inline bool trace_me() { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && ::raise(SIGSTOP) == 0; }

// "" when this process can follow a child of its own; else why not, in a
// sentence fit for GTEST_SKIP.
inline std::string untraceable() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(trace_me() ? 0 : errno);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, __WALL) != child) return "cannot start a child to follow";
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, __WALL);
    return "";
  }
  return "this process may not follow the system calls of its children (ptrace: " +
         std::string(std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EPERM)) + ")";
}

// Whether the file the followed child has open as `fd` is `st` (its device
// and inode).
inline bool opens(pid_t pid, uint64_t fd, const struct stat& st) {
  struct stat now {};
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return fd < (1u << 20) && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The text at `address` in the followed child (a name given to a call),
// up to its end or 4096 bytes.
inline std::string text_at(pid_t pid, uint64_t address) {
  std::string out;
  while (out.size() < 4096) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + out.size()), nullptr);
    if (errno) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return out;
      out += c;
    }
  }
  return out;
}

// How a followed child ended.
struct Followed {
  bool ended = false;  // it ended (`status` is its wait status), or else was let go
  int status = 0;
};

// Follows the child `pid`, which called trace_me(), through its system
// calls until it ends or is let go, calling `at` in this process at the
// start and the end of each while the child waits. A child still running
// after `bound` is killed.
inline Followed follow(pid_t pid, const std::function<Then(const Syscall&)>& at,
                       std::chrono::seconds bound = std::chrono::seconds(60)) {
  std::mutex lock;
  std::condition_variable done;
  bool over = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> held(lock);
    if (!done.wait_for(held, bound, [&] { return over; })) ::kill(pid, SIGKILL);
  });
  Followed out;
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> held(lock);
      over = true;
    }
    done.notify_all();
    watch.join();
    return out;
  };
  auto wait = [&] {
    const bool got = ::waitpid(pid, &out.status, __WALL) == pid;
    out.ended = !got || WIFEXITED(out.status) || WIFSIGNALED(out.status);
    return got && !out.ended;
  };
  auto end = [&] {
    ::kill(pid, SIGKILL);
    while (wait()) {
    }
  };
  if (!wait()) return finish();
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    end();
    return finish();
  }
  Syscall call;
  call.pid = pid;
  int signal = 0;  // one the child got, to be delivered
  int failing = 0;  // the errno the call under way fails with
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal))) != 0 || !wait()) break;
    signal = 0;
    const int stop = WSTOPSIG(out.status);
    if (stop != (SIGTRAP | 0x80)) {
      signal = stop == SIGSTOP || stop == SIGTRAP ? 0 : stop;
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      call.entry = true;
      call.nr = long(info.entry.nr);
      for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
      call.result = 0;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      call.entry = false;
      call.result = info.exit.rval;
#if defined(__x86_64__)
      if (failing) {
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        regs.rax = static_cast<unsigned long long>(-int64_t(failing));
        ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
        call.result = -failing;
        failing = 0;
      }
#endif
    } else {
      continue;
    }
    const Then then = at(call);
    if (then.kind == Then::End) {
      end();
      break;
    }
    if (then.kind == Then::LetGo) {
      ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      out.ended = false;
      break;
    }
#if defined(__x86_64__)
    if (then.kind == Then::Fail && call.entry) {
      // A call numbered -1 is none: the kernel skips it, and its end
      // takes the error.
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      regs.orig_rax = static_cast<unsigned long long>(-1);
      ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
      failing = then.error;
    }
#endif
  }
  return finish();
}

}  // namespace plat::testing
