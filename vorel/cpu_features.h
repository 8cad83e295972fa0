// Processor identification: whether CPUID and RDTSC work, how fast the
// time-stamp counter runs, the vendor, and probes of the x87 and SSE units.
//
// Every instruction that might fault runs under a guard for SIGILL, SIGFPE,
// SIGSEGV (and SIGBUS) that acts only on the probing thread; a fault means
// that the feature is absent. The probe runs once per record, either on the
// calling thread or on a worker pinned to one processor at the highest
// priority while the caller waits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace vorel {

// CPUID rows, each {EAX, EBX, EDX, ECX}: EBX, EDX, ECX of leaf 0 hold the
// vendor string in one piece.
struct CpuidLeaves {
  using Row = std::array<uint32_t, 4>;
  uint32_t max_standard = 0;  // m: rows for leaves 0 to m
  uint32_t max_extended = 0;  // e: rows for 0x80000000 to e; 0 = none
  std::vector<Row> rows;      // the standard rows, then the extended ones

  const Row* standard() const { return rows.data(); }
  const Row* extended() const { return max_extended ? rows.data() + max_standard + 1 : nullptr; }
};

// The processor as the probe sees it. The defaults run the real
// instructions; tests put in their own to act out other processors.
struct CpuOps {
  // True when the EFLAGS bit can be flipped (and is put back).
  bool (*flip_eflags)(uint32_t bit);
  // CPUID of `leaf` (ECX 0) into {EAX, EBX, EDX, ECX}.
  void (*cpuid)(uint32_t leaf, uint32_t out[4]);
  uint64_t (*rdtsc)();
  // AH after SAHF with 0, an 8-bit DIV of 5 by 2 and LAHF.
  uint8_t (*division_flags)();
  // The status word FNSTSW stores after FNINIT into a word holding 0x5A5A.
  uint16_t (*x87_status)();
  // The control word FNSTCW stores.
  uint16_t (*x87_control)();
  // A packed single-precision addition.
  void (*addps)();
  // A packed division of four 1.0 by four zeros.
  void (*divps)();
  uint32_t (*get_mxcsr)();
  void (*set_mxcsr)(uint32_t value);
  // The reference clock of the rate measurement; null takes the
  // performance counter and its frequency.
  BOOL (*query_counter)(LARGE_INTEGER* count) = nullptr;
  BOOL (*query_frequency)(LARGE_INTEGER* frequency) = nullptr;
};

// The real instructions (on x86-64; elsewhere every probe finds nothing).
const CpuOps& native_cpu_ops();

// Runs fn() under the fault guard of this thread. False when it faulted;
// the probe then counts the feature as absent. fn must not own resources
// that need unwinding: a fault leaves it without running destructors.
bool run_guarded(void (*fn)(void* context), void* context);

class CpuInfo {
 public:
  // flags bits
  static constexpr uint8_t kFpu = 0x01;
  static constexpr uint8_t kRdtsc = 0x02;
  static constexpr uint8_t kSysenter = 0x04;
  static constexpr uint8_t kSse = 0x08;
  static constexpr uint8_t kSseTrapsMasked = 0x10;  // a division by zero with its trap unmasked did not fault

  // request bits
  static constexpr uint32_t kRequestFeatures = 0x01;
  static constexpr uint32_t kRequestRate = 0x02;  // also asks for the features

  // A negative processor probes on the calling thread; otherwise on a worker
  // pinned to that processor (no probe when the affinity cannot be set).
  CpuInfo(int32_t processor, uint32_t request, const CpuOps& ops = native_cpu_ops());
  CpuInfo(const CpuInfo&) = delete;
  CpuInfo& operator=(const CpuInfo&) = delete;

  // The process's record (processor 0, features and rate), made on first use.
  static CpuInfo& instance();

  // The time-stamp counter runs at one rate in every power state (extended
  // leaf 0x80000007, EDX bit 8), so it can serve as a clock.
  bool invariant_tsc() const;

  // The vendor number of leaf 0's string (0 Intel, 1 AMD, 2 Cyrix,
  // 3 Centaur, 4 UMC, 5 NexGen, 6 Rise, 7 Transmeta, -1 other); without a
  // leaf table, vendor_hint.
  int32_t vendor() const;
  // The vendor string of leaf 0 (12 characters), empty without a table.
  std::array<char, 13> vendor_string() const;

  // The highest extended CPUID leaf, or 0 when the processor has none (it
  // answers 0x80000000 as it answers its highest standard leaf).
  uint32_t probe_extended();
  // An x87 unit answers FNINIT and shows the default control word.
  bool probe_x87();
  // Sets kSse when ADDPS executes (FXSR reported), then probe_sse_traps.
  void probe_sse();
  // Sets kSseTrapsMasked when DIVPS by zero with the division trap unmasked
  // completes; MXCSR is put back afterwards, also after a fault.
  void probe_sse_traps();

  int32_t cpu_class = -1;    // 3, or 4 when EFLAGS bit 18 can be flipped
  int32_t vendor_hint = -1;  // 2 when DIV leaves the flags unchanged
  uint64_t tsc_rate = 0;     // time-stamp ticks per second; 0 until measured
  bool rate_measured = false;  // tsc_rate came from the counters, not the 100 MHz default
  std::unique_ptr<CpuidLeaves> leaves;
  uint8_t flags = 0;

 private:
  void probe(uint32_t request);
  void read_leaves();
  bool sysenter_usable() const;
  uint64_t measure_rate();

  const CpuOps& ops_;
};

}  // namespace vorel
