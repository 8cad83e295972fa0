#include "vorel/clock.h"

#include "platform/kernel/kernel_timing.h"
#include "vorel/cpu_features.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace vorel {

namespace {

enum class Source { tsc, performance_counter, tick_count };

struct ClockSource {
  Source source = Source::tick_count;
  uint64_t frequency = 1000;
};

ClockSource choose_source() {
  ClockSource c;
#if defined(__x86_64__)
  const CpuInfo& cpu = CpuInfo::instance();
  // A counter whose rate changes with the processor's power state, or whose
  // rate is only the fallback guess, would make a poor clock.
  if ((cpu.flags & CpuInfo::kRdtsc) && cpu.invariant_tsc() && cpu.rate_measured && cpu.tsc_rate > 0) {
    c.source = Source::tsc;
    c.frequency = cpu.tsc_rate;
    return c;
  }
#endif
  LARGE_INTEGER f{};
  LARGE_INTEGER probe{};
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0 && QueryPerformanceCounter(&probe)) {
    c.source = Source::performance_counter;
    c.frequency = static_cast<uint64_t>(f.QuadPart);
  }
  return c;
}

const ClockSource& source() {
  static const ClockSource c = choose_source();
  return c;
}

// Per module, as the stopwatch converts: fetched once.
uint64_t cached_frequency() {
  static const uint64_t f = Clock::frequency();
  return f;
}

}  // namespace

uint64_t Clock::frequency() { return source().frequency; }

bool Clock::uses_tsc() { return source().source == Source::tsc; }

uint64_t Clock::now() {
  switch (source().source) {
#if defined(__x86_64__)
    case Source::tsc:
      return __rdtsc();
#endif
    case Source::performance_counter: {
      LARGE_INTEGER count{};
      if (QueryPerformanceCounter(&count)) return static_cast<uint64_t>(count.QuadPart);
      return GetTickCount();
    }
    default:
      return GetTickCount();
  }
}

Stopwatch::Stopwatch(uint64_t delay) : start(Clock::now() + delay) {}

uint64_t Stopwatch::elapsed_ticks() const { return Clock::now() - start; }

void Stopwatch::restart(uint64_t elapsed) {
  if (Clock::now() <= elapsed) {
    start = 0;
  } else {
    start = Clock::now() - elapsed;
  }
}

uint64_t Stopwatch::elapsed_ms() const {
  const uint64_t ticks = stopped ? frozen : elapsed_ticks();
  // Signed, as a start in the future reads; 128 bits so that long runs of a
  // fast counter do not overflow the multiplication.
  const __int128 ms = static_cast<__int128>(static_cast<int64_t>(ticks)) * 1000 /
                      static_cast<__int128>(cached_frequency());
  return static_cast<uint64_t>(static_cast<int64_t>(ms));
}

}  // namespace vorel
