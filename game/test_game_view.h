// A GameView that keeps, instead of pictures, the colour each cell's picture
// shows, the moving picture's colour and place, and every sound played.
#pragma once

#include <string>
#include <vector>

#include "game/game_core.h"

class RecordingView : public GameView {
 public:
  void PlaySound(const char* file) override { sounds.emplace_back(file); }
  void AddPiece(BoardCell cell, int32_t colour) override { pictures[board_index(cell)] = colour; }
  void RemovePiece(BoardCell cell) override { pictures[board_index(cell)] = 0; }
  void ClearPieces() override {
    for (int32_t& p : pictures) p = 0;
    moving = 0;
  }
  void LiftPiece(BoardCell cell) override {
    // The lifted cell's colour moves into `moving` and the cell empties, so the next LandPiece
    // puts that colour where the piece lands.
    moving = pictures[board_index(cell)];
    pictures[board_index(cell)] = 0;
    moving_at = cell;
  }
  void MovePiece(BoardCell cell) override {
    moving_at = cell;
    // Steps only record the place; the colour stays in `moving` until LandPiece.
    trail.push_back(cell);
  }
  void LandPiece(BoardCell cell) override {
    // Whatever colour the target cell held is overwritten; landing with nothing lifted writes 0.
    pictures[board_index(cell)] = moving;
    moving = 0;
  }
  void ShowGameOver(bool shown) override { game_over = shown; }
  void ShowScore(int32_t s, int32_t b) override {
    score = s;
    best = b;
  }
  // Matches whole names exactly: sounds {"a", "b", "a"} counted for "a" gives 2.
  int Count(const char* sound) const {
    int n = 0;
    for (const auto& s : sounds) n += s == sound;
    return n;
  }

  int32_t pictures[kBoardCells] = {};
  int32_t moving = 0;
  // {-1, -1} until a piece is lifted; ClearPieces and LandPiece leave it unchanged.
  BoardCell moving_at{-1, -1};
  std::vector<BoardCell> trail;
  std::vector<std::string> sounds;
  bool game_over = false;
  // -1 until ShowScore is first called.
  int32_t score = -1, best = -1;
};
