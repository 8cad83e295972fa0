/*
 * Checks the Win32-style file calls against real files and folders made in the working directory.
 * Covered: each creation disposition and the last error it leaves, opening a name inside an open
 * folder descriptor, refusing anything but a regular file, reading, writing, seeking and resizing,
 * 64-bit positions, access per handle, and share modes within one process and across two. Also
 * covered: path conversion, refusing stale or foreign handles, the last error kept per thread, and
 * FormatMessageA. The cross-process case re-runs this executable as a child that runs one test
 * only, chosen through an environment variable. Each file name comes from scratch(), so cases
 * never meet each other's leftovers.
 */
#include "platform/kernel/kernel_file.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_heap.h"
#include "platform/kernel/kernel_held_file.h"
#include "platform/kernel/kernel_path.h"
#include "platform/kernel/kernel_thread.h"

// The process environment, copied into the child started by child_open_for_writing.
extern char** environ;

namespace {

std::string read_all(const std::string& path) {
  // Binary mode returns the bytes unchanged, which matters where the expected content holds NUL
  // bytes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the call under test opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file name of this test alone: tests of one executable may run at once,
// and a test run again (--gtest_repeat) finds what the run before left.
std::string scratch(const char* tag) {
  // One counter shared by every test, so two calls within one test (one per loop case, say) never
  // give the same name.
  static int calls = 0;
  std::string name = std::string("kfile_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     tag + "_" + std::to_string(++calls);
  // Removes a file left by an earlier run; a folder is not removed by this, which is why the
  // folder tests also call remove_all.
  std::remove(name.c_str());
  return name;
}

// Inside this namespace `open` means this wrapper, so the POSIX call is written ::open. It passes
// no security attributes and no template.
HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(KernelFile, DispositionsCreateTruncateAndReportExisting) {
  struct Case {
    DWORD disposition;
    bool exists_before;
    bool opens;
    DWORD last_error;
    const char* content_after;  // null: file absent
  };
  // Each disposition on an absent and on an existing file holding "old". For example,
  // CREATE_ALWAYS on the existing file opens it, empties it to "" and leaves ERROR_ALREADY_EXISTS.
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists_before);
    std::string name = scratch("disp");
    if (c.exists_before) write_all(name, "old");
    // A value no call sets, so an expected ERROR_SUCCESS proves that a successful open writes the
    // last error itself.
    SetLastError(12345);
    HANDLE h = open(name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.last_error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    struct stat st;
    if (c.content_after) {
      EXPECT_EQ(read_all(name), c.content_after);
    } else {
      // A refused OPEN_EXISTING or TRUNCATE_EXISTING must not have created the file.
      EXPECT_NE(::stat(name.c_str(), &st), 0);
    }
  }
}

TEST(KernelFile, AFileInAHeldFolder) {
  const std::string dir = scratch("held");
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(dir + ".moved");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // An O_PATH descriptor is enough for CreateFileInFolderA, and it keeps naming the original
  // folder after the rename below.
  const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The folder is moved; its old path names another one from now on.
  ASSERT_EQ(::rename(dir.c_str(), (dir + ".moved").c_str()), 0);
  // A fresh folder now sits at the old path. A lookup by path would land there, so the checks
  // below tell the two folders apart.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto in_folder = [&](const char* name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileInFolderA(folder, name, access, share, disposition, FILE_ATTRIBUTE_NORMAL);
  };

  HANDLE h = in_folder("a", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(read_all(dir + ".moved/a"), "abc");
  // Nothing was created under the old path.
  EXPECT_NE(::access((dir + "/a").c_str(), F_OK), 0);
  // Share modes hold as for a path: a second writer is refused while the
  // first one shares reading only, and the file is not emptied by it.
  EXPECT_EQ(in_folder("a", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(read_all(dir + ".moved/a"), "abc");
  CloseHandle(h);
  // With the first writer closed, the same request succeeds, reports that the file existed and
  // empties it.
  h = in_folder("a", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_all(dir + ".moved/a"), "");
  CloseHandle(h);
  h = in_folder("a", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // Anything but a regular file is refused for reading and for writing,
  // and nothing waits on a FIFO.
  ASSERT_EQ(::mkfifo((dir + ".moved/fifo").c_str(), 0600), 0);
  // A link to a device stands for every device here.
  ASSERT_EQ(::symlink("/dev/null", (dir + ".moved/device").c_str()), 0);
  for (const char* name : {"fifo", "device"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(in_folder(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // OPEN_ALWAYS for writing is also refused rather than creating a file through the FIFO or the
    // link.
    EXPECT_EQ(in_folder(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(in_folder("none", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // One name, never a path.
  for (const char* name : {"..", ".", "x/a"}) {
    // Share mode 0 and CREATE_ALWAYS: the name is refused before anything is made or emptied.
    EXPECT_EQ(in_folder(name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
  ::close(folder);
}

// The log's way in its held folder: a file to write is made new or is the
// player's own file under that very name, never what a link there names,
// whoever made the link; the dispositions and share modes are
// CreateFileA's.
TEST(KernelFile, AHeldFolderWritesThroughNoLink) {
  const std::string dir = scratch("unfollowed");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // Holds the folder through plat::HeldFolder from kernel_held_file.h; the calls below go through
  // CreateFileInHeldFolderA.
  plat::HeldFolder folder;
  ASSERT_TRUE(folder.hold(dir));
  const auto in_held = [&](const char* name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileInHeldFolderA(folder, name, access, share, disposition, FILE_ATTRIBUTE_NORMAL);
  };
  write_all(dir + "/mine", "kept");
  // A relative link to a regular file of our own, still refused for writing under every
  // disposition that could open an existing file.
  ASSERT_EQ(::symlink("mine", (dir + "/link").c_str()), 0);
  for (const DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
    SCOPED_TRACE(testing::Message() << "disposition " << disposition);
    EXPECT_EQ(in_held("link", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // No disposition truncated the target through the link.
  EXPECT_EQ(read_all(dir + "/mine"), "kept");
  // Read, the same name is what CreateFileInFolderA reads.
  HANDLE h = in_held("link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  h = in_held("new", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  // The first handle shares reading only, so a second writer is refused.
  EXPECT_EQ(in_held("new", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(read_all(dir + "/new"), "abc") << "a refused handle empties nothing";
  // CREATE_NEW on the open file reports ERROR_FILE_EXISTS, not a sharing violation: the existing
  // file is reported first.
  EXPECT_EQ(in_held("new", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  CloseHandle(h);
  // Exclusive share mode works once the earlier handle is closed.
  h = in_held("new", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read_all(dir + "/new"), "");
  CloseHandle(h);
  // A missing name for writing with OPEN_EXISTING is ERROR_FILE_NOT_FOUND, not
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(in_held("none", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// What another user may put under a name the game reads (a FIFO, a link to
// a device or to the terminal) is refused as a folder is, at once: nothing
// waits on it, and no device is opened (opening /dev/ptmx would make a
// terminal). The console is reached through GetStdHandle.
TEST(KernelFile, OnlyARegularFileOpensForReading) {
  const std::string dir = scratch("kinds");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  write_all(dir + "/plain", "abc");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("fifo", (dir + "/to-fifo").c_str()), 0);
  // Links to /dev/null, /dev/tty and /dev/ptmx, each named after its device.
  for (const char* device : {"null", "tty", "ptmx"})
    ASSERT_EQ(::symlink((std::string("/dev/") + device).c_str(), (dir + "/" + device).c_str()), 0);
  const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  // Each name is tried by path and inside the folder, with OPEN_EXISTING and with OPEN_ALWAYS.
  // Only "plain" opens; every other name fails with ERROR_ACCESS_DENIED without blocking.
  for (const char* name : {"plain", "fifo", "to-fifo", "null", "tty", "ptmx", "folder"}) {
    const bool opens = std::string(name) == "plain";
    for (const DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
      SCOPED_TRACE(testing::Message() << name << ", disposition " << disposition);
      HANDLE by_path = open(dir + "/" + name, GENERIC_READ, FILE_SHARE_READ, disposition);
      // A success maps to ERROR_SUCCESS, so one expectation covers both outcomes.
      EXPECT_EQ(by_path != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError(),
                opens ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
      // Flags 0 here rather than FILE_ATTRIBUTE_NORMAL.
      HANDLE in_folder = CreateFileInFolderA(folder, name, GENERIC_READ, FILE_SHARE_READ, disposition, 0);
      EXPECT_EQ(in_folder != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError(),
                opens ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
      for (HANDLE h : {by_path, in_folder})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  ::close(folder);
}

TEST(KernelFile, ReadWriteSeekSizeAndEndOfFile) {
  std::string name = scratch("rw");
  HANDLE h = open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Starts non-zero so that GetFileSize must write the zero high part.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);

  // From position 6, a 16-byte read gets the 5 bytes left, "world".
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, n), "world");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // From the end: 11 - 5 = 6. Then from the current position: 6 - 1 = 5. SetEndOfFile then cuts
  // the file to "hello".
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);

  // Before the start: refused, position unchanged.
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Distance 0 from the current position reads the position back: still 5.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);

  // Growing through SetEndOfFile gives zero bytes.
  EXPECT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
  ASSERT_TRUE(SetEndOfFile(h));
  // Flushed and closed before the file is read through a separate stream.
  ASSERT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(CloseHandle(h));
  // The length is given so that the NUL bytes count.
  EXPECT_EQ(read_all(name), std::string("hello\0\0\0", 8));
}

TEST(KernelFile, SixtyFourBitPositionsThroughTheHighPart) {
  std::string name = scratch("big");
  HANDLE h = open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Without a high part the position must fit 32 bits.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  // 2^32 - 1 is a real position whose low part looks like the failure value.
  LONG high = 0;
  // Set to 99 so the expected ERROR_SUCCESS proves the call cleared it. With high 0 the distance
  // -1 combines to 2^32 - 1, whose low part equals INVALID_SET_FILE_POINTER; the last error is
  // what tells it apart from a failure.
  SetLastError(99);
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 0);
  // High 1 and low 16 give position 2^32 + 16; both parts come back unchanged.
  high = 1;
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  CloseHandle(h);
}

TEST(KernelFile, AccessIsCheckedPerHandle) {
  std::string name = scratch("acc");
  write_all(name, "abc");
  // Shares writing, so the writer opened below is allowed alongside it.
  HANDLE r = open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  DWORD n;
  // The file is open for writing elsewhere, yet this read-only handle may neither write nor
  // resize.
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE w = open(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char c;
  // A write-only handle cannot read.
  EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(r);
  CloseHandle(w);
}

TEST(KernelFile, ShareModesBetweenHandles) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second_opens;
  };
  // The second handle opens only when each handle's share mode covers the other's access. In {W,
  // SR, R, SR}, the first allows the reader, but the reader's SR leaves out the first's W, so the
  // second is refused.
  const Case cases[] = {
      {W, SR, W, SR, false},            // a second log writer
      {W, SR, R, SR | SW, true},        // reading a log that is being written
      {W, SR, R, SR, false},            // the reader would deny the writer
      {R, SR, R, SR, true},             // two mapped readers
      {R, SR, W, SR, false},            // a writer while a reader denies writing
      {R | W, 0, R, SR | SW, false},    // exclusive
      {R, SR | SW, W, SR | SW, true},   // everything shared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    std::string name = scratch("share");
    // OPEN_ALWAYS, so the first handle creates the file and the second finds it.
    HANDLE first = open(name, c.access1, c.share1, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open(name, c.access2, c.share2, OPEN_ALWAYS);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    ASSERT_TRUE(CloseHandle(first));
    // Once the first is closed the second always opens.
    second = open(name, c.access2, c.share2, OPEN_ALWAYS);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
}

TEST(KernelFile, SharingViolationDoesNotTruncate) {
  std::string name = scratch("keep");
  HANDLE first = open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  DWORD n;
  // The result is not checked; the file's content is checked at the end.
  WriteFile(first, "data", 4, &n, nullptr);
  // A refused CREATE_ALWAYS must not empty the file before refusing.
  EXPECT_EQ(open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
  EXPECT_EQ(read_all(name), "data");
}

// Runs in a child process started by the test below: opens the file named in
// the environment for writing and exits with the resulting last error.
TEST(KernelFileChild, OpenForWritingFromEnvironment) {
  const char* name = std::getenv("VR_KERNEL_CHILD_OPEN");
  // Skipped in a normal run, so it passes there.
  if (!name) GTEST_SKIP() << "only run as the child of ShareModesAcrossProcesses";
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // _Exit skips gtest's own exit and reporting. The exit status holds one byte, so the last error
  // is masked to its low byte, and the parent's comparison holds only for codes below 256.
  std::_Exit(h == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0xFF) : 0);
}

int child_open_for_writing(const std::string& name) {
  std::string var = "VR_KERNEL_CHILD_OPEN=" + name;
  std::vector<char*> env;
  // The child gets this process's whole environment plus the one variable.
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(var.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=KernelFileChild.OpenForWritingFromEnvironment";
  // Runs this same test executable, filtered to the child test only.
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to /dev/null, so its gtest report stays out of this run's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int e = posix_spawn(&pid, exe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 for a failed spawn, as for an abnormal exit below; neither can be a one-byte exit status.
  if (e != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KernelFile, ShareModesAcrossProcesses) {
  char cwd[1024];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  std::string name = std::string(cwd) + "/" + scratch("proc");
  HANDLE h = open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The other process is refused while this handle shares reading only. Once it is closed, the
  // child opens the file and exits 0.
  EXPECT_EQ(child_open_for_writing(name), static_cast<int>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_EQ(child_open_for_writing(name), 0);
}

TEST(KernelFile, BackslashPaths) {
  // A folder left by an earlier run is accepted.
  ASSERT_EQ(::mkdir("kfile_dir", 0755) == 0 || errno == EEXIST, true);
  HANDLE h = open("kfile_dir\\inner.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // A regular file we can write reports FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(GetFileAttributesA("kfile_dir\\inner.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA("kfile_dir\\"), FILE_ATTRIBUTE_DIRECTORY);
  // Each backslash becomes "/", including a trailing one; a null path gives an empty string.
  EXPECT_EQ(platform::native_path("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(platform::native_path(nullptr), "");
}

TEST(KernelPath, SplitsAFolderFromANameAndJoinsThem) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // A bare name lies in "."; "d/" gives folder "d" and an empty name.
  for (const Case& c : {Case{"a.cfg", ".", "a.cfg"}, Case{"/a.cfg", "/", "a.cfg"}, Case{"d/a.cfg", "d", "a.cfg"},
                        Case{"/x/y/a.cfg", "/x/y", "a.cfg"}, Case{"d/", "d", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::folder_of(c.path), c.folder);
    EXPECT_EQ(platform::name_of(c.path), c.name);
  }
  // path_in adds no "./" for "." and no second "/" after a folder that already ends in one.
  EXPECT_EQ(platform::path_in(".", "a"), "a");
  EXPECT_EQ(platform::path_in("/", "a"), "/a");
  EXPECT_EQ(platform::path_in("d/", "a"), "d/a");
  EXPECT_EQ(platform::path_in("/x/y", "a"), "/x/y/a");
}

TEST(KernelFile, MissingFilesAndDirectories) {
  EXPECT_EQ(GetFileAttributesA("kfile_missing.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open("kfile_missing.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing folder in the path is ERROR_PATH_NOT_FOUND, unlike a missing file.
  EXPECT_EQ(open("kfile_no_dir/x.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // An empty name fails; its error is not checked.
  EXPECT_EQ(open("", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // A directory is not a file.
  EXPECT_EQ(open(".", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Disposition 9 is outside CREATE_NEW..TRUNCATE_EXISTING.
  EXPECT_EQ(open("x", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KernelFile, ClosedAndForeignHandlesAreRefused) {
  std::string name = scratch("closed");
  HANDLE h = open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  DWORD n;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A second close fails, as do INVALID_HANDLE_VALUE and null.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));
  // A value never returned by an open is refused as a file handle.
  EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(uintptr_t{0x1234}), nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A reused slot does not revive the old handle.
  HANDLE again = open(name, GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_NE(again, h);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  CloseHandle(again);
}

TEST(KernelFile, StandardOutputTakesWrites) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, nullptr);
  // Asking again returns the same handle value.
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), out);
  DWORD n = 0;
  // A zero-byte write succeeds and needs no data.
  EXPECT_TRUE(WriteFile(out, "", 0, &n, nullptr));
}

TEST(KernelError, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        DWORD seen = GetLastError();
        SetLastError(ERROR_DISK_FULL);
        return seen;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, ERROR_SUCCESS);
  // The thread's ERROR_DISK_FULL did not reach this thread.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(t);
}

TEST(KernelError, FormatMessageGivesTheText) {
  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_SHARING_VIOLATION,
                           LANG_USER_DEFAULT, buf, sizeof buf, nullptr);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(n, std::strlen(buf));
  // System text ends in "\r\n", and the returned count equals the string length.
  EXPECT_EQ(std::string(buf + n - 2), "\r\n");
  EXPECT_NE(std::string(buf).find("in use"), std::string::npos);

  // Too small: cut and terminated, failure reported.
  char small[8];
  // Eight bytes hold 7 characters and the terminator; the call returns 0 with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(small), 7u);

  // Unknown code.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

  // Allocated by the system, freed with LocalFree.
  char* text = nullptr;
  // With ALLOCATE_BUFFER, the buffer argument receives a pointer to new memory. MAX_WIDTH_MASK
  // drops the line break, so the text has no trailing "\r\n".
  n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Access is denied.");
  EXPECT_EQ(n, std::strlen(text));
  // LocalFree returns null on success.
  EXPECT_EQ(LocalFree(text), nullptr);
}

}  // namespace
