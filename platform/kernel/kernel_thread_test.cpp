#include "platform/kernel/kernel_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/kernel_error.h"
#include "platform/kernel/kernel_handle.h"
#include "platform/kernel/kernel_sync.h"
#include "platform/kernel/kernel_sysinfo.h"

namespace {

// Polls for a condition another thread makes true; fails after 10 s.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    Sleep(1);
  }
  return false;
}

DWORD exit_code(HANDLE t) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  return code;
}

std::atomic<int> g_runs{0};

TEST(KernelThread, CreatedSuspendedRunsOnlyAfterResume) {
  g_runs = 0;
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        ++g_runs;
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
      },
      reinterpret_cast<LPVOID>(uintptr_t{42}), CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(exit_code(t), STILL_ACTIVE);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(exit_code(t), 42u);
  // Resuming a thread that is not suspended changes nothing.
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);
}

std::atomic<int> g_wakes{0};

DWORD parking_thread(LPVOID) {
  for (;;) {
    SuspendThread(GetCurrentThread());  // parks until someone resumes it
    ++g_wakes;
  }
}

TEST(KernelThread, ThreadParksItselfAndIsWokenByResume) {
  g_wakes = 0;
  HANDLE t = CreateThread(nullptr, 0, parking_thread, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  for (int round = 1; round <= 3; ++round) {
    // A resume counts only once the thread has parked (count 1).
    ASSERT_TRUE(eventually([&] { return ResumeThread(t) == 1; }));
    ASSERT_TRUE(eventually([&] { return g_wakes.load() == round; }));
  }
  EXPECT_TRUE(TerminateThread(t, 7));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(t), 7u);
  CloseHandle(t);
}

std::atomic<int> g_ticks{0};

TEST(KernelThread, SuspendingAnotherThreadStopsItAtItsNextSleep) {
  g_ticks = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        for (;;) {
          Sleep(1);
          ++g_ticks;
        }
      },
      nullptr, 0, nullptr);
  ASSERT_TRUE(eventually([] { return g_ticks.load() > 2; }));
  EXPECT_EQ(SuspendThread(t), 0u);
  int stopped_at = g_ticks.load();
  Sleep(60);
  EXPECT_LE(g_ticks.load() - stopped_at, 1);  // at most the tick it was in
  EXPECT_EQ(SuspendThread(t), 1u);
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(ResumeThread(t), 1u);
  int resumed_at = g_ticks.load();
  EXPECT_TRUE(eventually([&] { return g_ticks.load() > resumed_at + 2; }));
  TerminateThread(t, 0);
  CloseHandle(t);
}

struct Guard {
  std::atomic<bool>* flag;
  ~Guard() { *flag = true; }
};

std::atomic<bool> g_unwound{false};
std::atomic<bool> g_started{false};
CRITICAL_SECTION g_cs;

TEST(KernelThread, TerminateEndsSleepingWaitingAndSuspendedThreads) {
  InitializeCriticalSection(&g_cs);
  LPTHREAD_START_ROUTINE bodies[] = {
      [](LPVOID) -> DWORD {
        Guard g{&g_unwound};
        g_started = true;
        Sleep(INFINITE);
        return 1;
      },
      [](LPVOID) -> DWORD {
        Guard g{&g_unwound};
        g_started = true;
        EnterCriticalSection(&g_cs);  // held by the test
        LeaveCriticalSection(&g_cs);
        return 1;
      },
      [](LPVOID) -> DWORD {
        Guard g{&g_unwound};
        g_started = true;
        SuspendThread(GetCurrentThread());
        return 1;
      },
  };
  EnterCriticalSection(&g_cs);
  for (LPTHREAD_START_ROUTINE body : bodies) {
    g_unwound = false;
    g_started = false;
    HANDLE t = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(eventually([] { return g_started.load(); }));
    Sleep(10);  // let it block
    EXPECT_TRUE(TerminateThread(t, 99));
    EXPECT_TRUE(g_unwound.load());
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(t), 99u);
    CloseHandle(t);
  }
  LeaveCriticalSection(&g_cs);
  // The terminated waiter left the queue: the section is free for the next one.
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        EnterCriticalSection(&g_cs);
        LeaveCriticalSection(&g_cs);
        return 5;
      },
      nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(t), 5u);
  CloseHandle(t);
  DeleteCriticalSection(&g_cs);
}

