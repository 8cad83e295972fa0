// The millisecond clock of the frame: the performance counter divided by its
// ticks per millisecond, calibrated once. Process-wide, for one thread.
#pragma once

#include <cstdint>

// Calibrates when not calibrated yet (and registers bl_timer_term for exit).
void bl_timer_init();
// Forgets the calibration; the next bl_timer_ms calibrates again.
void bl_timer_term();
// Milliseconds since an arbitrary origin; calibrates when needed.
uint64_t bl_timer_ms();

// Whether the clock is calibrated (for tests).
bool bl_timer_calibrated();
// The conversion bl_timer_ms makes: `counter` ticks of a counter running at
// `frequency` ticks per second, in milliseconds. A frequency below 1000
// ticks per second (no whole tick per millisecond) is scaled instead of
// divided by zero; a frequency of 0 gives 0.
uint64_t bl_ticks_to_ms(uint64_t counter, uint64_t frequency);
