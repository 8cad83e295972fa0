// The report box: errors of severity 4 that no try frame takes are shown
// with the program, source place, code and message, and the user answers
// Abort (ends the process), Retry (the raising code breaks into an attached
// debugger) or Ignore.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/error.h"
#include "platform/types.h"

// Hooks around the report box; every field may be null.
struct ReportHooks {
  HWND (*owner_window)();         // owner of the box
  void (*before_box)();           // just before the box is shown
  void (*after_box)();            // just after it closes
  void (*before_report)();        // after the report text is built
  void (*after_report)(int32_t);  // with the box's raw result
};

// Copies the five hooks into the library (null clears them all).
void bl_set_report_hooks(const ReportHooks* hooks);

// Shows a message box owned by the owner-window hook's window: makes the
// cursor visible, hides the owner for the time of the box and shows it again
// afterwards. Adds MB_SYSTEMMODAL and MB_ICONHAND when the style has no
// modality or icon, and always MB_SETFOREGROUND. A box asked for while one is
// showing is shown with the caption "Debug Message - SECOND CALL" and no
// hooks. Returns the MessageBoxA result (0 when none could be shown).
int32_t bl_message_box(const char* text, const char* caption, uint32_t style);

// Builds the report text (program, file and line when `file` is given, the
// code when not 0, the user text formatted printf-style by the C library)
// and asks Abort/Retry/Ignore. Returns -94 (Retry) or -93 (Ignore, also
// when no box could be shown) and stores it in ErrorBlock.answer. Abort runs
// the abort cleanups (bl_add_abort_cleanup), then ends the process with
// ErrorBlock.code as its exit status.
int32_t bl_report(const char* file, int32_t line, int32_t code, const char* format, ...);
int32_t bl_report_v(const char* file, int32_t line, int32_t code, const char* format, va_list args);

// The text bl_report shows (for tests and for logging the same report).
// `user_text` is shown literally.
void bl_report_text(char* out, size_t size, const char* file, int32_t line, int32_t code,
                    const char* user_text);

// The library's report hook: code -1 exits through the C runtime (status
// -1); severity 4 goes to bl_report with the block's file, line, code and text.
void bl_default_report(ErrorBlock* block);

// Functions run when the user answers Abort, before the process ends (the
// log flushes, the files of base/mapfile.h close). At most 16; a function is kept once.
void bl_add_abort_cleanup(void (*cleanup)());
void bl_remove_abort_cleanup(void (*cleanup)());
