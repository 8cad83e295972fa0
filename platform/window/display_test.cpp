#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/window/display_seams.h"
#include "platform/window/ddraw.h"
#include "platform/window/display.h"
#include "platform/test/test_self_child.h"
#include "platform/test/test_window.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of this test's own, made empty.
fs::path fresh_folder() {
  const fs::path dir = fs::absolute(std::string("present_log_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Whether the descriptors this process has open on `path` are all closed
// on exec: nothing the program starts inherits them.
bool closed_on_exec(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
  if (!fds) return false;
  while (const dirent* e = ::readdir(fds.get())) {
    char to[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), to, sizeof to - 1);
    if (n <= 0 || std::string(to, size_t(n)) != path) continue;
    const int flags = ::fcntl(std::atoi(e->d_name), F_GETFD);
    if (flags < 0 || !(flags & FD_CLOEXEC)) return false;
  }
  return true;
}

}  // namespace

// The program presenting once with PLATFORM_PRESENT_LOG set, as a child of
// PresentLog.OnlyANewFileOrThePlayersOwnIsWritten: answers 'p' when it
// presented and whatever it opened for the log is closed on exec, 'x' when
// the log is inherited by what the program starts, 'n' when it never
// presented.
TEST(PresentLogChild, PresentsOnce) {
  const char* path = std::getenv("PLATFORM_PRESENT_LOG");
  if (!std::getenv("VR_PRESENT_LOG_CHILD") || !path) GTEST_SKIP() << "runs only as a child of PresentLog";
  testwin::RecordingWindow window(WS_POPUP | WS_VISIBLE, 64, 48);
  ASSERT_NE(window.hwnd, nullptr);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(window.hwnd, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0xF800;
  ASSERT_EQ(primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  const int before = display_test_present_count();
  window.pump();
  const bool presented = display_test_present_count() > before;
  plat::testing::answer(!presented ? 'n' : closed_on_exec(path) ? 'p' : 'x');
  primary->Release();
  dd->Release();
}

// The measurement log is written as every file of the program is: a new file
// or a regular file of the player's own with one name, never what else stands
// under the name; the program presents on either way.
TEST(PresentLog, OnlyANewFileOrThePlayersOwnIsWritten) {
  const fs::path dir = fresh_folder();
  auto present_with_log = [](const fs::path& log) {
    plat::testing::SelfChild child("PresentLogChild.PresentsOnce",
                                   {"PLATFORM_PRESENT_LOG=" + log.string(), "VR_PRESENT_LOG_CHILD=1"});
    const char said = child.Answer();
    EXPECT_EQ(child.Wait(), 0) << "the program did not end well";
    return said;
  };

  // A FIFO whose reader is there: opening it for writing would not wait, and
  // the lines would go to whoever reads.
  const fs::path fifo = dir / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(present_with_log(fifo), 'p');
  char got[64];
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "the present log went into a FIFO";
  ::close(reader);

  // A second name of a file: the file is not the log's alone.
  const fs::path kept = dir / "kept.txt";
  std::ofstream(kept) << "kept\n";
  const fs::path second = dir / "second.txt";
  fs::create_hard_link(kept, second);
  EXPECT_EQ(present_with_log(second), 'p');
  EXPECT_EQ(read_all(kept), "kept\n") << "a file with a second name was written";

  // A new name, and then the player's own file of one name, emptied first.
  const fs::path log = dir / "presents.txt";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) std::ofstream(log) << "an old line that is longer than any present's\n";
    EXPECT_EQ(present_with_log(log), 'p');
    const std::string lines = read_all(log);
    double at = 0, late = 0;
    ASSERT_EQ(std::sscanf(lines.c_str(), "%lf %lf", &at, &late), 2) << lines;
    EXPECT_EQ(lines.find("old line"), std::string::npos) << lines;
    EXPECT_EQ(lines.back(), '\n') << lines;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  fs::remove_all(dir);
}
