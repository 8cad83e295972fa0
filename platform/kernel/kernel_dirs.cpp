/*
 * Gives the Win32 directory calls on POSIX: the current and temporary directory, and file search.
 * A search reads the directory with opendir and readdir, keeps entries whose names match the
 * pattern through fnmatch without regard to case, and stats each one to fill a WIN32_FIND_DATAA.
 * Its state lives in a FindObject held by the kernel's handle table, where FindNextFileA looks it
 * up and FindClose removes it.
 */
#include "platform/kernel/kernel_dirs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_file.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/kernel_path.h"

using namespace platform::kernel;

namespace {

DWORD copy_out(const std::string& text, DWORD size, LPSTR buffer) {
  // Follows the Win32 rule: with no buffer or one too small, the size needed including the NUL
  // comes back; "/tmp/" with size 5 returns 6, with size 6 it is copied and 5 returns.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// A missing or non-directory component is reported as a missing path, as Windows does for
// directories.
void set_dir_error(int e) { SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(e)); }

struct FindObject : Object {
  FindObject() : Object(Kind::Find) {}
  ~FindObject() override {
    if (dir) ::closedir(dir);
  }
  DIR* dir = nullptr;
  // The trailing slash lets fill append an entry name directly.
  std::string directory;  // with a trailing "/"
  std::string pattern;    // for fnmatch
};

FILETIME to_filetime(const timespec& ts) {
  // 100-nanosecond steps since 1601; 11644473600 seconds lie before 1970.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600u) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100;
  // Example: tv_sec 0 and tv_nsec 0 give 116444736000000000, split into low and high words.
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

void fill(const std::string& directory, const char* name, LPWIN32_FIND_DATAA data) {
  std::memset(data, 0, sizeof *data);
  std::strncpy(data->cFileName, name, MAX_PATH - 1);
  struct stat st;
  std::string full = directory + name;
  // stat follows links; an entry it cannot stat keeps the normal attribute with zero times and
  // size.
  if (::stat(full.c_str(), &st) != 0) {
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    return;
  }
  // Read-only is judged by whether the calling user may write, and a directory is marked only as a
  // directory.
  if (S_ISDIR(st.st_mode))
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  else if (::access(full.c_str(), W_OK) != 0)
    data->dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  else
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  // The status-change time stands in for the creation time.
  data->ftCreationTime = to_filetime(st.st_ctim);
  data->ftLastAccessTime = to_filetime(st.st_atim);
  data->ftLastWriteTime = to_filetime(st.st_mtim);
  // Directories report size 0.
  auto size = static_cast<uint64_t>(S_ISDIR(st.st_mode) ? 0 : st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}

// Windows wildcards to fnmatch: only "*" and "?" are special; "*.*" is "*".
std::string to_fnmatch(const std::string& wild) {
  // "*.*" becomes "*" so names without a dot match, as on Windows.
  if (wild == "*.*") return "*";
  std::string out;
  for (char c : wild) {
    // Brackets are escaped so fnmatch matches them literally instead of as a set.
    if (c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

bool next_match(FindObject& f, LPWIN32_FIND_DATAA data) {
  while (dirent* e = ::readdir(f.dir)) {
    // Names too long for cFileName are skipped.
    if (std::strlen(e->d_name) >= MAX_PATH) continue;
    // readdir also yields "." and "..", which "*" matches.
    if (::fnmatch(f.pattern.c_str(), e->d_name, FNM_CASEFOLD) == 0) {
      fill(f.directory, e->d_name, data);
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char path[PATH_MAX];
  if (!::getcwd(path, sizeof path)) {
    set_errno_error(errno);
    return 0;
  }
  return copy_out(path, size, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) {
    // An empty path is a missing path; a null one is a bad parameter.
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::chdir(platform::native_path(path).c_str()) != 0) {
    set_dir_error(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string dir = "/tmp";
  // The first non-empty of TMPDIR, TMP and TEMP wins; none gives /tmp.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      dir = platform::native_path(v);
      break;
    }
  }
  // Win32 temp paths end in a separator.
  if (dir.back() != '/') dir += '/';
  return copy_out(dir, size, buffer);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = platform::native_path(pattern);
  auto slash = path.find_last_of('/');
  auto f = std::make_shared<FindObject>();
  std::string wild;
  // A pattern without a slash searches the current directory.
  if (slash == std::string::npos) {
    f->directory = "./";
    wild = path;
  } else {
    f->directory = path.substr(0, slash + 1);
    wild = path.substr(slash + 1);
  }
  // A pattern ending in a slash has nothing to match.
  if (wild.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  f->pattern = to_fnmatch(wild);
  f->dir = ::opendir(f->directory.c_str());
  if (!f->dir) {
    set_dir_error(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Without a first match the FindObject is dropped here, closing its directory.
  if (!next_match(*f, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = insert_handle(std::move(f));
  // A failed insertion returns INVALID_HANDLE_VALUE and frees the search with f.
  return h ? h : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
  auto f = find<FindObject>(search, Kind::Find);
  if (!f) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!next_match(*f, data)) {
    // The directory stream is exhausted.
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

// Only a Find handle is removed; a handle of another kind fails.
BOOL FindClose(HANDLE search) { return remove_handle(search, Kind::Find) ? TRUE : FALSE; }
