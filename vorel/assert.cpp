/*
 * Logs a broken condition and turns the message box's answer into the caller's choice: the box is
 * asked only while show_assertion_box is set, and the log entry is written in either case. The
 * entry has three lines: the exception's class, the location from write_location, and the
 * exception's text, each line after the first led by indent.
 */
#include "vorel/assert.h"

#include <csignal>
#include <ostream>
#include <typeinfo>

#include "vorel/error.h"
#include "vorel/log.h"
#include "vorel/report.h"

namespace vorel {

bool show_assertion_box = false;

bool assertion_failed(const SourceLocation& location, const std::exception& e) {
  int32_t answer = 1;  // continue
  if (show_assertion_box) answer = show_assertion_message(location, e.what());

  exception_log << class_name(typeid(e)) << "\n"
                << indent << location << "\n"
                << indent << log_shown(e.what()) << std::endl;

  // An answer of 0 means break into the debugger, and 1 (also the answer when no box is shown)
  // means let the throw go ahead. Any other answer raises SIGABRT, and the return after it runs
  // only if the signal comes back.
  if (answer == 0) return true;
  if (answer == 1) return false;
  std::raise(SIGABRT);
  return true;
}

void write_location(std::ostream& out, const SourceLocation& location) {
  if (location.file && location.file[0]) out << location.file << '(' << location.line << ") : ";
  if (location.function && location.function[0]) out << location.function << " : ";
}

std::ostream& operator<<(std::ostream& out, const SourceLocation& location) {
  write_location(out, location);
  return out;
}

std::ostream& indent(std::ostream& out) { return out << "    "; }

}  // namespace vorel
