/*
 * Turns the performance counter into milliseconds with lazy calibration. bl_timer_ms reads the
 * counter, calling bl_timer_init first when not calibrated. bl_timer_init stores the frequency and
 * its ticks per millisecond in process-wide globals, and bl_timer_term clears them so that the
 * next read calibrates again.
 */
#include "base/clock.h"

#include <cstdlib>

#include "platform/kernel/kernel_timing.h"

namespace {

bool g_calibrated = false;
bool g_exit_registered = false;
uint64_t g_frequency = 0;      // counter ticks per second
uint64_t g_ticks_per_ms = 0;   // frequency / 1000

uint64_t query_counter() {
  LARGE_INTEGER count;
  if (!QueryPerformanceCounter(&count)) return 0;
  return static_cast<uint64_t>(count.QuadPart);
}

uint64_t convert(uint64_t counter, uint64_t frequency, uint64_t ticks_per_ms) {
  // At 3,579,545 ticks a second there are 3579 ticks a millisecond, so 3,579,545 ticks give 1000
  // ms. Below 1000 ticks a second the quotient is 0, hence the scaled path.
  if (ticks_per_ms != 0) return counter / ticks_per_ms;
  if (frequency == 0) return 0;
  // A slow counter: scale up first, in 128 bits so that the product cannot wrap.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(counter) * 1000 / frequency);
}

}  // namespace

void bl_timer_init() {
  if (g_calibrated) return;
  LARGE_INTEGER frequency;
  g_frequency = QueryPerformanceFrequency(&frequency) ? static_cast<uint64_t>(frequency.QuadPart) : 0;
  g_ticks_per_ms = g_frequency / 1000;
  // The flag outlives bl_timer_term, so recalibrating never registers a second exit handler.
  if (!g_exit_registered) {
    g_exit_registered = true;
    std::atexit(bl_timer_term);
  }
  g_calibrated = true;
}

void bl_timer_term() {
  g_calibrated = false;
  g_frequency = 0;
  g_ticks_per_ms = 0;
}

uint64_t bl_timer_ms() {
  if (!g_calibrated) bl_timer_init();
  return convert(query_counter(), g_frequency, g_ticks_per_ms);
}

bool bl_timer_calibrated() { return g_calibrated; }

uint64_t bl_ticks_to_ms(uint64_t counter, uint64_t frequency) {
  return convert(counter, frequency, frequency / 1000);
}
