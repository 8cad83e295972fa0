// Values from outside (a path, a window title, a setting, a text read from a
// file) as they may be shown in the log, on standard error or in a file's
// name: no byte of theirs may move the cursor, set a terminal's title or
// begin a line of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// The length in bytes of the control character that begins at `at` in
// `text`, 0 when there is none: C0 controls and DEL (one byte), the C1
// controls U+0080 to U+009F written in UTF-8 (two bytes), and any byte that
// does not begin or continue a valid UTF-8 character (one byte), which a
// terminal in an 8-bit mode may take as a C1 control.
size_t control_at(std::string_view text, size_t at);

// `text` with every control character (as control_at finds them) and the
// backslash escaped: \n, \r, \t, \\ and \xNN for each other byte of one.
// Everything else stands as it is.
std::string shown(std::string_view text);

// A text of several lines that the program put together (a message box's,
// the log's copy for a debugger), each value from outside in it shown
// already: its line ends ("\n" or "\r\n") stay, and any other control
// character left in it is escaped as shown() escapes it. Backslashes stand
// as they are, since the values' own were escaped with them.
std::string shown_lines(std::string_view text);

}  // namespace plat
