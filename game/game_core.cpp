#include "game/game_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/frame/cfg.h"
#include "game/crt_rand.h"
#include "platform/file_write.h"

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

std::string screenshot_file_name(std::string_view title, int32_t n) {
  std::string name(title);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return name + "_" + std::to_string(n) + ".bmp";
}

ScreenshotFile screenshot_file_make(int folder, std::string_view title) {
  ScreenshotFile out;
  int32_t foreign = 0;
  for (int32_t n = 0; n < INT32_MAX; ++n) {
    out.name = screenshot_file_name(title, n);
    if (out.name.size() > NAME_MAX) {
      out.refusal = "the name '" + out.name + "' is longer than a file name may be";
      return out;
    }
    out.fd = plat::make_new_file(folder, out.name, O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd >= 0) return out;
    if (errno != EEXIST) {
      out.refusal = "'" + out.name + "' cannot be made: " + std::strerror(errno);
      return out;
    }
    struct stat st {};
    const bool own_shot = ::fstatat(folder, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!own_shot && ++foreign >= kScreenshotForeignNames) {
      out.refusal = std::to_string(foreign) + " names up to '" + out.name +
                    "' are taken by what is not a screenshot of the player's";
      return out;
    }
  }
  out.refusal = "every number is taken";
  return out;
}
