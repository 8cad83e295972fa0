/*
 * A linear congruential generator over one process-wide state word, overwritten by seeding.
 */
#include "game/crt_rand.h"

namespace {
uint32_t g_rand_state = 1;
}

void game_srand(uint32_t seed) { g_rand_state = seed; }

int game_rand() {
  g_rand_state = g_rand_state * 214013u + 2531011u;  // wraps modulo 2^32
  return static_cast<int>((g_rand_state >> 16) & 0x7FFF);
}
