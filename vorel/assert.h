// The assertion hook. Where the core and image libraries find a broken
// condition they build the exception they are about to throw and first hand
// it, with the place in the source, to assertion_failed. The caller breaks
// into the debugger when the hook answers true, then throws in any case.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>

namespace vorel {

struct SourceLocation {
  const char* file = nullptr;      // null or empty for none
  int32_t line = 0;                // 0 for none
  const char* function = nullptr;  // qualified name; null for none
};

// When true the hook asks Abort/Retry/Ignore; false at start and nothing in
// the system turns it on.
extern bool show_assertion_box;

// Reports the failure; returns true when the caller must break into the
// debugger before throwing e (or a copy of it).
bool assertion_failed(const SourceLocation& location, const std::exception& e);

// Writes "file(line) : " when the file is not empty, then "function : "
// when the function is not empty.
void write_location(std::ostream& out, const SourceLocation& location);

// Stream manipulator: four spaces.
std::ostream& indent(std::ostream& out);

}  // namespace vorel
