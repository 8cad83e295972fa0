// The game's 800 x 600 screen layout: the one place both the pictures and
// the shipped configuration take their positions from.
#pragma once

#include <vector>

#include "assets/raster.h"

namespace assets::layout {

inline constexpr int kScreenW = 800;
inline constexpr int kScreenH = 600;

inline constexpr int kCell = 30;
inline constexpr int kBoardCells = 12;
inline constexpr int kBoardX = 220;  // screen position of cell (0, 0)
inline constexpr int kBoardY = 150;
inline constexpr int kBoardPx = kCell * kBoardCells;

inline constexpr int kPieceSize = 30;

// Side panels with the scores; the texts are centred on their x, y is the top.
inline constexpr RectI kScorePanel{25, 150, 170, 112};
inline constexpr RectI kBestPanel{605, 150, 170, 112};
inline constexpr int kScoreTextX = kScorePanel.x + kScorePanel.w / 2;
inline constexpr int kBestTextX = kBestPanel.x + kBestPanel.w / 2;
inline constexpr int kScoreTextY = 200;

// Buttons below the board; the close button sits on the rules picture.
inline constexpr RectI kButtonNew{185, 536, 130, 44};
inline constexpr RectI kButtonHelp{335, 536, 130, 44};
inline constexpr RectI kButtonExit{485, 536, 130, 44};
inline constexpr RectI kRules{205, 135, 390, 390};
inline constexpr RectI kButtonClose{kRules.x + (kRules.w - 120) / 2, kRules.y + kRules.h - 52, 120, 38};

inline constexpr RectI kGameOver{240, 255, 320, 150};

// The configuration's position keys ("%s_x", "%s_y"), in the order written.
struct Position {
  const char* name;
  int x;
  int y;
};
inline std::vector<Position> positions() {
  return {
      {"board", kBoardX, kBoardY},
      {"score", kScoreTextX, kScoreTextY},
      {"highscore", kBestTextX, kScoreTextY},
      {"game_over", kGameOver.x, kGameOver.y},
      {"but_new", kButtonNew.x, kButtonNew.y},
      {"but_help", kButtonHelp.x, kButtonHelp.y},
      {"but_exit", kButtonExit.x, kButtonExit.y},
      {"but_close", kButtonClose.x, kButtonClose.y},
      {"rules", kRules.x, kRules.y},
  };
}

}  // namespace assets::layout
