/*
 * Checks both process-wide generators against hand-computed values, their own recurrences and
 * their output ranges. Each test first copies the initial states into the live ones through the
 * reference accessors, so results do not depend on which tests ran before. Tests that need a
 * particular multiplicative state build it from the initial one and assign it before each call, so
 * two entries can be compared on the same input. The subtract-with-borrow recurrence is replayed
 * separately on a plain history and compared step by step with the generator's kept value.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Every test starts both generators from the process's initial states.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bl_random_state() = bl_random_initial_state();
    bl_rand_state() = bl_rand_initial_state();
  }
};

TEST_F(RandomTest, FirstValuesOfTheMultiplicativePair) {
  // s1 = 11 * 40014 = 440154, s2 = 21 * 40692 = 854532.
  EXPECT_EQ(bl_random31(), 0x000D0034u);
  EXPECT_EQ(bl_random_state().s1, 440154u);
  EXPECT_EQ(bl_random_state().s2, 854532u);
  bl_random_state() = bl_random_initial_state();
  // 0xD0034 is 852020, and 852020 mod 255 = 65.
  EXPECT_EQ(bl_random(255), 65u);
  bl_random_state() = bl_random_initial_state();
  EXPECT_EQ(bl_random_raw(), 0x000D0034u);
}

TEST_F(RandomTest, RawAndThirtyOneBitValuesDifferOnlyInBit31) {
  // A state with bit 30 of s1 set shows the difference after one step.
  for (uint32_t s1 : {0x7FFF0000u, 0x40000000u, 12345u}) {
    BlRandomState st = bl_random_initial_state();
    st.s1 = s1;
    bl_random_state() = st;
    const uint32_t raw = bl_random_raw();
    const uint32_t next_s1 = bl_random_state().s1;
    bl_random_state() = st;
    const uint32_t v31 = bl_random31();
    EXPECT_EQ(v31, raw & 0x7FFFFFFFu);
    // Bit 30 of the stepped s1 is shifted into bit 31 of the raw value, so this is the only bit
    // that can differ from the 31-bit entry.
    EXPECT_EQ(raw >> 31, (next_s1 >> 30) & 1u);
    // Both states follow their own recurrences, s1 first.
    EXPECT_EQ(next_s1, static_cast<uint32_t>(uint64_t{s1} * 40014 % 2147483563u));
  }
}

TEST_F(RandomTest, BoundedFloatAndDoubleValuesStayInRange) {
  bool saw_high_bit = false;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(bl_random(1), 0u);
    EXPECT_LT(bl_random(255), 255u);
    EXPECT_EQ(bl_random(0), 0u);  // no division by zero
    const float f = bl_random_float();
    EXPECT_GE(f, 0.0f);
    EXPECT_LT(f, 1.0f);
    // Scaling by 2^23 must give a whole number, so every float lies on the 2^-23 grid.
    EXPECT_EQ(f * 8388608.0f, static_cast<float>(static_cast<uint32_t>(f * 8388608.0f)));
    const double d = bl_random_double();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
    saw_high_bit |= (bl_random_raw() >> 31) != 0;
  }
  EXPECT_TRUE(saw_high_bit);
}

TEST_F(RandomTest, FloatAndDoubleAtTheirLargestInputsStayBelowOne) {
  // States just below the moduli give the largest bit patterns.
  BlRandomState st = bl_random_initial_state();
  st.s1 = 2147483562u;
  st.s2 = 2147483398u;
  bl_random_state() = st;
  EXPECT_LT(bl_random_float(), 1.0f);
  bl_random_state() = st;
  EXPECT_LT(bl_random_double(), 1.0);
}

std::vector<uint32_t> draw(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(bl_rand_next());
  return out;
}

TEST_F(RandomTest, SeedingRestartsTheSequenceAndIgnoresTheTopFourBits) {
  bl_rand_seed(12345);
  const auto a = draw(200);
  bl_rand_next31();
  bl_rand_seed(12345);
  EXPECT_EQ(draw(200), a);
  // Only the low 28 bits feed the table, yet the state still records the seed exactly as it was
  // given.
  bl_rand_seed(12345 | 0xF0000000u);
  EXPECT_EQ(draw(200), a);
  EXPECT_EQ(bl_rand_state().seed, 12345u | 0xF0000000u);
  bl_rand_seed(12346);
  EXPECT_NE(draw(200), a);
}

TEST_F(RandomTest, SeedReturnsTheOldKeptValueAndTheNextCallTheSeedingStep) {
  const uint32_t before = bl_rand_state().kept;
  EXPECT_EQ(before, 0x122A70C3u);
  EXPECT_EQ(bl_rand_seed(99), before);
  const uint32_t computed = bl_rand_state().kept;
  EXPECT_EQ(bl_rand_next(), computed);
  // The seeding step and this call each step once, from 21 and 42.
  EXPECT_EQ(bl_rand_state().index_a, 19);
  EXPECT_EQ(bl_rand_state().index_b, 40);
}

// The recurrence written out on a plain history of 43 values.
TEST_F(RandomTest, StepsFollowTheSubtractWithBorrowRecurrence) {
  bl_rand_seed(2024);
  BlRandState st = bl_rand_state();
  // History x[n-43 .. n-1] in time order: the table read backwards from B.
  std::vector<uint64_t> x;
  // Slot index_b holds the oldest value and the slots below it hold newer ones. Counting down from
  // it lists the history oldest first, ending at index_b + 1. Adding 86 keeps the index
  // non-negative before the modulo.
  for (int n = 0; n < 43; ++n) x.push_back(st.table[(st.index_b - n + 43 * 2) % 43]);
  // Table slot index_b holds the oldest value (lag 43), index_a lag 22.
  uint32_t borrow = st.borrow;
  uint32_t weyl = st.weyl;
  for (int n = 0; n < 500; ++n) {
    const size_t size = x.size();
    const uint64_t lag22 = x[size - 22], lag43 = x[size - 43];
    uint64_t v;
    if (lag22 >= lag43 + borrow) {
      v = lag22 - lag43 - borrow;
      borrow = 0;
    } else {
      // This equals the generator's wrapped 32-bit difference minus 5 whenever a borrow occurs.
      v = lag22 + 0xFFFFFFFBull - lag43 - borrow;  // modulo 2^32 - 5
      borrow = 1;
    }
    x.push_back(v & 0xFFFFFFFFu);
    weyl -= 362436069u;
    bl_rand_next();
    // The Weyl counter is subtracted after its own decrement, in the same order as the generator
    // does it.
    ASSERT_EQ(bl_rand_state().kept, static_cast<uint32_t>(v - weyl)) << n;
  }
}

TEST_F(RandomTest, Below31AndZeroBounds) {
  bl_rand_seed(7);
  for (int i = 0; i < 5000; ++i) {
    EXPECT_LT(bl_rand_below(10), 10u);
    EXPECT_EQ(bl_rand_next31() >> 31, 0u);
    EXPECT_EQ(bl_rand_below(0), 0u);  // no division by zero
    EXPECT_EQ(bl_rand_below(1), 0u);
  }
}

TEST_F(RandomTest, UnseededStateIsFixed) {
  const BlRandState a = bl_rand_initial_state();
  EXPECT_EQ(a.index_a, 20);
  EXPECT_EQ(a.index_b, 41);
  EXPECT_EQ(a.borrow, 1u);
  EXPECT_EQ(a.weyl, 0xEADA75CCu);
  EXPECT_EQ(a.kept, 0x122A70C3u);
  EXPECT_EQ(bl_rand_next(), 0x122A70C3u);
  const auto first = draw(50);
  // Restarting from the initial state replays the same sequence after the fixed first value.
  bl_rand_state() = bl_rand_initial_state();
  bl_rand_next();
  EXPECT_EQ(draw(50), first);
}

}  // namespace