TEST(KernelThread, TerminatingAThreadCreatedSuspendedSkipsItsBody) {
  g_runs = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ++g_runs;
        return 0;
      },
      nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_TRUE(TerminateThread(t, 3));
  EXPECT_EQ(exit_code(t), 3u);
  EXPECT_EQ(g_runs.load(), 0);
  CloseHandle(t);
  // Threads this layer did not start cannot be terminated.
  EXPECT_FALSE(TerminateThread(GetCurrentThread(), 0));
}

TEST(KernelThread, PrioritiesAndAffinityAreBestEffort) {
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));  // granted or not by the system
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_FALSE(SetThreadPriority(t, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  DWORD_PTR first = info.dwActiveProcessorMask & (~info.dwActiveProcessorMask + 1);
  EXPECT_EQ(SetThreadAffinityMask(t, first), info.dwActiveProcessorMask);
  EXPECT_EQ(SetThreadAffinityMask(t, info.dwActiveProcessorMask), first);
  EXPECT_EQ(SetThreadAffinityMask(t, 0), 0u);
  DWORD_PTR outside = ~info.dwActiveProcessorMask;
  if (outside) {
    EXPECT_EQ(SetThreadAffinityMask(t, outside & (~outside + 1)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }

  DWORD before = GetPriorityClass(GetCurrentProcess());
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), before));

  ResumeThread(t);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(KernelThread, SystemInfoGivesPageSizeAndProcessors) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
  EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
}  // namespace
// The sanitizers' own interface (the compiler ships no header for the first).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" int __lsan_do_recoverable_leak_check();
namespace {

// Armed on a thread, the next allocation of that thread makes, from the
// allocator's hook and so below whatever allocated, a block nothing holds.
thread_local bool t_leak_below_next = false;
void* volatile g_sink = nullptr;
void leak_below(const volatile void*, size_t) {
  if (!t_leak_below_next) return;
  t_leak_below_next = false;
  g_sink = std::malloc(4243);
  g_sink = nullptr;
}
void no_free_hook(const volatile void*) {}

// Overwrites the stack below the caller's frame, where a pointer to what
// the last calls made may linger for the leak check's conservative scan.
[[gnu::noinline]] void scrub_stack() {
  volatile char bytes[64 * 1024];
  std::memset(const_cast<char*>(bytes), 0, sizeof bytes);
}

// A variable of this process set for the test's span, for the child a death
// test starts (which reads the sanitizers' variables as it starts).
struct SetVariable {
  const char* name;
  const char* before;
  std::string kept;
  SetVariable(const char* n, const char* value) : name(n), before(std::getenv(n)), kept(before ? before : "") {
    setenv(name, value, 1);
  }
  ~SetVariable() {
    if (before)
      setenv(name, kept.c_str(), 1);
    else
      unsetenv(name);
  }
};
#endif

// A block a thread's first call into these services makes and never frees
// (here, one made while its record is allocated) is reported as a leak: the
// sanitizers' settings let pass no leak of the project's own code.
#if defined(__SANITIZE_ADDRESS__)
TEST(KernelThreadLeaks, ABlockLeakedWhileAThreadsRecordIsMadeIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The allocator's hook runs in the sanitizer's runtime, which keeps no
  // frame pointers: only the slow unwinder finds the frames above it.
  const SetVariable unwind("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
  EXPECT_EXIT(
      {
        __sanitizer_install_malloc_and_free_hooks(leak_below, no_free_hook);
        std::thread([] {
          t_leak_below_next = true;
          GetCurrentThreadId();
        }).join();
        _exit(__lsan_do_recoverable_leak_check() ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "Direct leak of 4243 byte.*current_thread");
}
#endif

// The games the end-to-end tests start leave thread-local storage out of the
// leak check (game/test_program.h), as this child does with the same
// settings: the record of a thread still there (here the main thread, which
// never drops its own) is still reached, and none is taken for a leak.
#if defined(__SANITIZE_ADDRESS__)
TEST(KernelThreadLeaks, ThreadRecordsAreReachedWithoutThreadLocalStorage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SetVariable without_tls("LSAN_OPTIONS", VR_LSAN_WITHOUT_TLS);
  EXPECT_EXIT(
      {
        std::thread([] { GetCurrentThreadId(); }).join();
        GetCurrentThreadId();
        scrub_stack();
        _exit(__lsan_do_recoverable_leak_check() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
