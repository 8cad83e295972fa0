/*
 * Raises errors through a per-thread ErrorBlock and a process-wide handler. bl_dispatch_error
 * fills in the record and calls the handler. The default handler looks up the text through
 * bl_error_text. It then either throws BlFrameJump to the innermost TryFrame, or passes the text
 * to the message hook and, for records with the error bit set, to the report hook. The control
 * bits on the record stop raises made during handling from replacing the error being handled.
 */
#include "base/error.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "base/errtab.h"
#include "base/format.h"
#include "base/report.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"

namespace {

// Each thread has its own record, so a raise on one thread never touches another thread's pending
// error or frame chain.
thread_local ErrorBlock t_block;
// Copy of the code being handled, read by the "%^d" getter, because bl_error_text sets block->code
// to 0 while it formats.
thread_local int32_t t_reported_code = 0;
thread_local char t_message[BL_MESSAGE_SIZE];

std::atomic<BlErrorHandler> g_handler{nullptr};
std::atomic<BlMessageHook> g_message_hook{nullptr};
std::atomic<BlReportHook> g_report{nullptr};
std::atomic<uint16_t> g_language{3};
std::atomic<const char*> g_program_name{nullptr};
// Set once by bl_console_init: 0 when stderr is a terminal, 1 when it is not.
std::atomic<int> g_console_absent{-1};  // -1 = not probed yet

std::mutex g_init_lock;
bool g_error_ready = false;
bool g_exit_registered = false;

// Installed by bl_error_init; because it is non-null, the default handler's console branch runs
// only after bl_set_message_hook(nullptr).
void no_message(ErrorBlock*, const char*) {}

// Puts the control bits back on every way out of the handler.
struct ControlRestore {
  ErrorBlock* block;
  uint8_t saved;
  // Runs on the early return after a refused text and on the throw to a frame, as well as on a
  // normal return.
  ~ControlRestore() { block->control = saved; }
};

}  // namespace

ErrorBlock* bl_error_block() { return &t_block; }

void bl_error_init() {
  std::lock_guard<std::mutex> lock(g_init_lock);
  // A second call does nothing until bl_term clears the flag.
  if (g_error_ready) return;
  // Appended, so tables added later with bl_add_error_table are searched before the general one.
  bl_append_error_table(bl_general_error_table());
  g_handler.store(bl_default_error_handler);
  g_message_hook.store(no_message);
  g_report.store(bl_default_report);
  bl_console_init();
  // A name stored earlier is kept; after bl_term, the cached result of bl_program_name is stored
  // again.
  if (!g_program_name.load()) g_program_name.store(bl_program_name());
  if (!g_exit_registered) {
    g_exit_registered = true;
    // Registered once per process, even though bl_term lets init run again.
    std::atexit(bl_term);
  }
  g_error_ready = true;
}

void bl_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    bl_error_init();
    // Put in front of the chain, so file texts are found before the general table's entries.
    bl_add_error_table(bl_file_error_table());
    g_report.store(bl_default_report);
  });
}

void bl_term() {
  std::lock_guard<std::mutex> lock(g_init_lock);
  g_program_name.store(nullptr);
  g_error_ready = false;
}

void bl_set_error_handler(BlErrorHandler handler) { g_handler.store(handler); }
BlErrorHandler bl_error_handler() { return g_handler.load(); }
void bl_set_message_hook(BlMessageHook hook) { g_message_hook.store(hook); }
BlMessageHook bl_message_hook() { return g_message_hook.load(); }
void bl_set_report_hook(BlReportHook hook) { g_report.store(hook); }
BlReportHook bl_report_hook() { return g_report.load(); }
void bl_set_error_language(uint16_t language) { g_language.store(language); }
uint16_t bl_error_language() { return g_language.load(); }

int32_t bl_dispatch_error(uint8_t severity, int32_t code, uintptr_t argument, const char* text,
                          const char* file, int32_t line) {
  ErrorBlock* b = &t_block;
  // A raise from inside the handler (a hook, a failing lookup) must not
  // overwrite the error being reported.
  if (b->control & BL_CONTROL_IN_HANDLER) return code;
  b->severity = severity;
  b->code = code;
  b->argument = argument;
  b->text = text;
  b->file = file;
  b->line = line;
  // Cleared on every raise, so a Retry answered for an earlier raise is not returned by this one.
  b->answer = 0;
  BlErrorHandler handler = g_handler.load();
  if (handler) {
    handler();
  } else if (!(b->control & BL_CONTROL_NO_JUMP) && b->frame) {
    // Without a handler no text is looked up; the raise only records the error and, when jumping
    // is allowed, resumes the frame.
    throw BlFrameJump{b->frame, code};
  }
  // A nonzero answer such as BL_ANSWER_RETRY takes precedence; with no box shown, BL_E_DATA
  // returns -5.
  return b->answer != 0 ? b->answer : code;
}

int32_t bl_raise(int32_t code) {
  // Zero returns early and leaves the record, argument included, untouched.
  if (code == 0) return 0;
  // Severity 0 lets the text entry decide; line -1 means no source line.
  return bl_dispatch_error(0, code, 0, nullptr, nullptr, -1);
}

int32_t bl_raise_arg(int32_t code, uintptr_t argument) {
  if (code == 0) return 0;
  return bl_dispatch_error(0, code, argument, nullptr, nullptr, -1);
}

int32_t bl_error_printf(uint8_t severity, const char* format, ...) {
  // Inside the handler the record keeps the error being reported, and the
  // shared buffer may hold its text: leave both alone.
  if (t_block.control & BL_CONTROL_IN_HANDLER) return BL_E_MESSAGE;
  va_list ap;
  va_start(ap, format);
  // A null target formats into this thread's t_message, which then becomes the record's text.
  bl_vsprintf(nullptr, format, ap);
  va_end(ap);
  return bl_dispatch_error(severity, BL_E_MESSAGE, 0, t_message, nullptr, -1);
}

