// Message tables: chained static tables that give every error code its text
// and severity. A text may hold "^" conversions that fetch the error's
// argument, drive or code (base/format.h), as in "Can't open file '%^s'".
#pragma once

#include <cstdint>

#include "base/format.h"

// Bits of ErrorEntry.flags (the low four bits are the severity).
constexpr uint32_t BL_ENTRY_NEEDS_ARG = 0x10;
constexpr uint32_t BL_ENTRY_NEEDS_DRIVE = 0x20;

// Bits of ErrorTable.language (the low byte is the language id).
constexpr uint32_t BL_TABLE_FALLBACK = 0x800;  // also searched in the second pass
constexpr uint32_t BL_TABLE_CP_MASK = 0x3000;  // 0x1000: 866 -> 1251, 0x2000: 1251 -> 866, else none

struct ErrorEntry {
  int32_t code;            // 0 ends the list (its text is the table's default); -96 stops the search
  uint32_t flags;          // severity | BL_ENTRY_NEEDS_*
  const char* text;        // a format for base/format.h
  const BlArgList* args;   // arguments of the text; null when it has no conversions
};

// A table refusing a text returns 0; the handler then shows nothing.
using ErrorTableCallback = int32_t (*)(uint8_t severity, int32_t code, const char* text);

struct ErrorTable {
  ErrorTable* next;
  uint32_t language;
  uint32_t flags;          // low four bits: severity of entries that give none
  const ErrorEntry* entries;
  ErrorTableCallback callback;
};

// Links the table in front of the chain (null, or a table already linked,
// is ignored).
void bl_add_error_table(ErrorTable* table);
// Links the table at the end of the chain (null, or already linked: ignored).
void bl_append_error_table(ErrorTable* table);
// Head of the process-wide chain.
ErrorTable* bl_error_tables();

// The library's own tables (file errors, general errors).
ErrorTable* bl_file_error_table();
ErrorTable* bl_general_error_table();

// Finds and formats the text of `code`. `buffer` null: the entry's own text
// when it has no arguments, else the text formatted into this thread's
// message buffer; otherwise formatted into `buffer`, which must hold
// BL_MESSAGE_SIZE bytes. `chain` null means the process-wide chain.
// `available`: BL_ENTRY_NEEDS_ARG when the error has an argument,
// BL_ENTRY_NEEDS_DRIVE when it has a drive. Sets ErrorBlock.severity (and
// *severity when given) to the entry's severity. Returns "" when nothing
// fits, null when a table's callback refused the text.
const char* bl_error_text(char* buffer, ErrorTable* chain, int32_t code, uint8_t available,
                          uint8_t* severity);
