// Test support for the tests that start the built program itself: a child
// process with its own directory, environment and standard error (and, where
// the test may make one, a /tmp and a /run/user of the test's own), reaped
// with its resource use, and the configuration file it leaves.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

#include "platform/test/test_namespace.h"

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

// The places the programs a test starts see as /tmp and /run/user: folders
// of the running test's own, shown to each program it starts through a
// mount namespace of the program's own. Its programs meet one another there
// as two starts of a player's meet, meet no other test's, leave nothing in
// the real ones, and find there what the test made (another user's folder,
// say). The program started is the real one, which knows nothing of tests:
// only such a namespace keeps it from the player's real private folders.
struct Places {
  bool own = false;
  fs::path tmp = "/tmp", run_user = "/run/user";
};

using plat::testing::enter_namespace;
using plat::testing::IdMaps;
using plat::testing::Namespace;

// The kind this test process can give its programs, tried once: a folder
// bound over one of its own, as the start will do.
inline Namespace namespace_kind() {
  static const Namespace kind = [] {
    const IdMaps maps;
    const std::string probe = VR_TEST_WORK_DIR;
    for (const Namespace k : {Namespace::Mount, Namespace::UserAndMount}) {
      if (k == Namespace::Mount && geteuid() != 0) continue;
      const pid_t child = fork();
      if (child == 0)
        _exit(enter_namespace(k, maps) && mount(probe.c_str(), probe.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : 1);
      int status = 0;
      if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) return k;
    }
    return Namespace::None;
  }();
  return kind;
}

// "" when the programs this test starts get places of their own; else why
// not, for GTEST_SKIP: started without them, the program would make its
// locks in the player's real folders.
inline std::string without_own_places() {
  if (namespace_kind() != Namespace::None) return "";
  return "no mount namespace for the program (not root, and the kernel gives no user namespace), so it would "
         "write the player's real private folders";
}

