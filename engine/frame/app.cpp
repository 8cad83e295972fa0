#include "engine/frame/app.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/path.h"
#include "base/report.h"
#include "engine/frame/cfg.h"
#include "engine/frame/fnt.h"
#include "engine/frame/frame_log.h"
#include "engine/frame/gfx.h"
#include "engine/frame/input.h"
#include "engine/frame/update.h"
#include "platform/files/config_lock.h"
#include "platform/files/config_path.h"
#include "platform/window/gdi.h"
#include "platform/window/input.h"
#include "platform/window/instance.h"
#include "platform/kernel/kernel_dirs.h"
#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_thread.h"
#include "platform/kernel/kernel_timing.h"
#include "platform/window/messages.h"
#include "platform/window/msgbox.h"
#include "platform/kernel/process.h"
#include "platform/shown.h"
#include "platform/window/window.h"
#include "vorel/archive.h"
#include "vorel/error.h"
#include "vorel/report.h"

gaCTy* g_app = nullptr;
uint8_t g_mouse_tracking = 0;

namespace {

AppSoundHooks g_sound = {};

// How long a second start on the display waits for the first one's window.
constexpr DWORD kOtherWindowWaitMs = 10000;

constexpr DWORD kCaptioned = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

void hide_cursor() {
  while (ShowCursor(FALSE) >= 0) {
  }
}
void show_cursor() {
  while (ShowCursor(TRUE) < 0) {
  }
}

// Copies at most size - 1 characters: a long path never overruns a field.
void copy_bounded(char* out, size_t size, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

// The defaults of the frame's values that decide the window, the display
// mode and the pacing, taken before the configuration file is read.
struct FrameFallbacks {
  int32_t width, height, bits, frame_ms;
};

FrameFallbacks take_fallbacks(const cfgCTy& cfg) {
  return {cfg.GetInt("SCR_LX"), cfg.GetInt("SCR_LY"), cfg.GetInt("SCR_BPP"), cfg.GetInt("FPS_LIMIT")};
}

// The whole text is one decimal number (optional sign): a stray byte in a
// number makes it unusable rather than a smaller number.
bool whole_number(const char* text, int64_t* out) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n <= INT32_MAX) n = n * 10 + (*p - '0');  // beyond that it is out of every range anyway
  if (*p) return false;
  *out = negative ? -n : n;
  return true;
}

// The length of the character at `at`: a control as plat::control_at finds
// it (a stray byte is one), else a whole UTF-8 character.
size_t character_at(std::string_view text, size_t at) {
  if (const size_t control = plat::control_at(text, at)) return control;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The end of `text`, at most `kept` bytes of it from a whole character on.
std::string_view last_characters(std::string_view text, size_t kept) {
  size_t from = 0;
  while (text.size() - from > kept) from += character_at(text, from);
  return text.substr(from);
}

// A configuration value as its warning line shows it: escaped, and no more
// than its first 40 bytes, cut after a whole character, so that one long
// value does not make the line a screen long.
std::string value_shown(const char* text) {
  constexpr size_t kShownAtMost = 40;
  const std::string_view value(text);
  size_t cut = 0;
  while (cut < value.size() && cut + character_at(value, cut) <= kShownAtMost) cut += character_at(value, cut);
  return plat::shown(value.substr(0, cut)) + (cut < value.size() ? "..." : "");
}

// A damaged configuration must not keep the game from starting: a value
// that the display cannot take is logged and its default used instead (and
// so written back at exit).
void check_frame_values(cfgCTy* cfg, const FrameFallbacks& f) {
  const struct {
    const char* name;
    int32_t fallback;
    int64_t low, high, step;
    int screen;  // the screen's side that bounds it too, or -1
    const char* range;
  } rules[] = {
      // Sizes up to the screen's are taken, and always the defaults, which
      // the program was made for.
      {"SCR_LX", f.width, 1, INT32_MAX, 1, SM_CXSCREEN, "1 up to the screen's width"},
      {"SCR_LY", f.height, 1, INT32_MAX, 1, SM_CYSCREEN, "1 up to the screen's height"},
      // The display modes offered: 16, 24 and 32 bits, no palette modes.
      {"SCR_BPP", f.bits, 16, 32, 8, -1, "16, 24 or 32 bits"},
      // A frame time of over a second is no longer a game.
      {"FPS_LIMIT", f.frame_ms, 0, 1000, 1, -1, "0 to 1000 milliseconds"},
  };
  for (const auto& r : rules) {
    const char* text = cfg->GetStr(r.name);
    int64_t n = 0;
    bool usable = whole_number(text, &n) && n >= r.low && n <= r.high && n % r.step == 0;
    // The screen is asked only about a size beyond the default.
    if (usable && r.screen >= 0 && n > r.fallback) usable = n <= GetSystemMetrics(r.screen);
    if (usable) continue;
    frame_log_warning << "the configuration value " << r.name << " = \"" << value_shown(text) << "\" cannot be used ("
                      << r.range << "); the default " << r.fallback << " is used instead" << std::endl;
    cfg->SetInt(r.name, r.fallback);
  }
}

void app_session_end(const char* why) {
  if (g_app) g_app->SaveAtSessionEnd(why);
}

}  // namespace

