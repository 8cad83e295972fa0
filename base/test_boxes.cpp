/*
 * Installs answer_box, which records each box into the live ScriptedBoxes and answers it from that
 * object's queue. The constructor resets the library's handler, hooks, window ops and error block
 * and saves the message hook. The destructor restores all of these, so each test begins and ends
 * in the same state.
 */
#include "base/test_boxes.h"

#include "base/error.h"
#include "base/report.h"
#include "platform/window/msgbox.h"
#include "platform/window/msgbox_seams.h"

namespace {

ScriptedBoxes* g_current = nullptr;

int answer_box(HWND, const char* text, const char* caption, UINT style) {
  ScriptedBoxes* s = g_current;
  // With no ScriptedBoxes alive, a box is answered Ignore and not recorded.
  if (!s) return IDIGNORE;
  s->shown.push_back({text ? text : "", caption ? caption : "", style});
  if (s->on_box) s->on_box();
  if (s->answers.empty()) return IDIGNORE;
  int id = s->answers.front();
  s->answers.pop_front();
  return id;
}

}  // namespace

ScriptedBoxes::ScriptedBoxes() {
  bl_init();
  bl_set_error_handler(bl_default_error_handler);
  bl_set_report_hook(bl_default_report);
  bl_set_report_hooks(nullptr);
  msgbox_set_window_ops(nullptr);
  saved_message_hook_ = reinterpret_cast<void*>(bl_message_hook());
  *bl_error_block() = ErrorBlock{};
  g_current = this;
  msgbox_set_answerer(answer_box);
}

ScriptedBoxes::~ScriptedBoxes() {
  msgbox_set_answerer(nullptr);
  g_current = nullptr;
  bl_set_report_hooks(nullptr);
  msgbox_set_window_ops(nullptr);
  bl_set_error_handler(bl_default_error_handler);
  bl_set_report_hook(bl_default_report);
  bl_set_message_hook(reinterpret_cast<BlMessageHook>(saved_message_hook_));
  *bl_error_block() = ErrorBlock{};
}
