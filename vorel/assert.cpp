#include "vorel/assert.h"

#include <ostream>

namespace vorel {

bool show_assertion_box = false;

bool assertion_failed(const SourceLocation&, const std::exception&) {
  // The answer stays "continue" until the box is there to ask the user;
  // with the switch off (always, in this system) the throw goes ahead.
  return false;
}

void write_location(std::ostream& out, const SourceLocation& location) {
  if (location.file && location.file[0]) out << location.file << '(' << location.line << ") : ";
  if (location.function && location.function[0]) out << location.function << " : ";
}

std::ostream& indent(std::ostream& out) { return out << "    "; }

}  // namespace vorel
