#include "base/report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/window/msgbox.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"

namespace {

constexpr int kSwHide = 0;
constexpr int kSwShow = 5;
constexpr size_t kUserTextMax = 512;
constexpr size_t kShownNameMax = 64;

std::mutex g_hooks_lock;
ReportHooks g_hooks{};
std::atomic<bool> g_box_showing{false};

std::mutex g_cleanup_lock;
void (*g_cleanups[16])() = {};

ReportHooks hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  return g_hooks;
}

// Long paths keep their end, which names the file, from a whole character
// on.
std::string shorten(const char* name) {
  size_t n = std::strlen(name);
  if (n <= kShownNameMax) return name;
  const char* kept = name + n - (kShownNameMax - 3);
  // The later bytes of a character (at most three) go with its first.
  for (int i = 0; i < 3 && (static_cast<unsigned char>(*kept) & 0xC0) == 0x80; ++i) ++kept;
  return std::string("...") + kept;
}

void run_abort_cleanups() {
  void (*list[16])();
  {
    std::lock_guard<std::mutex> lock(g_cleanup_lock);
    std::memcpy(list, g_cleanups, sizeof list);
  }
  for (int i = 15; i >= 0; --i)
    if (list[i]) list[i]();
}

}  // namespace

void bl_set_report_hooks(const ReportHooks* h) {
  std::lock_guard<std::mutex> lock(g_hooks_lock);
  g_hooks = h ? *h : ReportHooks{};
}

int32_t bl_message_box(const char* text, const char* caption, uint32_t style) {
  const ReportHooks h = hooks();
  HWND owner = h.owner_window ? h.owner_window() : nullptr;

  // Make the cursor visible: ShowCursor keeps a counter that must reach 0.
  for (int i = 0; i < 256 && msgbox_show_cursor(TRUE) < 0; ++i) {
  }

  if ((style & MB_MODEMASK) == 0) style |= MB_SYSTEMMODAL;
  if ((style & MB_ICONMASK) == 0) style |= MB_ICONHAND;
  style |= MB_SETFOREGROUND;

  bool expected = false;
  if (!g_box_showing.compare_exchange_strong(expected, true)) {
    // A report raised while a box is up: show it plainly, without hooks.
    UINT second = (style & ~(MB_TASKMODAL | 0x20u | 0x40u | 0x80u)) | MB_SYSTEMMODAL | MB_ICONHAND;
    return MessageBoxA(owner, text, "Debug Message - SECOND CALL", second);
  }

  // The owner (a full-screen game window) would cover the box; it comes back
  // when the box closes.
  bool hidden = owner != nullptr && msgbox_show_window(owner, kSwHide) != FALSE;
  if (h.before_box) h.before_box();
  int32_t result = MessageBoxA(owner, text, caption, style);
  if (h.after_box) h.after_box();
  if (hidden) msgbox_show_window(owner, kSwShow);
  g_box_showing.store(false);
  return result;
}

void bl_report_text(char* out, size_t size, const char* file, int32_t line, int32_t code,
                    const char* user_text) {
  if (!out || size == 0) return;
  std::string t = "Program     : ";
  char path[PATH_MAX + 1];
  // The program's folders may be named by anyone who could put it there.
  t += GetModuleFileNameA(nullptr, path, sizeof path) != 0 ? plat::shown(shorten(path)) : "unknown";
  t += '\n';
  if (file) {
    // The file's block always ends its own line: without a line number it
    // is an empty one.
    t += "File        : " + shorten(file) + '\n';
    if (line > 0) t += "Line        : " + std::to_string(line);
    t += '\n';
  }
  if (code != 0) {
    char c[64];
    std::snprintf(c, sizeof c, "Error Code  : 0x%08X (%d)", static_cast<uint32_t>(code),
                  static_cast<int>(static_cast<int16_t>(code & 0xFFFF)));
    t += c;
  }
  t += '\n';
  if (user_text && *user_text) {
    t += '\n';
    t += user_text;
    t += '\n';
  }
  t += "\nPress Retry to debug the application";
  size_t n = t.size() < size - 1 ? t.size() : size - 1;
  std::memcpy(out, t.data(), n);
  out[n] = '\0';
}

int32_t bl_report_v(const char* file, int32_t line, int32_t code, const char* format, va_list args) {
  ErrorBlock* block = bl_error_block();
  std::string user;
  if (format) {
    char buf[kUserTextMax + 1];
    va_list ap;
    va_copy(ap, args);
    int need = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (need > 0) {
      user.assign(buf, static_cast<size_t>(need) < kUserTextMax ? static_cast<size_t>(need) : kUserTextMax);
      if (static_cast<size_t>(need) > kUserTextMax) user += "User message too long";
    }
  }
  // The whole report fits: program and file names are cut to 64 characters.
  std::string text(user.size() + 512, '\0');
  bl_report_text(text.data(), text.size(), file, line, code, user.c_str());
  text.resize(std::strlen(text.c_str()));
  block->file = nullptr;

  const char* caption = (block->severity & 0x04)   ? "Error Message"
                        : (block->severity & 0x02) ? "Warning Message"
                                                   : "Message";
  const ReportHooks h = hooks();
  if (h.before_report) h.before_report();
  int32_t raw = bl_message_box(text.c_str(), caption, MB_ABORTRETRYIGNORE);
  if (h.after_report) h.after_report(raw);

  int32_t answer = raw == IDRETRY ? BL_ANSWER_RETRY : raw == IDABORT ? BL_ANSWER_ABORT : BL_ANSWER_IGNORE;
  block->answer = static_cast<int8_t>(answer);
  if (answer == BL_ANSWER_ABORT) {
    // The exit list does not run, so what must survive is saved here.
    run_abort_cleanups();
    ExitProcess(static_cast<UINT>(block->code));
  }
  return answer;
}

int32_t bl_report(const char* file, int32_t line, int32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t r = bl_report_v(file, line, code, format, ap);
  va_end(ap);
  return r;
}

void bl_default_report(ErrorBlock* block) {
  if (!block) return;
  if (block->code == -1) std::exit(-1);
  if (block->severity & BL_SEVERITY_ERROR)
    bl_report(block->file, block->line, block->code, "%s", block->text ? block->text : "");
}

void bl_add_abort_cleanup(void (*cleanup)()) {
  if (!cleanup) return;
  std::lock_guard<std::mutex> lock(g_cleanup_lock);
  for (auto& slot : g_cleanups)
    if (slot == cleanup) return;
  for (auto& slot : g_cleanups)
    if (!slot) {
      slot = cleanup;
      return;
    }
}

void bl_remove_abort_cleanup(void (*cleanup)()) {
  std::lock_guard<std::mutex> lock(g_cleanup_lock);
  for (auto& slot : g_cleanups)
    if (slot == cleanup) slot = nullptr;
}
