// Errors of the base library, the engine, the game and sound: negative
// codes, raised through this thread's error record.
//
// A raise records the error and runs the process-wide handler. The handler
// looks up the error's text (base/errtab.h); when a TryFrame is linked on
// this thread it resumes there (a C++ exception that only TryFrame catches,
// so destructors run); otherwise errors of severity 4 go to the report hook,
// by default the Abort/Retry/Ignore report box (base/report.h).
//
// The pending error, the frame chain, the message buffer and the formatting
// state are per thread; handler, hooks, tables, language and program name
// are process-wide.
#pragma once

#include <cstdint>
#include <utility>

// Error codes (texts in base/errtab.cpp).
enum : int32_t {
  BL_E_NO_MEMORY = -2,
  BL_E_ARRAY_TOO_LARGE = -3,
  BL_E_BAD_INDEX = -4,
  BL_E_DATA = -5,
  BL_E_NOT_FOUND = -6,
  BL_E_BAD_LENGTH = -8,
  BL_E_ARRAY_OVERFLOW = -9,
  BL_E_ARRAY_EMPTY = -10,
  BL_E_IO = -16,
  BL_E_OPEN = -17,
  BL_E_CREATE = -18,
  BL_E_READ = -19,
  BL_E_WRITE = -20,
  BL_E_READ_PAST_END = -21,
  BL_E_WRITE_PROTECTED = -22,
  BL_E_ABORTED = -23,
  BL_E_UNKNOWN_MEDIA = -24,
  BL_E_DISK_FULL = -25,
  BL_E_FILE_LENGTH = -26,
  BL_E_PATH_NOT_FOUND = -27,
  BL_E_ACCESS_DENIED = -28,
  BL_E_TIMEOUT = -29,
  BL_E_BUFFER_OVERFLOW = -30,
  BL_E_CLOSE = -31,
  BL_E_NOT_TERMINAL = -32,
  BL_E_BAD_TERMINAL = -33,
  BL_E_DISK_TOO_BIG = -34,
  BL_E_SEEK = -35,
  BL_E_NOT_READY = -36,
  BL_E_DEVICE_OFF = -37,
  BL_E_OBJECT_LEN = -38,
  BL_E_FILE_ARGUMENT = -39,
  BL_E_FILE_VERSION = -40,
  BL_E_FILE_DATA = -41,
  BL_E_NOT_CLOSED = -42,
  BL_E_BAD_EXE = -60,
  BL_E_BAD_VERSION = -61,
  BL_E_BAD_RANGE = -62,
  BL_E_BAD_ARGUMENT = -63,
  BL_E_NOT_IMPLEMENTED = -64,
  BL_E_STRING_TOO_LONG = -65,
  BL_E_NOT_CREATED = -66,
  BL_E_DUPLICATE = -67,
  BL_E_TIMER_OVERFLOW = -68,
  BL_E_NULL_POINTER = -69,
  BL_E_NUMBER_OVERFLOW = -70,
  BL_E_DIVISION_BY_ZERO = -71,
  BL_E_FORMAT = -72,
  BL_E_END_OF_DATA = -73,
  BL_E_TOO_MANY_ITERATIONS = -76,
  BL_E_NOT_POSITIVE = -77,
  BL_E_BAD_NUMBER = -78,
  BL_E_BAD_CHARACTER = -79,
  BL_ANSWER_IGNORE = -93,
  BL_ANSWER_RETRY = -94,
  BL_ANSWER_ABORT = -95,
  BL_E_STOP = -96,
  BL_E_MESSAGE = -97,
  BL_E_ACCESS_VIOLATION = -249,
  BL_E_INTERNAL = -250,
  BL_E_INIT = -251,
  BL_E_UNKNOWN = -252,
  BL_E_STACK_EMPTY = -253,
  BL_E_STACK_OVERFLOW = -254,
  BL_E_PROGRAM = -255,
};

// Severities.
constexpr uint8_t BL_SEVERITY_WARNING = 2;
constexpr uint8_t BL_SEVERITY_ERROR = 4;

// Bits of ErrorBlock.control.
constexpr uint8_t BL_CONTROL_IN_HANDLER = 0x01;  // a raise only returns its code
constexpr uint8_t BL_CONTROL_NO_JUMP = 0x02;     // never resume a frame

class TryFrame;
struct ErrorTable;

// The pending error of one thread.
struct ErrorBlock {
  TryFrame* frame = nullptr;       // innermost try frame of this thread
  uintptr_t argument = 0;          // 0 = none; the file name of "%^s" texts
  int32_t code = 0;                // pending error (negative), 0 = none; also the last-error value
  const char* text = nullptr;      // message text, null until looked up
  const char* file = nullptr;      // source file shown by the report, null = none
  int32_t line = -1;               // source line shown by the report, -1 = none
  uint8_t severity = 0;            // 4 error, 2 warning, 0 = the text entry's
  uint8_t control = 0;             // BL_CONTROL_* bits
  uint8_t drive = 0xFF;            // drive of "%^c" texts, 0xFF = none
  int8_t answer = 0;               // report box answer of the current raise, 0 = none
};

using BlErrorHandler = void (*)();
using BlMessageHook = void (*)(ErrorBlock* block, const char* text);
using BlReportHook = void (*)(ErrorBlock* block);

// This thread's error record.
ErrorBlock* bl_error_block();

