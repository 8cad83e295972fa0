#include "game/game_core.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/frame/cfg.h"
#include "game/crt_rand.h"
#include "platform/shown.h"

namespace {

void cancel_move(GameCore& core) {
  core.path.clear();
  core.moving = false;
  core.selection = {-1, -1};
  core.target = {-1, -1};
}

// The length of the character whose first byte is `lead`, in a text whose
// characters are whole (no control_at there).
size_t character_length(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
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

std::string screenshot_file_name(std::string_view title, int32_t n) {
  std::string name;
  for (size_t at = 0;;) {
    const size_t slash = std::min(title.find('/', at), title.size());
    const std::string_view part = title.substr(at, slash - at);
    if (part == "." || part == "..") {
      name.append(part.size(), '_');
    } else {
      for (size_t i = 0; i < part.size();) {
        if (const size_t control = plat::control_at(part, i); control != 0) {
          name += '_';
          i += control;
        } else {
          const size_t length = character_length(part[i]);
          name.append(part.substr(i, length));
          i += length;
        }
      }
    }
    if (slash == title.size()) break;
    name += '_';
    at = slash + 1;
  }
  const std::string ending = "_" + std::to_string(n) + ".bmp";
  if (name.size() + ending.size() > NAME_MAX) {
    // Every byte left is part of a whole UTF-8 character (the others became
    // "_"), so the cut backs off to the start of the one it falls in.
    size_t keep = NAME_MAX - ending.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return name + ending;
}

ScreenshotFile screenshot_file_make(const plat::HeldFolder& folder, std::string_view title) {
  ScreenshotFile out;
  out.file = plat::make_numbered_file(
      folder, [title](uint32_t n) { return screenshot_file_name(title, static_cast<int32_t>(n)); }, INT32_MAX,
      kScreenshotForeignNames);
  if (out.file.is_open()) return out;
  if (out.file.error() != EEXIST) {
    out.refusal = "'" + out.file.name() + "' cannot be made: " + std::strerror(out.file.error());
  } else if (out.file.others() >= static_cast<uint32_t>(kScreenshotForeignNames)) {
    out.refusal = std::to_string(out.file.others()) + " names up to '" + out.file.name() +
                  "' are taken by what is not a screenshot of the player's";
  } else {
    out.refusal = "every number is taken";
  }
  return out;
}
