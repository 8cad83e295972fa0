// Error descriptions and the core library's exceptions.
//
// An ErrorInfo writes its own text into a caller's buffer and may chain to
// the description of its cause and name a context (usually a file name);
// the whole chain is written front to back in one call. Exceptions carry a
// fixed text of at most 2047 characters.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <typeinfo>

namespace vorel {

// The run-time class name of a type as every part of the library spells it
// (exception texts, log entries, report box captions): the demangled,
// namespace-qualified name, e.g. "vorel::io::Failure".
std::string class_name(const std::type_info& type);

class ErrorInfo {
 public:
  explicit ErrorInfo(const char* context = nullptr, const ErrorInfo* cause = nullptr)
      : context(context), cause(cause) {}
  virtual ~ErrorInfo() = default;

  // Writes this description's text into buffer (at most size - 1 characters,
  // always terminated) and returns the number of characters stored. A null
  // buffer or a size of 0 writes nothing and returns 0. The base version
  // writes the cause's text, then " ('context')".
  virtual uint32_t format(char* buffer, uint32_t size) const;

  const char* context;     // not owned; null or empty for none
  const ErrorInfo* cause;  // not owned; null for none
};

class TextualErrorInfo : public ErrorInfo {
 public:
  explicit TextualErrorInfo(const char* text, const char* context = nullptr,
                            const ErrorInfo* cause = nullptr)
      : ErrorInfo(context, cause), text(text) {}
  uint32_t format(char* buffer, uint32_t size) const override;

  const char* text;  // not owned; null for none
};

// A system error code with the system's text for it. A code of 0 takes the
// calling thread's last system error.
class SystemErrorInfo : public ErrorInfo {
 public:
  explicit SystemErrorInfo(uint32_t code = 0);
  void set_code(uint32_t code);
  uint32_t format(char* buffer, uint32_t size) const override;

  uint32_t code;
};

// Inserts the description's text (at most 4095 characters).
std::ostream& operator<<(std::ostream& out, const ErrorInfo& info);

class Exception : public std::exception {
 public:
  static constexpr uint32_t kTextSize = 2048;

  // A null or empty text leaves the text to be made by format() on the
  // first what(); a longer text keeps its first 2047 characters.
  explicit Exception(const char* message = nullptr);
  explicit Exception(const ErrorInfo& info);

  const char* what() const noexcept override;

  // Writes the default text, the exception's run-time class name, into a
  // buffer of kTextSize bytes.
  virtual void format(char* buffer) const;

 protected:
  mutable char text[kTextSize];  // empty until made
};

// Throws Exception(message); used with "NOT IMPLEMENTED" for operations that a
// class or format does not support.
[[noreturn]] void throw_exception(const char* message);

namespace io {

// What the streams and registries throw; "i/o error" unless told otherwise.
class Failure : public Exception {
 public:
  explicit Failure(const char* message = nullptr);
  explicit Failure(const ErrorInfo& info) : Exception(info) {}
};

}  // namespace io

namespace detail {
// Ends a system message left in buffer by the message lookup: forces a NUL
// into the last byte and removes trailing CR and LF characters except the
// first character of the text. Returns the remaining length.
uint32_t trim_system_message(char* buffer, uint32_t size);
}  // namespace detail

}  // namespace vorel
