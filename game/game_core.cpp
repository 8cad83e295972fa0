#include "game/game_core.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
  // A name that begins with a dot is hidden from listings.
  if (!name.empty() && name[0] == '.') name[0] = '_';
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

namespace {

// The number n of a name "<anything>_<n>.bmp" (decimal, without leading
// zeros, at most INT32_MAX); -1 for any other name.
int64_t screenshot_number(const char* name) {
  const std::string_view text(name);
  constexpr std::string_view kEnding = ".bmp";
  if (text.size() <= kEnding.size() || text.substr(text.size() - kEnding.size()) != kEnding) return -1;
  const std::string_view head = text.substr(0, text.size() - kEnding.size());
  const size_t mark = head.rfind('_');
  if (mark == std::string_view::npos) return -1;
  const std::string_view digits = head.substr(mark + 1);
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= INT32_MAX ? n : -1;
}

// The highest number of a screenshot of `title` in `folder` that is a
// regular file of the player's own, with any number of names (a backup
// made with hard links gives each a second one); -1 when there is none or
// the folder cannot be listed. One pass over the folder, cut short after
// `scan_time`: another user may have put millions of names there.
int64_t highest_own_screenshot(const plat::HeldFolder& folder, std::string_view title,
                               std::chrono::milliseconds scan_time) {
  const int fd = folder.held() ? ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!listing) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const auto until = std::chrono::steady_clock::now() + scan_time;
  int64_t highest = -1;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::chrono::steady_clock::now() > until) break;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const int64_t n = screenshot_number(entry->d_name);
    if (n <= highest || screenshot_file_name(title, int32_t(n)) != entry->d_name) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      highest = n;
  }
  ::closedir(listing);
  return highest;
}

}  // namespace

ScreenshotFile screenshot_file_make(const plat::HeldFolder& folder, std::string_view title,
                                    std::chrono::milliseconds scan_time) {
  ScreenshotFile out;
  // Numbers go on past the player's last screenshot, so that however many
  // there are, and whatever names they have besides, none is tried again;
  // past the highest number they go on from 0, so that every number may be
  // tried whatever stands under the last ones. Where the look did not reach
  // the player's files, the numbers they hold are passed by the tries.
  const uint64_t first = uint64_t(highest_own_screenshot(folder, title, scan_time) + 1) & INT32_MAX;
  constexpr uint32_t kNumbers = uint32_t{INT32_MAX} + 1;
  out.file = plat::make_numbered_file(
      folder, [title, first](uint32_t n) { return screenshot_file_name(title, int32_t((first + n) & INT32_MAX)); },
      kNumbers, kScreenshotForeignNames, {}, std::chrono::steady_clock::now() + kScreenshotTryTime);
  if (out.file.is_open()) return out;
  if (out.file.error() != EEXIST) {
    out.refusal = "'" + out.file.name() + "' cannot be made: " + std::strerror(out.file.error());
  } else if (out.file.others() >= static_cast<uint32_t>(kScreenshotForeignNames)) {
    out.refusal = std::to_string(out.file.others()) + " names up to '" + out.file.name() +
                  "' are taken by what is not a regular file of the player's";
  } else if (out.file.tried() == kNumbers) {
    out.refusal = "every number is taken";
  } else {
    out.refusal = "no free name was found in " + std::to_string(kScreenshotTryTime.count()) + " ms (" +
                  std::to_string(out.file.tried()) + " names tried, up to '" + out.file.name() + "')";
  }
  return out;
}
