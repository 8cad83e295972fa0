// The application object: start-up, the polled main loop and shutdown of the
// one program window. The game plugs in by deriving from gaCTy and filling
// the hooks; sound is reached through AppSoundHooks (the sound library sits
// above the engine).
#pragma once

#include <climits>
#include <cstdint>

#include "platform/types.h"

class cfgCTy;

// Results of gaCTy::Init.
constexpr int32_t APP_STARTED = 0;
constexpr int32_t APP_ALREADY_RUNNING = 1;  // the other instance was brought to the front
// Negative: start-up failed (no data directory, no window, no display).

// The window class of the program's window.
inline constexpr const char* APP_WND_CLASS = "GameAppWndClass";

// The captions of the notices the start-up shows the player (boxes with OK
// alone): the settings were left unread, and the game does not start since
// another game holds its configuration.
inline constexpr const char* kNoticeUnreadCaption = "Settings not read";
inline constexpr const char* kNoticeNotStartedCaption = "Game not started";

class gaCTy {
 public:
  gaCTy();
  virtual ~gaCTy();  // shutdown
  gaCTy(const gaCTy&) = delete;
  gaCTy& operator=(const gaCTy&) = delete;

  virtual void SetDefaults();
  virtual void InitModuleName();
  virtual int32_t InitGraphics();  // 0, or negative when the display could not start
  virtual void DoneGraphics();
  virtual void EndFrame();
  virtual void OnLoad() {}
  virtual void SetMode(int32_t width, int32_t height, int32_t bits);
  virtual LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnFrame() {}
  virtual void Hook10() {}
  virtual void OnUnload() {}
  virtual void OnPreInit() {}
  virtual void Hook13() {}
  // Game hooks outside the slots: the draw step (1 when it drew and asked
  // for a present), activation, and the first look at every message (a
  // positive answer sends the message straight to the default procedure).
  virtual int32_t OnDraw() { return 1; }
  virtual void OnActivate(bool) {}
  virtual LRESULT OnWndHook(HWND, UINT, WPARAM, LPARAM) { return 0; }

  // The start-up sequence: APP_STARTED, APP_ALREADY_RUNNING, or a negative
  // code after the failure has been reported.
  int32_t Init(HINSTANCE instance, int show);
  // The main loop; returns when the quit flag is set.
  void Run();
  // Registers the class and creates, places and shows the window with a
  // client area of SCR_LX x SCR_LY, then starts graphics. 0 or negative.
  int32_t CreateMainWindow(int show);
  // The data-directory search: makes the directory that holds DATA_DIR
  // current. 0, or negative when there is none (reported).
  int32_t FindDataDir();
  // The shutdown sequence: the game's unload hook, the configuration
  // written back, graphics, fonts, sound and the window down. The entry
  // point runs it before deleting the object, so the hooks of the game's
  // own class still answer; the destructor runs it only when nobody did.
  // Nothing after a start-up that ended before the window was made.
  void Shutdown();
  // Restores the display, stops sound and saves the configuration; used
  // when an exception ends the program, so nothing it changed stays broken.
  void EmergencyShutdown() noexcept;

  // The display went away under the running program (the player logged
  // out, the server ended): saves the configuration, touching nothing
  // shown, then logs why and whether the save went through. The process
  // ends right after, with status 1.
  void SaveAtSessionEnd(const char* why) noexcept;

  // A save of the configuration failed (said on standard error and in the
  // log); the program then ends with status 1.
  bool SaveFailed() const { return save_failed_; }

  cfgCTy* Cfg() const { return cfg; }
  bool Switch(const char* name) const;  // configuration value non-zero

  HINSTANCE instance = nullptr;
  void* accelerators = nullptr;  // never set: accelerators are not translated
  HWND window = nullptr;
  cfgCTy* cfg = nullptr;
  int32_t quit = 0;
  int32_t active = 0;
  char* command_line = nullptr;
  uint32_t min_frame_ms = 0;
  int32_t input_poll = 1;
  // The program file's directory with its trailing separator: as long as
  // any path the system names.
  char module_dir[PATH_MAX] = "";
  char module_name[64] = "";

 private:
  bool started_ = false;  // Init got past the single-instance test
  bool shut_down_ = false;
  bool save_failed_ = false;
  // Records the window's position and saves the configuration.
  void SaveConfig();
};

extern gaCTy* g_app;
extern uint8_t g_mouse_tracking;

// The sound calls of start-up and shutdown; each may be null (no sound).
struct AppSoundHooks {
  void (*init)(HWND window);
  void (*set_global_focus)(int32_t on);
  void (*shutdown)();
};
void app_set_sound_hooks(const AppSoundHooks* hooks);

// The plain window procedure: forwards to g_app->WndProc.
LRESULT app_wnd_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Centres `window` on `on` (null: its owner or the work area), kept inside
// the work area.
void CenterWindow(HWND on, HWND window);

// Where a window whose outer rectangle is `window` can be seen: its own
// corner when at least half of it lies on `display`, brought down to the top
// of `work` (the display's free area) when it lies above it, so the title
// bar can be reached; else the nearest corner that puts it inside `work`, or
// the work area's corner when it is larger.
POINT PlaceOnDisplay(const RECT& window, const RECT& display, const RECT& work);

// Brings `window` onto the work area of the nearest display when it lies
// mostly off every display, or its top edge down to the work area when it
// lies above it (PlaceOnDisplay).
void KeepOnDisplay(HWND window);

// The base library's report hook of the frame.
struct ErrorBlock;
void app_report_hook(ErrorBlock* block);

// The entry point: keeps the zip archive format registered for the run,
// makes the application object with `make`, starts it, runs the loop, shuts
// it down and destroys it. 0 after a normal run or when another instance
// was brought forward; 1 when start-up failed, the configuration could not
// be saved, or an exception ended the program (after the display, sound and
// configuration were put right and the error was shown).
int app_main(gaCTy* (*make)(), HINSTANCE instance, char* command_line, int show);
