/*
 * Keeps the chain of message tables and turns an error code into its text. Tables are singly
 * linked through next. bl_add_error_table puts a table in front and bl_append_error_table puts it
 * at the end; both hold g_chain_lock and skip a table that is already linked. bl_error_text walks
 * the chain for the first entry whose code, language and needs match, falling back to the first
 * code-0 entry with text. It then formats the '^' conversions through getters in base/error.cpp
 * and lets the table's callback veto the result.
 */
#include "base/errtab.h"

#include <atomic>
#include <mutex>

#include "base/error.h"

namespace {

// Atomic, so lookups read the head without the lock; writers hold g_chain_lock.
std::atomic<ErrorTable*> g_head{nullptr};
std::mutex g_chain_lock;

// A linear walk; callers hold g_chain_lock.
bool in_chain(const ErrorTable* table) {
  for (const ErrorTable* t = g_head.load(); t; t = t->next)
    if (t == table) return true;
  return false;
}

// Argument lists with one getter each: '%^s' shows the escaped argument, '%^c' the drive letter,
// and '%^d' the code being reported.
constexpr BlArg kArgItem[] = {BlArg(&bl_get_error_arg_shown)};
constexpr BlArg kDriveItem[] = {BlArg(&bl_get_error_drive)};
constexpr BlArg kCodeItem[] = {BlArg(&bl_get_error_code)};
constexpr BlArgList kArg{kArgItem, 1};
constexpr BlArgList kDrive{kDriveItem, 1};
constexpr BlArgList kCode{kCodeItem, 1};

// Severity shorthands; A entries need an argument and D entries need a drive, and each is skipped
// when the record lacks it.
constexpr uint32_t E = BL_SEVERITY_ERROR;
constexpr uint32_t W = BL_SEVERITY_WARNING;
constexpr uint32_t A = BL_SEVERITY_ERROR | BL_ENTRY_NEEDS_ARG;
constexpr uint32_t D = BL_SEVERITY_ERROR | BL_ENTRY_NEEDS_DRIVE;

// Each code's variant with a need comes before its plain entry, so the lookup takes the detailed
// text when the need is met and the plain one otherwise. The terminator has no text, so this table
// gives no fallback.
const ErrorEntry kFileEntries[] = {
    {BL_E_IO, E, "Input/output error", nullptr},
    {BL_E_OPEN, A, "Can't open file '%^s'", &kArg},
    {BL_E_OPEN, E, "Can't open file", nullptr},
    {BL_E_CREATE, A, "Can't create file '%^s'", &kArg},
    {BL_E_CREATE, E, "Can't create file", nullptr},
    {BL_E_READ, A, "Can't read from file '%^s'", &kArg},
    {BL_E_READ, E, "Can't read from file", nullptr},
    {BL_E_WRITE, A, "Can't write to file '%^s'", &kArg},
    {BL_E_WRITE, E, "Can't write to file", nullptr},
    {BL_E_READ_PAST_END, A, "Can't read after end of file '%^s'", &kArg},
    {BL_E_READ_PAST_END, E, "Can't read after end of file", nullptr},
    {BL_E_WRITE_PROTECTED, D, "Device '%^c' is write protected", &kDrive},
    {BL_E_WRITE_PROTECTED, E, "Device is write protected", nullptr},
    {BL_E_ABORTED, E, "Operation is aborted", nullptr},
    {BL_E_UNKNOWN_MEDIA, E, "Unknown media type", nullptr},
    {BL_E_DISK_FULL, D, "Disk '%^c' is full", &kDrive},
    {BL_E_DISK_FULL, E, "Disk is full", nullptr},
    {BL_E_FILE_LENGTH, A, "Bad file '%^s' length", &kArg},
    {BL_E_FILE_LENGTH, E, "Bad file length", nullptr},
    {BL_E_PATH_NOT_FOUND, E, "Path or device not found", nullptr},
    {BL_E_ACCESS_DENIED, E, "Access denied", nullptr},
    {BL_E_TIMEOUT, E, "Device timeout", nullptr},
    {BL_E_BUFFER_OVERFLOW, E, "Buffer overflow", nullptr},
    {BL_E_CLOSE, A, "Can't close file '%^s'", &kArg},
    {BL_E_CLOSE, E, "Can't close file", nullptr},
    {BL_E_NOT_TERMINAL, E, "Device is not a terminal", nullptr},
    {BL_E_BAD_TERMINAL, E, "Bad terminal", nullptr},
    {BL_E_DISK_TOO_BIG, D, "Disk '%^c' is too big", &kDrive},
    {BL_E_DISK_TOO_BIG, E, "Disk is too big", nullptr},
    {BL_E_SEEK, A, "File '%^s' seek error", &kArg},
    {BL_E_SEEK, E, "File seek error", nullptr},
    {BL_E_NOT_READY, E, "Device is not ready", nullptr},
    {BL_E_DEVICE_OFF, E, "Device is off", nullptr},
    {BL_E_OBJECT_LEN, A, "Bad object len in file '%^s'", &kArg},
    {BL_E_OBJECT_LEN, E, "Bad object len in file", nullptr},
    {BL_E_FILE_ARGUMENT, A, "Bad argument in file '%^s'", &kArg},
    {BL_E_FILE_ARGUMENT, E, "Bad argument in file", nullptr},
    {BL_E_FILE_VERSION, A, "Incorrect version of file '%^s'", &kArg},
    {BL_E_FILE_VERSION, E, "Incorrect version of file", nullptr},
    {BL_E_FILE_DATA, A, "Bad data in file '%^s'", &kArg},
    {BL_E_FILE_DATA, E, "Bad data in file", nullptr},
    {BL_E_NOT_CLOSED, A, "File '%^s' was not closed", &kArg},
    {BL_E_NOT_CLOSED, E, "File was not closed", nullptr},
    {0, 0, nullptr, nullptr},
};

// The last entry, code 0 with text, is the fallback used when no table has the code; it shows the
// reported code through '%^d'.
const ErrorEntry kGeneralEntries[] = {
    {BL_E_NO_MEMORY, E, "No memory", nullptr},
    {BL_E_ARRAY_TOO_LARGE, E, "Array too large", nullptr},
    {BL_E_DATA, E, "Data error", nullptr},
    {BL_E_NOT_FOUND, E, "Value not found", nullptr},
    {BL_E_BAD_LENGTH, E, "Bad length", nullptr},
    {BL_E_ARRAY_EMPTY, E, "Array is empty", nullptr},
    {BL_E_ARRAY_OVERFLOW, E, "Array overflow", nullptr},
    {BL_E_BAD_EXE, E, "Bad EXE-file", nullptr},
    {BL_E_BAD_VERSION, E, "Bad version", nullptr},
    {BL_E_BAD_RANGE, E, "Bad range", nullptr},
    {BL_E_BAD_ARGUMENT, E, "Bad argument", nullptr},
    {BL_E_NOT_IMPLEMENTED, E, "Function is not implemented", nullptr},
    {BL_E_STRING_TOO_LONG, E, "String too long", nullptr},
    {BL_E_NOT_CREATED, E, "Object is not created", nullptr},
    {BL_E_DUPLICATE, E, "Duplicate value", nullptr},
    {BL_E_TIMER_OVERFLOW, E, "Timer overflow", nullptr},
    {BL_E_NULL_POINTER, E, "Pointer is NULL", nullptr},
    {BL_E_NUMBER_OVERFLOW, W, "Number overflow", nullptr},
    {BL_E_DIVISION_BY_ZERO, E, "Division by zero", nullptr},
    {BL_E_FORMAT, E, "Format error", nullptr},
    {BL_E_END_OF_DATA, E, "Unexpected end of data", nullptr},
    {BL_E_TOO_MANY_ITERATIONS, E, "To many iterations", nullptr},
    {BL_E_NOT_POSITIVE, E, "Matrix is not positive", nullptr},
    {BL_E_BAD_NUMBER, E, "Bad number", nullptr},
    {BL_E_BAD_CHARACTER, E, "Bad character", nullptr},
    {BL_E_ACCESS_VIOLATION, E, "Memory access violation", nullptr},
    {BL_E_INTERNAL, E, "Internal error", nullptr},
    {BL_E_INIT, E, "Initialization error", nullptr},
    {BL_E_UNKNOWN, E, "Unknown error", nullptr},
    {BL_E_STACK_EMPTY, E, "Stack is empty", nullptr},
    {BL_E_STACK_OVERFLOW, E, "Stack overflow", nullptr},
    {BL_E_PROGRAM, E, "Program error (memory may be destroyed)", nullptr},
    {0, E, "Error %^d", &kCode},
};

// Flags 0, so each entry's severity comes from its own flags; next is set when the table is
// linked.
ErrorTable g_file_table{nullptr, 0x3803, 0, kFileEntries, nullptr};
ErrorTable g_general_table{nullptr, 0x3803, 0, kGeneralEntries, nullptr};

// The matched entry, its table, and the severity resolved for it.
struct Found {
  const ErrorEntry* entry = nullptr;
  const ErrorTable* table = nullptr;
  uint8_t severity = 0;
};

}  // namespace

