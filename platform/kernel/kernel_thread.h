// Threads, waits and priorities over POSIX threads.
//
// Suspension is cooperative: SuspendThread on the calling thread stops it at
// once until ResumeThread; on another thread it takes effect when that thread
// next enters Sleep, EnterCriticalSection (while waiting), WaitForSingleObject
// or SuspendThread. TerminateThread is cooperative in the same way: the target
// unwinds from such a call (its destructors run) and ends with the given exit
// code; TerminateThread returns once it has ended (or after a generous bound).
// Priorities, affinity and the priority class are best effort: the value is
// kept and applied where the system allows it; a refusal is not an error.
#pragma once

#include "platform/types.h"

#ifndef WINAPI
#define WINAPI
#endif

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD STILL_ACTIVE = 0x00000103;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
struct SECURITY_ATTRIBUTES;

// Starts `start(parameter)` on a new thread, held before its first
// instruction with CREATE_SUSPENDED. Null on failure.
HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
// Lowers the thread's suspend count; returns the count before, (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
// Raises the thread's suspend count; returns the count before, (DWORD)-1 on failure.
DWORD SuspendThread(HANDLE thread);
// Ends a thread created by CreateThread (see above); FALSE for other threads.
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
// Waits until a thread has ended: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Sleeps; 0 gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// Pseudo-handles and ids of the calling thread and process.
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// The previous mask, 0 (ERROR_INVALID_PARAMETER) when the mask names no
// processor of this process or one outside it.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetPriorityClass(HANDLE process);
