#include "platform/test/test_remove_tree.h"

#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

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

}  // namespace

void vr_test_remove_tree(const char* path) {
  // Never across a mount point, and never through a link.
  do {
    g_opened_unread = false;
    nftw(path, open_folder, 16, FTW_PHYS | FTW_MOUNT);
  } while (g_opened_unread);
  nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}
