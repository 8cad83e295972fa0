#include "vorel/error.h"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace vorel {

namespace {

// Copies as much of text as fits into buffer with its terminator; returns
// the number of characters stored. size is at least 1.
uint32_t copy_text(char* buffer, uint32_t size, const char* text) {
  const size_t len = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, len);
  buffer[len] = '\0';
  return static_cast<uint32_t>(len);
}

// The thread's last system error code.
uint32_t last_system_error() { return static_cast<uint32_t>(errno); }

// Picks the result of either strerror_r flavour.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
  return rc == 0 ? buffer : "";
}
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
  return text ? text : "";
}

// The system's text for an error code, written into buffer (at most size
// characters including the terminator). A code the system has no text for
// leaves the buffer empty.
void system_message(uint32_t code, char* buffer, uint32_t size) {
  buffer[0] = '\0';
  char scratch[256];
  scratch[0] = '\0';
  const char* text = strerror_result(
      strerror_r(static_cast<int>(code), scratch, sizeof scratch), scratch);
  copy_text(buffer, size, text);
}

}  // namespace

std::string class_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  return name;
}

uint32_t ErrorInfo::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  uint32_t len = 0;
  if (cause) len = cause->format(buffer, size);
  if (context && context[0]) {
    static const char kOpen[] = " ('";
    static const char kClose[] = "')";
    len += copy_text(buffer + len, size - len, kOpen);
    len += copy_text(buffer + len, size - len, context);
    len += copy_text(buffer + len, size - len, kClose);
  }
  return len;
}

uint32_t TextualErrorInfo::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  uint32_t len = copy_text(buffer, size, text ? text : "");
  return len + ErrorInfo::format(buffer + len, size - len);
}

SystemErrorInfo::SystemErrorInfo(uint32_t code) : code(0) { set_code(code); }

void SystemErrorInfo::set_code(uint32_t c) { code = c != 0 ? c : last_system_error(); }

uint32_t detail::trim_system_message(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[size - 1] = '\0';
  size_t len = std::strlen(buffer);
  while (len > 1 && (buffer[len - 1] == '\r' || buffer[len - 1] == '\n')) buffer[--len] = '\0';
  return static_cast<uint32_t>(len);
}

uint32_t SystemErrorInfo::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  system_message(code, buffer, size);
  const uint32_t len = detail::trim_system_message(buffer, size);
  return len + ErrorInfo::format(buffer + len, size - len);
}

std::ostream& operator<<(std::ostream& out, const ErrorInfo& info) {
  char text[4096];
  info.format(text, sizeof text);
  return out << text;
}

Exception::Exception(const char* message) {
  text[0] = '\0';
  if (message && message[0]) copy_text(text, kTextSize, message);
}

Exception::Exception(const ErrorInfo& info) {
  text[0] = '\0';
  info.format(text, kTextSize);
}

const char* Exception::what() const noexcept {
  if (text[0] == '\0') {
    try {
      format(text);
    } catch (...) {
      // Naming the class may allocate; an exception must still describe itself.
      copy_text(text, kTextSize, "vorel::Exception");
    }
  }
  return text;
}

void Exception::format(char* buffer) const { copy_text(buffer, kTextSize, class_name(typeid(*this)).c_str()); }

void throw_exception(const char* message) { throw Exception(message); }

io::Failure::Failure(const char* message)
    : Exception(message && message[0] ? message : "i/o error") {}

}  // namespace vorel
