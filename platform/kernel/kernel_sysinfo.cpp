/*
 * Fills SYSTEM_INFO from sysconf and the process's CPU affinity, with fixed processor fields
 * chosen by the build's target architecture.
 */
#include "platform/kernel/kernel_sysinfo.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = 586;
#endif
  info->dwPageSize = static_cast<DWORD>(page);
  // The granularity is at least 64 KiB: a 4096-byte page gives 65536.
  info->dwAllocationGranularity = static_cast<DWORD>(page > 65536 ? page : 65536);
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(65536));
  // On a 64-bit build this shifts all ones right by 17 bits, giving 0x00007FFFFFFFFFFF.
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~static_cast<uintptr_t>(0) >> 17);
  cpu_set_t set;
  CPU_ZERO(&set);
  DWORD_PTR mask = 0;
  DWORD count = 0;
  if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      ++count;
      // Processors past the width of the mask still add to the count but get no bit.
      if (cpu < static_cast<int>(sizeof(DWORD_PTR) * 8)) mask |= DWORD_PTR{1} << cpu;
    }
  }
  // If sched_getaffinity fails, one processor (CPU 0) is reported.
  if (count == 0) {
    count = 1;
    mask = 1;
  }
  info->dwActiveProcessorMask = mask;
  info->dwNumberOfProcessors = count;
  info->wProcessorLevel = 6;
}
