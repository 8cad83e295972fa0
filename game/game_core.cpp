#include "game/game_core.h"

#include <cstdio>

#include "engine/frame/cfg.h"
#include "game/crt_rand.h"
#include "vorel/file.h"

namespace {

void cancel_move(GameCore& core) {
  core.path.clear();
  core.moving = false;
  core.selection = {-1, -1};
  core.target = {-1, -1};
}

}  // namespace

bool core_move_in_progress(const GameCore& core) { return core.moving || !core.path.empty(); }

void core_new_game(GameCore& core) {
  core.view->PlaySound(kSoundStart);
  cancel_move(core);
  // Events of the old board not yet shown would put its pieces on the new
  // screen: the view is cleared anyway, so they are dropped.
  core.board.events.clear();
  board_reset(core.board);
  core.view->ClearPieces();
}

void core_step(GameCore& core, uint32_t now_ms) {
  if (!core.moving || now_ms - core.step_start_ms <= kStepMs) return;
  if (game_rand() % 5 == 0) core.view->PlaySound(kSoundStep);
  if (core.path.empty()) {
    const bool scored = board_arrive(core.board, core.selection, core.target);
    core.view->LandPiece(core.target);
    core.moving = false;
    core.selection = {-1, -1};
    if (scored) core.view->PlaySound(kSoundTakeScore);
  } else {
    core.view->MovePiece(core.path.front());
    core.path.erase(core.path.begin());
  }
  core.step_start_ms = now_ms;
}

BoardCell core_cell_at(const GameCore& core, int32_t x, int32_t y) {
  const BoardCell cell{(x - core.origin_x) / kCellPixels, (y - core.origin_y) / kCellPixels};
  return board_on(cell) ? cell : BoardCell{-1, -1};
}

void core_click(GameCore& core, int32_t x, int32_t y, uint32_t now_ms) {
  if (core.rules || board_is_full(core.board) || core_move_in_progress(core)) return;
  const BoardCell cell = core_cell_at(core, x, y);
  if (!board_on(cell)) return;
  if (board_on(core.selection) && board_cell(core.board, cell) == 0) {
    core.path = find_path(core.board, core.selection, cell);
    core.target = cell;
    if (!core.path.empty()) {
      core.moving = true;
      core.view->LiftPiece(core.selection);
      core.step_start_ms = now_ms;
    }
  } else if (board_cell(core.board, cell) != 0) {
    core.selection = cell;
    core.view->PlaySound(kSoundClick);
  }
}

void core_update(GameCore& core) {
  if (board_is_full(core.board)) {
    if (!core.game_over_shown) {
      core.view->PlaySound(kSoundGameOver);
      core.game_over_shown = true;
      core.view->ShowGameOver(true);
    }
  } else if (core.game_over_shown) {
    core.game_over_shown = false;
    core.view->ShowGameOver(false);
  }
  BoardEvent event;
  while (board_pop_event(core.board, &event)) {
    const BoardCell cell{event.x, event.y};
    if (!board_on(cell)) continue;
    if (event.kind == kPieceAdded) {
      core.view->AddPiece(cell, event.colour);
    } else if (event.kind == kPieceRemoved) {
      core.view->RemovePiece(cell);
    }
  }
  int32_t best = core.board.score;
  if (core.cfg) {
    if (core.board.score > core.cfg->GetInt("best_result")) core.cfg->SetInt("best_result", core.board.score);
    best = core.cfg->GetInt("best_result");
  }
  core.view->ShowScore(core.board.score, best);
}

ButtonResult button_logic(bool hit, bool left_down, bool left_released) {
  if (!hit) return {0, false};
  return {left_down ? 1 : 0, left_released};
}

bool screenshot_name(const char* title, char* out, size_t size) {
  for (int32_t n = 0; n >= 0; ++n) {
    const int len = std::snprintf(out, size, "%s_%d.bmp", title, n);
    if (len < 0 || static_cast<size_t>(len) >= size) return false;
    if (!vorel::file_exists(out)) return true;
  }
  return false;
}
