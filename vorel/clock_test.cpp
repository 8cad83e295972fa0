#include "vorel/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "vorel/cpu_features.h"

namespace vorel {
namespace {

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(Clock, SourceAndRate) {
  const CpuInfo& cpu = CpuInfo::instance();
  if (Clock::uses_tsc()) {
    EXPECT_TRUE(cpu.invariant_tsc());
    EXPECT_EQ(Clock::frequency(), cpu.tsc_rate);
  } else {
    EXPECT_EQ(Clock::frequency(), 1000000000u);  // the monotonic clock in nanoseconds
  }
  const uint64_t a = Clock::now();
  const uint64_t b = Clock::now();
  EXPECT_LE(a, b);
}

TEST(Stopwatch, AgreesWithTheMonotonicClock) {
  // Measured over about 100 ms; tried again when a busy machine kept the
  // thread from the processor between the readings.
  std::string misses;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t t0 = monotonic_ns();
    Stopwatch watch;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t ms = watch.elapsed_ms();
    const uint64_t t1 = monotonic_ns();
    const double real = static_cast<double>(t1 - t0) / 1e6;
    // The stopwatch runs inside the reference interval; a rate off by more
    // than 5 % shows on either side.
    const double low = 100 * 0.95 - 1;
    const double high = real * 1.05 + 2;
    if (static_cast<double>(ms) >= low && static_cast<double>(ms) <= high) return;
    misses += "stopwatch " + std::to_string(ms) + " ms, monotonic clock " + std::to_string(real) + " ms; ";
  }
  ADD_FAILURE() << misses;
}

TEST(Stopwatch, RestartAndStoppedReadings) {
  // Bounds come from the monotonic clock read around each step, so that a
  // busy machine cannot make them fail.
  Stopwatch watch;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(watch.elapsed_ms(), 19u);
  uint64_t t0 = monotonic_ns();
  watch.restart(0);
  uint64_t ms = watch.elapsed_ms();
  EXPECT_LE(ms, (monotonic_ns() - t0) / 1000000 + 2);

  // One second of ticks ago.
  t0 = monotonic_ns();
  watch.restart(Clock::frequency());
  ms = watch.elapsed_ms();
  EXPECT_GE(ms, 1000u);
  EXPECT_LE(ms, 1000 + (monotonic_ns() - t0) / 1000000 + 2);

  // More than the clock has counted: the start becomes 0.
  watch.restart(UINT64_MAX);
  EXPECT_EQ(watch.start, 0u);

  Stopwatch frozen;
  frozen.stopped = 1;
  frozen.frozen = Clock::frequency() * 3;
  EXPECT_EQ(frozen.elapsed_ms(), 3000u);

  // A start 10 s in the future reads as a negative time.
  Stopwatch later(Clock::frequency() * 10);
  const auto later_ms = static_cast<int64_t>(later.elapsed_ms());
  EXPECT_LE(later_ms, -9000);
  EXPECT_GE(later_ms, -10000);
}

}  // namespace
}  // namespace vorel
