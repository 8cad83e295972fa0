// The two ways of opening a file to write it, as the player's own files
// meet them (the cases of other users' links are in path_walk_test.cpp).
#include "platform/files/file_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"
#include "platform/kernel/kernel_handle.h"

namespace {

namespace fs = std::filesystem;

// The errno of a failed CreateFileA, as the write functions give it.
int create_file_error(const std::function<HANDLE()>& open) {
  HANDLE h = open();
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : -int(GetLastError());
}

// The player's own link to nothing takes its name as a FIFO would: every
// way of writing it fails at once, with EACCES (not ENOENT after tries),
// and nothing is made where it leads.
TEST(FileWrite, ThePlayersOwnLinkToNothingIsRefusedAtOnce) {
  const fs::path dir = fs::absolute("dangling");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(dir / "target.log", dir / "near.log");
  fs::create_symlink(dir / "no-folder" / "target.log", dir / "far.log");
  const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  for (const char* name : {"near.log", "far.log"}) {
    const std::string path = (dir / name).string();
    const auto by_path = [&](DWORD access, DWORD disposition) {
      return [=] {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
      };
    };
    const auto in_folder = [&](DWORD access, DWORD disposition) {
      return [=] { return CreateFileInFolderA(folder, name, access, FILE_SHARE_READ, disposition, 0); };
    };
    const auto fd_error = [](int fd) {
      if (fd >= 0) ::close(fd);
      return fd >= 0 ? 0 : errno;
    };
    const struct {
      const char* way;
      std::function<int()> error;
    } ways[] = {
        {"open_write", [&] { return fd_error(plat::open_write(path)); }},
        {"fopen_write",
         [&] {
           std::FILE* f = plat::fopen_write(path);
           if (f) std::fclose(f);
           return f ? 0 : errno;
         }},
        {"open_own_file_at", [&] { return fd_error(plat::open_own_file_at(path, O_WRONLY)); }},
        {"open_own_file", [&] { return fd_error(plat::open_own_file(folder, name, O_WRONLY)); }},
        {"CREATE_ALWAYS", [&] { return create_file_error(by_path(GENERIC_WRITE, CREATE_ALWAYS)); }},
        {"OPEN_ALWAYS", [&] { return create_file_error(by_path(GENERIC_WRITE, OPEN_ALWAYS)); }},
        {"OPEN_EXISTING", [&] { return create_file_error(by_path(GENERIC_WRITE, OPEN_EXISTING)); }},
        {"TRUNCATE_EXISTING", [&] { return create_file_error(by_path(GENERIC_WRITE, TRUNCATE_EXISTING)); }},
        {"OPEN_ALWAYS to read", [&] { return create_file_error(by_path(GENERIC_READ, OPEN_ALWAYS)); }},
        {"CREATE_ALWAYS in a held folder",
         [&] { return create_file_error(in_folder(GENERIC_WRITE, CREATE_ALWAYS)); }},
        {"OPEN_ALWAYS in a held folder", [&] { return create_file_error(in_folder(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS)); }},
    };
    for (const auto& w : ways) {
      EXPECT_EQ(w.error(), EACCES) << name << " by " << w.way;
      EXPECT_TRUE(fs::is_symlink(dir / name));
      EXPECT_FALSE(fs::exists(dir / "target.log"));
    }
  }
  ::close(folder);
}

// Every descriptor of a file written is closed on exec, whether or not its
// caller asked: no program the game starts inherits the player's files.
TEST(FileWrite, EveryDescriptorIsClosedOnExec) {
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  std::remove("cloexec_new");
  std::remove("cloexec_at");
  const int made = plat::make_new_file(here, "cloexec_new", O_WRONLY, 0600);
  const int made_at = plat::make_new_file_at("cloexec_at", O_WRONLY, 0600);
  const int opened = plat::open_own_file(here, "cloexec_new", O_WRONLY);
  const int written = plat::open_write("cloexec_at");
  for (const int fd : {made, made_at, opened, written}) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ::close(fd);
  }
  ::close(here);
}

}  // namespace
