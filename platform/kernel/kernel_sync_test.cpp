/*
 * Tests for critical sections. Four threads enter the same section twice per round and flag any
 * moment when two of them are inside at once. A second thread's TryEnter checks that the owner's
 * entries are counted. A blocked waiter runs only after the owner leaves. Sections must still work
 * in destructors that run at exit.
 */
#include "platform/kernel/kernel_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/kernel/kernel_handle.h"
#include "platform/kernel/kernel_thread.h"

namespace {

// `inside` counts the threads currently between the entries and the leaves; `overlap` latches once
// any thread finds another there.
struct Shared {
  CRITICAL_SECTION cs;
  long counter = 0;
  std::atomic<int> inside{0};
  bool overlap = false;
};

DWORD hammer(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 2000; ++i) {
    EnterCriticalSection(&s->cs);
    EnterCriticalSection(&s->cs);  // recursive entry by the owner
    // fetch_add returns the count before this thread's increment, so a nonzero value means another
    // thread holds the section too.
    if (s->inside.fetch_add(1) != 0) s->overlap = true;
    ++s->counter;
    s->inside.fetch_sub(1);
    LeaveCriticalSection(&s->cs);
    LeaveCriticalSection(&s->cs);
  }
  return 0;
}

TEST(KernelSync, RecursiveSectionExcludesOtherThreads) {
  Shared s;
  InitializeCriticalSection(&s.cs);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, hammer, &s, 0, nullptr));
  for (HANDLE t : threads) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  // 4 threads times 2000 rounds gives 8000; an increment lost to a race would leave less.
  EXPECT_EQ(s.counter, 8000);
  EXPECT_FALSE(s.overlap);
  DeleteCriticalSection(&s.cs);
}

TEST(KernelSync, OwnerMustLeaveAsOftenAsItEntered) {
  // Static so that the captureless lambdas below, passed as plain thread routines, can reach it.
  static CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owner's try succeeds, so the section has now been entered twice.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  auto try_from_other = [] {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          if (!TryEnterCriticalSection(&cs)) return 0;
          LeaveCriticalSection(&cs);
          return 1;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
  };
  EXPECT_EQ(try_from_other(), 0u);
  LeaveCriticalSection(&cs);
  // After one of the two leaves, the count is 1 and other threads are still kept out.
  EXPECT_EQ(try_from_other(), 0u);  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_EQ(try_from_other(), 1u);
  // A leave by a thread that does not own it changes nothing.
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(KernelSync, WaiterGetsTheSectionWhenTheOwnerLeaves) {
  static CRITICAL_SECTION cs;
  static std::atomic<int> stage{0};
  stage = 0;  // set by a run before (--gtest_repeat)
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        EnterCriticalSection(&cs);
        stage = 1;
        LeaveCriticalSection(&cs);
        return 0;
      },
      nullptr, 0, nullptr);
  // The 50 ms timeout shows the new thread blocked in EnterCriticalSection.
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_EQ(stage.load(), 0);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(stage.load(), 1);
  CloseHandle(t);
  DeleteCriticalSection(&cs);
}

}  // namespace

namespace {

// Logging at exit takes its lock after the main thread's thread_local objects
// are gone; the section must still work then.
struct ExitLogger {
  CRITICAL_SECTION cs;
  ExitLogger() { InitializeCriticalSection(&cs); }
  // Runs at static or thread exit; Enter and Sleep(0) both reach the calling thread's record,
  // which must outlive every thread_local destructor.
  ~ExitLogger() {
    EnterCriticalSection(&cs);
    Sleep(0);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
  }
};

TEST(KernelSync, UsableDuringStaticDestruction) {
  static ExitLogger logger;
  thread_local ExitLogger per_thread;
  EnterCriticalSection(&logger.cs);
  LeaveCriticalSection(&logger.cs);
  EnterCriticalSection(&per_thread.cs);
  LeaveCriticalSection(&per_thread.cs);
}

}  // namespace
