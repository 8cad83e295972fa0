#include "vorel/error.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "platform/kernel/kernel_error.h"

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

// The system's text for an error code, written into buffer (at most size
// characters including the terminator). A code the system has no text for
// leaves the buffer empty; a text cut by the buffer keeps its start. The
// thread's last error is left as it was.
void system_message(uint32_t code, char* buffer, uint32_t size) {
  const DWORD saved = GetLastError();
  buffer[0] = '\0';
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 LANG_USER_DEFAULT, buffer, size, nullptr);
  if (n == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) buffer[0] = '\0';
  SetLastError(saved);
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

void SystemErrorInfo::set_code(uint32_t c) { code = c != 0 ? c : GetLastError(); }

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
