// Texts of the DirectDraw result codes, so that every DirectDraw failure the
// display device and the surface images raise is reported readably.
#pragma once

#include <cstdint>

struct ErrorTable;

// Number of DirectDraw codes in the table (the closing entry not counted).
constexpr uint32_t G_DDRAW_ERROR_COUNT = 119;
// Language word of the table: language 3, searched as a fallback too, no
// code-page conversion of its texts.
constexpr uint32_t G_DDRAW_ERROR_LANGUAGE = 0x3803;

// Links the DirectDraw table in front of the base library's table chain
// (once; a second call changes nothing).
void g_register_ddraw_errors();
// The table itself.
ErrorTable* g_ddraw_error_table();
