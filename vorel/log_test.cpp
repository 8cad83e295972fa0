#include "vorel/log.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/report.h"
#include "platform/kernel/kernel_path.h"
#include "platform/kernel/process.h"
#include "platform/test/test_other_user.h"
#include "vorel/log_name.h"
#include "vorel/test_log.h"

extern char** environ;

namespace vorel {
namespace {

// A log of its own in the working directory, reached by test channels
// through a getter as the library's channels reach the global log.
LogStream* g_stream = nullptr;
LogStream* test_stream() { return g_stream; }

LogChannel t_error("t.io", test_stream, 1, 0);
LogChannel t_warning("t.io", test_stream, 2, 0);
LogChannel t_info("t.io", test_stream, 4, 0);
LogChannel t_other("t.other", test_stream, 1, 0);
LogChannel t_unnamed(test_stream, 1, 0);
LogChannel t_quiet("t.quiet", test_stream, 1, 0);

std::vector<std::string> g_debug;
void capture_debug(const char* text) { g_debug.push_back(text); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    name = "./" + test::scratch("log_private" + std::to_string(++n)) + ".log";
    buf = std::make_unique<LogFileBuf>();
    buf->debugger = false;
    stream = std::make_unique<LogStream>(buf.get(), name.c_str(), om_trunc);
    g_stream = stream.get();
    for (LogChannel* c : {&t_error, &t_warning, &t_info, &t_other, &t_unnamed, &t_quiet}) c->stream = nullptr;
    g_debug.clear();
    LogFileBuf::debug_output = capture_debug;
  }
  void TearDown() override {
    g_stream = nullptr;
    stream.reset();
    buf.reset();
    LogFileBuf::debug_output = OutputDebugStringA;
  }
  std::string text() const {
    return buf->path().empty() ? "" : test::read_file(platform::native_path(buf->path().c_str()));
  }

