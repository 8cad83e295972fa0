/*
 * Implements the test helpers: whole-file reads and writes through fstreams, scratch names unique
 * within a run, the global log's text, and runs of this same test program as a child under another
 * name. Children are started with posix_spawn, given one gtest filter and extra environment
 * entries, and have their standard output sent to /dev/null.
 */
#include "vorel/test_log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/kernel/kernel_path.h"
#include "vorel/log.h"

extern char** environ;

namespace vorel::test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened inserts nothing, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string scratch(const std::string& name) {
  // A number of its own for each call: a test run again in the same process
  // (--gtest_repeat) finds what it left the first time, folders and names
  // made from the path (a folder moved to "<path>.away") among them.
  static std::atomic<unsigned> calls{0};
  // Example: the third call in process 1234, scratch("sb_rw"), gives "sb_rw_1234_3".
  return name + "_" + std::to_string(::getpid()) + "_" + std::to_string(++calls);
}

std::string global_log_text() {
  LogStream* log = global_log();
  // An empty log path means the log's file is not open yet.
  return log->buf->path().empty() ? std::string() : read_file(platform::native_path(log->buf->path().c_str()));
}

std::string own_program() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink writes no terminating NUL. A result that fills the whole buffer may be cut short, so
  // it counts as not found.
  return n > 0 && size_t(n) < sizeof self ? std::string(self, size_t(n)) : std::string();
}

std::string program_in(const std::string& folder, const std::string& name) {
  const std::string self = own_program();
  if (self.empty()) return "";
  const std::string path = folder + "/" + name;
  ::unlink(path.c_str());
  // Where no hard link can be made, the bytes are copied and the copy is made executable with mode
  // 0755.
  if (::link(self.c_str(), path.c_str()) != 0) {
    std::ifstream in(self, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    out.close();
    ::chmod(path.c_str(), 0755);
  }
  return path;
}

std::string program_copy(const std::string& name) {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? program_in(cwd, name) : std::string();
}

int run_child(const std::string& program, const std::string& filter, const std::vector<std::string>& env) {
  // vars copies the extra entries so that envp can point into strings that stay alive through the
  // spawn. The child inherits this process's environment with them appended.
  std::vector<std::string> vars(env);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string filter_arg = "--gtest_filter=" + filter;
  // argv needs writable char pointers, so the program path is copied.
  std::string exe = program;
  char* argv[] = {exe.data(), filter_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int e = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorel::test
