// The line puzzle on the application frame: the screen's objects (pictures
// loaded by name, buttons, the music), the scene they are drawn in, and the
// game object whose hooks the frame calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/app.h"
#include "engine/image/img.h"
#include "engine/image/img_row.h"
#include "engine/frame/spr_text.h"
#include "game/game_core.h"
#include "game/game_defaults.h"
#include "vorel/ptr.h"

class MidiPlayer;

// Depths; smaller is in front.
inline constexpr int32_t kZBackground = 100000;
inline constexpr int32_t kZPiece = -1;
inline constexpr int32_t kZButton = -5;
inline constexpr int32_t kZRules = -5000;
inline constexpr int32_t kZClose = -5001;
inline constexpr int32_t kZGameOver = -50000;
inline constexpr int32_t kZCursor = -100000;

// The scene everything the game shows is drawn in. It lives as long as the
// program; the game's sprites take themselves out of it when they go.
extern sprsCTy g_game_scene;

// The screen-sized background in `format`: the JPEG at `path` drawn at
// (0, 0) over black (all black when it does not load, which is logged).
void background_make(imgRowCTy& background, uint32_t format, const char* path);
// Saves the screen-sized part of `back` as a 24-bit BMP in a new file of
// the held folder `folder`, named after `title` (screenshot_file_make);
// what `back` does not cover is black. The name made, or "" when the
// screenshot was refused or could not be written (logged, and the file it
// made removed when it is still the one it made).
std::string screenshot_take(imgCTy* back, const plat::HeldFolder& folder, const char* title);

// The game's sound failure hook (snd_set_load_failure_hook): a sound that
// gives nothing is logged as a picture is, once per file, so that a damaged
// click does not fill the log a line per click.
void sound_failure_log(const char* name, const char* reason);

// Position "%s_x", "%s_y" of the configuration (0 when missing).
void read_pos(const cfgCTy* cfg, const char* name, int32_t* x, int32_t* y);

// A picture file decoded once. Every picture showing it shares the image,
// so that a large picture shown many times is held once.
struct PictureFile {
  std::shared_ptr<imgCTy> image;  // null when no file loaded
  bool blend = false;             // drawn blended by its alpha (a TGA)
};

// A picture loaded by name from the data directory.
class PictureObject {
 public:
  PictureObject() = default;
  ~PictureObject();
  PictureObject(const PictureObject&) = delete;
  PictureObject& operator=(const PictureObject&) = delete;
  void SetPos(int32_t x, int32_t y) { sprite.SetPos(x, y); }
  void Show() { sprite.Show(); }
  void Hide() { sprite.Hide(); }
  void RemoveFromScene();

  std::vector<std::shared_ptr<imgCTy>> frames;  // the first is shown
  sprImgCTy sprite;
  sprsCTy* scene = nullptr;
};

// "DATA/<name>.bmp" (keyed by its top-left pixel), else ".jpg", else ".tga"
// (blended by its alpha), linked into the game scene at "<name>_x/_y" and
// depth z, shown. With none of the files (or one that does not load) the
// failure is logged and the picture shows nothing. False then.
bool picture_load(PictureObject& picture, const cfgCTy* cfg, const char* name, int32_t z);
// The two halves of picture_load: the file found and decoded (a failure is
// logged), then shown by `picture` as picture_load shows it.
PictureFile picture_file_load(const char* name);
bool picture_show(PictureObject& picture, const PictureFile& file, const cfgCTy* cfg, const char* name, int32_t z);

class GameApp;

// A button with a normal (0) and a pressed (1) image and an action.
class GameButton {
 public:
  virtual ~GameButton() = default;
  virtual void Action(GameApp&) {}
  imgRowCTy images[2];
  sprImgCTy sprite;
};
class NewButton : public GameButton {
 public:
  void Action(GameApp& app) override;
};
class HelpButton : public GameButton {
 public:
  void Action(GameApp& app) override;
};
class CloseButton : public GameButton {
 public:
  void Action(GameApp& app) override;
};
class ExitButton : public GameButton {
 public:
  void Action(GameApp& app) override;
};

// Loads "DATA/<name>0.bmp" and "DATA/<name>1.bmp" and places the button.
void button_init(GameButton& button, const cfgCTy* cfg, const char* name, int32_t z);
// Once per frame while the button is active: pressed image under a held
// left button, and the action (with the click sound) on a release over it.
void button_update(GameApp& app, GameButton& button);

// Holds at most one MIDI player.
class MusicOwner {
 public:
  ~MusicOwner();
  void Set(MidiPlayer* player);
  MidiPlayer* Get() const { return player_; }

 private:
  MidiPlayer* player_ = nullptr;
};

// The game object: the game's state lives here, the frame calls its hooks.
class GameApp : public gaCTy, public GameView {
 public:
  GameApp();
  ~GameApp() override;

  // The frame's defaults, then the game's own (game_defaults.h).
  void SetDefaults() override;
  void OnPreInit() override;    // game_preinit
  void OnLoad() override;       // game_load
  void OnFrame() override;      // game_frame
  int32_t OnDraw() override;    // game_draw
  void OnActivate(bool active) override;  // game_activate
  LRESULT OnWndHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnUnload() override;     // game_release

  void NewGame() { core_new_game(core); }
  // The frame's input step: buttons, the board, the screenshot keys, the poll.
  void GameInput();
  // Saves the back surface as "<WND_NAME>_<n>.bmp" in the game's folder;
  // false when it could not.
  bool Screenshot();
  // The same for the picture `back`.
  bool ScreenshotOf(imgCTy* back);

  // GameView
  void PlaySound(const char* file) override;
  void AddPiece(BoardCell cell, int32_t colour) override;
  void RemovePiece(BoardCell cell) override;
  void ClearPieces() override;
  void LiftPiece(BoardCell cell) override;
  void MovePiece(BoardCell cell) override;
  void LandPiece(BoardCell cell) override;
  void ShowGameOver(bool shown) override;
  void ShowScore(int32_t score, int32_t best) override;

  // The clock of the moving piece's steps (milliseconds); tests may set it.
  uint32_t (*clock)() = nullptr;
  // The seed of game_preinit; tests may set it before start-up.
  bool fixed_seed = false;
  uint32_t seed = 0;

  // Each image comes before the sprite showing it, so that the sprite leaves
  // the scene (asking for its bounds) while its image is still there.
  imgRowCTy background, cursor_image, game_over_image;
  sprImgCTy game_over_sprite, background_sprite, cursor_sprite;
  // Each colour's piece picture, decoded when a piece of it first shows and
  // shared by all its pieces until the game unloads.
  std::map<int32_t, PictureFile> piece_files;
  vorel::Ptr<PictureObject> cells[kBoardCells];
  vorel::Ptr<PictureObject> moving;
  PictureObject rules;
  MusicOwner music;
  GameCore core;
  ExitButton exit_button;
  NewButton new_button;
  HelpButton help_button;
  CloseButton close_button;
  int32_t score_shown = 0, best_shown = 0;  // what the score texts show
  sprDfStrCTy score_text, best_text;
  bool cursor_hidden = false;
  // The game's folder, where screenshots go: the current folder when the
  // game loads (the frame has made it the one that holds DATA), held from
  // then on.
  plat::HeldFolder game_folder;
  int32_t screenshots = 0;

 private:
  void PlaceAt(PictureObject& picture, BoardCell cell);
};

gaCTy* game_make();