  std::string name;
  std::unique_ptr<LogFileBuf> buf;
  std::unique_ptr<LogStream> stream;
};

TEST_F(LogTest, EntriesCarryTheirPrefixAndIndentLaterLines) {
  t_error << "first\nsecond\nthird" << std::endl;
  t_warning << "careful" << std::endl;
  t_info << "note " << 42 << ' ' << true << std::endl;
  t_unnamed << "no name" << std::endl;
  t_unnamed << static_cast<const char*>(nullptr) << " text" << std::endl;
  const std::string pad(std::string("[t.io] error: ").size(), ' ');
  EXPECT_EQ(text(),
            "[t.io] error: first\r\n" + pad + "second\r\n" + pad + "third\r\n"
            "[t.io] warning: careful\r\n"
            "[t.io] note 42 true\r\n"
            "[] error: no name\r\n"
            "[] error: (null) text\r\n");
  EXPECT_EQ(buf->path(), ".\\" + name.substr(2));
}

TEST_F(LogTest, UnflushedTextWaitsAndSharesOnePrefix) {
  t_error << "one ";
  t_error << "two";
  EXPECT_EQ(text(), "") << "nothing written yet";
  t_other << "other" << std::endl;  // another channel writes the waiting text first
  t_error << "three" << std::endl;
  EXPECT_EQ(text(), "[t.io] error: one two[t.other] error: other\r\n[t.io] error: three\r\n");

  // Another severity of the same channel also writes it out.
  t_error << "four";
  t_warning << "five" << std::endl;
  EXPECT_NE(text().find("[t.io] error: four[t.io] warning: five\r\n"), std::string::npos);
}

TEST_F(LogTest, TextBeforeAnyEntryHasNoPrefix) {
  *stream << "raw\nlines" << std::flush;
  t_error << "entry" << std::endl;
  EXPECT_EQ(text(), "raw\r\nlines[t.io] error: entry\r\n");
}

TEST_F(LogTest, ErrorsAndWarningsGoToTheDebugger) {
  buf->debugger = true;
  t_error << "e\nmore" << std::endl;
  t_warning << "w" << std::endl;
  t_info << "i" << std::endl;
  ASSERT_EQ(g_debug.size(), 2u);
  EXPECT_EQ(g_debug[0], "[t.io] error: e\n              more\n");
  EXPECT_EQ(g_debug[1], "[t.io] warning: w\n");
  EXPECT_NE(text().find("[t.io] i\r\n"), std::string::npos);
}

TEST_F(LogTest, WithoutAFileOrDebuggerTheStreamGivesUp) {
  const std::string nowhere(300, 'n');
  LogFileBuf lost;
  lost.debugger = false;
  LogStream lost_stream(&lost, nowhere.c_str(), om_trunc);
  g_stream = &lost_stream;
  t_error << "first" << std::endl;
  EXPECT_TRUE(lost_stream.bad());
  EXPECT_EQ(lost.name(), "") << "no later write-out tries again";
  t_error << "second" << std::endl;
  EXPECT_TRUE(lost_stream.bad());

  // With a debugger the same log still counts as written.
  LogFileBuf debugged;
  debugged.debugger = true;
  LogStream debugged_stream(&debugged, nowhere.c_str(), om_trunc);
  g_stream = &debugged_stream;
  t_other.stream = nullptr;
  t_other << "kept" << std::endl;
  EXPECT_FALSE(debugged_stream.bad());
  ASSERT_EQ(g_debug.size(), 1u);
  EXPECT_EQ(g_debug[0], "[t.other] error: kept\n");
}

TEST_F(LogTest, DestroyingTheBufferWritesWhatWaits) {
  t_error << "last words";
  stream.reset();
  const std::string path = platform::native_path(buf->path().c_str());
  buf.reset();
  EXPECT_EQ(test::read_file(path), "");
  // The file is opened at the first write-out, so look for it by name.
  EXPECT_EQ(test::read_file(platform::native_path(name.c_str())), "[t.io] error: last words");
}

TEST_F(LogTest, SuppressedEntriesCreateNoFile) {
  LogSettings* quiet = LogSettingsRegistry::instance().find_or_create("t.quiet");
  for (int32_t& t : quiet->threshold) t = -1;
  t_quiet << "dropped" << std::endl;
  EXPECT_EQ(t_quiet.stream, nullptr) << "the entry was never opened";
  EXPECT_TRUE(buf->path().empty());
  EXPECT_FALSE(file_exists(name.c_str()));

  // Levels above the threshold are dropped, those at or below it pass.
  quiet->threshold[0] = 1;
  t_quiet.begin_entry(2) << "level two" << std::endl;
  t_quiet.begin_entry(1) << "level one" << std::endl;
  EXPECT_EQ(text(), "[t.quiet] error: level one\r\n");
}

TEST_F(LogTest, ProxyCopiesShareTheEntry) {
  LogProxy first = t_error << "shared";
  EXPECT_EQ(first.stream, stream.get());
  EXPECT_EQ(first.sentry.use_count(), 1);
  LogProxy second = first;
  EXPECT_EQ(first.sentry.use_count(), 2);
  EXPECT_EQ(first.sentry.weak_count(), 2);
  second << " and more" << std::endl;
  second = LogProxy();
  EXPECT_EQ(first.sentry.use_count(), 1);
  EXPECT_EQ(text(), "[t.io] error: shared and more\r\n");
  // An entry that is not written gives an empty proxy: insertions do nothing.
  LogProxy none;
  none << "ignored" << 1 << std::endl;
  EXPECT_FALSE(none);
}

TEST(GlobalLog, NamedAndUnnamedChannelsWriteToTheProgramsLog) {
  io::log_error << "global entry " << 42 << std::endl;
  EXPECT_EQ(io::log_error.stream, global_log());
  const std::string path = global_log()->buf->path();
  EXPECT_NE(path.find("vorel_tests"), std::string::npos);
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: global entry 42\r\n"), std::string::npos);
  log_warning << "unnamed" << std::endl;
  EXPECT_NE(test::global_log_text().find("[] warning: unnamed\r\n"), std::string::npos);
  // The lock lets its owner in again.
  LogLockGuard outer;
  LogLockGuard inner;
  exception_log << "under the lock" << std::endl;
  EXPECT_NE(test::global_log_text().find("[exception] error: under the lock\r\n"), std::string::npos);
}

// Function-local statics of the child below: their destructors log while
// the process ends.
struct LogsWhenDestroyed {
  const char* text;
  bool flush;
  ~LogsWhenDestroyed() {
    if (flush) exception_log << text << std::endl;
    else exception_log << text;
  }
};

// Runs only as a child of the tests below, under a copy of this program
// with its own log and settings files.
TEST(LogChild, Run) {
  const char* scenario = std::getenv("VR_LOG_CHILD");
  if (!scenario) GTEST_SKIP() << "only run as a child of the log tests";
  const std::string s = scenario;
  if (s == "exit") {
    static LogsWhenDestroyed before_log{"made before the log, destroyed after its last flush", true};
    io::log_warning << "level 0 warning" << std::endl;
    io::log_warning.begin_entry(1) << "level 1 warning" << std::endl;
    io::log_info << "information" << std::endl;
    exception_log << "an exception" << std::endl;
    static LogsWhenDestroyed after_log{"unflushed from a destructor", false};
    (void)before_log;
    (void)after_log;
  } else if (s == "plain") {
    io::log_error << "hello" << std::endl;
  } else if (s == "two") {
    io::log_error << "hello" << std::endl;
    io::log_error << "again" << std::endl;
  } else if (s == "renamed") {
    // Before the first line the program is renamed, or removed as a
    // rebuild replaces it.
    const std::string path = test::own_program();
    ASSERT_FALSE(path.empty());
    const std::string to = std::getenv("VR_LOG_RENAME_TO");
    if (to.empty())
      ASSERT_EQ(::unlink(path.c_str()), 0);
    else
      ASSERT_EQ(::rename(path.c_str(), (path.substr(0, path.rfind('/') + 1) + to).c_str()), 0);
    io::log_error << "after the rename" << std::endl;
  } else if (s == "moved") {
    // Before the first line, the program is moved into a folder that holds
    // a link under its log's name, and its own folder is renamed away with
    // another one, holding the same link, put in its place.
    const std::string path = test::own_program();
    ASSERT_FALSE(path.empty());
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(folder.size() + 1);
    const std::string into = std::getenv("VR_LOG_MOVE_INTO");
    const std::string victim = std::getenv("VR_LOG_VICTIM");
    ASSERT_EQ(::rename(path.c_str(), (into + "/" + name).c_str()), 0);
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/" + name + ".log").c_str()), 0);
    io::log_error << "after the move" << std::endl;
  } else if (s == "abort") {
    io::log_error << "waiting when Abort ends the process";
    bl_report(nullptr, 0, -5, "boom");
  }
}

std::string child_log(const std::string& program) { return test::read_file(program + ".log"); }

TEST(GlobalLog, SettingsFileAndTheEndOfTheProcess) {
  const std::string program = test::program_copy("logprobe_exit_" + std::to_string(::getpid()));
  ASSERT_FALSE(program.empty());
  test::write_file(program + ".log.ini", "[*]\r\ninfo -*\r\n[vorel.io]\r\nwarning -1\r\n");
  EXPECT_EQ(test::run_child(program, "LogChild.Run", {"VR_LOG_CHILD=exit"}), 0);
  const std::string log = child_log(program);
  EXPECT_NE(log.find("[vorel.io] warning: level 0 warning\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("level 1 warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("information"), std::string::npos) << log;
  EXPECT_NE(log.find("[exception] error: an exception\r\n"), std::string::npos) << log;
  // Waiting text is written at exit, and the log outlives every static object.
  EXPECT_NE(log.find("[exception] error: unflushed from a destructor"), std::string::npos) << log;
  EXPECT_NE(log.find("made before the log, destroyed after its last flush\r\n"), std::string::npos) << log;
  ::unlink(program.c_str());
}

TEST(GlobalLog, AnotherProcessHoldingTheLogGetsANumberedOne) {
  const std::string program = test::program_copy("logprobe_num_" + std::to_string(::getpid()));
  ASSERT_FALSE(program.empty());
  File held;
  ASSERT_TRUE(held.open((program + ".log").c_str(), om_out | om_trunc));
  EXPECT_EQ(test::run_child(program, "LogChild.Run", {"VR_LOG_CHILD=plain"}), 0);
  EXPECT_EQ(test::read_file(program + "_1.log"), "[vorel.io] error: hello\r\n");
  EXPECT_EQ(child_log(program), "");
  held.close();
  ::unlink(program.c_str());
}

using test::program_in;

std::string here() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

TEST(GlobalLog, TheLogStaysWhereTheProgramWasAtItsStart) {
  const std::string folder = here() + "/" + test::scratch("lg_start");
  const std::string into = here() + "/" + test::scratch("lg_into");
  const std::string victim = here() + "/" + test::scratch("lg_victim");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
  test::write_file(victim, "private");
  const std::string program = program_in(folder, "logprobe_moved");
  ASSERT_FALSE(program.empty());
  ASSERT_EQ(::symlink(victim.c_str(), (into + "/logprobe_moved.log").c_str()), 0);
  EXPECT_EQ(test::run_child(program, "LogChild.Run",
                            {"VR_LOG_CHILD=moved", "VR_LOG_MOVE_INTO=" + into, "VR_LOG_VICTIM=" + victim}),
            0);
  EXPECT_EQ(test::read_file(victim), "private");
  EXPECT_EQ(test::read_file(folder + ".away/logprobe_moved.log"), "[vorel.io] error: after the move\r\n");
  ::unlink((into + "/logprobe_moved").c_str());
}

// Runs `program` as `uid` (and its group) with one gtest filter, the
// environment's TMPDIR, TMP and TEMP replaced by `temp`; its exit status,
// -1 when it did not exit normally.
int run_as(uid_t uid, const std::string& program, const std::string& filter, const std::string& temp,
           const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("TMP=", 0) != 0 && v.rfind("TEMP=", 0) != 0) vars.push_back(v);
  }
  vars.push_back("TMPDIR=" + temp);
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = program;
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {exe.data(), filter_arg.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    if (plat::testing::become({uid, uid})) ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GlobalLog, InASharedTemporaryFolderAnotherUsersNameIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play the player and another user";
  // Numeric ids with no account behind them.
  constexpr uid_t kPlayer = 4244, kOther = 4243;
  // The program's folder is root's: the player may not write there, so the
  // log goes to the temporary folder, one that anyone may write.
  const std::string folder = here() + "/" + test::scratch("lg_root");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string program = program_in(folder, "logprobe_tmp");
  ASSERT_FALSE(program.empty());
  for (const uid_t uid : {kPlayer, kOther})
    if (const std::string why = plat::testing::unreachable_by(uid, uid, folder); !why.empty()) GTEST_SKIP() << why;

  struct Row {
    const char* what;
    std::function<bool(const std::string& at, const std::string& mine)> plant;
  } rows[] = {
      {"a file open to all",
       [](const std::string& at, const std::string&) {
         return plat::testing::as({kOther, kOther}, [&] {
           const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
           return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
         });
       }},
      {"a link to the player's file",
       [](const std::string& at, const std::string& mine) {
         return plat::testing::as({kOther, kOther}, [&] { return ::symlink(mine.c_str(), at.c_str()) == 0; });
       }},
      {"a FIFO",
       [](const std::string& at, const std::string&) {
         return plat::testing::as({kOther, kOther}, [&] { return ::mkfifo(at.c_str(), 0666) == 0; });
       }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string temp = here() + "/" + test::scratch("lg_tmp" + std::to_string(++n));
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
    const std::string mine = temp + "/private";
    ASSERT_TRUE(plat::testing::as({kPlayer, kPlayer}, [&] {
      const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      return fd >= 0 && ::write(fd, "private", 7) == 7 && ::close(fd) == 0;
    }));
    const std::string planted = temp + "/logprobe_tmp.log";
    ASSERT_TRUE(row.plant(planted, mine));
    struct stat before {};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);

    EXPECT_EQ(run_as(kPlayer, program, "LogChild.Run", temp, {"VR_LOG_CHILD=plain"}), 0);
    EXPECT_EQ(test::read_file(temp + "/logprobe_tmp_1.log"), "[vorel.io] error: hello\r\n");
    EXPECT_EQ(test::read_file(mine), "private");
    struct stat after {};
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_NE(::access((folder + "/logprobe_tmp.log").c_str(), F_OK), 0);
  }
}

// The log's name is the one the program had when it started: a program
// renamed or replaced before its first line still logs under it.
TEST(GlobalLog, TheLogKeepsTheNameTheProgramStartedWith) {
  for (const std::string to : {"notes", ""}) {
    SCOPED_TRACE(to.empty() ? "replaced" : "renamed");
    const std::string folder = here() + "/" + test::scratch("lg_named" + to);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = program_in(folder, "logprobe_named");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(test::run_child(program, "LogChild.Run", {"VR_LOG_CHILD=renamed", "VR_LOG_RENAME_TO=" + to}), 0);
    EXPECT_EQ(test::read_file(folder + "/logprobe_named.log"), "[vorel.io] error: after the rename\r\n");
    EXPECT_FALSE(file_exists((folder + "/notes.log").c_str()));
    EXPECT_FALSE(file_exists((folder + "/logprobe_named (deleted).log").c_str()));
  }
}

// How the tests below start a copy of this program: as whom (the test's
// own uid plays no other user), in which folder, with which TMPDIR (TMP
// and TEMP dropped), and the file its standard error goes to.
struct Start {
  uid_t uid;
  std::string folder, temp, errors;
};

// Runs `program` with one gtest filter and `env` added as `how` says; its
// exit status, -1 when it did not exit normally.
int start_program(const std::string& program, const std::string& filter, const Start& how,
                  const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("TMP=", 0) != 0 && v.rfind("TEMP=", 0) != 0) vars.push_back(v);
  }
  vars.push_back("TMPDIR=" + how.temp);
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = program, filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {exe.data(), filter_arg.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open("/dev/null", O_WRONLY), errors = ::open(how.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || errors < 0 || ::dup2(out, 1) < 0 || ::dup2(errors, 2) < 0 || ::chdir(how.folder.c_str()) != 0)
      ::_exit(127);
    if (how.uid == ::geteuid() ||
        (::setgroups(0, nullptr) == 0 && ::setresgid(how.uid, how.uid, how.uid) == 0 &&
         ::setresuid(how.uid, how.uid, how.uid) == 0))
      ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes FIFOs of the names `base`.log, `base`_1.log ... `base`_2t.log in
// `folder`, owned by `owner`.
bool fifos_under_every_log_name(const std::string& folder, const std::string& base, uid_t owner) {
  for (uint32_t n = 0; n < kLogNames; ++n) {
    const std::string at = folder + "/" + (n == 0 ? base : base + "_" + base36(n)) + ".log";
    if (::mkfifo(at.c_str(), 0666) != 0 || (owner != ::geteuid() && ::chown(at.c_str(), owner, owner) != 0))
      return false;
  }
  return true;
}

// With every log name taken in every place, the program runs without a
// log, and standard error says so once, naming where it looked.
TEST(GlobalLog, WithoutAnyPlaceForTheLogStandardErrorSaysSoOnce) {
  const std::string folder = here() + "/" + test::scratch("lg_nowhere");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string program = program_in(folder, "logprobe_none");
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE(fifos_under_every_log_name(folder, "logprobe_none", ::geteuid()));
  const std::string errors = here() + "/" + test::scratch("lg_nowhere_errors");
  EXPECT_EQ(start_program(program, "LogChild.Run", {::geteuid(), folder, folder, errors}, {"VR_LOG_CHILD=two"}), 0);
  EXPECT_EQ(test::read_file(errors), "logprobe_none: no log: neither 'logprobe_none.log' nor a numbered name could "
                                     "be made in '" + folder + "/', '" + folder + "/' and '" + folder +
                                         "/'; nothing is logged\n");
}

// Reproduces another user who owns the folder the game is started from, or
// the one TMPDIR names, and put there a link under the log's name to a
// file of the player's, with every log name of the other places a FIFO:
// the link is never followed, and the player's file keeps every byte.
TEST(GlobalLog, AnotherUsersLinkUnderTheLogsNameIsNeverFollowed) {
  constexpr uid_t kPlayer = 4244, kOther = 4243;
  // The game is installed where the player may not write.
  const std::string folder = here() + "/" + test::scratch("lg_installed");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (const uid_t uid : {kPlayer, kOther})
    if (const std::string why = plat::testing::unreachable_by(uid, uid, folder); !why.empty()) GTEST_SKIP() << why;
  const std::string program = program_in(folder, "logprobe_link");
  ASSERT_FALSE(program.empty());
  const std::string mine = here() + "/" + test::scratch("lg_mine");
  test::write_file(mine, "private");
  ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayer), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);

  // Folders of the other user's: the start folder (mode 0755) and TMPDIR
  // (sticky, open to all), one holding the link and one in which every log
  // name is a FIFO.
  const auto their_folder = [&](const std::string& name, mode_t mode) {
    const std::string dir = here() + "/" + test::scratch(name);
    return ::mkdir(dir.c_str(), 0700) == 0 && ::chown(dir.c_str(), kOther, kOther) == 0 &&
                   ::chmod(dir.c_str(), mode) == 0
               ? dir
               : std::string();
  };
  const std::string linked_start = their_folder("lg_start_link", 0755), fifo_start = their_folder("lg_start_fifo", 0755);
  const std::string linked_temp = their_folder("lg_tmp_link", 01777), fifo_temp = their_folder("lg_tmp_fifo", 01777);
  for (const std::string& dir : {linked_start, linked_temp}) {
    const std::string at = dir + "/logprobe_link.log";
    ASSERT_EQ(::symlink(mine.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), kOther, kOther), 0);
  }
  for (const std::string& dir : {fifo_start, fifo_temp})
    ASSERT_TRUE(fifos_under_every_log_name(dir, "logprobe_link", kOther));

  const struct {
    const char* what;
    std::string start, temp, log;
  } rows[] = {
      {"the start folder's link", linked_start, fifo_temp, ""},
      {"TMPDIR's link", fifo_start, linked_temp, linked_temp + "/logprobe_link_1.log"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string errors = here() + "/" + test::scratch("lg_link_errors");
    EXPECT_EQ(start_program(program, "LogChild.Run", {kPlayer, row.start, row.temp, errors}, {"VR_LOG_CHILD=two"}), 0);
    EXPECT_EQ(test::read_file(mine), "private");
    const std::string said = test::read_file(errors);
    if (row.log.empty()) {
      EXPECT_NE(said.find("logprobe_link: no log: "), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
      EXPECT_EQ(test::read_file(row.log), "[vorel.io] error: hello\r\n[vorel.io] error: again\r\n");
    }
  }
}

TEST(GlobalLog, AbortInTheReportBoxWritesTheLogFirst) {
  const std::string program = test::program_copy("logprobe_abort_" + std::to_string(::getpid()));
  ASSERT_FALSE(program.empty());
  test::run_child(program, "LogChild.Run", {"VR_LOG_CHILD=abort", "VR_MSGBOX_ANSWER=abort"});
  EXPECT_EQ(child_log(program), "[vorel.io] error: waiting when Abort ends the process");
  ::unlink(program.c_str());
}

}  // namespace
}  // namespace vorel