void app_set_sound_hooks(const AppSoundHooks* hooks) { g_sound = hooks ? *hooks : AppSoundHooks{}; }

void app_report_hook(ErrorBlock* block) {
  // The message is shown as it stands, never read as a format.
  bl_report(block->file, block->line, block->code, "%s", block->text ? block->text : "");
}

LRESULT app_wnd_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!g_app) return DefWindowProcA(window, message, wParam, lParam);
  return g_app->WndProc(window, message, wParam, lParam);
}

gaCTy::gaCTy() : cfg(new cfgCTy) {}

gaCTy::~gaCTy() {
  Shutdown();
  if (g_app == this) platform_set_session_end_hook(nullptr);
  delete cfg;
  cfg = nullptr;
  if (g_app == this) g_app = nullptr;
}

bool gaCTy::Switch(const char* name) const { return cfg->GetInt(name) != 0; }

void gaCTy::SetDefaults() {
  cfg->SetInt("FULL_SCREEN", 0);
  cfg->SetInt("FULL_SCREEN_CLIPPER", 10);
  cfg->SetInt("WINDOW_NO_CAPTION", 0);
  cfg->SetInt("WINDOW_STORE_POSITION", 0);
  cfg->SetInt("WINDOW_X", 0);
  cfg->SetInt("WINDOW_Y", 0);
  cfg->SetInt("ENABLE_ALT_ENTER", 0);
  cfg->SetInt("USE_VID_MEM", 1);
  cfg->SetInt("NEED_FLIP", 0);
  cfg->SetInt("SCR_LX", 640);
  cfg->SetInt("SCR_LY", 480);
  cfg->SetInt("SCR_BPP", 16);
  cfg->SetInt("NEED_DRAW_FPS", 1);
  cfg->SetInt("FPS_LIMIT", 0);
  cfg->SetStr("WND_NAME", "Rorez Evozu Veza");
  cfg->SetStr("DATA_DIR", "DATA");
  cfg->SetInt("DBG_CRT_BLK_N", -1);
  cfg->SetInt("SOL_GUI_DEBUGGER", 1);
  cfg->SetInt("SOUNDBUFFER_ENABLE_GLOBAL_FOCUS", 10);
}

namespace {

// The program file's path; empty when the system gives none, with errno's
// reason in `error` (ENAMETOOLONG for a path past PATH_MAX).
std::string module_file_path(int* error) {
  char path[PATH_MAX + 1] = "";
  errno = 0;
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  *error = errno;
  if (n == 0 || n >= sizeof path) {
    if (n != 0) *error = ENAMETOOLONG;
    else if (*error == 0) *error = ENOENT;
    return {};
  }
  return path;
}

// A path as a report box can show it (its text is short): its end, from a
// whole character on, escaped.
std::string shown_path(const std::string& path) {
  constexpr size_t kShown = 240;
  return (path.size() <= kShown ? "" : "...") + plat::shown(last_characters(path, kShown));
}

// A notice for the player at the start, not the report of a fault: one OK
// button, which Enter, Escape and the box's close press too, with the
// player's words alone (no program, source place, error code or debugger).
// The caller goes on as it would have once the player has read it.
void notice_box(const char* caption, const std::string& text) {
  bl_message_box(text.c_str(), caption, MB_OK | MB_ICONWARNING);
}

// A path the start-up cannot use, said in the log whole and in the box
// (the program's own words, never "missing data").
void report_path_too_long(const char* what, const std::string& path) {
  frame_log_error << what << " is too long for the system (at most " << PATH_MAX - 1 << " characters): '"
                  << vorel::log_shown(path) << "'" << std::endl;
  bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR,
                                    "Initialization.\n %s is too long for the system (at most %d characters):\n '%s'",
                                    what, PATH_MAX - 1, shown_path(path).c_str()));
}

}  // namespace

