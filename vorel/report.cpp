#include "vorel/report.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

#include "platform/window/messages.h"
#include "platform/window/msgbox.h"
#include "platform/shown.h"
#include "platform/window/window.h"
#include "vorel/error.h"
#include "vorel/log.h"
#include "vorel/streambuf.h"

namespace vorel {

namespace {

constexpr int kRingLines = 10;
constexpr int kLineSize = 260;
constexpr int kTailBytes = 64 * 1024;

// The last lines of the log file that the library's information channel
// writes to, as the report box shows them. The path and the lines are shown
// as the log shows values from outside: the path's folders may be named by
// anyone, and no control character of a line reaches the box or the
// terminal that stands in for it.
void append_recent_lines(std::string& text) {
  LogStream* stream = log_info.stream;
  if (!stream || !stream->buf) return;
  // The path the log was really opened under: its bare name may be in
  // another directory than the current one.
  const std::string path = stream->buf->path();
  if (path.empty()) return;

  // Only the file's end is read, and never more than twice that: a log
  // grown long, or a file another user put under its name as long as that
  // user likes, costs no more. (A length past what the file's 32-bit seek
  // can tell reads from the start, within the same bound.)
  io::FileBuf file(path.c_str(), om_in | om_binary);
  std::istream in(&file);
  if (in.seekg(-kTailBytes, std::ios_base::end)) {
    in.ignore(kTailBytes, '\n');  // the rest of a line cut by the start
  } else {
    in.clear();
    in.seekg(0);
  }
  text += "Recent log entries (\"";
  text += plat::shown(path);
  text += "\"):\n";

  char ring[kRingLines][kLineSize] = {};
  int i = 0;
  for (std::streamsize read = 0; read <= 2 * kTailBytes;) {
    in.getline(ring[i], kLineSize - 1);
    if (in.fail()) break;
    read += in.gcount();
    // The log ends its lines with CR LF.
    const size_t n = std::strlen(ring[i]);
    if (n > 0 && ring[i][n - 1] == '\r') ring[i][n - 1] = '\0';
    i = (i + 1) % kRingLines;
  }
  for (int k = 1; k <= kRingLines; ++k) {
    const char* line = ring[(i + k) % kRingLines];
    if (line[0] == '\0') continue;
    // The log's own entries hold their values escaped already.
    text += plat::shown_lines(line);
    text += '\n';
  }
  text += '\n';
}

uint32_t answer_mask(int result) {
  switch (result) {
    case IDABORT:
    case IDCANCEL:
      return report_abort;
    case IDRETRY:
    case IDTRYAGAIN:
      return report_retry;
    case IDIGNORE:
    case IDCONTINUE:
      return report_ignore;
    default:
      return 0;
  }
}

int g_assertion_boxes = 0;

struct BoxCount {
  BoxCount() { ++g_assertion_boxes; }
  ~BoxCount() { --g_assertion_boxes; }
};

}  // namespace

uint32_t report_error(const char* message, const char* caption, uint32_t buttons, HWND owner,
                      const char* trailer) noexcept {
  try {
    if (!(buttons & (report_retry | report_ignore))) buttons &= ~report_abort;
    std::string text;
    if (message) {
      text += message;
      text += "\n\n";
    }
    append_recent_lines(text);
    if (trailer) text += trailer;

    UINT style = MB_ICONHAND | MB_SETFOREGROUND | MB_TOPMOST;
    if (buttons == 3) style |= MB_RETRYCANCEL;
    else if (buttons == 7) style |= MB_ABORTRETRYIGNORE | MB_DEFBUTTON2;
    else style |= MB_OK;
    return answer_mask(MessageBoxA(owner, text.c_str(), caption, style));
  } catch (const std::exception& e) {
    try {
      log_error << "v::report_error() failed with std::exception: " << log_shown(e.what()) << std::endl;
    } catch (...) {
    }
  } catch (...) {
    try {
      log_error << "v::report_error() failed" << std::endl;
    } catch (...) {
    }
  }
  return report_abort;
}

uint32_t report_error(const std::exception& e, uint32_t buttons, HWND owner, const char* trailer) noexcept {
  std::string caption;
  try {
    caption = class_name(typeid(e));
  } catch (...) {
  }
  // An exception's text may quote a file's name or bytes: it is shown as
  // the log shows it.
  std::string message;
  try {
    message = plat::shown(e.what());
  } catch (...) {
  }
  return report_error(message.c_str(), caption.c_str(), buttons, owner, trailer);
}

int32_t show_assertion_message(const SourceLocation& location, const char* text) noexcept {
  try {
    if (g_assertion_boxes > 0) {
      assertion_log << "Nested failed assertion: \n" << indent << location << log_shown(text ? text : "") << std::endl;
      return 1;
    }
  } catch (...) {
    return 1;
  }

  BoxCount count;
  try {
    HWND owner = GetActiveWindow();
    if (owner) {
      if (HWND popup = GetLastActivePopup(owner)) owner = popup;
    }
    // A quit request waiting in the queue would close the box at once.
    MSG quit{};
    const bool had_quit = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;

    std::string trailer;
    if (location.file && location.file[0]) trailer += std::string("File:     ") + location.file + "\n";
    if (location.line != 0) trailer += "Line:     " + std::to_string(location.line) + "\n";
    if (location.function) trailer += std::string("Function: ") + location.function + "\n";
    trailer +=
        "\nPress 'Abort'  to stop program execution\n"
        "Press 'Retry'  to debug program\n"
        "Press 'Ignore' to continue program execution\n";

    // The text may be an exception's, as the log shows it.
    const std::string shown = plat::shown(text ? text : "");
    const uint32_t answer =
        report_error(text ? shown.c_str() : nullptr, "Assertion failed!", 7, owner, trailer.c_str());

    if (had_quit) PostQuitMessage(static_cast<int>(quit.wParam));
    if (answer == report_ignore) return 1;
    if (answer == report_retry) return 0;
    return 2;
  } catch (...) {
    try {
      assertion_log << "\n" << indent << location << std::endl
                    << indent << "Unexpected exception within v::show_assertion_message()" << std::endl;
    } catch (...) {
    }
    return 2;
  }
}

}  // namespace vorel
