// The settings the line puzzle starts from before its configuration file is
// read, so that a program without one (a first start under another program
// name) or with a damaged one still shows the game as it is laid out: the
// 800 x 600 screen, no frame-rate line, a minimum frame time of 15 ms (so a
// resting board leaves the processor alone), music on, the effects volume, and
// the screen positions of the board, the score texts (their centres), the
// pictures and the buttons. The shipped configuration holds the same values.
#pragma once

#include <cstdint>

inline constexpr int32_t kScreenW = 800;
inline constexpr int32_t kScreenH = 600;

struct GameDefault {
  const char* name;
  int32_t value;
};

inline constexpr GameDefault kGameDefaults[] = {
    {"SCR_LX", kScreenW},   {"SCR_LY", kScreenH},    {"NEED_DRAW_FPS", 0},   {"FPS_LIMIT", 15},
    {"music", 1},
    {"snd_volume", 90},     {"board_x", 220},        {"board_y", 150},       {"score_x", 110},
    {"score_y", 200},       {"highscore_x", 690},    {"highscore_y", 200},   {"game_over_x", 240},
    {"game_over_y", 255},   {"but_new_x", 185},      {"but_new_y", 536},     {"but_help_x", 335},
    {"but_help_y", 536},    {"but_exit_x", 485},     {"but_exit_y", 536},    {"but_close_x", 340},
    {"but_close_y", 473},   {"rules_x", 205},        {"rules_y", 135},
};