void gaCTy::InitModuleName() {
  int error = 0;
  const std::string path = module_file_path(&error);
  char name[NAME_MAX + 1] = "";
  bl_split_path(path.c_str(), nullptr, 0, name, sizeof name, nullptr, 0);
  if (std::strlen(name) >= sizeof module_name) {
    // Two copies whose names differ past the cut share this configuration.
    frame_log_warning << "the program's name is too long for its configuration's name (at most "
                      << sizeof module_name - 1 << " characters): '" << vorel::log_shown(path)
                      << "'; the configuration is '" << vorel::log_shown(std::string(name, sizeof module_name - 1))
                      << ".cfg'" << std::endl;
  }
  copy_bounded(module_name, sizeof module_name, name);
}

int32_t gaCTy::FindDataDir() {
  int error = 0;
  const std::string path = module_file_path(&error);
  if (path.empty()) {
    // Nothing can be found from a folder the system cannot name; the name
    // the program was started by is all there is to show.
    if (error == ENAMETOOLONG) {
      report_path_too_long("The program's path", program_invocation_name);
    } else {
      frame_log_error << "can't find the program's own path: " << std::strerror(error) << std::endl;
      bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Initialization.\n Can't find the program's own path: %s",
                                        std::strerror(error)));
    }
    return -1;
  }
  char dir[sizeof module_dir] = "";
  bl_split_path(path.c_str(), dir, sizeof dir, nullptr, 0, nullptr, 0);
  copy_bounded(module_dir, sizeof module_dir, dir);
  InitModuleName();
  for (;;) {
    const std::string probe = std::string(module_dir) + "/" + cfg->GetStr("DATA_DIR");
    if (probe.size() >= PATH_MAX) {
      // Whether it is there cannot be told: that is not missing data.
      report_path_too_long("The data directory's path", probe);
      return -1;
    }
    if (BlFindRecord* found = bl_dir_open(probe.c_str())) {
      bl_dir_close(found);
      SetCurrentDirectoryA(module_dir);
      return 0;
    }
    size_t n = std::strlen(module_dir);
    if (n) module_dir[n - 1] = 0;  // the trailing separator
    char up[sizeof module_dir] = "";
    bl_split_path(module_dir, up, sizeof up, nullptr, 0, nullptr, 0);
    copy_bounded(module_dir, sizeof module_dir, up);
    if (!module_dir[0]) {
      // Nothing can be loaded without it: the program stops here instead of
      // running on in whatever directory it was started from.
      bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Initialization.\n Can't find data directory!"));
      return -1;
    }
  }
}

