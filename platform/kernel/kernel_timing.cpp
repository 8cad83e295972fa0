/*
 * Every clock reads CLOCK_MONOTONIC: the performance counter reports its nanoseconds at a fixed
 * frequency of 10^9, and the tick counts divide the same reading down to milliseconds.
 */
#include "platform/kernel/kernel_timing.h"

#include <time.h>

#include "platform/kernel/kernel_error.h"

namespace {

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  count->QuadPart = static_cast<LONGLONG>(monotonic_ns());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  frequency->QuadPart = 1000000000;
  return TRUE;
}

// Narrowing to DWORD wraps every 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(monotonic_ns() / 1000000u); }

DWORD timeGetTime() { return GetTickCount(); }
