// Files the program writes (its log, screenshots) are reached only through
// links no other user can have put in a folder it shares: one planted there
// is neither written through nor made through, and the file it leads to
// stays as it was; the player's own links, and links in folders no one else
// may write, are followed.
#include "platform/files/file_read.h"
#include "platform/files/file_write.h"
#include "platform/files/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"
#include "platform/kernel/kernel_handle.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Another user, as far as files tell: no account needs to exist.
constexpr uid_t kOther = 64991;

// How the program opens a file to write it.
enum class Way { CreateAlways, OpenAlways, CreateNew, TruncateExisting, Stream };

bool write_by(Way way, const std::string& path, const std::string& text) {
  if (way == Way::Stream) {
    std::FILE* f = plat::fopen_write(path);
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  }
  const DWORD disposition = way == Way::CreateAlways     ? CREATE_ALWAYS
                            : way == Way::OpenAlways     ? OPEN_ALWAYS
                            : way == Way::CreateNew      ? CREATE_NEW
                                                         : TRUNCATE_EXISTING;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  return ok;
}

TEST(WalkedWrites, AreNeverMadeThroughALinkAnotherUserMayHavePut) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  struct Case {
    const char* name;
    mode_t folder_mode;  // of the folder the link stands in (root's)
    bool others_link;    // the link is another user's, not the player's
    bool target_exists;
    bool followed;
  };
  const Case cases[] = {
      {"group_folder_others_link", 02775, true, true, false},
      {"group_folder_others_dangling_link", 02775, true, false, false},
      {"open_folder_others_link", 0777, true, true, false},
      {"sticky_folder_others_link", 01777, true, true, false},
      {"closed_folder_others_link", 0755, true, true, true},
      {"group_folder_players_link", 02775, false, true, true},
  };
  const Way ways[] = {Way::CreateAlways, Way::OpenAlways, Way::TruncateExisting, Way::Stream, Way::CreateNew};
  for (const Case& c : cases) {
    for (const Way way : ways) {
      if (way == Way::CreateNew && c.target_exists) continue;
      if (way == Way::TruncateExisting && !c.target_exists) continue;
      SCOPED_TRACE(std::string(c.name) + " way " + std::to_string(int(way)));
      const fs::path top = fs::absolute(fs::path("walked") / c.name / std::to_string(int(way)));
      fs::remove_all(top);
      fs::create_directories(top / "home");
      fs::create_directories(top / "shared");
      ASSERT_EQ(::chmod((top / "shared").c_str(), c.folder_mode), 0);
      const fs::path target = top / "home" / "notes.txt";
      if (c.target_exists) std::ofstream(target) << "the player's notes\n";
      const fs::path link = top / "shared" / "game.log";
      fs::create_symlink(target, link);
      if (c.others_link) {
        ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
      }

      const bool written = write_by(way, link.string(), "a log line\n");
      EXPECT_EQ(written, c.followed);
      EXPECT_TRUE(fs::is_symlink(link)) << "the link is left as it stands";
      if (c.followed) {
        // Opened without emptying it, the file keeps what the text did not cover.
        EXPECT_EQ(slurp(target).rfind("a log line\n", 0), 0u) << slurp(target);
      } else if (c.target_exists) {
        EXPECT_EQ(slurp(target), "the player's notes\n");
      } else {
        EXPECT_FALSE(fs::exists(target)) << "no file is made through the link";
      }
      // A new file is never made where anything stands, a dangling link
      // included: the name is taken.
      if (!written && way == Way::CreateNew) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
      } else if (!written && way != Way::Stream) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
      }
    }
  }
}

// A planted link on the way to the file, not only at its end, is not
// followed either, for writing and, by the same rule, for reading.
TEST(WalkedWrites, AFolderLinkOnTheWayCountsAndReadingIsAsBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
  const fs::path top = fs::absolute("walked_on_the_way");
  fs::remove_all(top);
  fs::create_directories(top / "home");
  fs::create_directories(top / "shared");
  ASSERT_EQ(::chmod((top / "shared").c_str(), 02775), 0);
  std::ofstream(top / "home" / "game.log") << "the player's file\n";
  fs::create_symlink(top / "home", top / "shared" / "logs");
  ASSERT_EQ(::lchown((top / "shared" / "logs").c_str(), kOther, kOther), 0);
  const std::string path = (top / "shared" / "logs" / "game.log").string();

  EXPECT_FALSE(write_by(Way::CreateAlways, path, "a log line\n"));
  EXPECT_EQ(slurp(top / "home" / "game.log"), "the player's file\n");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// A walk stopped by links says which stopped it: links that go round in a
// loop, or run past 40 in a row, are not "a link that is not followed",
// the words of a link another user put in a shared folder, and a read
// refused so is logged in words of its own.
TEST(LinkWalks, ALoopIsToldApartFromALinkNotFollowed) {
  const fs::path top = fs::absolute("walked_links");
  fs::remove_all(top);
  fs::create_directories(top / "shared");
  std::ofstream(top / "file") << "the file\n";
  fs::create_symlink("loop_b", top / "loop_a");
  fs::create_symlink("loop_a", top / "loop_b");
  // chain_<n>: n links in a row to the file.
  for (const int n : {40, 41}) {
    const std::string name = "chain_" + std::to_string(n) + "_";
    for (int k = 0; k < n; ++k) {
      const std::string to = k + 1 < n ? name + std::to_string(k + 1) : std::string("file");
      fs::create_symlink(to, top / (name + std::to_string(k)));
    }
  }
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod((top / "shared").c_str(), 02775), 0);
    fs::create_symlink(top / "file", top / "shared" / "others");
    ASSERT_EQ(::lchown((top / "shared" / "others").c_str(), kOther, kOther), 0);
  }

  struct Case {
    const char* what;
    const char* name;
    int walk_error;  // PathWalk's
    int read_error;  // open_read's errno
  };
  const Case cases[] = {
      {"two links that lead to each other", "loop_a", ELOOP, plat::kTooManyLinks},
      {"41 links in a row", "chain_41_0", ELOOP, plat::kTooManyLinks},
      {"40 links in a row, as many as the kernel follows", "chain_40_0", 0, 0},
      {"another user's link in a folder others may write", "shared/others", EACCES, plat::kLinkNotFollowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.read_error == plat::kLinkNotFollowed && !root) continue;  // said skipped below
    const std::string path = (top / c.name).string();
    plat::PathWalk walk;
    walk.Start(path);
    EXPECT_EQ(walk.error, c.walk_error);
    EXPECT_EQ(walk.unfollowed, c.walk_error != 0);
    errno = 0;
    const int fd = plat::open_read(path, 100);
    if (c.read_error == 0) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.read_error) << plat::read_failure(errno, 100);
    }
  }
  EXPECT_NE(plat::kTooManyLinks, plat::kLinkNotFollowed);
  EXPECT_EQ(plat::read_failure(plat::kTooManyLinks, 100), "links that go round in a loop or are more than 40");
  EXPECT_EQ(plat::read_failure(plat::kLinkNotFollowed, 100), "a link that is not followed");
  if (!root) GTEST_SKIP() << "the case of another user's link did not run: such a link needs root to make";
}

}  // namespace