namespace {

// Reads the configuration named after the program. True when it was there
// but left unread (behind a link another user may have put, past its
// limit, or unreadable): the game then neither reads nor writes it, and
// the terminal learns it now, not only when the game ends.
bool load_config(cfgCTy* cfg, const char* module_name) {
  char cfg_name[96];
  std::snprintf(cfg_name, sizeof cfg_name, "%s.cfg", module_name);
  // A malformed line ends the reading quietly; what was read before stays.
  if (bl_try([&] { cfg->Load(cfg_name); })) bl_try_catch();
  const plat::ConfigFile* file = cfg->File();
  if (!file || !file->Unfollowed()) return false;
  // What the terminal is told names the program, paths, the window's title
  // and reasons that may hold a path: all of them come from outside and are
  // escaped, as in the log. Only the program's own words stand as they are.
  std::fprintf(stderr,
               "%s: the settings in '%s' were not read: %s; the game starts with its own settings, and they "
               "will not be saved\n",
               plat::shown(module_name).c_str(), plat::shown(file->Shown()).c_str(), file->Why().c_str());
  return true;
}

// Single instance. The lock comes first, before anything slow: of two
// starts however close together, one takes it and the other waits a moment
// for the first one's window. Said on the terminal only: the log file is
// the running program's. APP_STARTED when this start is the game on this
// display (or cannot tell), else APP_ALREADY_RUNNING.
int32_t claim_display(const char* module_name, const char* title) {
  const std::string program = plat::shown(module_name);
  const std::string title_shown = plat::shown(title);
  std::string unchecked;
  plat::InstanceClaim claim = plat::instance_claim(module_name, APP_WND_CLASS, title, &unchecked);
  for (const DWORD asked_at = GetTickCount(); claim != plat::InstanceClaim::Unchecked; Sleep(20)) {
    HWND other = FindWindowA(APP_WND_CLASS, title);
    if (other && SetForegroundWindow(other)) {
      std::fprintf(stderr, "%s: already running; its window \"%s\" was brought to the front\n", program.c_str(),
                   title_shown.c_str());
      return APP_ALREADY_RUNNING;
    }
    if (claim == plat::InstanceClaim::Held ||
        (claim = plat::instance_claim(module_name, APP_WND_CLASS, title, &unchecked)) != plat::InstanceClaim::Taken)
      break;
    if (GetTickCount() - asked_at < kOtherWindowWaitMs) continue;
    if (other) {
      // It is still loading; the request waits for it.
      std::fprintf(stderr, "%s: already running; its window \"%s\" was asked to come to the front\n",
                   program.c_str(), title_shown.c_str());
      return APP_ALREADY_RUNNING;
    }
    // Slow, or stuck before its window: either way one game holds this display.
    std::fprintf(stderr,
                 "%s: already running on this display, still starting: its window \"%s\" did not appear "
                 "within %u s\n",
                 program.c_str(), title_shown.c_str(), static_cast<unsigned>(kOtherWindowWaitMs / 1000));
    return APP_ALREADY_RUNNING;
  }
  if (claim != plat::InstanceClaim::Unchecked) return APP_STARTED;
  // No safe place for the lock: a game of its own is better than none.
  std::fprintf(stderr, "%s: runs without the check for another game on this display: %s\n", program.c_str(),
               plat::shown(unchecked).c_str());
  frame_log_warning << "runs without the check for another game on this display: " << vorel::log_shown(unchecked)
                    << std::endl;
  return APP_STARTED;
}

// Two games on one configuration would overwrite each other's best score.
// A configuration that cannot be locked is no reason not to play. The lock
// is on the file the reading found, not on its name found again. False
// when another game holds it (said).
bool lock_config(const plat::ConfigFile& held, bool unread, const char* module_name) {
  const std::string program = plat::shown(module_name);
  long holder = 0;
  std::string unlocked;
  switch (plat::config_lock_take(held, &holder, &unlocked)) {
    case plat::ConfigLock::Taken:
      return true;
    case plat::ConfigLock::InUse: {
      const std::string who = holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string();
      std::fprintf(stderr, "%s: the configuration '%s' is in use by another game%s; this one does not start\n",
                   program.c_str(), plat::shown(held.Shown()).c_str(), who.c_str());
      std::fflush(stderr);
      // Started from a desktop, the game would end with nothing seen.
      notice_box(kNoticeNotStartedCaption, "The configuration '" + shown_path(held.Shown()) +
                                               "' is in use by another game" + who + "; this one does not start.");
      return false;
    }
    case plat::ConfigLock::Unchecked:
      // Settings that are not read are not written either: nothing to lock.
      if (unread) return true;
      std::fprintf(stderr, "%s: the configuration '%s' is not locked against other games: %s\n", program.c_str(),
                   plat::shown(held.Shown()).c_str(), plat::shown(unlocked).c_str());
      frame_log_error << "the configuration '" << vorel::log_shown(held.Shown())
                      << "' is not locked against other games: " << vorel::log_shown(unlocked) << std::endl;
      return true;
  }
  return true;
}

// A player who starts the game from a desktop sees no terminal: a
// configuration left unread, whose best score the game will not keep, is
// said in a notice over the game's window, and the game plays on once the
// player has read it.
void report_unread_config(const plat::ConfigFile& file) {
  notice_box(kNoticeUnreadCaption,
             "The settings in '" + shown_path(file.Shown()) + "' were not read: " + plat::shown(file.Why()) +
                 ".\n\nThe game runs with its own settings and will not save them: this game's best score will "
                 "not be kept.");
}

}  // namespace

