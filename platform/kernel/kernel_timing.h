// Clocks: the performance counter (nanoseconds of the monotonic clock) and the
// millisecond tick counts, all from one monotonic source.
#pragma once

#include "platform/types.h"

// Ticks of the performance counter; always succeeds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Ticks per second of the performance counter: 1000000000.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since the system started, wrapping at 2^32.
DWORD GetTickCount();
// The multimedia timer: milliseconds, the same clock as GetTickCount.
DWORD timeGetTime();
