// Every test program moves into a folder of its own before its tests run
// (platform/test/test_own_folder.cpp). These start this program afresh, as
// a developer would from a shell, and look at what the move must not
// change.
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test/test_other_user.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

// This program started as `argv0` (arguments `args`) in `dir`, as user `uid`
// where that is not ours, its output in `out`; its exit code, or -1.
int run(const std::string& argv0, const std::vector<std::string>& args, const fs::path& dir, const fs::path& out,
        uid_t uid = ::geteuid()) {
  // Started as from a shell: not as a process of a running test, which
  // stays where its starter put it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VR_TEST_OWN_FOLDER=", 19) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string first = argv0;
  std::vector<std::string> all = args;
  std::vector<char*> argv{first.data()};
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = self().string(), folder = dir.string(), output = out.string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    if (uid != ::geteuid() && !plat::testing::become({uid, uid})) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A scratch folder of the test's, open to all, removed when it ends.
struct Scratch {
  fs::path path = fs::absolute("scratch_" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(path);
    fs::create_directory(path);
    ::chmod(path.c_str(), 0777);
  }
  ~Scratch() { fs::remove_all(path); }
};

// A death test of the kind that starts the program again (GoogleTest runs
// the program by the name it was started with), passing wherever it runs.
TEST(OwnFolderChild, ADeathTestThatStartsTheProgramAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(7), ::testing::ExitedWithCode(7), "");
}

// Started by a relative name from the program's folder (./platform_tests),
// a death test still finds the program from inside the test's own folder.
TEST(OwnFolder, ADeathTestRunsWhenTheProgramIsStartedByARelativeName) {
  Scratch scratch;
  const fs::path out = scratch.path / "out.txt";
  const int code = run("./" + self().filename().string(),
                       {"--gtest_filter=OwnFolderChild.ADeathTestThatStartsTheProgramAgain"}, self().parent_path(), out);
  EXPECT_EQ(code, 0) << slurp(out);
  EXPECT_NE(slurp(out).find("[  PASSED  ] 1 test"), std::string::npos) << slurp(out);
}

// A report named by a relative path lands where the caller stood, not in
// the test's folder that goes at the end; a format alone names GoogleTest's
// default file there, and the variable reads as the option does.
TEST(OwnFolder, AReportOfARelativePathLandsWhereTheCallerStood) {
  Scratch scratch;
  const fs::path out = scratch.path / "out.txt";
  const std::string filter = "--gtest_filter=OwnFolderChild.*";
  fs::create_directory(scratch.path / "reports");
  const struct Case {
    std::string option;
    fs::path lands;
  } cases[] = {
      {"--gtest_output=xml:report.xml", scratch.path / "report.xml"},
      {"--gtest_output=json:reports/", scratch.path / "reports" / (self().filename().string() + ".json")},
      {"--gtest_output=xml", scratch.path / "test_detail.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(run(self().string(), {filter, c.option}, scratch.path, out), 0) << slurp(out);
    EXPECT_NE(slurp(c.lands).find("ADeathTestThatStartsTheProgramAgain"), std::string::npos);
  }
  ::setenv("GTEST_OUTPUT", "xml:from_variable.xml", 1);
  EXPECT_EQ(run(self().string(), {filter}, scratch.path, out), 0) << slurp(out);
  ::unsetenv("GTEST_OUTPUT");
  EXPECT_TRUE(fs::exists(scratch.path / "from_variable.xml"));
}

// A flag file named by a relative path is read from where the caller stood,
// not looked for in the test's folder. (GoogleTest reads a flag file only
// from the option, never from GTEST_FLAGFILE.)
TEST(OwnFolder, AFlagFileOfARelativePathIsReadWhereTheCallerStood) {
  Scratch scratch;
  const fs::path out = scratch.path / "out.txt";
  std::ofstream(scratch.path / "flags.txt") << "--gtest_filter=OwnFolderChild.*\n";
  EXPECT_EQ(run(self().string(), {"--gtest_flagfile=flags.txt"}, scratch.path, out), 0) << slurp(out);
  EXPECT_NE(slurp(out).find("[  PASSED  ] 1 test"), std::string::npos) << slurp(out);
}

// Listing the tests and asking for help run no test: they work where the
// work folder cannot be written (here, as another user), and move nowhere.
TEST(OwnFolder, ListingAndHelpWorkWhereTheWorkFolderCannotBeWritten) {
  const uid_t other = 65534;
  if (const std::string why = plat::testing::unreachable_by(other, other, self().string()); !why.empty())
    GTEST_SKIP() << why;
  Scratch scratch;
  const fs::path out = scratch.path / "out.txt";
  EXPECT_EQ(run(self().string(), {"--gtest_list_tests"}, scratch.path, out, other), 0) << slurp(out);
  EXPECT_NE(slurp(out).find("ADeathTestThatStartsTheProgramAgain"), std::string::npos) << slurp(out);
  for (const char* help : {"--help", "-h", "-?", "--gtest_help"}) {
    SCOPED_TRACE(help);
    EXPECT_EQ(run(self().string(), {help}, scratch.path, out, other), 0) << slurp(out);
    EXPECT_NE(slurp(out).find("--gtest_list_tests"), std::string::npos) << slurp(out);
  }
  // Where nothing runs, nothing is left: no folder of a test's in the
  // scratch folder or in the work folder by this user.
  for (const auto& entry : fs::directory_iterator(VR_TEST_WORK_DIR)) {
    struct stat st {};
    EXPECT_FALSE(::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == other) << entry.path();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()), 1);
}

}  // namespace