int32_t bl_reraise() {
  ErrorBlock* b = &t_block;
  // Raises again with text, file and line kept, so the handler does not look the text up a second
  // time.
  if (b->code == 0) return 0;
  return bl_dispatch_error(b->severity, b->code, b->argument, b->text, b->file, b->line);
}

int32_t bl_try_catch(ErrorBlock* block, TryFrame* frame) {
  if (!block) block = &t_block;
  // The frame is only unlinked when the block is this thread's, since frames link into t_block's
  // chain.
  if (frame && block == &t_block) frame->unlink();
  block->argument = 0;
  block->code = 0;
  block->drive = 0xFF;
  return 0;
}

int32_t bl_break_on_retry(int32_t result) {
  if (result == BL_ANSWER_RETRY) DebugBreak();
  return result;
}

void bl_default_error_handler() {
  ErrorBlock* b = &t_block;
  const uint8_t saved = b->control;
  ControlRestore restore{b, saved};
  // Both bits hold until the handler ends; the jump test below reads the saved bits, so setting
  // NO_JUMP here does not stop this error's own jump.
  b->control |= BL_CONTROL_IN_HANDLER | BL_CONTROL_NO_JUMP;
  t_reported_code = b->code;

  if (!b->text) {
    // Tells bl_error_text what the record can fill: 0x20 when a drive is set, 0x10 when an
    // argument is given. Entries needing more are skipped, so BL_E_OPEN without a name gets "Can't
    // open file".
    uint8_t available = static_cast<uint8_t>((b->drive != 0xFF ? 0x20 : 0) | (b->argument ? 0x10 : 0));
    uint8_t severity = b->severity;
    b->text = bl_error_text(nullptr, nullptr, b->code, available, &severity);
    if (!b->text) return;  // a table's callback refused the text: nothing is shown
    // An empty text means that neither an entry nor a fallback matched; such a code is reported as
    // an error.
    if (*b->text == '\0') b->severity = BL_SEVERITY_ERROR;
  }

  // The text is looked up before the jump, so the catch branch can read block->text; the hooks and
  // the report are skipped.
  if (b->code != 0 && !(saved & BL_CONTROL_NO_JUMP) && b->frame) {
    b->control = saved;
    throw BlFrameJump{b->frame, b->code};
  }

  if (BlMessageHook hook = g_message_hook.load()) {
    hook(b, b->text);
  } else if (!(b->severity & BL_SEVERITY_ERROR) && bl_console_absent()) {
    // Only non-errors reach the console; errors go to the report hook below.
    bl_report(b->file, b->line, 0, "%s", b->text);
  }
  if (b->severity & BL_SEVERITY_ERROR) {
    if (BlReportHook report = g_report.load()) report(b);
  }
}

uintptr_t bl_get_error_code(uint32_t) {
  // Widened through uint32_t, so the 32-bit pattern of a negative code reaches the formatter
  // unchanged.
  return static_cast<uintptr_t>(static_cast<uint32_t>(t_reported_code));
}
uintptr_t bl_get_error_arg(uint32_t) { return t_block.argument; }
uintptr_t bl_get_error_arg_shown(uint32_t) {
  if (!t_block.argument) return 0;
  // Kept per thread, so the returned pointer stays valid until this thread calls again.
  thread_local std::string shown;
  shown = plat::shown(reinterpret_cast<const char*>(t_block.argument));
  return reinterpret_cast<uintptr_t>(shown.c_str());
}
// A drive of 0 gives 'A', and 3 gives 'D'.
uintptr_t bl_get_error_drive(uint32_t) { return static_cast<uintptr_t>('A' + t_block.drive); }

char* bl_message_buffer() { return t_message; }

const char* bl_program_name() {
  static char name[32];
  static std::once_flag once;
  std::call_once(once, [] {
    char path[PATH_MAX + 1];
    // On failure the name stays empty, since the static array starts zeroed.
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) return;
    const char* base = path;
    // The base name starts after the last '/' or '\\' and is cut at the last '.', so
    // "C:\\games\\base_tests.exe" becomes "base_tests".
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') base = p + 1;
    size_t len = std::strlen(base);
    if (const char* dot = std::strrchr(base, '.')) len = static_cast<size_t>(dot - base);
    // Truncated to 31 characters, leaving room for the terminator.
    if (len > sizeof name - 1) len = sizeof name - 1;
    std::memcpy(name, base, len);
    name[len] = '\0';
  });
  return name;
}

const char* bl_error_program_name() { return g_program_name.load(); }

void bl_console_init() {
  // A terminal on standard error is the console that texts can go to.
  int expected = -1;
  // Only replaces -1, so the first probe holds for the whole process.
  g_console_absent.compare_exchange_strong(expected, plat::stderr_is_terminal() ? 0 : 1);
}

bool bl_console_absent() { return g_console_absent.load() == 1; }

// Links the frame in front of this thread's chain; the previous innermost frame becomes prev_.
TryFrame::TryFrame() : prev_(t_block.frame), linked_(true) { t_block.frame = this; }

TryFrame::~TryFrame() { unlink(); }

void TryFrame::unlink() {
  if (!linked_) return;
  linked_ = false;
  // Normally this frame is the innermost; otherwise take it out where it stands.
  for (TryFrame** link = &t_block.frame; *link; link = &(*link)->prev_) {
    // The walk goes through pointers to links, so removal at the head and in the middle is one
    // case; a frame not found in the chain is only marked unlinked.
    if (*link == this) {
      *link = prev_;
      return;
    }
  }
}