void bl_add_error_table(ErrorTable* table) {
  if (!table) return;
  std::lock_guard<std::mutex> lock(g_chain_lock);
  if (in_chain(table)) return;  // linking twice would make the chain a loop
  // next is set before the head is published, so a reader never sees the table without its tail.
  table->next = g_head.load();
  g_head.store(table);
}

void bl_append_error_table(ErrorTable* table) {
  if (!table) return;
  std::lock_guard<std::mutex> lock(g_chain_lock);
  if (in_chain(table)) return;
  // An appended table becomes the tail and is searched last.
  table->next = nullptr;
  ErrorTable* t = g_head.load();
  if (!t) {
    g_head.store(table);
    return;
  }
  while (t->next) t = t->next;
  t->next = table;
}

ErrorTable* bl_error_tables() { return g_head.load(); }
ErrorTable* bl_file_error_table() { return &g_file_table; }
ErrorTable* bl_general_error_table() { return &g_general_table; }

const char* bl_error_text(char* buffer, ErrorTable* chain, int32_t code, uint8_t available,
                          uint8_t* severity) {
  ErrorBlock* block = bl_error_block();
  // A null chain means the whole chain from the head.
  if (!chain) chain = g_head.load();
  const uint32_t language = bl_error_language() & 0xFF;
  // A nonzero record severity overrides every entry's severity and turns off the need check below.
  const uint8_t given = block->severity;

  Found found, fallback;
  // Pass 1 looks only at tables of this language; pass 2, which runs only when pass 1 found no
  // entry, also takes tables marked BL_TABLE_FALLBACK.
  for (int pass = 1; pass <= 2 && !found.entry; ++pass) {
    for (const ErrorTable* t = chain; t && !found.entry; t = t->next) {
      bool ours = (t->language & 0xFF) == language;
      if (!ours && !(pass == 2 && (t->language & BL_TABLE_FALLBACK))) continue;
      bool stop = false;
      // The loop ends only at a code-0 entry or a match, so every entry array must end with a
      // code-0 entry.
      for (const ErrorEntry* e = t->entries; e; ++e) {
        // The record's severity if one is given, else the entry's low four flag bits, else the
        // table's.
        uint8_t sev = given ? given
                            : static_cast<uint8_t>((e->flags & 0xF) ? (e->flags & 0xF) : (t->flags & 0xF));
        if (e->code == 0) {
          // Only the first code-0 entry with text, in chain order with pass 1 first, becomes the
          // fallback.
          if (e->text && !fallback.entry) fallback = {e, t, sev};
          break;
        }
        if (e->code == code) {
          uint32_t needs = e->flags & (BL_ENTRY_NEEDS_ARG | BL_ENTRY_NEEDS_DRIVE);
          // The needs must be a subset of available: BL_E_OPEN raised without an argument skips
          // the '%^s' entry and takes "Can't open file".
          if (given || (needs & ~static_cast<uint32_t>(available)) == 0) {
            found = {e, t, sev};
            break;
          }
        }
        // A BL_E_STOP entry stops the walk over further tables in this pass once this table is
        // finished.
        if (e->code == BL_E_STOP) stop = true;
      }
      if (stop) break;
    }
  }
  if (!found.entry) found = fallback;
  // With no entry and no fallback the text is empty, which the default handler reports as an
  // error.
  if (!found.entry) {
    if (buffer) buffer[0] = '\0';
    return "";
  }

  const char* text = found.entry->text ? found.entry->text : "";
  // Texts without args, looked up without a buffer, are returned as they are, pointing into the
  // table.
  if (buffer || found.entry->args) {
    const uint32_t cp = found.table->language & BL_TABLE_CP_MASK;
    const uint16_t lang_word = bl_error_language();
    uint32_t mode = bl_format_mode_get();
    const uint32_t old_mode = mode;
    // The conversion mode depends on the table's code-page bits and the language word's high bits;
    // it is restored after formatting.
    if (cp == 0x1000 && (lang_word & 0x8000)) mode |= BL_FMT_CP866_TO_1251;
    if (cp == 0x2000 && (lang_word & 0x4000)) mode |= BL_FMT_CP1251_TO_866;
    if (mode != old_mode) bl_format_mode_set(mode);
    const int32_t saved = block->code;
    // Cleared during formatting and restored afterwards; the '%^d' getter reads the copy the
    // handler saved instead.
    block->code = 0;
    if (buffer) {
      // Bounded to BL_MESSAGE_SIZE bytes.
      bl_snprintf_array(buffer, BL_MESSAGE_SIZE, text, found.entry->args);
      text = buffer;
    } else {
      // A null target writes into this thread's message buffer, which the default handler then
      // keeps as the record's text.
      bl_sprintf_array(nullptr, text, found.entry->args);
      text = bl_message_buffer();
    }
    block->code = saved;
    if (mode != old_mode) bl_format_mode_set(old_mode);
  }

  // Written into the record even when the callback below refuses the text.
  block->severity = found.severity;
  if (severity) *severity = found.severity;
  // A callback returning 0 vetoes the text; the null result makes the default handler show
  // nothing.
  if (found.table->callback && found.table->callback(found.severity, code, text) == 0) return nullptr;
  return text;
}
