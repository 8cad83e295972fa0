// Test support for the tests that start the built program itself: a child
// process with its own directory, environment and standard error, reaped
// with its resource use, and the configuration file it leaves.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_program {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines in a file the program appends to (one per picture presented, say).
inline size_t lines_in(const fs::path& path) {
  const std::string text = slurp(path);
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The "name = value" lines of a configuration file.
inline std::map<std::string, std::string> config(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find("--"));
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t\r"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

// A started program: its pid, then its exit status and resource use once
// reaped.
struct Program {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
  rusage usage{};

  // Starts `path` in `dir` with `env`, standard error into `err`.
  Program(const fs::path& path, const fs::path& dir, const std::vector<std::string>& env, const fs::path& err)
      : Program(path, dir, -1, env, err) {}
  // The same in the folder open as `dir_fd`, for a folder whose path is too
  // long to be given; a relative `path` is found from there.
  Program(const fs::path& path, int dir_fd, const std::vector<std::string>& env, const fs::path& err)
      : Program(path, fs::path(), dir_fd, env, err) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reaps the program if it has ended.
  bool Reap() {
    if (!ended && pid > 0 && wait4(pid, &status, WNOHANG, &usage) == pid) ended = true;
    return ended;
  }
  // Waits up to `limit` for the program to end by itself; a program that
  // does not is killed (and counts as hanging).
  bool WaitEnd(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!Reap() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool by_itself = ended;
    Kill();
    return by_itself;
  }
  void Kill() {
    if (ended || pid <= 0) return;
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    ended = true;
  }
  // The most memory the running program has held resident so far, in KB
  // (0 once it has ended).
  long PeakKb() const {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
  ~Program() { Kill(); }

 private:
  Program(const fs::path& path, const fs::path& dir, int dir_fd, const std::vector<std::string>& env,
          const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dir_fd >= 0)
      posix_spawn_file_actions_addfchdir_np(&actions, dir_fd);
    else
      posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string prog = path.string();
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
};

// Waits (bounded) until `done` holds; false when the bound passes first or
// `gone` says there is no point waiting any longer.
inline bool wait_until(const std::function<bool()>& done, Clock::duration limit,
                       const std::function<bool()>& gone = [] { return false; }) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    if (done()) return true;
    if (gone()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits (bounded) until `done` holds while `game` runs; false once it has ended.
inline bool wait_for(Program& game, const std::function<bool()>& done,
                     Clock::duration limit = std::chrono::seconds(60)) {
  return wait_until(done, limit, [&] { return game.Reap(); });
}

// A copy of the built program (VR_GAME_PROGRAM) in a fresh folder below
// the test's work folder, beside a DATA directory and the shipped
// configuration made for it by VR_MAKE_ASSETS, with `settings` (lines of
// "name = value") added to the configuration.
struct Installed {
  fs::path work, program, cfg;
};
inline bool install(const std::string& folder, const std::string& settings, Installed& out) {
  out.work = fs::path(VR_TEST_WORK_DIR) / (folder + "_" + std::to_string(getpid()));
  fs::remove_all(out.work);
  fs::create_directories(out.work);
  out.program = out.work / fs::path(VR_GAME_PROGRAM).filename();
  out.cfg = out.work / (out.program.filename().string() + ".cfg");
  const std::string make = std::string(VR_MAKE_ASSETS) + " '" + out.work.string() + "' '" +
                           out.program.filename().string() + "' > /dev/null";
  if (std::system(make.c_str()) != 0) return false;
  std::ofstream(out.cfg, std::ios::app) << settings;
  std::error_code error;
  return fs::copy_file(VR_GAME_PROGRAM, out.program, error);
}

// The environment of this process without the variables named, plus `extra`
// ("NAME=value"), each of which replaces a variable of its name: of two, the
// program would read the first.
inline std::vector<std::string> environment(std::initializer_list<const char*> drop, std::vector<std::string> extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool keep = true;
    for (const char* d : drop)
      if (kv.compare(0, std::strlen(d) + 1, std::string(d) + "=") == 0) keep = false;
    if (keep) out.push_back(kv);
  }
  for (std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(out, [&](const std::string& kv) { return kv.compare(0, name.size(), name) == 0; });
    out.push_back(std::move(e));
  }
  return out;
}

// The environment of a program started without a display or a sound device
// that notes each picture it presents in `presents` (a line each); `extra`
// ("NAME=value") adds variables or replaces them.
inline std::vector<std::string> headless_environment(const fs::path& presents, std::vector<std::string> extra = {}) {
  std::vector<std::string> all = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                  "PLATFORM_PRESENT_LOG=" + presents.string()};
  for (std::string& e : extra) all.push_back(std::move(e));
  return environment({}, std::move(all));
}

}  // namespace test_program
