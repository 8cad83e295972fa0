// Linked into every test executable: each test process works in a folder of
// its own, made below the executable's work folder (VR_TEST_WORK_DIR) before
// anything else of the program runs. ctest runs the tests of one executable
// side by side, one process each, and a file one test writes by a plain name
// must never be another test's. The folder goes when the process ends,
// unless a test failed: then it stays, named on standard error, so that what
// the test left can be looked at.
#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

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

// Folders a test left closed to its owner are opened first, so that what
// they hold can go. A folder that could not be read is not walked into:
// once opened, it is walked again.
bool g_opened_unread = false;

int open_folder(const char* path, const struct stat* st, int type, FTW*) {
  if ((type == FTW_D || type == FTW_DNR) && (st->st_mode & S_IRWXU) != S_IRWXU &&
      chmod(path, st->st_mode | S_IRWXU) == 0 && type == FTW_DNR)
    g_opened_unread = true;
  return 0;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

void remove_own_folder() {
  if (getpid() != g_owner) return;  // a forked child that ended by exit()
  if (g_keep) {
    fprintf(stderr, "A test failed: its folder is kept: %s\n", g_folder);
    return;
  }
  // Never across a mount point, and never through a link.
  do {
    g_opened_unread = false;
    nftw(g_folder, open_folder, 16, FTW_PHYS | FTW_MOUNT);
  } while (g_opened_unread);
  nftw(g_folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Priority 101 runs it before the static objects of the tests: GoogleTest
// notes the working folder as the first test is registered, and its death
// tests start the program again there.
__attribute__((constructor(101))) void enter_own_folder(int argc, char** argv, char**) {
  if (getenv(kFolderVariable)) return;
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
