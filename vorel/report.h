// The library's error report box and the assertion box built on it.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/types.h"
#include "vorel/assert.h"
#include "vorel/core.h"

namespace vorel {

// Answer mask of report_error; the same numbers, passed in, pick the buttons
// (3 Retry/Cancel, 7 Abort/Retry/Ignore with Retry preselected, else OK).
enum : uint32_t {
  report_abort = 1,  // Abort or Cancel
  report_retry = 2,
  report_ignore = 4,
};

// Shows a message box: the message, then the last lines of the log file
// (when the library's unnamed information channel has written before), then
// the trailer. Any text may be null; a null owner makes the box ownerless.
// Returns the answer mask, 0 for OK or a box that could not be shown. Never
// throws: a failure is logged and answered as Abort.
uint32_t report_error(const char* message, const char* caption, uint32_t buttons, HWND owner,
                      const char* trailer) noexcept;
// The same for an exception: its text as the message, its class name as the
// caption.
uint32_t report_error(const std::exception& e, uint32_t buttons, HWND owner, const char* trailer) noexcept;

// The "Assertion failed!" box: 0 for Retry (debug), 1 for Ignore (continue),
// 2 for Abort. A call while such a box is open logs the nested failure and
// answers 1 without a box. Never throws.
int32_t show_assertion_message(const SourceLocation& location, const char* text) noexcept;

}  // namespace vorel
