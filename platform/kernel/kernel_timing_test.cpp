#include "platform/kernel/kernel_timing.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel_thread.h"

namespace {

TEST(KernelTiming, CountersAreMonotonicAndAgree) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  DWORD t0 = GetTickCount();
  DWORD m0 = timeGetTime();
  LONGLONG last = a.QuadPart;
  for (int i = 0; i < 1000; ++i) {
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart, last);
    last = b.QuadPart;
  }
  Sleep(30);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  DWORD t1 = GetTickCount();
  DWORD m1 = timeGetTime();
  LONGLONG elapsed_ms = (b.QuadPart - a.QuadPart) * 1000 / f.QuadPart;
  // Sleep waits at least as long as asked; generous upper bounds for slow machines.
  EXPECT_GE(elapsed_ms, 30);
  EXPECT_LT(elapsed_ms, 5000);
  EXPECT_GE(static_cast<DWORD>(t1 - t0), 29u);
  EXPECT_LT(static_cast<DWORD>(t1 - t0), 5000u);
  EXPECT_GE(static_cast<DWORD>(m1 - m0), 29u);
  EXPECT_LE(static_cast<DWORD>(m1 - t1), 1u);  // one clock: equal up to a tick
}

}  // namespace
