#include "vorel/log_name.h"

#include <cstring>
#include <ostream>

#include "platform/kernel_dirs.h"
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

bool try_directory(AbstractFile& file, std::string_view dir, const PathBuffer::Parts& name, uint32_t mode,
                   std::string* opened) {
  PathBuffer path;
  // A place whose path does not fit is skipped.
  if (build_path(path, dir, name.base, "", name.extension) && file.open(path.c_str(), mode)) {
    if (opened) *opened = path.c_str();
    return true;
  }
  if (mode & om_in) return false;
  for (uint32_t n = 1; n <= 101; ++n) {
    if (n > 1) log_info << "can't create unique file, trying again" << std::endl;
    if (!build_path(path, dir, name.base, "_" + base36(n), name.extension)) continue;
    if (file.open(path.c_str(), mode)) {
      if (opened) *opened = path.c_str();
      return true;
    }
  }
  return false;
}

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

  PathBuffer program;
  if (program.assign_module_path() != 0) {
    const size_t sep = program.find_last_of("\\/");
    program.resize(sep == PathBuffer::npos ? 0 : sep + 1, ' ');
    if (try_directory(file, program.view(), parts, mode, opened)) return true;
  }
  if (reading) return false;

  PathBuffer temp;
  if (temp.assign_temp_path() != 0 && try_directory(file, temp.view(), parts, mode, opened)) return true;
  return try_directory(file, ".\\", parts, mode, opened);
}

}  // namespace vorel
