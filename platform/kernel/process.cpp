#include "platform/kernel/process.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/kernel/exit_order.h"
#include "platform/shown.h"

DWORD GetModuleFileNameA(HMODULE module, char* name, DWORD size) {
  if (module != nullptr || name == nullptr || size == 0) return 0;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
    name[0] = '\0';
    return 0;
  }
  if (static_cast<size_t>(n) >= size) {
    // Windows cuts the path and reports the whole buffer as used.
    std::memcpy(name, path, size - 1);
    name[size - 1] = '\0';
    return size;
  }
  std::memcpy(name, path, static_cast<size_t>(n));
  name[n] = '\0';
  return static_cast<DWORD>(n);
}

BOOL IsDebuggerPresent() {
  // A tracer's process id stands in the "TracerPid:" line of our status file.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return FALSE;
  char line[256];
  BOOL present = FALSE;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      present = std::strtol(line + 10, nullptr, 10) != 0 ? TRUE : FALSE;
      break;
    }
  }
  std::fclose(f);
  return present;
}

void DebugBreak() {
  // Without a debugger a trap would kill the process; Retry then means Ignore.
  if (IsDebuggerPresent()) std::raise(SIGTRAP);
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr || !IsDebuggerPresent()) return;
  // The debugger's console is the terminal: the log's lines reach it as
  // lines, and nothing in them may act on it.
  std::fputs(plat::shown_lines(text).c_str(), stderr);
  std::fflush(stderr);
}

void ExitProcess(UINT exit_code) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exit_code));
}

namespace {
std::atomic<SessionEndHook> g_session_end_hook{nullptr};
std::atomic<bool> g_session_ending{false};
}  // namespace

void platform_set_session_end_hook(SessionEndHook hook) { g_session_end_hook.store(hook); }

namespace plat {

void end_session(const char* why) {
  // A display call made while saving fails again and lands here: the one
  // attempt is over, so end at once.
  if (!g_session_ending.exchange(true)) {
    plat::run_process_end();  // the sound threads, as at an exit
    if (SessionEndHook hook = g_session_end_hook.load()) hook(why ? why : "");
  }
  ExitProcess(1);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace plat