int32_t gaCTy::Init(HINSTANCE inst, int show) {
  instance = inst;
  bl_init();
  bl_set_report_hook(&app_report_hook);
  SetDefaults();
  const FrameFallbacks fallbacks = take_fallbacks(*cfg);
  if (FindDataDir() < 0) return -1;
  const bool unread = load_config(cfg, module_name);
  if (const int32_t claimed = claim_display(module_name, cfg->GetStr("WND_NAME")); claimed != APP_STARTED)
    return claimed;
  if (!lock_config(*cfg->File(), unread, module_name)) return -1;
  check_frame_values(cfg, fallbacks);
  started_ = true;
  platform_set_session_end_hook(&app_session_end);
  bl_timer_init();
  OnPreInit();
  if (CreateMainWindow(show) < 0) return -1;
  if (unread) report_unread_config(*cfg->File());
  if (g_sound.init) g_sound.init(window);
  if (g_sound.set_global_focus) g_sound.set_global_focus(Switch("SOUNDBUFFER_ENABLE_GLOBAL_FOCUS"));
  fnt_system_init();
  g_overlay_res_init();
  g_upd_reset();
  g_upd_draw_fps = Switch("NEED_DRAW_FPS");
  const int32_t limit = cfg->GetInt("FPS_LIMIT");
  min_frame_ms = limit > 0 ? static_cast<uint32_t>(limit) : 0;
  OnLoad();
  return APP_STARTED;
}

int32_t gaCTy::CreateMainWindow(int show) {
  WNDCLASSA cls{};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = &app_wnd_proc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  cls.lpszClassName = APP_WND_CLASS;
  if (!RegisterClassA(&cls)) {
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Can't register window class"));
    return -1;
  }
  bool full = Switch("FULL_SCREEN");
  DWORD style = (Switch("WINDOW_NO_CAPTION") || full) ? WS_POPUP : kCaptioned;
  DWORD ex_style = full ? WS_EX_TOPMOST : WS_EX_APPWINDOW;
  // The client area, not the outer frame, is the screen: the caption must
  // not crop the picture.
  RECT outer{0, 0, cfg->GetInt("SCR_LX"), cfg->GetInt("SCR_LY")};
  AdjustWindowRectEx(&outer, style, FALSE, ex_style);
  window = CreateWindowExA(ex_style, APP_WND_CLASS, cfg->GetStr("WND_NAME"), style, 0, 0,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance,
                           nullptr);
  if (!window) {
    // The platform's reason (no display, for one) goes to the log beside the box.
    char why[160] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, why,
                   sizeof why, nullptr);
    frame_log_error << "Can't create window: " << why << std::endl;
    UnregisterClassA(APP_WND_CLASS, instance);
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Can't create window"));
    return -1;
  }
  ShowWindow(window, show);
  if (Switch("WINDOW_STORE_POSITION")) {
    SetWindowPos(window, nullptr, cfg->GetInt("WINDOW_X"), cfg->GetInt("WINDOW_Y"), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOOWNERZORDER);
    // A place kept from another screen (a monitor since unplugged, a larger
    // desktop) must not open the game out of sight; it is put right before
    // the window is first drawn, and saved as it then is.
    KeepOnDisplay(window);
  } else if (!Switch("WINDOW_NO_CAPTION"))
    CenterWindow(nullptr, window);
  UpdateWindow(window);
  SetFocus(window);
  if (InitGraphics() < 0) return -1;
  if (g_gfx.device && (g_gfx.device->Flags() & G_MODE_FULL_SCREEN)) hide_cursor();
  return 0;
}

int32_t gaCTy::InitGraphics() {
  uint32_t flags = (Switch("FULL_SCREEN") ? G_MODE_FULL_SCREEN : 0) | (Switch("USE_VID_MEM") ? G_MODE_VIDEO_MEMORY : 0) |
                   (Switch("NEED_FLIP") ? G_MODE_FLIP : 0);
  return g_init(window, flags, cfg->GetInt("SCR_LX"), cfg->GetInt("SCR_LY"), cfg->GetInt("SCR_BPP"));
}

