/*
 * Checks the clock against std::chrono::steady_clock across a 60 ms sleep, that bl_timer_term
 * leaves it uncalibrated until the next read, and the tick conversion for fast, slow, zero and
 * very large counter values.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(ClockTest, FollowsTheMonotonicClock) {
  bl_timer_init();
  EXPECT_TRUE(bl_timer_calibrated());
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t m0 = bl_timer_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint64_t m1 = bl_timer_ms();
  const auto t1 = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
  // The sleep lasts at least 60 ms, and two truncated millisecond readings can lose up to one of
  // them.
  EXPECT_GE(m1 - m0, 59u);
  // The steady-clock readings bracket both counter reads, so the counter's span cannot exceed
  // theirs plus one millisecond of truncation.
  EXPECT_LE(m1 - m0, static_cast<uint64_t>(elapsed) + 1);
  uint64_t last = bl_timer_ms();
  // Consecutive reads must never go backwards.
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = bl_timer_ms();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(ClockTest, TermForgetsAndTheNextReadCalibrates) {
  bl_timer_init();
  const uint64_t before = bl_timer_ms();
  bl_timer_term();
  EXPECT_FALSE(bl_timer_calibrated());
  const uint64_t after = bl_timer_ms();
  EXPECT_TRUE(bl_timer_calibrated());
  EXPECT_GE(after, before);
}

TEST(ClockTest, TickConversionForEveryCounterSpeed) {
  struct {
    uint64_t counter, frequency, ms;
  } cases[] = {
      {1'000'000'000, 1'000'000'000, 1000},  // nanosecond counter
      {3'579'545, 3'579'545, 1000},         // ACPI timer: 3579 ticks a millisecond
      {1500, 1000, 1500},
      {1, 500, 2},                          // below 1000 ticks a second: no division by zero
      {3, 1, 3000},
      {UINT64_MAX / 2, 500, UINT64_MAX / 2 / 500 * 1000 + (UINT64_MAX / 2 % 500) * 1000 / 500},
      {UINT64_MAX / 1000, 1, UINT64_MAX / 1000 * 1000},  // the product needs more than 64 bits on the way
      {12345, 0, 0},
  };
  // The streamed counter and frequency name the failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(bl_ticks_to_ms(c.counter, c.frequency), c.ms) << c.counter << " / " << c.frequency;
  }
}

}  // namespace
