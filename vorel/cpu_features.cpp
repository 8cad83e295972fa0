/*
 * Probes the processor and fills a CpuInfo record. Each instruction that may fault runs through
 * run_guarded, which installs handlers for four signals and jumps back out of a fault on the
 * probing thread, so a fault reads as an absent feature. probe first flips EFLAGS bits to find out
 * whether CPUID exists, copies the CPUID leaves into a table, and takes flags from leaf 1. It then
 * tests the x87 and SSE units directly and last times the time-stamp counter against a reference
 * counter. CpuInfo reaches the processor only through a CpuOps table, and a mutex lets only one
 * guarded call run at a time in the process.
 */
#include "vorel/cpu_features.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/kernel/kernel.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace vorel {

namespace {

// ---- the fault guard ------------------------------------------------------

constexpr int kGuardedSignals[] = {SIGILL, SIGFPE, SIGSEGV, SIGBUS};
// Must equal the length of kGuardedSignals, since it sizes g_previous and bounds every loop over
// the signals.
constexpr int kSignalCount = 4;

// The jump of the guarded call running on this thread; null elsewhere, so
// a fault on any other thread goes on to the handler that was there before.
thread_local sigjmp_buf* t_jump = nullptr;

// The lock is not recursive, so fn passed to run_guarded must not call run_guarded itself.
std::mutex g_guard_lock;  // one guarded call at a time installs the handlers
// Holds the handlers found before installation, in the order of kGuardedSignals; on_fault forwards
// to them, and the destructor of HandlersInstalled puts them back.
struct sigaction g_previous[kSignalCount];

// Maps a signal to its index in g_previous; a signal not in the list falls back to slot 0.
int signal_slot(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kGuardedSignals[i] == sig) return i;
  return 0;
}

// A fault on the thread inside run_guarded jumps back into it. Any other fault is passed to the
// handler that was installed before, so the guard changes nothing for other threads.
void on_fault(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_jump) {
    // Cleared before the jump, so a second fault after the jump goes to the earlier handler rather
    // than into a frame that has returned.
    t_jump = nullptr;
    siglongjmp(*jump, 1);
  }
  const struct sigaction& previous = g_previous[signal_slot(sig)];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // A fault runs again on return and now ends the process as it would
    // have; a sent signal is sent again.
    signal(sig, SIG_DFL);
    if (info && info->si_code <= 0) raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
}

// Installs on_fault for every guarded signal for the lifetime of one guarded call and restores the
// saved handlers in its destructor. The destructor also runs after a fault, because sigsetjmp
// returns false inside the frame that owns this object.
struct HandlersInstalled {
  HandlersInstalled() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kGuardedSignals[i], &action, &g_previous[i]);
  }
  ~HandlersInstalled() {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
  }
};

