// The game's random numbers: the generator of the original C runtime
// (x = x * 214013 + 2531011, result bits 16..30), so that a seed gives the
// same game on every machine, whatever this platform's rand() does.
#pragma once

#include <cstdint>

// Largest value game_rand() returns.
inline constexpr int kGameRandMax = 0x7FFF;

// Seeds the process-wide generator (the original runtime starts at 1).
void game_srand(uint32_t seed);

// Next value, 0 to kGameRandMax.
int game_rand();
