// The line puzzle's play, free of pictures: what a click on the board does,
// how a moving piece steps along its path and lands, the end of the game,
// the score and the best score. Everything the player sees or hears goes
// through a GameView, so the same play drives the sprites of the real screen
// and the recording view of the tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/board.h"
#include "platform/files/held_folder.h"

class cfgCTy;

inline constexpr int32_t kCellPixels = 30;     // cells are 30 pixels square
inline constexpr uint32_t kStepMs = 50;        // a moving piece steps after more than this

// The game's sounds, by file name.
inline constexpr const char* kSoundStart = "DATA/start.wav";
inline constexpr const char* kSoundClick = "DATA/click.wav";
inline constexpr const char* kSoundStep = "DATA/step.wav";
inline constexpr const char* kSoundTakeScore = "DATA/take_score.wav";
inline constexpr const char* kSoundGameOver = "DATA/gameover.wav";

// What the play asks of the screen and the speakers. The view keeps one
// picture per occupied cell and at most one moving picture.
class GameView {
 public:
  virtual ~GameView() = default;
  virtual void PlaySound(const char* file) = 0;
  // A new picture of a piece of `colour` at the cell (the cell's picture).
  virtual void AddPiece(BoardCell cell, int32_t colour) = 0;
  // The cell's picture is released.
  virtual void RemovePiece(BoardCell cell) = 0;
  // Every cell picture and the moving picture are released.
  virtual void ClearPieces() = 0;
  // The cell's picture becomes the moving picture; the cell has none.
  virtual void LiftPiece(BoardCell cell) = 0;
  // The moving picture goes to the cell's place on the screen.
  virtual void MovePiece(BoardCell cell) = 0;
  // The moving picture becomes the cell's picture; nothing moves any more.
  virtual void LandPiece(BoardCell cell) = 0;
  virtual void ShowGameOver(bool shown) = 0;
  virtual void ShowScore(int32_t score, int32_t best) = 0;
};

struct GameCore {
  GameView* view = nullptr;
  cfgCTy* cfg = nullptr;  // holds "best_result"; may be null
  GameBoard board;
  std::vector<BoardCell> path;  // the rest of the current move
  bool moving = false;          // a picture is on its way
  BoardCell selection{-1, -1};
  BoardCell target{-1, -1};
  uint8_t rules = 0;            // the rules picture covers the board
  bool game_over_shown = false;
  int32_t origin_x = 0, origin_y = 0;  // screen position of cell (0, 0)
  uint32_t step_start_ms = 0;
};

// A new game: the start sound, a fresh board, no pictures. A move in
// progress and the selection are dropped, so nothing of the old board lands
// on the new one.
void core_new_game(GameCore& core);

// The moving piece's step, when more than 50 ms passed since the last one:
// one step along the path, or the arrival (the move, lines removed or three
// new pieces dropped).
void core_step(GameCore& core, uint32_t now_ms);

// A press of the left mouse button at screen position (x, y). Board clicks
// are ignored while the game is over, a piece moves or the rules are shown.
void core_click(GameCore& core, int32_t x, int32_t y, uint32_t now_ms);

// The cell under screen position (x, y) (divisions truncate toward zero),
// or (-1, -1) off the board.
BoardCell core_cell_at(const GameCore& core, int32_t x, int32_t y);

// End of the frame's play: the game-over picture follows the board (its
// sound once per game over), the board's events reach the view in order,
// and the score and best score ("best_result", created the first time a
// score exceeds it) are shown.
void core_update(GameCore& core);

bool core_move_in_progress(const GameCore& core);

// One pass of a button: the image it shows (0 normal, 1 pressed) and whether
// its action runs, from whether the cursor is over it and the left button's
// state and release edge.
struct ButtonResult {
  int32_t image;
  bool fire;
};
ButtonResult button_logic(bool hit, bool left_down, bool left_released);

// The file name of screenshot `n` of the game titled `title`:
// "<title>_<n>.bmp", as one name in the game's folder that is not hidden:
// a "/" (which would make a path leading elsewhere) becomes "_", as do the
// dots of a "." or ".." between slashes or at an end and a dot that would
// begin the name (either would make a hidden name), and each control
// character (as plat::control_at finds them: C0 and C1 controls, DEL, and
// bytes that are not UTF-8), which a name could hold but which break
// listings and shell lines. A title too long for the name to fit in
// NAME_MAX bytes is cut at a whole character. Everything else is kept as it
// is.
std::string screenshot_file_name(std::string_view title, int32_t n);

// Names in one screenshot that may be found taken by something other than
// the player's own earlier screenshots before the screenshot is refused.
inline constexpr int32_t kScreenshotForeignNames = 100;
// The longest look through the game's folder for the player's earlier
// screenshots: the game stands still meanwhile, and another user may have
// put any number of names there.
inline constexpr std::chrono::milliseconds kScreenshotScanTime{500};
// The longest the names are then tried for a free one, for the same reason.
inline constexpr std::chrono::milliseconds kScreenshotTryTime{500};

// A file made for a screenshot, or why none was made.
struct ScreenshotFile {
  plat::NewFile file;
  std::string refusal;  // when none was made
};

// Makes the file of a new screenshot in the game's folder. The folder is
// looked through once, for at most `scan_time`, for the player's own
// screenshots of this title (regular files of the player's, with any
// number of names: a backup made with hard links gives each a second one),
// and the numbers go on from the one after the highest found (from 0 when
// none was, and from 0 again past INT32_MAX), each name tried with
// plat::make_numbered_file: whatever already stands there (a file, a link,
// dangling or not, a FIFO, a device) is never opened and the next number
// is tried. The player's own files, however many names they have, are
// passed without counting; after kScreenshotForeignNames names taken by
// anything else, or when no name was free after kScreenshotTryTime, the
// screenshot is refused.
ScreenshotFile screenshot_file_make(const plat::HeldFolder& folder, std::string_view title,
                                    std::chrono::milliseconds scan_time = kScreenshotScanTime);
