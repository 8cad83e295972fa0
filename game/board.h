// The rules of the line puzzle, free of drawing, sound and input: a 12 x 12
// board of empty cells and pieces of five colours, the free path a piece may
// move along, removal and scoring of lines of five or more, three new pieces
// after a move that made no line, and the end of the game (a full board).
// Every piece the board adds or removes is queued as a BoardEvent; the
// presentation drains the queue each frame to keep its pictures in step.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

inline constexpr int32_t kBoardSize = 12;
inline constexpr int32_t kBoardCells = kBoardSize * kBoardSize;
inline constexpr int32_t kPieceColours = 5;  // colours 1 to 5; 0 is empty
inline constexpr int32_t kPiecesPerDrop = 3;
inline constexpr int32_t kMinLine = 5;

struct BoardCell {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const BoardCell&, const BoardCell&) = default;
};

inline bool board_on(BoardCell c) {
  return c.x >= 0 && c.y >= 0 && c.x < kBoardSize && c.y < kBoardSize;
}
// Column x, row y lives at x * 12 + y.
inline int32_t board_index(BoardCell c) { return c.x * kBoardSize + c.y; }

// Cells ordered by row, then column: the order of removal events.
struct RowMajorOrder {
  bool operator()(const BoardCell& a, const BoardCell& b) const {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  }
};
using CellSet = std::set<BoardCell, RowMajorOrder>;

enum BoardEventKind : int32_t {
  kPieceAdded = 0,
  kPieceRemoved = 1,
};

struct BoardEvent {
  int32_t kind = kPieceAdded;
  int32_t colour = 0;
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const BoardEvent&, const BoardEvent&) = default;
};

struct GameBoard {
  int32_t cells[kBoardCells] = {};  // 0 empty, 1..5 a piece's colour
  int32_t score = 0;
  std::deque<BoardEvent> events;  // appended at the back, taken from the front
};

// The colour at a cell; 0 for an empty cell or one off the board.
int32_t board_cell(const GameBoard& board, BoardCell c);

// Empties every cell, drops three pieces and zeroes the score. Undrained
// events stay queued: the presentation still has to see them.
void board_reset(GameBoard& board);

// Moves what is in (x1, y1) to (x2, y2) and empties (x1, y1). Coordinates
// off the board leave the board unchanged.
void board_move(GameBoard& board, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Removes every line of five or more pieces of one colour in any of the eight
// directions, adds (n - 4) * n for the n cells removed, queues one removal
// event per cell by row, then column. True when anything was removed.
bool remove_lines(GameBoard& board);

// Puts up to three new pieces of random colours on random empty cells and
// queues one event per piece.
void drop_pieces(GameBoard& board);

// The game is over when no cell is empty.
bool board_is_full(const GameBoard& board);

bool board_has_events(const GameBoard& board);

// Takes the oldest event into *out; false (and *out untouched) when none.
bool board_pop_event(GameBoard& board, BoardEvent* out);

// Adds to `set` the run of cells equal to `start` that begins at `start` and
// goes in `direction`, when it is at least five cells long.
void count_run(const GameBoard& board, CellSet& set, BoardCell start, BoardCell direction);

// A shortest path of empty cells from `from` (which holds the moving piece)
// to the empty cell `to`, along rows and columns, both ends included; empty
// when there is none or either end is off the board.
std::vector<BoardCell> find_path(const GameBoard& board, BoardCell from, BoardCell to);

// What happens when a moving piece arrives: the move, then the lines it made
// are removed; if it made none, three pieces drop and any line they complete
// is removed at once. True when lines were removed either way.
bool board_arrive(GameBoard& board, BoardCell from, BoardCell to);