inline const Places& places() {
  // Each test's, made when it first asks; all removed when the process ends.
  static auto* made = new std::map<std::string, Places>;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (auto it = made->find(test); it != made->end()) return it->second;
  Places& p = (*made)[test];
  if (namespace_kind() == Namespace::None) return p;
  const fs::path top =
      fs::path(VR_TEST_WORK_DIR) / ("places_" + std::to_string(getpid()) + "_" + std::to_string(made->size()));
  std::error_code error;
  fs::remove_all(top, error);
  // As the real ones: anyone makes a folder of their own in /tmp.
  if (!fs::create_directories(top / "tmp", error) || !fs::create_directories(top / "run_user", error) ||
      chmod(top.c_str(), 0755) != 0 || chmod((top / "tmp").c_str(), 01777) != 0 ||
      chmod((top / "run_user").c_str(), 0755) != 0)
    return p;
  p.own = true;
  p.tmp = top / "tmp";
  p.run_user = top / "run_user";
  static const pid_t maker = getpid();
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    if (getpid() == maker)
      for (const auto& m : *made)
        if (m.second.own) fs::remove_all(m.second.tmp.parent_path(), ignored);
  }) == 0;
  (void)removed_at_exit;
  return p;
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
  // What the child does between the fork and the exec, worked out before:
  // after a fork only plain system calls are safe.
  struct Start {
    std::string path, dir, err;
    int dir_fd = -1;
    std::vector<std::string> env;
    bool own_places = false, run_user_there = false;
    std::string seen_path, seen_dir;  // the program and its folder as it sees them, where that differs
    Namespace kind = Namespace::None;
    IdMaps maps;
    std::string tmp, run_user;
    std::vector<std::string> keep;   // folders below /tmp that stay in view at their paths
    std::vector<std::string> mounts;  // folders made in the new /tmp for them, outer first
    std::vector<int> keep_fds;        // room for them, opened in the child
  };

  // The folders below /tmp the program needs to see: the source and build
  // trees, its own folder and the one it starts in. Each is shown again at
  // its path over the test's /tmp (a clone made in /tmp, a test's folder
  // made there).
  static void keep_in_view(Start& s, const fs::path& path, const fs::path& dir) {
    std::vector<fs::path> wanted = {VR_SOURCE_DIR, VR_TEST_WORK_DIR};
    if (!dir.empty()) wanted.push_back(fs::absolute(dir));
    if (path.is_absolute()) wanted.push_back(path.parent_path());
    std::vector<fs::path> below;
    for (const fs::path& w : wanted) {
      std::error_code error;
      const fs::path real = fs::weakly_canonical(w, error);
      if (error) continue;
      const fs::path rel = real.lexically_relative("/tmp");
      if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
      below.push_back(real);
    }
    std::sort(below.begin(), below.end());
    for (const fs::path& b : below) {
      // One under another is in view with it.
      bool covered = false;
      for (const std::string& k : s.keep) {
        const fs::path rel = b.lexically_relative(k);
        covered |= !rel.empty() && *rel.begin() != "..";
      }
      if (covered) continue;
      s.keep.push_back(b.string());
      fs::path step = "/tmp";
      for (const fs::path& part : b.lexically_relative("/tmp")) {
        step /= part;
        if (std::find(s.mounts.begin(), s.mounts.end(), step.string()) == s.mounts.end())
          s.mounts.push_back(step.string());
      }
    }
  }

  // `path` as the programs see it when it lies in the test's own /tmp
  // (below "/tmp" there); empty for any other.
  static std::string seen_in_own_tmp(const Places& own, const fs::path& path) {
    const fs::path rel = fs::absolute(path).lexically_normal().lexically_relative(own.tmp.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return "";
    return (fs::path("/tmp") / rel).lexically_normal().string();
  }

  static void say(const char* what) {
    if (write(2, what, std::strlen(what)) < 0) {
    }
  }
  // "/proc/self/fd/<fd>" into `buf`, with no allocation.
  static const char* fd_path(char (&buf)[32], int fd) {
    char digits[12];
    int n = 0;
    do digits[n++] = char('0' + fd % 10);
    while ((fd /= 10) > 0);
    std::strcpy(buf, "/proc/self/fd/");
    char* end = buf + std::strlen(buf);
    while (n > 0) *end++ = digits[--n];
    *end = '\0';
    return buf;
  }
  // A mount namespace whose /tmp (and /run/user) are the test's own, the
  // folders in `keep` still at their paths. False when something of it
  // cannot be made; standard error then says what.
  static bool enter_own_places(Start& s) {
    if (!enter_namespace(s.kind, s.maps)) {
      say("test: no mount namespace of the test's own\n");
      return false;
    }
    // Everything is opened before /tmp is covered: it may lie below /tmp.
    const int tmp = open(s.tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int run_user = s.run_user_there ? open(s.run_user.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    std::vector<int>& keep = s.keep_fds;
    for (size_t i = 0; i < s.keep.size(); ++i) keep[i] = open(s.keep[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    char buf[32];
    if (tmp < 0 || mount(fd_path(buf, tmp), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
      say("test: cannot put the test's own folder over /tmp\n");
      return false;
    }
    if (s.run_user_there && (run_user < 0 || mount(fd_path(buf, run_user), "/run/user", nullptr, MS_BIND, nullptr) != 0)) {
      say("test: cannot put the test's own folder over /run/user\n");
      return false;
    }
    for (const std::string& m : s.mounts) mkdir(m.c_str(), 0755);
    for (size_t i = 0; i < s.keep.size(); ++i) {
      if (keep[i] < 0 || mount(fd_path(buf, keep[i]), s.keep[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        say("test: cannot keep a folder below /tmp in view: ");
        say(s.keep[i].c_str());
        say("\n");
        return false;
      }
    }
    return true;
  }

  Program(const fs::path& path, const fs::path& dir, int dir_fd, const std::vector<std::string>& env,
          const fs::path& err) {
    Start s;
    s.path = path.string();
    s.dir = dir.string();
    s.dir_fd = dir_fd;
    s.err = err.string();
    s.env = env;
    const Places& own = places();
    if (own.own) {
      s.own_places = true;
      s.kind = namespace_kind();
      s.tmp = own.tmp.string();
      s.run_user = own.run_user.string();
      s.run_user_there = fs::is_directory("/run/user");
      keep_in_view(s, path, dir);
      s.keep_fds.assign(s.keep.size(), -1);
      // A program the test put in its own /tmp is started there as the
      // program sees it, so that the folders above it are those it sees.
      s.seen_path = seen_in_own_tmp(own, path);
      if (!dir.empty()) s.seen_dir = seen_in_own_tmp(own, dir);
    }
    std::vector<char*> envp;
    for (std::string& e : s.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {s.path.data(), nullptr};
    pid = fork();
    if (pid != 0) {
      if (pid < 0) pid = -1;
      return;
    }
    // The child: standard error first, so that it can say what went wrong.
    const int err_fd = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err_fd < 0 || null_fd < 0 || dup2(err_fd, 2) < 0 || dup2(null_fd, 1) < 0) _exit(127);
    if ((s.dir_fd >= 0 ? fchdir(s.dir_fd) : chdir(s.dir.c_str())) != 0) {
      say("test: cannot enter the program's folder\n");
      _exit(127);
    }
    // Never the player's real private folders.
    if (!s.own_places) {
      say("test: no /tmp and /run/user of the test's own for the program\n");
      _exit(125);
    }
    if (!enter_own_places(s)) _exit(126);
    // As a terminal starts a program: whatever started the tests (nohup, a
    // shell's background job) leaves none of the signals the tests send
    // ignored or blocked, for an ignored one rightly stays ignored in the game.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &by_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!s.seen_dir.empty() && chdir(s.seen_dir.c_str()) != 0) {
      say("test: cannot enter the program's folder in the test's own /tmp\n");
      _exit(127);
    }
    if (!s.seen_path.empty()) argv[0] = s.seen_path.data();
    execve(argv[0], argv, envp.data());
    say("test: cannot start the program\n");
    _exit(127);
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

// How a program that has ended ended: "status N" or "signal N".
inline std::string exit_text(const Program& p) {
  return WIFEXITED(p.status) ? "status " + std::to_string(WEXITSTATUS(p.status))
                             : "signal " + std::to_string(WTERMSIG(p.status));
}

// Whether `game` has presented its first frame (a line in `presents`);
// where it has not, the failure says so, how it ended if it has, and what
// it wrote to standard error (`err`).
inline ::testing::AssertionResult has_drawn(const Program& game, const fs::path& presents, const fs::path& err) {
  if (lines_in(presents) >= 1) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure() << "the game never drew its board";
  if (game.ended) failure << " (it ended: " << exit_text(game) << ")";
  return failure << "; stderr:\n" << slurp(err);
}

// Waits (bounded by `limit`) until `game` presents its first frame: as
// has_drawn.
inline ::testing::AssertionResult first_frame(Program& game, const fs::path& presents, const fs::path& err,
                                              Clock::duration limit = std::chrono::seconds(60)) {
  wait_for(game, [&] { return lines_in(presents) >= 1; }, limit);
  return has_drawn(game, presents, err);
}

// first_frame, following in `*peak_kb` the most memory `game` held
// meanwhile, and waiting no longer once that passes `limit_kb`.
inline ::testing::AssertionResult drawn_within(Program& game, const fs::path& presents, const fs::path& err,
                                               long limit_kb, long* peak_kb) {
  wait_for(game, [&] {
    *peak_kb = std::max(*peak_kb, game.PeakKb());
    return *peak_kb > limit_kb || lines_in(presents) >= 1;
  });
  return has_drawn(game, presents, err);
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

// "" where a program in the test's own /tmp finds no DATA above it; else
// why it would, for GTEST_SKIP: a /DATA, which only root may make.
inline std::string data_above_own_tmp() {
  return fs::exists("/DATA") ? "/DATA, which only root may make, is found by the game" : "";
}

// A copy of the built program alone in the folder `name` of the test's own
// /tmp, with no DATA: the programs the test starts see it as /tmp/<name>,
// and there the folders above it are that /tmp, which this makes the
// test's user's alone to write (it is this test's, made for it), and /,
// which only root may write. No other user can put a DATA where the game
// looks for one (but root, data_above_own_tmp). False where it cannot be
// made.
inline bool install_alone(const std::string& name, Installed& out) {
  const Places& own = places();
  if (!own.own) return false;
  std::error_code error;
  out.work = own.tmp / name;
  fs::remove_all(out.work, error);
  out.program = out.work / fs::path(VR_GAME_PROGRAM).filename();
  return chmod(own.tmp.c_str(), 0755) == 0 && fs::create_directory(out.work, error) &&
         chmod(out.work.c_str(), 0755) == 0 && fs::copy_file(VR_GAME_PROGRAM, out.program, error);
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
  // LeakSanitizer's check at the game's exit can crash in its own tracer
  // ("Tracer caught signal 11") while it scans the thread-local storage of
  // a library the display's OpenGL has loaded, ending the game with status
  // 1. The games the tests start leave thread-local
  // storage out of that scan, and let pass only what the C library's loader
  // keeps there alone (VR_LSAN_WITHOUT_TLS, cmake/Library.cmake); the game's
  // own records of its threads are reached from a global as well. The
  // end-to-end test programs leave it out the same way; the unit tests
  // scan it.
  const std::string lsan = "LSAN_OPTIONS=";
  auto given = std::find_if(out.begin(), out.end(), [&](const std::string& kv) { return kv.starts_with(lsan); });
  if (given == out.end()) given = out.insert(out.end(), lsan);
  *given += ":" VR_LSAN_WITHOUT_TLS;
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