// Start-up of the whole library, once per process: bl_error_init, the file
// message table in front of the chain, the default report hook.
void bl_init();
// Error system start-up (again after bl_term): general message table,
// default handler, no-op message hook, default report hook, program name;
// registers bl_term for process exit the first time.
void bl_error_init();
// Forgets the program name; the next bl_error_init runs again.
void bl_term();

// Process-wide handler and hooks. Null handler: raises only record and resume frames.
void bl_set_error_handler(BlErrorHandler handler);
BlErrorHandler bl_error_handler();
void bl_set_message_hook(BlMessageHook hook);
BlMessageHook bl_message_hook();
void bl_set_report_hook(BlReportHook hook);
BlReportHook bl_report_hook();

// Language word choosing message tables (low byte: language id, 3 at start).
void bl_set_error_language(uint16_t language);
uint16_t bl_error_language();

// The raise core: records the error and runs the handler. Resumes the
// innermost frame of this thread (does not return) when one takes the error;
// otherwise returns the report box's answer when one was shown during this
// raise, else the code. While the handler runs, a raise leaves the record
// being reported alone and just returns its code.
int32_t bl_dispatch_error(uint8_t severity, int32_t code, uintptr_t argument, const char* text,
                          const char* file, int32_t line);
// Raises `code` with the severity of its text entry; 0 does nothing and returns 0.
int32_t bl_raise(int32_t code);
// The same with an argument, such as the file name that fills "%^s".
int32_t bl_raise_arg(int32_t code, uintptr_t argument);
inline int32_t bl_raise_arg(int32_t code, const char* name) {
  return bl_raise_arg(code, reinterpret_cast<uintptr_t>(name));
}
// Formats the text (base/format.h) into the message buffer and raises
// BL_E_MESSAGE with it at `severity` (4 error, 2 warning).
int32_t bl_error_printf(uint8_t severity, const char* format, ...);
// Inside a catch branch: raises the pending error again, all fields kept,
// so that the next outer frame (or the report) gets it. Returns what the
// raise returned, 0 when nothing is pending.
int32_t bl_reraise();
// The end of a catch branch: clears the pending error (code, argument,
// drive) and makes sure `frame` is unlinked. Returns 0.
int32_t bl_try_catch(ErrorBlock* block, TryFrame* frame);
inline int32_t bl_try_catch() { return bl_try_catch(bl_error_block(), nullptr); }

// When a raise answered Retry: breaks into an attached debugger (otherwise
// carries on as after Ignore). Returns `result` unchanged. Every raising
// call site passes its result through this.
int32_t bl_break_on_retry(int32_t result);

// The default handler (see bl_dispatch_error).
void bl_default_error_handler();

// Getters for "^" conversions of error texts: the code being reported, the
// error's argument, the drive letter.
uintptr_t bl_get_error_code(uint32_t flags = 0);
uintptr_t bl_get_error_arg(uint32_t flags = 0);
uintptr_t bl_get_error_drive(uint32_t flags = 0);
// The error's argument taken as a file's name, as a message shows it:
// escaped (platform/shown.h), since a name comes from outside. Valid until
// the next call on this thread; 0 when there is no argument.
uintptr_t bl_get_error_arg_shown(uint32_t flags = 0);

// This thread's message buffer (BL_MESSAGE_SIZE bytes).
char* bl_message_buffer();

// The program's file name without directory and extension, at most 31
// characters; computed once.
const char* bl_program_name();
// The name that bl_error_init stored (null before it or after bl_term).
const char* bl_error_program_name();

// Probes once whether the process has a console (a terminal on stderr).
void bl_console_init();
bool bl_console_absent();

// The jump of a raise to a try frame. Only TryFrame catches it; it is not a
// std::exception, so ordinary catch handlers let it through.
struct BlFrameJump {
  TryFrame* target;
  int32_t code;
};

// A recovery point. Constructing it links it in front of this thread's
// chain; run() calls the guarded body; the destructor unlinks it on every
// exit (early return, exception), so a frame never outlives its scope.
//
//   TryFrame frame;
//   if (int32_t code = frame.run([&] { ... })) {
//     ...                      // the frame is already unlinked here
//     bl_try_catch();          // or bl_reraise() to pass it outwards
//   }
//
// A raise in the body resumes here with the code (never through a C
// callback: the body must not be called from code that cannot unwind).
class TryFrame {
 public:
  TryFrame();
  ~TryFrame();
  TryFrame(const TryFrame&) = delete;
  TryFrame& operator=(const TryFrame&) = delete;

  // Calls body(); returns 0 when it ends normally, else the code of the raise
  // that resumed this frame. The frame is unlinked when run returns.
  template <class Body>
  int32_t run(Body&& body) {
    try {
      std::forward<Body>(body)();
    } catch (const BlFrameJump& jump) {
      if (jump.target != this) {
        unlink();
        throw;
      }
      unlink();
      return jump.code;
    }
    unlink();
    return 0;
  }

  // Takes the frame out of this thread's chain (nothing when not linked).
  void unlink();
  bool linked() const { return linked_; }
  TryFrame* prev() const { return prev_; }

 private:
  TryFrame* prev_;
  bool linked_;
};

// A frame around one body: returns 0 or the raised code (see TryFrame::run).
template <class Body>
int32_t bl_try(Body&& body) {
  TryFrame frame;
  return frame.run(std::forward<Body>(body));
}
