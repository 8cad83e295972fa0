#include "vorel/log_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "platform/descriptor.h"
#include "platform/kernel_dirs.h"
#include "platform/path_walk.h"
#include "platform/process.h"
#include "vorel/log.h"

namespace vorel {

PathBuffer& PathBuffer::operator=(const PathBuffer& other) {
  if (this != &other) {
    std::memcpy(data, other.data, sizeof data);
    end = data + other.size();
    too_long_ = other.too_long_;
  }
  return *this;
}

bool PathBuffer::assign(std::string_view text) {
  end = data;
  too_long_ = false;
  return append(text);
}

bool PathBuffer::assign(const char* text) { return assign(std::string_view(text ? text : "")); }

bool PathBuffer::append(std::string_view text) {
  if (text.size() > capacity - size()) {
    too_long_ = true;
    return false;
  }
  // An empty view may carry no data pointer at all.
  if (!text.empty()) std::memcpy(end, text.data(), text.size());
  end += text.size();
  return true;
}

bool PathBuffer::append(size_t count, char c) {
  if (count > capacity - size()) {
    too_long_ = true;
    return false;
  }
  std::memset(end, c, count);
  end += count;
  return true;
}

void PathBuffer::erase(size_t pos, size_t count) {
  if (pos >= size()) return;
  count = std::min(count, size() - pos);
  std::memmove(data + pos, data + pos + count, size() - pos - count);
  end -= count;
}

bool PathBuffer::resize(size_t length, char fill) {
  if (length <= size()) {
    end = data + length;
    return true;
  }
  return append(length - size(), fill);
}

size_t PathBuffer::assign_module_path() {
  end = data;
  too_long_ = false;
  const DWORD n = GetModuleFileNameA(nullptr, data, static_cast<DWORD>(capacity + 1));
  // A path that did not fit comes back cut; it names no file.
  if (n == 0 || n > capacity) return 0;
  end = data + n;
  return n;
}

size_t PathBuffer::assign_temp_path() {
  end = data;
  too_long_ = false;
  const DWORD n = GetTempPathA(static_cast<DWORD>(capacity + 1), data);
  if (n == 0 || n > capacity) return 0;
  end = data + n;
  return n;
}

size_t PathBuffer::find_last_of(const char* set) const {
  for (size_t i = size(); i-- > 0;) {
    if (std::strchr(set, data[i]) && data[i] != '\0') return i;
  }
  return npos;
}

PathBuffer::Parts PathBuffer::split() const {
  Parts parts;
  const std::string_view all = view();
  const size_t sep = find_last_of("\\/");
  std::string_view name = all;
  if (sep != npos) {
    parts.directory = all.substr(0, sep);
    name = all.substr(sep + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    parts.base = name;
  } else {
    parts.base = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

std::string program_base_name(std::string_view program_path) {
  PathBuffer path;
  if (!path.assign(program_path)) return "_vorel";
  return std::string(path.split().base);
}

std::string base36(uint32_t n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n != 0);
  return s;
}

namespace {

std::string program_base() {
  PathBuffer path;
  if (path.assign_module_path() == 0) return "_vorel";
  return program_base_name(path.view());
}

bool ends_with_separator(std::string_view dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

// Builds dir + separator + base + suffix + extension; false when too long.
bool build_path(PathBuffer& path, std::string_view dir, std::string_view base, std::string_view suffix,
                std::string_view extension) {
  path.assign(dir);
  if (!dir.empty() && !ends_with_separator(dir)) path.append(1, '\\');
  path.append(base);
  path.append(suffix);
  path.append(extension);
  return !path.too_long();
}

// Tries the name and then, when writing, the numbered names in one place;
// `open` opens one file name there.
bool try_names(const PathBuffer::Parts& name, uint32_t mode, const std::function<bool(const std::string&)>& open) {
  const std::string base(name.base);
  const std::string extension(name.extension);
  if (open(base + extension)) return true;
  if (mode & om_in) return false;
  for (uint32_t n = 1; n <= 101; ++n) {
    if (n > 1) log_info << "can't create unique file, trying again" << std::endl;
    if (open(base + "_" + base36(n) + extension)) return true;
  }
  return false;
}

// A directory given with the name, reached by its path.
bool try_directory(AbstractFile& file, std::string_view dir, const PathBuffer::Parts& name, uint32_t mode,
                   std::string* opened) {
  return try_names(name, mode, [&](const std::string& leaf) {
    PathBuffer path;
    // A place whose path does not fit is skipped.
    if (!build_path(path, dir, leaf, "", "") || !file.open(path.c_str(), mode)) return false;
    if (opened) *opened = path.c_str();
    return true;
  });
}

// A held place: the name is looked up in the folder held, whatever its path
// names by now.
bool try_place(AbstractFile& file, int folder, const std::string& dir, const PathBuffer::Parts& name,
               uint32_t mode, std::string* opened) {
  if (folder < 0) return false;
  return try_names(name, mode, [&](const std::string& leaf) {
    if (!file.open_in(folder, leaf.c_str(), mode)) return false;
    if (opened) *opened = dir + leaf;
    return true;
  });
}

}  // namespace

LogPlaces::~LogPlaces() {
  for (int* fd : {&program, &temp, &current}) plat::close_fd(*fd);
}

bool LogPlaces::hold(int LogPlaces::*which, std::string LogPlaces::*which_path, const std::string& path) {
  plat::close_fd(this->*which);
  (this->*which_path).clear();
  if (path.empty()) return false;
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  int fd = -1;
  if (dir == "/") {
    fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    plat::PathWalk walk;
    walk.Start(dir);
    if (walk.error == 0 && walk.file >= 0 && S_ISDIR(walk.st.st_mode)) std::swap(fd, walk.file);
  }
  if (fd < 0) return false;
  this->*which = fd;
  this->*which_path = dir == "/" ? dir : dir + "/";
  return true;
}

void LogPlaces::hold_usual() {
  PathBuffer module;
  if (module.assign_module_path() != 0) {
    const size_t sep = module.find_last_of("/");
    if (sep != PathBuffer::npos) {
      hold(&LogPlaces::program, &LogPlaces::program_path, std::string(module.view().substr(0, sep + 1)));
    }
  }
  PathBuffer temp;
  if (temp.assign_temp_path() != 0) hold(&LogPlaces::temp, &LogPlaces::temp_path, std::string(temp.view()));
  // The current folder itself, not what its path names: it has one only
  // while it is not removed.
  current = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current >= 0) {
    const std::string here = plat::folder_path(current);
    current_path = here.empty() ? "./" : here == "/" ? here : here + "/";
  }
}

const LogPlaces& log_places() {
  static const LogPlaces* places = [] {
    auto* p = new LogPlaces;
    p->hold_usual();
    return p;
  }();
  return *places;
}

namespace {
// Settles the places as the program starts, before anything it does.
[[maybe_unused]] const LogPlaces& g_places_at_start = log_places();
}  // namespace

const char* log_file_name() {
  static const std::string* name = new std::string(program_base() + ".log");
  return name->c_str();
}

const char* log_settings_name() {
  static const std::string* name = new std::string(program_base() + ".log.ini");
  return name->c_str();
}

bool open_log_file(AbstractFile& file, const char* name, uint32_t mode, std::string* opened) {
  return open_log_file(log_places(), file, name, mode, opened);
}

bool open_log_file(const LogPlaces& places, AbstractFile& file, const char* name, uint32_t mode,
                   std::string* opened) {
  if (file.is_open()) return false;
  PathBuffer given;
  if (!given.assign(name)) return false;
  const PathBuffer::Parts parts = given.split();
  const bool reading = (mode & om_in) != 0;

  if (given.find_last_of("\\/") != PathBuffer::npos) {
    // "\x.log" names the root: its directory is the separator itself.
    std::string_view dir = parts.directory.empty() ? given.view().substr(0, 1) : parts.directory;
    if (try_directory(file, dir, parts, mode, opened)) return true;
    if (reading) return false;
  }

  if (try_place(file, places.program, places.program_path, parts, mode, opened)) return true;
  if (reading) return false;
  if (try_place(file, places.temp, places.temp_path, parts, mode, opened)) return true;
  return try_place(file, places.current, places.current_path, parts, mode, opened);
}

}  // namespace vorel
