// The assertion hook. Where the core and image libraries find a broken
// condition they build the exception they are about to throw and first hand
// it, with the place in the source, to assertion_failed. The hook logs it on
// the "exception" channel and, when show_assertion_box is on, asks
// Abort/Retry/Ignore. The caller breaks into the debugger when the hook
// answers true, then throws in any case.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>

#include "vorel/core.h"

namespace vorel {

struct SourceLocation {
  const char* file = nullptr;      // null or empty for none
  int32_t line = 0;                // 0 for none
  const char* function = nullptr;  // qualified name; null for none
};

// When true the hook asks Abort/Retry/Ignore; false at start and nothing in
// the system turns it on.
extern bool show_assertion_box;

// Logs the failure (and asks, when the switch is on); returns true when the
// caller must break into the debugger before throwing e (or a copy of it).
// Abort in the box raises SIGABRT.
bool assertion_failed(const SourceLocation& location, const std::exception& e);

// Writes "file(line) : " when the file is not empty, then "function : "
// when the function is not empty.
void write_location(std::ostream& out, const SourceLocation& location);
// The same as an insertion.
std::ostream& operator<<(std::ostream& out, const SourceLocation& location);

// Stream manipulator: four spaces.
std::ostream& indent(std::ostream& out);

}  // namespace vorel
