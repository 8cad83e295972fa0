/*
 * Tests the board rules through their public functions on boards drawn as text. The cases cover
 * line removal and scoring across shapes and edges, shortest paths and their tie-breaking, seeded
 * drops traced value by value, reset and off-board moves, and what a moving piece's arrival does.
 * The fixed generator makes drops reproducible, so each test that drops pieces seeds it with
 * game_srand first. Events are drained through board_pop_event so their order is checked as a
 * consumer would see it. A whole game played by a fixed strategy checks that a seed gives the same
 * log, move count, score and final board.
 */
#include "game/board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/crt_rand.h"

namespace {

// A board drawn as 12 rows of 12 characters: '.' empty, '1' to '5' a piece.
// Row strings are y = 0 (top) to 11, characters x = 0 (left) to 11.
GameBoard board_from(const std::vector<std::string>& rows) {
  // rows.at throws on a missing row or a short row, so a malformed drawing fails the test.
  GameBoard b;
  for (int32_t y = 0; y < kBoardSize; ++y) {
    for (int32_t x = 0; x < kBoardSize; ++x) {
      const char ch = rows.at(static_cast<size_t>(y)).at(static_cast<size_t>(x));
      // Subtracting '0' maps '1' to '5' onto colours 1 to 5; the drawing is read row by row but
      // stored through the column-major board_index.
      b.cells[board_index({x, y})] = ch == '.' ? 0 : ch - '0';
    }
  }
  return b;
}

// The inverse of board_from, used to compare whole boards and to end the game log.
std::string board_text(const GameBoard& b) {
  std::string s;
  for (int32_t y = 0; y < kBoardSize; ++y) {
    for (int32_t x = 0; x < kBoardSize; ++x) {
      const int32_t c = b.cells[board_index({x, y})];
      s += c == 0 ? '.' : static_cast<char>('0' + c);
    }
    s += '\n';
  }
  return s;
}

// Collects events in pop order so whole sequences can be compared with operator==.
std::vector<BoardEvent> drain(GameBoard& b) {
  std::vector<BoardEvent> out;
  BoardEvent e;
  while (board_pop_event(b, &e)) out.push_back(e);
  return out;
}

// A full board without any two equal neighbours in any direction: colour
// (x + 2y) mod 5 changes by 1, 2, 3 or 4 along every line direction.
GameBoard full_board_without_lines() {
  GameBoard b;
  for (int32_t x = 0; x < kBoardSize; ++x)
    for (int32_t y = 0; y < kBoardSize; ++y) b.cells[board_index({x, y})] = (x + 2 * y) % 5 + 1;
  return b;
}

const std::string kEmptyRow = "............";

// Twelve empty rows, edited by each case before board_from.
std::vector<std::string> empty_rows() { return std::vector<std::string>(12, kEmptyRow); }

// ---------------------------------------------------------------- lines

struct LineCase {
  const char* name;
  std::vector<std::string> rows;
  // How many cells the case expects remove_lines to clear.
  int removed;
  // Filled in by add from removed; it is never written by hand.
  int score;
};

std::vector<LineCase> line_cases() {
  std::vector<LineCase> cases;
  auto add = [&](const char* name, std::vector<std::string> rows, int removed) {
    // Same (n - 4) * n rule as the board: 5 cells score 5, 6 score 12, 9 score 45, 10 score 60, 12
    // score 96.
    cases.push_back({name, std::move(rows), removed, removed == 0 ? 0 : (removed - 4) * removed});
  };
  {
    auto r = empty_rows();
    r[5] = "..11111.....";
    add("horizontal five", r, 5);
  }
  {
    auto r = empty_rows();
    r[5] = "..111111....";
    add("horizontal six", r, 6);
  }
  {
    auto r = empty_rows();
    r[5] = "..1111......";
    add("four stay", r, 0);
  }
  {
    auto r = empty_rows();
    // The 2 splits the 1s into runs of three and four, and neither reaches five.
    r[5] = "..11121111..";
    add("run broken by another colour", r, 0);
  }
  {
    auto r = empty_rows();
    for (int y = 3; y < 8; ++y) r[static_cast<size_t>(y)][4] = '2';
    add("vertical five", r, 5);
  }
  {
    auto r = empty_rows();
    for (int i = 0; i < 5; ++i) r[static_cast<size_t>(2 + i)][static_cast<size_t>(3 + i)] = '3';
    add("diagonal down-right", r, 5);
  }
  {
    auto r = empty_rows();
    for (int i = 0; i < 5; ++i) r[static_cast<size_t>(2 + i)][static_cast<size_t>(9 - i)] = '4';
    add("diagonal down-left", r, 5);
  }
  {
    auto r = empty_rows();
    r[0] = ".......55555";
    add("top row to the right edge", r, 5);
  }
  {
    auto r = empty_rows();
    r[11] = "55555.......";
    add("bottom row from the left edge", r, 5);
  }
  {
    auto r = empty_rows();
    for (int y = 0; y < 5; ++y) r[static_cast<size_t>(y)][0] = '1';
    add("left column from the top edge", r, 5);
  }
  {
    auto r = empty_rows();
    for (int y = 7; y < 12; ++y) r[static_cast<size_t>(y)][11] = '1';
    add("right column to the bottom edge", r, 5);
  }
  {
    auto r = empty_rows();
    for (int i = 0; i < 12; ++i) r[static_cast<size_t>(i)][static_cast<size_t>(i)] = '2';
    // The twelve 2s form one run, so count_run from (0,0) covers them all and the score is 96.
    add("whole main diagonal, corner to corner", r, 12);
  }
  {
    auto r = empty_rows();
    for (int i = 0; i < 5; ++i) r[static_cast<size_t>(7 + i)][static_cast<size_t>(4 - i)] = '2';
    add("anti-diagonal into the bottom-left corner", r, 5);
  }
  {
    auto r = empty_rows();
    // Four 4s end row 0 and the 4 at (0,1) follows them only in reading order, along no real
    // direction.
    r[0] = "........4444";
    r[1] = "4...........";  // wraps around in index order, must not join
    add("no wrap from one row into the next", r, 0);
  }
  {
    auto r = empty_rows();
    r[11] = "...........3";
    r[0] = "3333........";  // x*12+y neighbours across the column end
    // Four 3s down column 5 at rows 8 to 11; every group here is four or fewer along any true
    // direction.
    for (int y = 0; y < 4; ++y) r[static_cast<size_t>(8 + y)][5] = '3';
    add("no wrap from one column into the next", r, 0);
  }
  {
    auto r = empty_rows();
    r[4] = ".11111......";
    for (int y = 2; y < 7; ++y) r[static_cast<size_t>(y)][3] = '1';
    // Five plus five sharing the cell (3,4) makes 9 cells.
    add("two lines of five crossing in one cell", r, 9);
  }
  {
    auto r = empty_rows();
    r[4] = ".11111......";
    r[8] = ".22222......";
    // Both lines go in one call, so they score as 10 cells together.
    add("two separate lines score together", r, 10);
  }
  return cases;
}

TEST(BoardLines, RemovesAndScoresEveryLineCase) {
  for (const LineCase& c : line_cases()) {
    SCOPED_TRACE(c.name);
    GameBoard b = board_from(c.rows);
    const GameBoard before = b;
    // A non-zero starting score shows that remove_lines adds to the score rather than setting it.
    b.score = 7;
    EXPECT_EQ(remove_lines(b), c.removed != 0);
    EXPECT_EQ(b.score, 7 + c.score);

    const std::vector<BoardEvent> events = drain(b);
    ASSERT_EQ(static_cast<int>(events.size()), c.removed);
    for (size_t i = 0; i < events.size(); ++i) {
      const BoardEvent& e = events[i];
      EXPECT_EQ(e.kind, kPieceRemoved);
      // The colour is checked against the copy taken before removal.
      EXPECT_EQ(e.colour, before.cells[board_index({e.x, e.y})]);
      EXPECT_EQ(board_cell(b, {e.x, e.y}), 0);
      if (i > 0) {  // by row, then column, each cell once
        const BoardEvent& p = events[i - 1];
        // The strict order also proves that no cell is reported twice.
        EXPECT_TRUE(p.y < e.y || (p.y == e.y && p.x < e.x)) << i;
      }
    }
    // Everything not removed is where it was.
    int kept = 0;
    // A cell counts as kept when it held a piece and still holds the same one.
    for (int32_t i = 0; i < kBoardCells; ++i)
      if (before.cells[i] != 0 && b.cells[i] == before.cells[i]) ++kept;
    int pieces = 0;
    for (int32_t i = 0; i < kBoardCells; ++i) pieces += before.cells[i] != 0;
    // Kept must equal pieces minus removed, so nothing outside the lines was touched.
    EXPECT_EQ(kept, pieces - c.removed);
  }
}

TEST(BoardLines, CrossingLinesReportRowByRowThenByColumn) {
  auto r = empty_rows();
  r[4] = ".11111......";
  for (int y = 2; y < 7; ++y) r[static_cast<size_t>(y)][3] = '1';
  GameBoard b = board_from(r);
  ASSERT_TRUE(remove_lines(b));
  // The fields are kind, colour, x and y. The vertical line at x = 3 and the horizontal one on row
  // 4 come out interleaved by row, with the shared cell (3,4) reported once.
  const std::vector<BoardEvent> expected = {
      {1, 1, 3, 2}, {1, 1, 3, 3}, {1, 1, 1, 4}, {1, 1, 2, 4}, {1, 1, 3, 4},
      {1, 1, 4, 4}, {1, 1, 5, 4}, {1, 1, 3, 5}, {1, 1, 3, 6},
  };
  EXPECT_EQ(drain(b), expected);
  EXPECT_EQ(b.score, 45);
  // A second call finds nothing and leaves the score unchanged.
  EXPECT_FALSE(remove_lines(b));
  EXPECT_EQ(b.score, 45);
}

TEST(BoardLines, CountRunFromEachEndAndMiddle) {
  auto r = empty_rows();
  r[5] = "..11111.....";
  const GameBoard b = board_from(r);
  CellSet set;
  // Counting from the left end going right covers all five.
  count_run(b, set, {2, 5}, {1, 0});
  EXPECT_EQ(set.size(), 5u);
  set.clear();
  // Counting from the right end going left covers the same five.
  count_run(b, set, {6, 5}, {-1, 0});
  EXPECT_EQ(set.size(), 5u);
  set.clear();
  count_run(b, set, {3, 5}, {1, 0});  // only four from here
  EXPECT_TRUE(set.empty());
  // Going down from (2,5), the next cell is empty, so n = 1 and nothing is added.
  count_run(b, set, {2, 5}, {0, 1});
  EXPECT_TRUE(set.empty());
}

// ---------------------------------------------------------------- paths

bool is_free_path(const GameBoard& b, const std::vector<BoardCell>& path) {
  // Each step must move one cell along a row or column onto an empty cell; the first cell, which
  // holds the piece, is not checked.
  for (size_t i = 1; i < path.size(); ++i) {
    const int dx = std::abs(path[i].x - path[i - 1].x), dy = std::abs(path[i].y - path[i - 1].y);
    // board_cell gives 0 off the board, so only board_on rejects a step that leaves it.
    if (dx + dy != 1 || board_cell(b, path[i]) != 0 || !board_on(path[i])) return false;
  }
  return true;
}

struct PathCase {
  const char* name;
  std::vector<std::string> rows;
  BoardCell from, to;
  size_t length;                    // cells, both ends included; 0: no path
  std::vector<BoardCell> expected;  // the exact path, where it matters
};

TEST(BoardPath, FindsShortestPathsOrNone) {
  auto open = empty_rows();
  // Only the moving piece, at (0,0).
  open[0][0] = '1';

  auto walled = empty_rows();  // wall down column 5 with a gap at the bottom
  // Column x = 5 is filled for rows 0 to 10, leaving (5,11) open.
  for (int y = 0; y < 11; ++y) walled[static_cast<size_t>(y)][5] = '2';
  walled[0][0] = '1';

  auto boxed = empty_rows();  // (8, 8) enclosed
  // Rows index y and characters x, so these are (8,7), (8,9), (7,8) and (9,8) around (8,8).
  boxed[7][8] = boxed[9][8] = boxed[8][7] = boxed[8][9] = '3';
  boxed[0][0] = '1';

  auto tight = empty_rows();  // the piece is walled in; its own cell needs no emptiness
  tight[0][0] = '1';
  // These are (1,0) and (0,1), the only neighbours of (0,0).
  tight[0][1] = tight[1][0] = '2';

  // Crossing the whole board takes 1 + 11 + 11 = 23 cells. The occupied target (8,7) holds a 3,
  // which the search never enters.
  const std::vector<PathCase> cases = {
      {"neighbour", open, {0, 0}, {1, 0}, 2, {{0, 0}, {1, 0}}},
      {"neighbour below", open, {0, 0}, {0, 1}, 2, {{0, 0}, {0, 1}}},
      {"prefers +x, -x, +y, -y tracing back from the target", open, {0, 0}, {2, 2}, 5,
       {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}},
      {"across the whole board", open, {0, 0}, {11, 11}, 23, {}},
      // Down to row 11, through the gap, back up: 11 + 1 + 5 + 11 + 1 cells.
      {"around a wall", walled, {0, 0}, {6, 0}, 29, {}},
      {"enclosed target", boxed, {0, 0}, {8, 8}, 0, {}},
      {"occupied target", boxed, {0, 0}, {8, 7}, 0, {}},
      {"walled-in piece", tight, {0, 0}, {5, 5}, 0, {}},
      {"target off the board", open, {0, 0}, {12, 0}, 0, {}},
      {"start off the board", open, {-1, 0}, {1, 0}, 0, {}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GameBoard b = board_from(c.rows);
    const std::vector<BoardCell> path = find_path(b, c.from, c.to);
    ASSERT_EQ(path.size(), c.length);
    if (c.length == 0) continue;
    // The exact path is compared only where one is given; elsewhere several shortest paths exist
    // and only the ends and the steps are checked.
    if (!c.expected.empty()) {
      EXPECT_EQ(path, c.expected);
    }
    EXPECT_EQ(path.front(), c.from);
    EXPECT_EQ(path.back(), c.to);
    EXPECT_TRUE(is_free_path(b, path));
  }
}

// ---------------------------------------------------------------- drops

TEST(BoardRand, MatchesTheOriginalRuntime) {
  game_srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  // The drop tests below trace their cells from this same sequence.
  for (int v : expected) EXPECT_EQ(game_rand(), v);
  game_srand(0xFFFFFFFFu);  // wraps without trouble
  for (int i = 0; i < 1000; ++i) {
    const int v = game_rand();
    ASSERT_GE(v, 0);
    // Every value stays within 0 to kGameRandMax.
    ASSERT_LE(v, kGameRandMax);
  }
}

TEST(BoardDrop, SeedOneOnAnEmptyBoard) {
  // With seed 1 the runtime gives 41, 18467, 6334, 26500, 19169, 15724:
  // cell 41 of 144 in row order is (5, 3), colour 18467 % 5 + 1 = 3; then
  // 6334 % 143 = 42 is (6, 3), colour 1; then 19169 % 142 = 141 is (9, 11),
  // colour 5 (cell 143 has moved into slot 41, cell 142 into slot 42).
  GameBoard b;
  game_srand(1);
  drop_pieces(b);
  // Kind 0 is an added piece; the events come in draw order.
  const std::vector<BoardEvent> expected = {{0, 3, 5, 3}, {0, 1, 6, 3}, {0, 5, 9, 11}};
  EXPECT_EQ(drain(b), expected);
  EXPECT_EQ(board_cell(b, {5, 3}), 3);
  EXPECT_EQ(board_cell(b, {6, 3}), 1);
  EXPECT_EQ(board_cell(b, {9, 11}), 5);
  int pieces = 0;
  for (int32_t c : b.cells) pieces += c != 0;
  // Exactly three pieces, none on top of another, because each used slot leaves the empty list.
  EXPECT_EQ(pieces, 3);
}

TEST(BoardDrop, FewerThanThreeEmptyCellsAndNone) {
  for (int empty = 0; empty <= 3; ++empty) {
    SCOPED_TRACE(empty);
    GameBoard b = full_board_without_lines();
    const BoardCell holes[3] = {{0, 0}, {7, 4}, {11, 11}};
    // Opens between zero and three holes in a full board that has no lines.
    for (int i = 0; i < empty; ++i) b.cells[board_index(holes[i])] = 0;
    game_srand(99);
    drop_pieces(b);
    // With at most three holes, each one is filled and the board ends full.
    EXPECT_TRUE(board_is_full(b));
    const std::vector<BoardEvent> events = drain(b);
    ASSERT_EQ(static_cast<int>(events.size()), empty);
    for (const BoardEvent& e : events) {
      EXPECT_EQ(e.kind, kPieceAdded);
      EXPECT_GE(e.colour, 1);
      EXPECT_LE(e.colour, 5);
      EXPECT_EQ(board_cell(b, {e.x, e.y}), e.colour);
    }
    if (empty == 0) {  // nothing to draw for: the generator is left alone
      game_srand(99);
      const int first = game_rand();
      game_srand(99);
      drop_pieces(b);
      // A drop on a full board draws nothing, so the next value is still the first one after the
      // seed.
      EXPECT_EQ(game_rand(), first);
    }
  }
}

TEST(BoardState, ResetKeepsUndrainedEventsAndFullMeansOver) {
  GameBoard b = full_board_without_lines();
  b.score = 120;
  EXPECT_TRUE(board_is_full(b));
  // An event queued before the reset must still come out first.
  b.events.push_back({kPieceRemoved, 2, 1, 1});
  game_srand(5);
  board_reset(b);
  EXPECT_FALSE(board_is_full(b));
  EXPECT_EQ(b.score, 0);
  int pieces = 0;
  for (int32_t c : b.cells) pieces += c != 0;
  EXPECT_EQ(pieces, 3);
  const std::vector<BoardEvent> events = drain(b);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (BoardEvent{kPieceRemoved, 2, 1, 1}));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(events[i].kind, kPieceAdded);
  EXPECT_FALSE(board_has_events(b));
  // A sentinel that a failed pop must leave as it is.
  BoardEvent untouched{9, 9, 9, 9};
  EXPECT_FALSE(board_pop_event(b, &untouched));
  EXPECT_EQ(untouched, (BoardEvent{9, 9, 9, 9}));
}

TEST(BoardState, MoveOffTheBoardChangesNothing) {
  auto r = empty_rows();
  r[0][0] = '4';
  GameBoard b = board_from(r);
  // The target (12,0) is off the board, so nothing changes.
  board_move(b, 0, 0, 12, 0);
  // The source (-1,0) is off the board, so (0,0) keeps its 4.
  board_move(b, -1, 0, 0, 0);
  EXPECT_EQ(board_cell(b, {0, 0}), 4);
  board_move(b, 0, 0, 11, 11);
  EXPECT_EQ(board_cell(b, {0, 0}), 0);
  EXPECT_EQ(board_cell(b, {11, 11}), 4);
}

// ---------------------------------------------------------------- arrival

TEST(BoardArrive, LineMadeByTheMoveIsRemovedAndNothingDrops) {
  auto r = empty_rows();
  r[5] = "..1111......";
  r[9] = "......1.....";
  GameBoard b = board_from(r);
  game_srand(1);
  // The 1 climbs column 6 from row 9 to row 5, 5 cells, into the gap right of the four 1s on row
  // 5.
  const std::vector<BoardCell> path = find_path(b, {6, 9}, {6, 5});
  ASSERT_EQ(path.size(), 5u);
  // board_arrive takes only the ends; the path checks that the move is possible.
  EXPECT_TRUE(board_arrive(b, path.front(), path.back()));
  // The move completes five at x = 2 to 6 on row 5, scoring 5.
  EXPECT_EQ(b.score, 5);
  const std::vector<BoardEvent> events = drain(b);
  ASSERT_EQ(events.size(), 5u);
  for (const BoardEvent& e : events) EXPECT_EQ(e.kind, kPieceRemoved);
  EXPECT_EQ(board_text(b), board_text(GameBoard{}));  // all five gone, none dropped
}

TEST(BoardArrive, MoveWithoutLineDropsThree) {
  auto r = empty_rows();
  r[0] = "1...........";
  GameBoard b = board_from(r);
  game_srand(3);
  // One piece moving down a row makes no line, so false is returned and three pieces drop.
  EXPECT_FALSE(board_arrive(b, {0, 0}, {0, 1}));
  EXPECT_EQ(board_cell(b, {0, 1}), 1);
  const std::vector<BoardEvent> events = drain(b);
  ASSERT_EQ(events.size(), 3u);
  for (const BoardEvent& e : events) EXPECT_EQ(e.kind, kPieceAdded);
  EXPECT_EQ(b.score, 0);
  int pieces = 0;
  for (int32_t c : b.cells) pieces += c != 0;
  // The moved piece plus three dropped ones.
  EXPECT_EQ(pieces, 4);
}

TEST(BoardArrive, LineCompletedByTheDropIsRemovedAtOnce) {
  // Four 3s at (5..8, 3) and a 1 that moves within row 11: 139 empty cells,
  // so seed 1's first drop lands in slot 41 % 139 = 41, which is (9, 3),
  // with colour 3, and completes the line.
  auto r = empty_rows();
  r[3] = ".....3333...";
  r[11] = "1...........";
  GameBoard b = board_from(r);
  game_srand(1);
  EXPECT_TRUE(board_arrive(b, {0, 11}, {1, 11}));
  EXPECT_EQ(b.score, 5);
  const std::vector<BoardEvent> events = drain(b);
  ASSERT_EQ(events.size(), 8u);
  // Added events come before the removals because drop_pieces runs before the second remove_lines.
  EXPECT_EQ(events[0], (BoardEvent{kPieceAdded, 3, 9, 3}));
  EXPECT_EQ(events[1].kind, kPieceAdded);
  EXPECT_EQ(events[2].kind, kPieceAdded);
  // The removed line is reported along row 3 from x = 5 to 9.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[3 + static_cast<size_t>(i)], (BoardEvent{kPieceRemoved, 3, 5 + i, 3}));
  for (int x = 5; x <= 9; ++x) EXPECT_EQ(board_cell(b, {x, 3}), 0);
  EXPECT_EQ(board_cell(b, {1, 11}), 1);
}

// ---------------------------------------------------------------- whole games

// Would a piece of `colour` at `at` (with `from` emptied) complete a line?
bool completes_line(const GameBoard& b, BoardCell from, BoardCell at, int32_t colour) {
  // Four axes, each scanned both ways from the target.
  const BoardCell axes[4] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  for (const BoardCell& d : axes) {
    // Starts at 1 for the piece placed at the target.
    int n = 1;
    for (int sign = -1; sign <= 1; sign += 2) {
      BoardCell p{at.x + sign * d.x, at.y + sign * d.y};
      // The source counts as empty because the piece leaves it; otherwise a piece sliding along
      // its own line would count itself twice.
      while (board_on(p) && !(p == from) && board_cell(b, p) == colour) {
        ++n;
        p = {p.x + sign * d.x, p.y + sign * d.y};
      }
    }
    if (n >= kMinLine) return true;
  }
  return false;
}

// Plays with a fixed strategy until the board fills: a move that completes
// a line if there is one, else the first piece in row order that can move
// goes to the last reachable empty cell. Returns a log of every event.
std::string play_game(uint32_t seed, int* moves_out, int* score_out) {
  GameBoard b;
  game_srand(seed);
  board_reset(b);
  std::string log;
  int moves = 0;
  // The cap of 2000 moves ends a game that never fills.
  while (!board_is_full(b) && moves < 2000) {
    std::vector<BoardCell> best;
    // First pass: for each piece in row order, the first empty cell in row order that completes a
    // line; an unreachable target gives an empty path and the search goes on.
    for (int32_t y = 0; y < kBoardSize && best.empty(); ++y) {
      for (int32_t x = 0; x < kBoardSize && best.empty(); ++x) {
        const int32_t colour = board_cell(b, {x, y});
        if (colour == 0) continue;
        for (int32_t i = 0; i < kBoardCells && best.empty(); ++i) {
          const BoardCell t{i % kBoardSize, i / kBoardSize};
          if (board_cell(b, t) == 0 && completes_line(b, {x, y}, t, colour))
            best = find_path(b, {x, y}, t);
        }
      }
    }
    // Second pass: the last empty cell in row order that the first movable piece can reach.
    for (int32_t y = 0; y < kBoardSize && best.empty(); ++y) {
      for (int32_t x = 0; x < kBoardSize && best.empty(); ++x) {
        if (board_cell(b, {x, y}) == 0) continue;
        for (int32_t i = kBoardCells - 1; i >= 0 && best.empty(); --i) {
          const BoardCell t{i % kBoardSize, i / kBoardSize};
          if (board_cell(b, t) == 0) best = find_path(b, {x, y}, t);
        }
      }
    }
    if (best.empty()) break;  // every piece is walled in
    // The return value is not needed; the events record what happened.
    board_arrive(b, best.front(), best.back());
    ++moves;
    BoardEvent e;
    // Each event is written as kind digit, colour digit, then x and y as letters from 'a'.
    while (board_pop_event(b, &e))
      log += std::to_string(e.kind) + std::to_string(e.colour) + char('a' + e.x) + char('a' + e.y);
    // A '|' closes each move's events.
    log += '|';
  }
  *moves_out = moves;
  *score_out = b.score;
  // The final board follows the log.
  return log + board_text(b);
}

TEST(BoardGame, FixedSeedGivesAFixedGame) {
  int moves1 = 0, score1 = 0, moves2 = 0, score2 = 0, moves3 = 0, score3 = 0;
  const std::string a = play_game(2024, &moves1, &score1);
  const std::string b = play_game(2024, &moves2, &score2);
  const std::string c = play_game(2025, &moves3, &score3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(moves1, moves2);
  EXPECT_EQ(score1, score2);
  // A different seed must give a different game.
  EXPECT_NE(a, c);
  // The game this seed gives, as recorded: any change to the rules, the
  // generator or the order of random draws shows up here.
  EXPECT_EQ(moves1, 53);
  EXPECT_EQ(score1, 10);
  // 156 characters are the final board's 12 rows of 12 cells plus a newline each (12 * 13); the
  // board is full, with no '.'.
  EXPECT_EQ(a.substr(a.size() - 156),
            "215324353115\n221313155545\n551234513243\n253423135434\n"
            "421251431242\n142345441554\n445451355524\n442255225124\n"
            "531555422315\n441344414313\n451313123245\n235412535232\n");
}

}  // namespace
