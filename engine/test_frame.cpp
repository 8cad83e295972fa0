/*
 * Message boxes shown while a FrameBoxes lives are recorded by answer() and replied Ignore or OK
 * instead of waiting for a click; the constructor also starts the base library with its default
 * handler and hooks. Whole-file binary read and write helpers follow.
 */
#include "engine/test_frame.h"

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/report.h"
#include "platform/msgbox.h"

namespace {
FrameBoxes* g_boxes = nullptr;

int answer(HWND, const char* text, const char*, UINT type) {
  if (g_boxes) g_boxes->texts.push_back(text ? text : "");
  return (type & MB_TYPEMASK) == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK;
}
}  // namespace

FrameBoxes::FrameBoxes() {
  g_boxes = this;
  msgbox_set_answerer(&answer);
  bl_init();
  bl_set_error_handler(&bl_default_error_handler);
  bl_set_report_hook(&bl_default_report);
  bl_set_report_hooks(nullptr);
}

FrameBoxes::~FrameBoxes() {
  msgbox_set_answerer(nullptr);
  g_boxes = nullptr;
  // Clears any error code set while boxes were being recorded, so that it does not outlive this
  // object.
  bl_error_block()->code = 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
