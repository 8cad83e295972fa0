// Process services: the program's own file name, debugger presence and
// output, breakpoints, ending the process, and the end of the session under
// the program.
#pragma once

#include "platform/types.h"

// Copies the full path of the running program (from /proc/self/exe) into
// `name`, cut to `size` - 1 characters and zero-terminated. Returns the
// number of characters copied, or 0 on failure. A path that did not fit
// returns `size` (as Windows does).
DWORD GetModuleFileNameA(HMODULE module, char* name, DWORD size);

// TRUE when a debugger (any tracer) is attached to this process.
BOOL IsDebuggerPresent();

// Traps into the debugger when one is attached; does nothing otherwise, so a
// Retry answer in a run without a debugger carries on as after Ignore.
void DebugBreak();

// Sends the text to the debugger: written to standard error while a
// debugger is attached, dropped otherwise.
void OutputDebugStringA(const char* text);

// Ends the process at once with the exit status; exit handlers do not run.
[[noreturn]] void ExitProcess(UINT exit_code);

// The session ends under the program (its display server went away): the
// hook gets this one chance to save what the program keeps and to log why.
// It runs on the thread whose display call failed, once, and must not use
// the display. The process then ends with status 1 at once: sound stops
// first, and no exit handlers or static destructors run, since they would
// talk to a server that is gone. Null removes the hook.
using SessionEndHook = void (*)(const char* why);
void platform_set_session_end_hook(SessionEndHook hook);

namespace plat {
// Ends the session as above; called by the display layer.
[[noreturn]] void end_session(const char* why);
// True when standard error is a terminal: a console that texts can go to.
bool stderr_is_terminal();
}  // namespace plat
