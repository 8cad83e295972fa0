/*
 * Test support: FrameBoxes routes message boxes to an answerer that records each text, caption and
 * style into the live instance instead of showing them, and starts the base library with its
 * default handlers. FakeDevice records modes, copies and call counts, with a static pointer to the
 * newest one; the file helpers read and write whole files in binary.
 */
#include "engine/frame/test_frame.h"

#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/report.h"
#include "platform/kernel/kernel_path.h"
#include "platform/window/msgbox.h"
#include "vorel/log.h"
#include "platform/window/msgbox_seams.h"

namespace {
FrameBoxes* g_boxes = nullptr;

int answer(HWND, const char* text, const char* caption, UINT type) {
  if (g_boxes) {
    g_boxes->texts.push_back(text ? text : "");
    g_boxes->captions.push_back(caption ? caption : "");
    g_boxes->styles.push_back(type);
  }
  // Abort/Retry/Ignore boxes get Ignore so the caller carries on; all others get OK.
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
  // Keeps one test's error code from showing in the next.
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

std::filesystem::path fresh_folder(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::absolute(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string own_log() {
  vorel::flush_global_log();
  vorel::LogStream* log = vorel::global_log();
  return log->buf->path().empty() ? std::string() : read_file(platform::native_path(log->buf->path().c_str()));
}

FakeDevice* FakeDevice::last = nullptr;
const char* FakeDevice::refuse_modes = nullptr;

// refused is read once here; changing refuse_modes later leaves this device as it was.
FakeDevice::FakeDevice() : refused(refuse_modes != nullptr) { last = this; }
FakeDevice::~FakeDevice() {
  // Deleting an older device leaves a newer last in place.
  if (last == this) last = nullptr;
}

void FakeDevice::SetMode(int32_t width, int32_t height, uint8_t bits, uint32_t, uint32_t mode_flags) {
  // A flip mode is recorded as full screen too.
  flags = (mode_flags & G_MODE_FLIP) ? mode_flags | G_MODE_FULL_SCREEN : mode_flags;
  modes.push_back({width, height, bits, flags});
  if (refused) bl_error_printf(BL_SEVERITY_ERROR, "%s", refuse_modes ? refuse_modes : "refused");
}

bool FakeDevice::PrimaryFormat(int32_t* bits, uint32_t* red, uint32_t* green, uint32_t* blue) {
  if (refused) return false;
  *bits = 16;
  *red = use_555 ? 0x7C00 : 0xF800;
  *green = use_555 ? 0x03E0 : 0x07E0;
  *blue = 0x001F;
  return true;
}