// Adapts any callable to run_guarded's plain function pointer: a lambda without captures turns the
// context back into the callable and calls it.
template <class F>
bool guarded(F&& f) {
  return run_guarded([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

// ---- the real instructions -----------------------------------------------

#if defined(__x86_64__)

bool native_flip_eflags(uint32_t bit) {
  // Pushes the flags with the chosen bit inverted, reads them back and then restores the original
  // flags. The result is 1 only when the bit actually changed, and a processor that pins the bit
  // returns 0.
  uint64_t before, after;
  // Steps over the red zone, which the compiler may use below the stack
  // pointer, before pushing.
  asm volatile(
      "subq $128, %%rsp\n\t"
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq %2, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      "addq $128, %%rsp\n\t"
      : "=&r"(before), "=&r"(after)
      : "r"(uint64_t{1} << bit)
      : "cc", "memory");
  return ((before ^ after) >> bit) & 1;
}

// Stores EDX before ECX, so EBX, EDX and ECX of leaf 0 lie next to each other as the twelve vendor
// bytes.
void native_cpuid(uint32_t leaf, uint32_t out[4]) {
  unsigned a, b, c, d;
  __cpuid_count(leaf, 0, a, b, c, d);
  out[0] = a;
  out[1] = b;
  out[2] = d;
  out[3] = c;
}

uint64_t native_rdtsc() { return __rdtsc(); }

// SAHF with 0 clears the arithmetic flags before the DIV. AH from LAHF is therefore 0x02, the
// always-set bit 1 alone, when the division left those flags as they were.
uint8_t native_division_flags() {
  uint32_t ax;
  asm volatile(
      "xorl %%eax, %%eax\n\t"
      "sahf\n\t"
      "movw $5, %%ax\n\t"
      "movb $2, %%cl\n\t"
      "divb %%cl\n\t"
      "lahf\n\t"
      : "=a"(ax)
      :
      : "ecx", "cc");
  return static_cast<uint8_t>(ax >> 8);
}

uint16_t native_x87_status() {
  // The sentinel stays only when FNSTSW never stores; its low byte 0x5A is nonzero, so probe_x87
  // then reports no unit.
  uint16_t status = 0x5A5A;
  asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
  return status;
}

uint16_t native_x87_control() {
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

void native_addps() { asm volatile("xorps %%xmm0, %%xmm0\n\taddps %%xmm0, %%xmm0" ::: "xmm0"); }

void native_divps() {
  // Four ones divided by the zeros in xmm1 raise a divide-by-zero exception, which faults only
  // when MXCSR leaves that trap unmasked.
  alignas(16) static const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  asm volatile("movaps %0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\tdivps %%xmm1, %%xmm0" : : "m"(ones) : "xmm0", "xmm1");
}

uint32_t native_get_mxcsr() { return _mm_getcsr(); }
void native_set_mxcsr(uint32_t value) { _mm_setcsr(value); }

#else

// Nothing to run: every probe reads as absent.
bool native_flip_eflags(uint32_t) { return false; }
// With all four registers zero, leaf 0 reports no higher leaves and a vendor string of zero bytes.
void native_cpuid(uint32_t, uint32_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }
uint64_t native_rdtsc() { return 0; }
uint8_t native_division_flags() { return 0; }
uint16_t native_x87_status() { return 0x5A5A; }
uint16_t native_x87_control() { return 0; }
// Raising SIGILL on this thread lets the guard catch it, so the probe counts SSE as absent.
void native_addps() { raise(SIGILL); }
void native_divps() { raise(SIGILL); }
uint32_t native_get_mxcsr() { return 0; }
void native_set_mxcsr(uint32_t) {}

#endif

// The two null reference-clock entries make measure_rate use the performance counter and its
// frequency.
constexpr CpuOps kNativeOps{native_flip_eflags, native_cpuid,       native_rdtsc,     native_division_flags,
                            native_x87_status,  native_x87_control, native_addps,     native_divps,
                            native_get_mxcsr,   native_set_mxcsr,   nullptr,          nullptr};

constexpr uint32_t kEflagsAlignmentCheck = 18;
constexpr uint32_t kEflagsId = 21;
// Rows kept at most, whatever a processor claims as its highest leaf.
constexpr uint32_t kMaxRows = 0x400;
constexpr uint64_t kDefaultRate = 100000000;

// Bit positions in EDX of CPUID leaf 1, which the table keeps at column 2 of row 1.
constexpr uint32_t kEdxFpu = 1u << 0;
constexpr uint32_t kEdxTsc = 1u << 4;
constexpr uint32_t kEdxSep = 1u << 11;
constexpr uint32_t kEdxFxsr = 1u << 24;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kMxcsrDivideByZeroMask = 0x200;

struct Vendor {
  const char* text;
  int32_t number;
};
constexpr Vendor kVendors[] = {
    {"GenuineIntel", 0}, {"AuthenticAMD", 1}, {"AMD ISBETTER", 1}, {"CyrixInstead", 2}, {"CentaurHauls", 3},
    {"UMC UMC UMC ", 4}, {"NexGenDriven", 5}, {"RiseRiseRise", 6}, {"GenuineTMx86", 7},
};

struct ProbeTask {
  CpuInfo* info;
  uint32_t request;
  bool run;
  void (*probe)(CpuInfo*, uint32_t);
};

// The worker is created suspended, so the affinity and priority are set before it runs. task->run
// stays false when pinning failed, and the record then stays unprobed.
DWORD probe_thread(LPVOID parameter) {
  auto* task = static_cast<ProbeTask*>(parameter);
  if (task->run) task->probe(task->info, task->request);
  return 1;
}

}  // namespace

// sigsetjmp saves the signal mask, so the jump out of the handler also unblocks the signal that
// the kernel blocked while the handler ran.
bool run_guarded(void (*fn)(void* context), void* context) {
  std::lock_guard<std::mutex> lock(g_guard_lock);
  HandlersInstalled installed;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) return false;  // the handler cleared t_jump
  // The handler reads t_jump on this thread, at a fault the compiler cannot
  // see: the fences keep both stores where they stand, whatever fn inlines to.
  t_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_jump = nullptr;
  return true;
}

const CpuOps& native_cpu_ops() { return kNativeOps; }

CpuInfo::CpuInfo(int32_t processor, uint32_t request, const CpuOps& ops) : ops_(ops) {
  if (processor < 0) {
    probe(request);
    return;
  }
  ProbeTask task{this, request, false, [](CpuInfo* info, uint32_t r) { info->probe(r); }};
  HANDLE thread = CreateThread(nullptr, 0, probe_thread, &task, CREATE_SUSPENDED, nullptr);
  if (!thread) return;
  // A zero class means the query failed, and the class is then left at real-time afterwards.
  const DWORD previous_class = GetPriorityClass(GetCurrentProcess());
  SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  // The mask has 64 bits, so processor 64 or above cannot be pinned and would shift past the
  // width.
  const bool pinned = processor < 64 && SetThreadAffinityMask(thread, DWORD_PTR{1} << processor) != 0;
  // Without its processor the worker ends at once and the record stays clear.
  task.run = pinned;
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (previous_class) SetPriorityClass(GetCurrentProcess(), previous_class);
}

CpuInfo& CpuInfo::instance() {
  // A function-local static, so the probe runs once, on first use, even when several threads call
  // this at the same time.
  static CpuInfo info(0, kRequestFeatures | kRequestRate);
  return info;
}

// The order matters: CPUID is tried only after the alignment-check flag flips, the leaves come
// before the flags read from them, and the rate comes last because measure_rate needs kRdtsc.
void CpuInfo::probe(uint32_t request) {
  cpu_class = 3;
  bool has_cpuid = false;
  bool flips = false;
  guarded([&] { flips = ops_.flip_eflags(kEflagsAlignmentCheck); });
  if (flips) {
    cpu_class = 4;
    guarded([&] { has_cpuid = ops_.flip_eflags(kEflagsId); });
  }
  if (cpu_class == 4 && has_cpuid) {
    uint8_t ah = 0;
    // The division test runs only on a class-4 processor with CPUID, and its result only sets
    // vendor_hint, which vendor() uses while no leaf table exists.
    if (guarded([&] { ah = ops_.division_flags(); }) && ah == 0x02) vendor_hint = 2;
  }
  if (has_cpuid && (request & (kRequestFeatures | kRequestRate))) read_leaves();

  uint32_t edx = 0;
  if (leaves) {
    if (leaves->max_standard >= 1) edx = leaves->standard()[1][2];
    if (edx & kEdxFpu) flags |= kFpu;
    if (edx & kEdxTsc) {
      // The feature bit alone is not enough; kRdtsc is set only when RDTSC also executes without a
      // fault.
      if (guarded([&] { (void)ops_.rdtsc(); })) flags |= kRdtsc;
    }
    if ((edx & kEdxSep) && sysenter_usable()) flags |= kSysenter;
  } else if (probe_x87()) {
    flags |= kFpu;
  }
  if (leaves && (edx & kEdxSse)) probe_sse();

  if (request & kRequestRate) tsc_rate = measure_rate();
}

void CpuInfo::read_leaves() {
  leaves.reset();
  uint32_t regs[4] = {};
  if (!guarded([&] { ops_.cpuid(0, regs); })) return;
  // Clamps the leaf count to the table limit: a claimed highest leaf of 0x1000 keeps rows 0 to
  // 0x3FF.
  const uint32_t max_standard = regs[0] < kMaxRows ? regs[0] : kMaxRows - 1;
  uint32_t max_extended = probe_extended();
  if (max_extended >= 0x80000000u + kMaxRows) max_extended = 0x80000000u + kMaxRows - 1;
  auto table = std::make_unique<CpuidLeaves>();
  table->max_standard = max_standard;
  table->max_extended = max_extended;
  // For example, a highest extended leaf of 0x80000008 gives 9 rows, stored right after the
  // standard rows.
  const size_t extended_rows = max_extended ? max_extended - 0x80000000u + 1 : 0;
  table->rows.resize(size_t{max_standard} + 1 + extended_rows);
  CpuidLeaves* t = table.get();
  const bool filled = guarded([&] {
    for (uint32_t leaf = 0; leaf <= max_standard; ++leaf) ops_.cpuid(leaf, t->rows[leaf].data());
    for (size_t i = 0; i < extended_rows; ++i)
      ops_.cpuid(0x80000000u + static_cast<uint32_t>(i), t->rows[max_standard + 1 + i].data());
  });
  // A fault during the copy discards the table, so leaves is either complete or absent.
  if (filled) leaves = std::move(table);
}

uint32_t CpuInfo::probe_extended() {
  uint32_t result = 0;
  guarded([&] {
    uint32_t regs[4], kept[4], ext[4];
    ops_.cpuid(0, regs);
    ops_.cpuid(regs[0], kept);
    ops_.cpuid(0x80000000u, ext);
    // If leaf 0x80000000 answers the same as the highest standard leaf, the processor does not
    // implement extended leaves.
    if (std::memcmp(kept, ext, sizeof kept) == 0) return;  // answered as its highest standard leaf
    if (ext[0] & 0x80000000u) result = ext[0];
  });
  return result;
}

bool CpuInfo::probe_x87() {
  bool present = false;
  guarded([&] {
    const uint16_t status = ops_.x87_status();
    if ((status & 0xFF) != 0) return;
    // After FNINIT the control word is 0x037F, and 0x037F & 0x103F gives 0x003F, so any other
    // value in these bits counts as no x87 unit.
    present = (ops_.x87_control() & 0x103F) == 0x003F;
  });
  return present;
}

void CpuInfo::probe_sse() {
  const uint32_t edx = leaves && leaves->max_standard >= 1 ? leaves->standard()[1][2] : 0;
  if (edx & kEdxFxsr) {
    if (guarded([&] { ops_.addps(); })) flags |= kSse;
  }
  probe_sse_traps();
}

void CpuInfo::probe_sse_traps() {
  uint32_t saved = 0;
  if (!guarded([&] { saved = ops_.get_mxcsr(); })) return;
  // Clears the divide-by-zero mask, bit 9, so that DIVPS by zero traps unless the unit ignores the
  // mask.
  const bool unmasked = guarded([&] { ops_.set_mxcsr(saved & ~kMxcsrDivideByZeroMask); });
  if (unmasked && guarded([&] { ops_.divps(); })) flags |= kSseTrapsMasked;
  // Restores the saved MXCSR in every case, because a fault in DIVPS would otherwise leave the
  // trap unmasked for the rest of the thread.
  guarded([&] { ops_.set_mxcsr(saved); });
}

int32_t CpuInfo::vendor() const {
  if (!leaves) return vendor_hint;
  const auto text = vendor_string();
  for (const Vendor& v : kVendors)
    if (std::memcmp(text.data(), v.text, 12) == 0) return v.number;
  return -1;
}

std::array<char, 13> CpuInfo::vendor_string() const {
  std::array<char, 13> text{};
  if (!leaves) return text;
  const CpuidLeaves::Row& row = leaves->standard()[0];
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b) text[w * 4 + b] = static_cast<char>(row[1 + w] >> (8 * b));
  return text;
}

bool CpuInfo::sysenter_usable() const {
  // Only Intel processors with leaf 1 are checked; every other case counts as usable.
  if (vendor() != 0 || !leaves || leaves->max_standard < 1) return true;
  const uint32_t eax = leaves->standard()[1][0];
  // Family 6 with model and stepping both below 3 counts as early: eax 0x612 is rejected, while
  // eax 0x632 (model 3) passes.
  const bool early = (eax & 0xF00) == 0x600 && (eax & 0xF0) < 0x30 && (eax & 0xF) < 3;
  return !early;
}

bool CpuInfo::invariant_tsc() const {
  constexpr uint32_t kPowerLeaf = 0x80000007u;
  constexpr uint32_t kEdxInvariantTsc = 1u << 8;
  if (!leaves || leaves->max_extended < kPowerLeaf) return false;
  // The power leaf is row 7 of the extended rows, and column 2 is its EDX.
  return (leaves->extended()[kPowerLeaf - 0x80000000u][2] & kEdxInvariantTsc) != 0;
}

uint64_t CpuInfo::measure_rate() {
  rate_measured = false;
  BOOL (*const query_counter)(LARGE_INTEGER*) = ops_.query_counter ? ops_.query_counter : QueryPerformanceCounter;
  BOOL (*const query_frequency)(LARGE_INTEGER*) =
      ops_.query_frequency ? ops_.query_frequency : QueryPerformanceFrequency;
  LARGE_INTEGER frequency{};
  // Returns the 100 MHz default, leaving rate_measured false, when RDTSC did not work or the
  // reference clock has no frequency.
  if (!(flags & kRdtsc) || !query_frequency(&frequency) || frequency.QuadPart <= 0) return kDefaultRate;
  __int128 sum = 0;
  int passes = 0;
  const bool completed = guarded([&] {
    for (int pass = 0; pass < 20; ++pass) {
      LARGE_INTEGER t0{}, t1{};
      query_counter(&t0);
      const uint64_t c0 = ops_.rdtsc();
      t1 = t0;
      for (int i = 0; i < 1000; ++i) query_counter(&t1);
      const uint64_t c1 = ops_.rdtsc();
      const int64_t elapsed = t1.QuadPart - t0.QuadPart;
      // A pass in which the reference clock did not move has no rate to
      // give; it is left out of the average rather than divided by.
      if (elapsed <= 0) continue;
      // Each pass scales ticks by counter frequency over counter units: 3,000,000 ticks across
      // 10,000 units of a 10 MHz counter give 3,000,000 × 10,000,000 / 10,000 = 3 GHz. The 128-bit
      // product cannot overflow.
      sum += static_cast<__int128>(static_cast<int64_t>(c1 - c0)) * frequency.QuadPart / elapsed;
      ++passes;
    }
  });
  if (!completed || passes == 0) return kDefaultRate;
  // Averages only the passes that counted; a fault in any pass discards all of them and returns
  // the default.
  const __int128 rate = sum / passes;
  if (rate <= 0) return kDefaultRate;
  rate_measured = true;
  return static_cast<uint64_t>(rate);
}

}  // namespace vorel
