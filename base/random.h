// Two pseudo-random generators with process-wide state:
//
// - a pair of multiplicative congruential generators (multipliers 40014 and
//   40692, moduli 2147483563 and 2147483399) whose states are combined into
//   31- or 32-bit values, with entries for a bounded integer, a float and a
//   double;
// - a subtract-with-borrow generator, x(n) = x(n-22) - x(n-43) - borrow
//   modulo 2^32 - 5, combined with a Weyl sequence, with its own seeding.
//
// Neither is locked: each generator belongs to one thread at a time.
#pragma once

#include <cstdint>

// The multiplicative pair, each state stored beside its multiplier and modulus.
struct BlRandomState {
  uint32_t s1;
  uint32_t mul1;
  uint32_t mod1;
  uint32_t s2;
  uint32_t mul2;
  uint32_t mod2;
};

// The subtract-with-borrow generator.
struct BlRandState {
  uint32_t table[43];  // the lag table
  int32_t index_a;     // lag-22 word, counting down
  int32_t index_b;     // lag-43 word, replaced next, counting down
  uint32_t borrow;     // 0 or 1
  uint32_t weyl;       // Weyl counter
  uint32_t kept;       // computed by the last step, returned by the next call
  uint32_t seed;       // the last seed given to bl_rand_seed
};

// The process's states, as a program (or a test) may save and restore them.
BlRandomState& bl_random_state();
BlRandState& bl_rand_state();
// The states every process starts with (s1 = 11, s2 = 21; the unseeded
// subtract-with-borrow state).
BlRandomState bl_random_initial_state();
BlRandState bl_rand_initial_state();

// Multiplicative pair; every call steps both states once, s1 first.
// Bits 15 to 30 of s1 above bits 14 to 29 of s2.
uint32_t bl_random_raw();
// The same with bit 31 always 0.
uint32_t bl_random31();
// bl_random31() modulo n; n = 0 answers 0 (the states still step).
uint32_t bl_random(uint32_t n);
// A value in [0, 1) on a grid of 2^-23.
float bl_random_float();
// A value in [0, 1) built from both states.
double bl_random_double();

// Subtract-with-borrow generator.
// Fills the table from the seed's low 28 bits, restarts the indices, borrow
// and Weyl counter, takes one step and returns what that step returned.
uint32_t bl_rand_seed(uint32_t seed);
// One step: returns the value kept by the previous step and keeps the new one.
uint32_t bl_rand_next();
// Clears bit 31 of the kept value, then bl_rand_next().
uint32_t bl_rand_next31();
// bl_rand_next() modulo n; n = 0 answers 0 (the generator still steps).
uint32_t bl_rand_below(uint32_t n);
