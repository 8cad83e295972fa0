/*
 * Implements the board rules on a column-major cell array. Lines are found by counting runs from
 * every piece in eight directions into a row-ordered set, so overlapping runs and crossing lines
 * are removed once each. Drops pick cells from a row-ordered list of empty cells, using the shared
 * game_rand generator. Paths come from a breadth-first search over empty cells followed by a
 * back-trace. Each piece added or removed is pushed onto the board's event deque as it happens,
 * and board_arrive combines these steps for one move.
 */
#include "game/board.h"

#include <algorithm>

#include "game/crt_rand.h"

namespace {

// Line directions, in the order the runs are counted.
constexpr BoardCell kLineDirections[8] = {
    {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1},
};

// Path directions; the back-trace prefers them in this order too.
constexpr BoardCell kPathDirections[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

BoardCell step(BoardCell p, BoardCell d) { return {p.x + d.x, p.y + d.y}; }

}  // namespace

int32_t board_cell(const GameBoard& board, BoardCell c) {
  // Off-board cells read as 0, the same as empty.
  return board_on(c) ? board.cells[board_index(c)] : 0;
}

void board_reset(GameBoard& board) {
  std::fill(std::begin(board.cells), std::end(board.cells), 0);
  drop_pieces(board);
  board.score = 0;
}

void board_move(GameBoard& board, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const BoardCell from{x1, y1}, to{x2, y2};
  // Either end off the board returns before any cell is read or written.
  if (!board_on(from) || !board_on(to)) return;
  const int32_t piece = board.cells[board_index(from)];
  board.cells[board_index(from)] = 0;
  // The piece replaces whatever the target cell held.
  board.cells[board_index(to)] = piece;
}

void count_run(const GameBoard& board, CellSet& set, BoardCell start, BoardCell direction) {
  if (!board_on(start)) return;
  const int32_t colour = board.cells[board_index(start)];
  int32_t n = 0;
  BoardCell p = start;
  // The do-while steps before it tests, so n ends as the run length including start: for 11111
  // from x = 2 it stops at the empty x = 7 with n = 5.
  do {
    p = step(p, direction);
    ++n;
  } while (board_on(p) && board.cells[board_index(p)] == colour);
  if (n < kMinLine) return;
  p = start;
  for (int32_t i = 0; i < n; ++i, p = step(p, direction)) set.insert(p);
}

bool remove_lines(GameBoard& board) {
  CellSet set;
  for (int32_t y = 0; y < kBoardSize; ++y) {
    for (int32_t x = 0; x < kBoardSize; ++x) {
      if (board.cells[board_index({x, y})] == 0) continue;
      // Every cell of a run starts its own count, so a run of six is found from both its first and
      // second cell; the set merges the overlap.
      for (const BoardCell& d : kLineDirections) count_run(board, set, {x, y}, d);
    }
  }
  for (const BoardCell& c : set) {
    const int32_t colour = board.cells[board_index(c)];
    board.cells[board_index(c)] = 0;
    board.events.push_back({kPieceRemoved, colour, c.x, c.y});
  }
  // The whole removal is scored at once: two separate fives are 10 cells, giving 60 rather than 5
  // + 5.
  const auto n = static_cast<int32_t>(set.size());
  board.score += (n - 4) * n;  // nothing for n = 0
  return n != 0;
}

void drop_pieces(GameBoard& board) {
  std::vector<BoardCell> empty;
  empty.reserve(kBoardCells);
  for (int32_t y = 0; y < kBoardSize; ++y) {
    for (int32_t x = 0; x < kBoardSize; ++x) {
      // Empty cells are listed row by row, so a drawn index counts in row order even though cells
      // are stored by column.
      if (board.cells[board_index({x, y})] == 0) empty.push_back({x, y});
    }
  }
  // Stops early when no empty cell is left; on a full board game_rand is never called.
  for (int32_t k = 0; k < kPiecesPerDrop && !empty.empty(); ++k) {
    // Each piece takes two draws, index first and colour second; this order fixes which cells and
    // colours a seed gives.
    const size_t i = static_cast<unsigned>(game_rand()) % empty.size();
    const int32_t colour = game_rand() % kPieceColours + 1;
    const BoardCell c = empty[i];
    board.cells[board_index(c)] = colour;
    // The last empty cell moves into slot i, so later draws index a reordered list.
    empty[i] = empty.back();
    empty.pop_back();
    board.events.push_back({kPieceAdded, colour, c.x, c.y});
  }
}

bool board_is_full(const GameBoard& board) {
  return std::find(std::begin(board.cells), std::end(board.cells), 0) == std::end(board.cells);
}

bool board_has_events(const GameBoard& board) { return !board.events.empty(); }

bool board_pop_event(GameBoard& board, BoardEvent* out) {
  if (board.events.empty()) return false;
  if (out) *out = board.events.front();
  board.events.pop_front();
  return true;
}

std::vector<BoardCell> find_path(const GameBoard& board, BoardCell from, BoardCell to) {
  if (!board_on(from) || !board_on(to)) return {};

  // Breadth-first over empty cells; dist counts cells, the start being 1.
  int32_t dist[kBoardCells] = {};
  // The start gets distance 1 even though it holds the moving piece; only the cells entered below
  // must be empty.
  dist[board_index(from)] = 1;
  int32_t level = 1;
  std::vector<BoardCell> frontier{from}, next;
  do {
    next.clear();
    ++level;
    for (const BoardCell& p : frontier) {
      for (const BoardCell& d : kPathDirections) {
        const BoardCell q = step(p, d);
        if (!board_on(q)) continue;
        const int32_t i = board_index(q);
        // Occupied and already visited cells are skipped, so an occupied target keeps distance 0
        // and the search runs until the frontier empties.
        if (board.cells[i] != 0 || dist[i] != 0) continue;
        dist[i] = level;
        next.push_back(q);
      }
    }
    frontier.swap(next);
  } while (dist[board_index(to)] == 0 && !frontier.empty());
  // A reached target is itself in the frontier, so an empty frontier here means no path.
  if (frontier.empty()) return {};

  // Back from the target, each time to the first neighbour one step nearer.
  int32_t n = dist[board_index(to)];
  // n is the path length in cells; a target two columns and two rows away gives 5.
  std::vector<BoardCell> path(static_cast<size_t>(n));
  BoardCell cur = to;
  path[static_cast<size_t>(n - 1)] = cur;
  while (n > 1) {
    --n;
    for (const BoardCell& d : kPathDirections) {
      const BoardCell q = step(cur, d);
      // Taking the first neighbour one step nearer, in kPathDirections order, chooses among equal
      // shortest paths.
      if (board_on(q) && dist[board_index(q)] == n) {
        cur = q;
        break;
      }
    }
    path[static_cast<size_t>(n - 1)] = cur;
  }
  return path;
}

bool board_arrive(GameBoard& board, BoardCell from, BoardCell to) {
  board_move(board, from.x, from.y, to.x, to.y);
  // A line made by the move ends the turn without a drop.
  if (remove_lines(board)) return true;
  drop_pieces(board);
  // Pieces dropped after a move without a line can complete lines themselves; those lines are
  // removed in the same call.
  return remove_lines(board);
}
