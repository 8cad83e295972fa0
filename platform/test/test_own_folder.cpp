// Linked into every test executable: each test process works in a folder of
// its own, made below the executable's work folder (VR_TEST_WORK_DIR) before
// anything else of the program runs. ctest runs the tests of one executable
// side by side, one process each, and a file one test writes by a plain name
// must never be another test's. The folder goes when the process ends,
// unless a test failed: then it stays, named on standard error, so that what
// the test left can be looked at.
//
// What the caller gives still means what it meant where the caller stood:
// a relative path of the program itself (GoogleTest's death tests start it
// again from the folder the tests run in), of a report (--gtest_output) or
// of a flag file is made absolute before the move. Listing the tests and
// asking for help run no test and move nowhere, so they work in a work
// folder that cannot be written too.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/test/test_remove_tree.h"

namespace {

// Set for the processes a test process starts (GoogleTest's death tests
// start the program again; tests start helpers): they work where their
// starter put them, in its folder, and leave the folder to it.
constexpr const char* kFolderVariable = "VR_TEST_OWN_FOLDER";

char g_folder[PATH_MAX];
pid_t g_owner = 0;
bool g_keep = false;

// The test the process runs, from --gtest_filter, as a name a folder can
// take; empty when it runs more or none.
std::string test_name(int argc, char** argv) {
  static const char kFilter[] = "--gtest_filter=";
  std::string name;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], kFilter, sizeof kFilter - 1) == 0) name = argv[i] + sizeof kFilter - 1;
  if (name.size() > 100) return "";
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return "";
  return name;
}

void remove_own_folder() {
  if (getpid() != g_owner) return;  // a forked child that ended by exit()
  if (g_keep) {
    fprintf(stderr, "A test failed: its folder is kept: %s\n", g_folder);
    return;
  }
  vr_test_remove_tree(g_folder);
}

// Whether the arguments only list the tests or ask for help: nothing runs,
// so nothing moves. The short ways of asking for help, which this
// GoogleTest would take for no flag and run every test on, become its own.
bool runs_no_test(int argc, char** argv) {
  static const char kList[] = "--gtest_list_tests";
  static char help[] = "--help";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "-h") == 0 || strcmp(a, "-?") == 0 || strcmp(a, "/?") == 0) {
      argv[i] = help;
      return true;
    }
    if (strcmp(a, "--help") == 0 || strcmp(a, "--gtest_help") == 0 || strcmp(a, "-gtest_help") == 0 ||
        strcmp(a, "/gtest_help") == 0)
      return true;
    if (strncmp(a, kList, sizeof kList - 1) == 0) {
      const char* value = a + sizeof kList - 1;
      if (*value == '\0' || (*value == '=' && value[1] != '0' && value[1] != 'f' && value[1] != 'F')) return true;
    }
  }
  const char* listed = getenv("GTEST_LIST_TESTS");
  return listed && *listed && *listed != '0' && *listed != 'f' && *listed != 'F';
}

// Strings put into argv in place of the caller's, kept for the process's
// life.
char* g_kept[16];
int g_kept_count = 0;

char* copy_for_life(const std::string& text) {
  char* copy = strdup(text.c_str());
  if (copy && g_kept_count < int(sizeof g_kept / sizeof g_kept[0])) g_kept[g_kept_count++] = copy;
  return copy;
}

// The value of a report option ("xml", "xml:report.xml", "json:out/") with
// its path made absolute from `cwd`; a format alone names GoogleTest's
// default file, in the folder the caller stood in.
std::string absolute_output(const std::string& value, const std::string& cwd) {
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return value.empty() ? value : value + ":" + cwd + "/test_detail." + value;
  const std::string path = value.substr(colon + 1);
  if (path.empty() || path[0] == '/') return value;
  return value.substr(0, colon + 1) + cwd + "/" + path;
}

// Makes the paths the caller gave absolute, from the folder it stood in:
// the program's own (argv[0]), reports and flag files in the arguments,
// and a report in GoogleTest's variable (it reads a flag file only from
// the option).
void make_paths_absolute(int argc, char** argv) {
  char cwd_buf[PATH_MAX];
  if (!getcwd(cwd_buf, sizeof cwd_buf)) return;
  const std::string cwd = cwd_buf;
  if (argc > 0 && argv[0] && argv[0][0] != '/') {
    // GoogleTest starts the program again by this name, with no search.
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      if (char* kept = copy_for_life(self)) argv[0] = kept;
    }
  }
  static const char kOutput[] = "--gtest_output=", kFlagFile[] = "--gtest_flagfile=";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    std::string changed;
    if (strncmp(a, kOutput, sizeof kOutput - 1) == 0) {
      changed = kOutput + absolute_output(a + sizeof kOutput - 1, cwd);
    } else if (strncmp(a, kFlagFile, sizeof kFlagFile - 1) == 0 && a[sizeof kFlagFile - 1] != '\0' &&
               a[sizeof kFlagFile - 1] != '/') {
      changed = kFlagFile + cwd + "/" + (a + sizeof kFlagFile - 1);
    } else {
      continue;
    }
    if (char* kept = copy_for_life(changed)) argv[i] = kept;
  }
  if (const char* output = getenv("GTEST_OUTPUT")) setenv("GTEST_OUTPUT", absolute_output(output, cwd).c_str(), 1);
}

// Priority 101 runs it before the static objects of the tests: GoogleTest
// notes the working folder as the first test is registered, and its death
// tests start the program again there.
__attribute__((constructor(101))) void enter_own_folder(int argc, char** argv, char**) {
  if (getenv(kFolderVariable) || runs_no_test(argc, argv)) return;
  make_paths_absolute(argc, argv);
  mkdir(VR_TEST_WORK_DIR, 0755);  // gone since the build was configured
  const std::string name = test_name(argc, argv);
  const int n = snprintf(g_folder, sizeof g_folder, "%s/%s.XXXXXX", VR_TEST_WORK_DIR,
                         name.empty() ? "run" : name.c_str());
  // mkdtemp() makes the folder 0700; tests that run steps as another user
  // need it as open as a plain mkdir() makes it, as the work folder is.
  const mode_t mask = umask(0);
  umask(mask);
  if (n < 0 || size_t(n) >= sizeof g_folder || !mkdtemp(g_folder) || chmod(g_folder, 0777 & ~mask) != 0 ||
      chdir(g_folder) != 0) {
    fprintf(stderr, "cannot make a folder for the test below '%s': %s\n", VR_TEST_WORK_DIR, strerror(errno));
    _exit(1);
  }
  setenv(kFolderVariable, g_folder, 1);
  g_owner = getpid();
  atexit(remove_own_folder);
}

// A process that exits while its tests run keeps the folder too; one that
// only lists its tests runs none and keeps nothing.
class NoteFailure : public ::testing::Environment {
  void SetUp() override { g_keep = true; }
  void TearDown() override { g_keep = ::testing::UnitTest::GetInstance()->Failed(); }
};

[[maybe_unused]] ::testing::Environment* const g_note_failure =
    ::testing::AddGlobalTestEnvironment(new NoteFailure);

}  // namespace
