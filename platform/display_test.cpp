#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/display.h"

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

}  // namespace

// The measurement log is written as every file of the program is: a new file
// or a regular file of the player's own with one name, never what else stands
// under the name.
TEST(PresentLog, OnlyANewFileOrThePlayersOwnIsWritten) {
  const fs::path dir = fresh_folder();

  // A FIFO whose reader is there: opening it for writing would not wait, and
  // the lines would go to whoever reads.
  const fs::path fifo = dir / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::FILE* f = plat::present_log_open(fifo.c_str());
  EXPECT_EQ(f, nullptr) << "a FIFO was opened for the present log";
  if (f) std::fclose(f);
  ::close(reader);

  // A second name of a file: the file is not the log's alone.
  const fs::path kept = dir / "kept.txt";
  std::ofstream(kept) << "kept\n";
  const fs::path second = dir / "second.txt";
  fs::create_hard_link(kept, second);
  f = plat::present_log_open(second.c_str());
  EXPECT_EQ(f, nullptr) << "a file with a second name was opened for the present log";
  if (f) std::fclose(f);
  EXPECT_EQ(read_all(kept), "kept\n");

  // A new name, and then the player's own file of one name, emptied.
  const fs::path log = dir / "presents.txt";
  for (int round = 0; round < 2; ++round) {
    f = plat::present_log_open(log.c_str());
    ASSERT_NE(f, nullptr) << round;
    // Nothing the program starts inherits it.
    EXPECT_TRUE(::fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << round;
    std::fputs(round == 0 ? "first\nsecond\n" : "third\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(read_all(log), "third\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  fs::remove_all(dir);
}
