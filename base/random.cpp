#include "base/random.h"

#include <bit>

namespace {

constexpr uint32_t kWeylStep = 362436069;
constexpr uint32_t kSeedWeyl = 7654321;

constexpr BlRandomState kRandomStart{11, 40014, 2147483563u, 21, 40692, 2147483399u};

// The table filled from a seed: 32 bits per word from the most significant
// down, each bit drawn from two small generators (a lagged product modulo
// 179 and a congruential one modulo 169).
constexpr void fill_table(uint32_t table[43], uint32_t seed) {
  const uint32_t t = seed & 0x0FFFFFFFu;
  const uint32_t q = (t / 10000) & 0x3FFF;
  const uint32_t r = t % 10000;
  uint32_t i = r % 100 + 1, j = r / 100 + 1, k = q % 100 + 1, l = q / 100 + 1;
  for (int w = 0; w < 43; ++w) {
    uint32_t word = 0;
    for (int bit = 31; bit >= 0; --bit) {
      const uint32_t m = ((j * k) % 179 * i) % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      if ((l * m) % 64 >= 32) word |= 1u << bit;
    }
    table[w] = word;
  }
}

constexpr uint32_t step(BlRandState& st) {
  const uint32_t x = st.table[st.index_a];
  st.index_a = st.index_a > 0 ? st.index_a - 1 : 42;
  const uint32_t y = st.table[st.index_b];
  uint32_t v = x - y - st.borrow;
  const uint32_t borrow = uint64_t{x} < uint64_t{y} + st.borrow ? 1 : 0;
  if (borrow) v -= 5;  // makes the modulus 2^32 - 5
  st.borrow = borrow;
  st.table[st.index_b] = v;
  st.index_b = st.index_b > 0 ? st.index_b - 1 : 42;
  st.weyl -= kWeylStep;
  const uint32_t previous = st.kept;
  st.kept = v - st.weyl;
  return previous;
}

constexpr void seed_state(BlRandState& st, uint32_t seed) {
  fill_table(st.table, seed);
  st.index_a = 21;
  st.index_b = 42;
  st.borrow = 0;
  st.weyl = kSeedWeyl;
  st.seed = seed;
}

// The unseeded state is the one a seeding leaves after its step: indices
// 20 and 41, Weyl counter 7654321 - 362436069. Its table is that of the
// seed 0x122A70C3 after the step; the kept value and the seed are fixed.
constexpr BlRandState make_rand_start() {
  BlRandState st{};
  seed_state(st, 0x122A70C3u);
  step(st);
  st.borrow = 1;
  st.kept = 0x122A70C3u;
  st.seed = 0x122A70C3u;
  return st;
}

constexpr BlRandState kRandStart = make_rand_start();
static_assert(kRandStart.index_a == 20 && kRandStart.index_b == 41 && kRandStart.weyl == 0xEADA75CCu);

BlRandomState g_random = kRandomStart;
BlRandState g_rand = kRandStart;

void step_pair() {
  g_random.s1 = static_cast<uint32_t>(uint64_t{g_random.s1} * g_random.mul1 % g_random.mod1);
  g_random.s2 = static_cast<uint32_t>(uint64_t{g_random.s2} * g_random.mul2 % g_random.mod2);
}

}  // namespace

BlRandomState& bl_random_state() { return g_random; }
BlRandState& bl_rand_state() { return g_rand; }
BlRandomState bl_random_initial_state() { return kRandomStart; }
BlRandState bl_rand_initial_state() { return kRandStart; }

uint32_t bl_random_raw() {
  step_pair();
  return ((g_random.s2 >> 14) & 0xFFFF) | ((g_random.s1 & 0xFFFF8000u) << 1);
}

uint32_t bl_random31() {
  step_pair();
  return ((g_random.s2 >> 14) & 0xFFFF) | ((g_random.s1 & 0x3FFF8000u) << 1);
}

uint32_t bl_random(uint32_t n) {
  const uint32_t v = bl_random31();
  return n ? v % n : 0;
}

float bl_random_float() {
  const uint32_t bits = (bl_random_raw() & 0x7FFFFF) | 0x3F800000u;
  return std::bit_cast<float>(bits) - 1.0f;
}

double bl_random_double() {
  bl_random_raw();
  const uint64_t high = ((g_random.s1 >> 11) & 0xFFFFF) | 0x3FF00000u;
  return std::bit_cast<double>((high << 32) | g_random.s2) - 1.0;
}

uint32_t bl_rand_seed(uint32_t seed) {
  seed_state(g_rand, seed);
  return step(g_rand);
}

uint32_t bl_rand_next() { return step(g_rand); }

uint32_t bl_rand_next31() {
  g_rand.kept &= 0x7FFFFFFFu;
  return step(g_rand);
}

uint32_t bl_rand_below(uint32_t n) {
  const uint32_t v = step(g_rand);
  return n ? v % n : 0;
}
