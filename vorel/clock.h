// The high-resolution clock and the stopwatch.
//
// Ticks come from the processor's time-stamp counter when it runs at one
// rate in every power state (an invariant counter) and its rate was
// measured; otherwise from the performance counter (the monotonic clock);
// should that fail, from the millisecond tick count. The source is chosen
// once per process.
#pragma once

#include <cstdint>

namespace vorel {

class Clock {
 public:
  // Ticks per second of now().
  static uint64_t frequency();
  // The current tick count.
  static uint64_t now();
  // True when the ticks come from the time-stamp counter.
  static bool uses_tsc();
};

// Measures elapsed time in clock ticks.
class Stopwatch {
 public:
  // Starts now; a delay in ticks moves the start into the future.
  explicit Stopwatch(uint64_t delay = 0);

  uint64_t elapsed_ticks() const;
  // Makes the stopwatch read `elapsed` ticks now (0 when that would start
  // it before the clock's zero).
  void restart(uint64_t elapsed = 0);
  // Elapsed milliseconds, truncated; a start still in the future reads as
  // a negative count cast to u64.
  uint64_t elapsed_ms() const;

  uint64_t start;
  uint64_t frozen = 0;  // what a stopped stopwatch reads
  uint8_t stopped = 0;
};

}  // namespace vorel