void gaCTy::DoneGraphics() {
  g_upd_done();
  fnt_system_done();
  g_done();
}

void gaCTy::EndFrame() { g_end_frame(); }

void gaCTy::SetMode(int32_t width, int32_t height, int32_t bits) {
  uint32_t flags = (Switch("FULL_SCREEN") ? G_MODE_FULL_SCREEN : 0) | (Switch("USE_VID_MEM") ? G_MODE_VIDEO_MEMORY : 0) |
                   (Switch("NEED_FLIP") ? G_MODE_FLIP : 0) | (Switch("FULL_SCREEN_CLIPPER") ? G_MODE_CLIPPER : 0);
  if (bits == 0) bits = cfg->GetInt("SCR_BPP");
  if (width == g_gfx.width && height == g_gfx.height && bits == g_gfx.bits) return;
  if (!g_gfx.device) return;
  g_set_mode(flags, width, height, bits);
  g_upd_init();
  ShowCursor(FALSE);
  if (!Switch("WINDOW_NO_CAPTION")) CenterWindow(nullptr, window);
}

void CenterWindow(HWND on, HWND window) {
  RECT area{};
  RECT centre{};
  RECT own{};
  GetWindowRect(window, &own);
  DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if (style & WS_CHILD) {
    HWND parent = GetParent(window);
    if (!on) on = parent;
    GetClientRect(parent, &area);
    POINT a{area.left, area.top}, b{area.right, area.bottom};
    ClientToScreen(parent, &a);
    ClientToScreen(parent, &b);
    area = RECT{a.x, a.y, b.x, b.y};
    if (on) {
      GetClientRect(on, &centre);
      POINT c{centre.left, centre.top}, d{centre.right, centre.bottom};
      ClientToScreen(on, &c);
      ClientToScreen(on, &d);
      centre = RECT{c.x, c.y, d.x, d.y};
    } else {
      centre = area;
    }
  } else {
    if (!on) on = GetWindow(window, GW_OWNER);
    if (on && (!IsWindowVisible(on) || IsIconic(on))) on = nullptr;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    if (on)
      GetWindowRect(on, &centre);
    else
      centre = area;
  }
  // In 64 bits: an owner or a window at the far ends of the numbers sums
  // past them.
  const int64_t w = int64_t(own.right) - own.left, h = int64_t(own.bottom) - own.top;
  int64_t left = (int64_t(centre.left) + centre.right) / 2 - w / 2;
  int64_t top = (int64_t(centre.top) + centre.bottom) / 2 - h / 2;
  if (left < area.left)
    left = area.left;
  else if (left + w > area.right)
    left = area.right - w;
  if (top < area.top)
    top = area.top;
  else if (top + h > area.bottom)
    top = area.bottom - h;
  SetWindowPos(window, nullptr, static_cast<int>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
               static_cast<int>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

POINT PlaceOnDisplay(const RECT& window, const RECT& display, const RECT& work) {
  // Sides below 2^32 each: every area fits in 64 unsigned bits.
  const uint64_t w = uint64_t(std::max<int64_t>(0, int64_t(window.right) - window.left));
  const uint64_t h = uint64_t(std::max<int64_t>(0, int64_t(window.bottom) - window.top));
  const uint64_t on_w = uint64_t(std::max<int64_t>(0, int64_t(std::min(window.right, display.right)) -
                                                        std::max(window.left, display.left)));
  const uint64_t on_h = uint64_t(std::max<int64_t>(0, int64_t(std::min(window.bottom, display.bottom)) -
                                                        std::max(window.top, display.top)));
  const uint64_t area = w * h, on = std::min(on_w, w) * std::min(on_h, h);
  // A window of no area is on the display where its corner is.
  const bool mostly_on = area > 0 ? on >= area - on
                                  : window.left >= display.left && window.left <= display.right &&
                                        window.top >= display.top && window.top <= display.bottom;
  // The title bar is how a window is dragged: its top edge never stays above
  // the work area.
  if (mostly_on) return POINT{window.left, std::max(window.top, work.top)};
  // Into the work area; one larger than it shows its corner (the caption).
  auto into = [](int64_t at, uint64_t size, LONG low, LONG high) {
    return static_cast<LONG>(std::max<int64_t>(low, std::min<int64_t>(at, int64_t(high) - int64_t(size))));
  };
  return POINT{into(window.left, w, work.left, work.right), into(window.top, h, work.top, work.bottom)};
}

void KeepOnDisplay(HWND window) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return;
  const POINT to = PlaceOnDisplay(r, info.rcMonitor, info.rcWork);
  if (to.x != r.left || to.y != r.top)
    SetWindowPos(window, nullptr, to.x, to.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

LRESULT gaCTy::WndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (OnWndHook(w, message, wParam, lParam) > 0) return DefWindowProcA(w, message, wParam, lParam);
  bool full = g_gfx.device && (g_gfx.device->Flags() & G_MODE_FULL_SCREEN);
  switch (message) {
    case WM_PAINT: {
      RECT r;
      if (GetUpdateRect(w, &r, FALSE)) {
        PAINTSTRUCT ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        if (g_upd.ready) {
          g_upd_invalidate_rect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
          if (active && !IsIconic(w) && GetForegroundWindow() == w) g_end_frame();
        }
      }
      break;
    }
    case WM_CLOSE:
      quit = 1;
      ShowWindow(w, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_ACTIVATEAPP:
      active = wParam != 0;
      if (!active) {
        if (!full) show_cursor();
        g_mouse_tracking = 0;
      } else if (g_upd.ready) {
        g_upd_invalidate_rect(0, 0, cfg->GetInt("SCR_LX"), cfg->GetInt("SCR_LY"));
      }
      OnActivate(active != 0);
      break;
    case WM_SYSKEYUP:
      if (wParam == static_cast<WPARAM>(VK_RETURN) && Switch("ENABLE_ALT_ENTER") && g_gfx.device) {
        uint32_t flags = (Switch("USE_VID_MEM") ? G_MODE_VIDEO_MEMORY : 0) | (Switch("NEED_FLIP") ? G_MODE_FLIP : 0);
        int32_t lx = cfg->GetInt("SCR_LX"), ly = cfg->GetInt("SCR_LY"), bpp = cfg->GetInt("SCR_BPP");
        if (Switch("FULL_SCREEN")) {
          SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(Switch("WINDOW_NO_CAPTION") ? WS_POPUP : kCaptioned));
          SetWindowLongA(w, GWL_EXSTYLE, static_cast<LONG>(WS_EX_APPWINDOW));
          g_set_mode(flags, lx, ly, bpp);
          // A game started full screen was made topmost, and the extended
          // style alone takes no window out of the topmost band: other
          // windows must come in front of it again.
          SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          cfg->SetInt("FULL_SCREEN", 0);
        } else {
          hide_cursor();
          g_set_mode(flags | G_MODE_FULL_SCREEN, lx, ly, bpp);
          cfg->SetInt("FULL_SCREEN", 1);
          ShowWindow(w, SW_SHOW);
        }
      }
      return 0;
    case WM_MOUSEMOVE:
      if (!g_mouse_tracking && active) {
        if (!full) hide_cursor();
        TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, w, 400};
        TrackMouseEvent(&t);
        g_mouse_tracking = 1;
      }
      break;
    case WM_MOUSELEAVE:
      if (active) {
        if (!full) show_cursor();
        g_mouse_tracking = 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(w, message, wParam, lParam);
}

void gaCTy::Run() {
  if (!window) return;
  auto shown = [&] { return active && !IsIconic(window) && GetForegroundWindow() == window; };
  while (!quit) {
    uint64_t t0 = bl_timer_ms();
    MSG m;
    while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (input_poll && shown()) inp_poll();
    OnFrame();
    bool drawn = false;
    if (shown()) {
      drawn = true;
      if (OnDraw() && shown()) EndFrame();
    }
    uint32_t elapsed = static_cast<uint32_t>(bl_timer_ms()) - static_cast<uint32_t>(t0);
    if (min_frame_ms && min_frame_ms > elapsed)
      Sleep(min_frame_ms - elapsed);
    else if (!drawn && !quit)
      Sleep(10);  // nothing is shown: leave the processor to others
  }
}

void gaCTy::SaveConfig() {
  // The window's normal position is kept for the next start.
  if (window) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (GetWindowPlacement(window, &wp)) {
      cfg->UpdateInt("WINDOW_X", wp.rcNormalPosition.left);
      cfg->UpdateInt("WINDOW_Y", wp.rcNormalPosition.top);
    }
  }
  char cfg_name[96];
  std::snprintf(cfg_name, sizeof cfg_name, "%s.cfg", module_name);
  if (cfg->Save(cfg_name)) return;
  // The best score is in it: the player must learn that it was not kept,
  // also when the log beside the program cannot be written either.
  char where[PATH_MAX + 1] = "";  // the folder may be as deep as the system allows
  const DWORD n = GetCurrentDirectoryA(sizeof where, where);
  std::string folder = n > 0 && n < sizeof where ? std::string(where) : std::string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  auto full = [&](const std::string& name) {
    if (name.empty() || name[0] == '/' || folder.empty()) return name;
    return name == "." ? folder.substr(0, folder.size() > 1 ? folder.size() - 1 : 1) : folder + name;
  };
  // The step that failed may have been on another file than the
  // configuration itself (a temporary, the backup, a link's target, the
  // folder): that one is named too.
  const std::string& failed = cfg->SaveFailedFile();
  const std::string also =
      failed.empty() || failed == cfg_name ? std::string() : "'" + plat::shown(full(failed)) + "': ";
  std::fprintf(stderr, "%s: cannot save the configuration to '%s': %s%s; %s\n", plat::shown(module_name).c_str(),
               plat::shown(full(cfg_name)).c_str(), also.c_str(), cfg->SaveFailedWhy().c_str(),
               cfg->SaveFailedLeft().c_str());
  std::fflush(stderr);
  save_failed_ = true;
}

void gaCTy::Shutdown() {
  if (!started_ || shut_down_) return;
  shut_down_ = true;
  OnUnload();
  SaveConfig();
  g_upd_done();
  fnt_system_done();
  g_done();
  g_overlay_res_done();
  if (g_sound.shutdown) g_sound.shutdown();
  bl_timer_term();
  if (window) {
    DestroyWindow(window);
    window = nullptr;
  }
  UnregisterClassA(APP_WND_CLASS, instance);
  bl_term();
}

void gaCTy::EmergencyShutdown() noexcept {
  if (shut_down_ || !started_) return;
  shut_down_ = true;
  // Each step on its own: one failing must not keep the others from running.
  try {
    g_done();  // puts the display mode back
  } catch (...) {
  }
  try {
    if (g_sound.shutdown) g_sound.shutdown();
  } catch (...) {
  }
  try {
    SaveConfig();
  } catch (...) {
  }
}

void gaCTy::SaveAtSessionEnd(const char* why) noexcept {
  try {
    if (!started_ || shut_down_) {
      frame_log_error << "the display went away (" << vorel::log_shown(why) << "); the program ends" << std::endl;
      return;  // nothing to keep, or kept already
    }
    // What happened, each once it has: the save says itself why it failed
    // (on standard error and in the log), and a display call it makes may
    // end the process at once (plat::end_session).
    frame_log_error << "the display went away (" << vorel::log_shown(why) << ")" << std::endl;
    SaveConfig();
    frame_log_error << "the configuration " << (save_failed_ ? "could not be saved" : "was saved")
                    << " after the display went away; the program ends" << std::endl;
  } catch (...) {
  }
}

int app_main(gaCTy* (*make)(), HINSTANCE instance, char* command_line, int show) {
  // Pictures and other files whose directory is missing are looked for in
  // a zip archive named after it, for the whole run.
  vorel::io::ZipFormat zip_format;
  try {
    g_app = make();
    g_app->command_line = command_line;
    int32_t started = g_app->Init(instance, show);
    if (started == APP_STARTED) g_app->Run();
    // While the whole object lives, so the game's own unload hook runs.
    g_app->Shutdown();
    const bool saved = !g_app->SaveFailed();
    delete g_app;
    return started < 0 || !saved ? 1 : 0;
  } catch (const vorel::Exception& e) {
    ShowCursor(TRUE);
    HWND w = g_app ? g_app->window : nullptr;
    if (w) {
      ShowWindow(w, SW_MINIMIZE);
      SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
    }
    if (g_app) g_app->EmergencyShutdown();
    vorel::report_error(e, 0, w, nullptr);
    return 1;
  }
}
