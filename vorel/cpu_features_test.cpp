#include "vorel/cpu_features.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace vorel {
namespace {

// ---- faults under the guard ----------------------------------------------

#if defined(__x86_64__)
// A fault hands control to a handler that reads what was stored before it
// (the jump to take): the "memory" clobber keeps the compiler from dropping
// or sinking those stores past the faulting instruction.
void illegal_instruction(void*) { asm volatile("ud2" ::: "memory"); }
void divide_by_zero(void*) {
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\txorl %%edx, %%edx\n\tdivl %%ecx" ::: "eax", "ecx", "edx",
               "cc", "memory");
}
void read_address_zero(void*) {
  uint64_t v;
  asm volatile("xorl %%eax, %%eax\n\tmovq (%%rax), %0" : "=r"(v) : : "rax", "memory");
}

TEST(FaultGuard, EachFaultOfTheProbingThreadReadsAsAbsent) {
  for (auto fn : {illegal_instruction, divide_by_zero, read_address_zero}) EXPECT_FALSE(run_guarded(fn, nullptr));
  int touched = 0;
  EXPECT_TRUE(run_guarded([](void* c) { ++*static_cast<int*>(c); }, &touched));
  EXPECT_EQ(touched, 1);
}

// A fault of another thread while a guarded call runs goes to the handler
// that was installed before, not to the guard.
std::atomic<int> g_other_faults{0};
thread_local sigjmp_buf* t_test_jump = nullptr;
void test_fpe_handler(int) {
  ++g_other_faults;
  if (t_test_jump) siglongjmp(*t_test_jump, 1);
}

TEST(FaultGuard, OtherThreadsFaultsGoToTheirOwnHandler) {
  g_other_faults = 0;  // counted afresh at each run of the test
  struct sigaction mine {}, before{};
  mine.sa_handler = test_fpe_handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGFPE, &mine, &before), 0);

  std::atomic<int> stage{0};
  bool guarded_ok = false;
  std::thread prober([&] {
    guarded_ok = run_guarded(
        [](void* c) {
          auto* s = static_cast<std::atomic<int>*>(c);
          s->store(1);
          while (s->load() != 2) std::this_thread::yield();
        },
        &stage);
  });
  while (stage.load() != 1) std::this_thread::yield();
  std::thread other([&] {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) == 0) {
      t_test_jump = &jump;
      divide_by_zero(nullptr);
    }
    t_test_jump = nullptr;
  });
  other.join();
  stage.store(2);
  prober.join();
  sigaction(SIGFPE, &before, nullptr);
  EXPECT_EQ(g_other_faults.load(), 1);
  EXPECT_TRUE(guarded_ok);
}
#endif

// ---- a processor acted out -------------------------------------------------

struct Fake {
  bool ac = true, id = true;
  std::string vendor = "GenuineIntel";
  uint32_t max_standard = 1;
  uint32_t leaf1_eax = 0x000906EA, leaf1_edx = 0;
  bool extended_mirrors_standard = false;
  uint32_t max_extended = 0x80000004;
  bool addps_faults = false;
  bool sse_trap_faults = true;
  bool x87_present = true;
  uint8_t division_ah = 0x46;
  int divps_calls = 0;
  uint32_t mxcsr = 0x1F80;
  uint32_t power_edx = 0;  // extended leaf 0x80000007
};
Fake g_fake;

CpuOps fake_ops() {
  CpuOps ops{};
  ops.flip_eflags = [](uint32_t bit) { return bit == 18 ? g_fake.ac : g_fake.id; };
  ops.cpuid = [](uint32_t leaf, uint32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (leaf >= 0x80000000u) {
      if (g_fake.extended_mirrors_standard) leaf = g_fake.max_standard;  // as some old processors do
      else {
        out[0] = leaf == 0x80000000u ? g_fake.max_extended : leaf;
        if (leaf == 0x80000007u) out[2] = g_fake.power_edx;
        return;
      }
    }
    if (leaf > g_fake.max_standard) leaf = g_fake.max_standard;
    if (leaf == 0) {
      out[0] = g_fake.max_standard;
      std::memcpy(&out[1], g_fake.vendor.data(), 4);
      std::memcpy(&out[2], g_fake.vendor.data() + 4, 4);
      std::memcpy(&out[3], g_fake.vendor.data() + 8, 4);
    } else if (leaf == 1) {
      out[0] = g_fake.leaf1_eax;
      out[2] = g_fake.leaf1_edx;
    } else {
      out[0] = 0x1000 + leaf;
    }
  };
  ops.rdtsc = [] { return uint64_t{0}; };
  ops.division_flags = [] { return g_fake.division_ah; };
  ops.x87_status = [] { return uint16_t(g_fake.x87_present ? 0x0000 : 0x5A5A); };
  ops.x87_control = [] { return uint16_t(0x037F); };
  ops.addps = [] {
    if (g_fake.addps_faults) raise(SIGILL);
  };
  ops.divps = [] {
    ++g_fake.divps_calls;
    if (g_fake.sse_trap_faults && !(g_fake.mxcsr & 0x200)) raise(SIGFPE);
  };
  ops.get_mxcsr = [] { return g_fake.mxcsr; };
  ops.set_mxcsr = [](uint32_t v) { g_fake.mxcsr = v; };
  return ops;
}

constexpr uint32_t kFpu = 1, kTsc = 1u << 4, kSep = 1u << 11, kFxsr = 1u << 24, kSse = 1u << 25;

TEST(CpuProbe, VendorNumbers) {
  const std::pair<const char*, int32_t> cases[] = {
      {"GenuineIntel", 0}, {"AuthenticAMD", 1}, {"AMD ISBETTER", 1}, {"CyrixInstead", 2}, {"CentaurHauls", 3},
      {"UMC UMC UMC ", 4}, {"NexGenDriven", 5}, {"RiseRiseRise", 6}, {"GenuineTMx86", 7}, {"HygonGenuine", -1},
  };
  for (const auto& [text, number] : cases) {
    g_fake = Fake{};
    g_fake.vendor = text;
    const CpuOps ops = fake_ops();
    CpuInfo info(-1, CpuInfo::kRequestFeatures, ops);
    EXPECT_EQ(info.vendor(), number) << text;
    EXPECT_STREQ(info.vendor_string().data(), text);
  }
}

TEST(CpuProbe, SysenterRuleForEarlyIntelFamilySix) {
  const struct {
    const char* vendor;
    uint32_t eax;
    bool usable;
  } cases[] = {
      {"GenuineIntel", 0x612, false},  // family 6, model 1, stepping 2
      {"AuthenticAMD", 0x612, true},
      {"GenuineIntel", 0x633, true},
      {"GenuineIntel", 0x623, true},  // stepping 3
      {"GenuineIntel", 0x532, true},
  };
  for (const auto& c : cases) {
    g_fake = Fake{};
    g_fake.vendor = c.vendor;
    g_fake.leaf1_eax = c.eax;
    g_fake.leaf1_edx = kSep | kFpu;
    const CpuOps ops = fake_ops();
    CpuInfo info(-1, CpuInfo::kRequestFeatures, ops);
    EXPECT_EQ((info.flags & CpuInfo::kSysenter) != 0, c.usable) << c.vendor << " " << std::hex << c.eax;
    EXPECT_EQ(info.flags & CpuInfo::kFpu, CpuInfo::kFpu);
  }
}

TEST(CpuProbe, ExtendedLeaves) {
  g_fake = Fake{};
  g_fake.max_standard = 3;
  g_fake.max_extended = 0x80000002;
  CpuOps ops = fake_ops();
  {
    CpuInfo info(-1, CpuInfo::kRequestFeatures, ops);
    ASSERT_TRUE(info.leaves);
    EXPECT_EQ(info.leaves->max_standard, 3u);
    EXPECT_EQ(info.leaves->max_extended, 0x80000002u);
    ASSERT_EQ(info.leaves->rows.size(), 4u + 3u);
    EXPECT_EQ(info.leaves->standard()[3][0], 0x1003u);
    EXPECT_EQ(info.leaves->extended()[0][0], 0x80000002u);
    EXPECT_EQ(info.leaves->extended()[2][0], 0x80000002u);
  }
  // A processor that answers 0x80000000 as its highest standard leaf has none.
  g_fake.extended_mirrors_standard = true;
  CpuInfo info(-1, CpuInfo::kRequestFeatures, ops);
  ASSERT_TRUE(info.leaves);
  EXPECT_EQ(info.leaves->max_extended, 0u);
  EXPECT_EQ(info.leaves->rows.size(), 4u);
  EXPECT_EQ(info.leaves->extended(), nullptr);
  // An extended answer without bit 31 counts as none too.
  g_fake = Fake{};
  g_fake.max_extended = 0x12;
  CpuInfo plain(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(plain.leaves->max_extended, 0u);
}

TEST(CpuProbe, SseThatFaultsStillRunsTheDivisionProbe) {
  g_fake = Fake{};
  g_fake.leaf1_edx = kSse | kFxsr;
  g_fake.addps_faults = true;
  CpuInfo faulting(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(faulting.flags & CpuInfo::kSse, 0);
  EXPECT_EQ(g_fake.divps_calls, 1);
  EXPECT_EQ(faulting.flags & CpuInfo::kSseTrapsMasked, 0);  // the unmasked division faulted
  EXPECT_EQ(g_fake.mxcsr, 0x1F80u);                          // put back after the fault

  g_fake = Fake{};
  g_fake.leaf1_edx = kSse | kFxsr;
  g_fake.sse_trap_faults = false;
  CpuInfo quiet(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(quiet.flags & (CpuInfo::kSse | CpuInfo::kSseTrapsMasked), CpuInfo::kSse | CpuInfo::kSseTrapsMasked);

  // Without FXSR, ADDPS is not tried; without the SSE bit nothing is.
  g_fake = Fake{};
  g_fake.leaf1_edx = kSse;
  CpuInfo no_fxsr(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(no_fxsr.flags & CpuInfo::kSse, 0);
  EXPECT_EQ(g_fake.divps_calls, 1);
  g_fake = Fake{};
  CpuInfo no_sse(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(g_fake.divps_calls, 0);
}

TEST(CpuProbe, ClassesWithoutCpuid) {
  // No alignment-check flag: class 3, no CPUID, no division test.
  g_fake = Fake{};
  g_fake.ac = false;
  g_fake.division_ah = 0x02;
  CpuInfo old(-1, CpuInfo::kRequestFeatures | CpuInfo::kRequestRate, fake_ops());
  EXPECT_EQ(old.cpu_class, 3);
  EXPECT_EQ(old.vendor_hint, -1);
  EXPECT_FALSE(old.leaves);
  EXPECT_EQ(old.flags, CpuInfo::kFpu);  // from the x87 probe
  EXPECT_EQ(old.tsc_rate, 100000000u);  // no RDTSC: the default rate

  // Class 4 without CPUID: no division test, no table.
  g_fake = Fake{};
  g_fake.id = false;
  g_fake.division_ah = 0x02;
  g_fake.x87_present = false;
  CpuInfo no_cpuid(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(no_cpuid.cpu_class, 4);
  EXPECT_EQ(no_cpuid.vendor_hint, -1);
  EXPECT_EQ(no_cpuid.vendor(), -1);
  EXPECT_EQ(no_cpuid.flags, 0);

  // Division leaving the flags alone gives the hint; without a leaf table
  // (no feature request) the hint is the vendor.
  g_fake = Fake{};
  g_fake.division_ah = 0x02;
  CpuInfo hinted(-1, 0, fake_ops());
  EXPECT_EQ(hinted.vendor_hint, 2);
  EXPECT_FALSE(hinted.leaves);
  EXPECT_EQ(hinted.vendor(), 2);
  EXPECT_EQ(hinted.flags, CpuInfo::kFpu);
  g_fake.division_ah = 0x46;
  CpuInfo unhinted(-1, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(unhinted.vendor_hint, -1);
  EXPECT_EQ(unhinted.vendor(), 0);
}

TEST(CpuProbe, InvariantTimeStampCounter) {
  g_fake = Fake{};
  g_fake.max_extended = 0x80000008;
  g_fake.power_edx = 1u << 8;
  EXPECT_TRUE(CpuInfo(-1, CpuInfo::kRequestFeatures, fake_ops()).invariant_tsc());
  g_fake.power_edx = 0;
  EXPECT_FALSE(CpuInfo(-1, CpuInfo::kRequestFeatures, fake_ops()).invariant_tsc());
  // A processor without the power leaf has no invariant counter.
  g_fake.max_extended = 0x80000006;
  g_fake.power_edx = 1u << 8;
  EXPECT_FALSE(CpuInfo(-1, CpuInfo::kRequestFeatures, fake_ops()).invariant_tsc());
}

// The reference clock of the rate measurement, acted out: 1000000 ticks a
// second; it moves one tick a read, or not at all in the passes it stands.
struct FakeCounter {
  int64_t now = 0;
  int reads = 0;
  int stand_from_read = 1 << 30;  // reads at and after this do not move
  bool stand_odd_passes = false;
  uint64_t tsc = 0;
};
FakeCounter g_counter;

CpuOps counting_ops() {
  CpuOps ops = fake_ops();
  ops.rdtsc = [] { return g_counter.tsc += 2000; };
  ops.query_frequency = [](LARGE_INTEGER* f) -> BOOL {
    f->QuadPart = 1000000;
    return 1;
  };
  ops.query_counter = [](LARGE_INTEGER* c) -> BOOL {
    const int pass = g_counter.reads / 1001;
    const bool stands = g_counter.reads >= g_counter.stand_from_read || (g_counter.stand_odd_passes && pass % 2);
    ++g_counter.reads;
    if (!stands) ++g_counter.now;
    c->QuadPart = g_counter.now;
    return 1;
  };
  return ops;
}

TEST(CpuProbe, RateMeasurementLeavesOutPassesWhoseClockStood) {
  const uint32_t request = CpuInfo::kRequestFeatures | CpuInfo::kRequestRate;
  // Each pass: 1000 reads of the clock (1000 ticks, 1 ms) against 2000
  // counter ticks, so 2000000 a second.
  g_fake = Fake{};
  g_fake.leaf1_edx = kTsc;
  g_counter = FakeCounter{};
  CpuInfo moving(-1, request, counting_ops());
  ASSERT_TRUE(moving.flags & CpuInfo::kRdtsc);
  EXPECT_EQ(moving.tsc_rate, 2000000u);
  EXPECT_TRUE(moving.rate_measured);

  g_counter = FakeCounter{};
  g_counter.stand_odd_passes = true;
  CpuInfo half(-1, request, counting_ops());
  EXPECT_EQ(half.tsc_rate, 2000000u);
  EXPECT_TRUE(half.rate_measured);

  // A clock that never moves gives no rate at all: the fallback, marked as such.
  g_counter = FakeCounter{};
  g_counter.stand_from_read = 0;
  CpuInfo stood(-1, request, counting_ops());
  EXPECT_EQ(stood.tsc_rate, 100000000u);
  EXPECT_FALSE(stood.rate_measured);
}

TEST(CpuProbe, NoProcessorOfThatNumberLeavesTheRecordClear) {
  g_fake = Fake{};
  for (int32_t processor : {63, 4096}) {
    CpuInfo none(processor, CpuInfo::kRequestFeatures | CpuInfo::kRequestRate, fake_ops());
    EXPECT_EQ(none.cpu_class, -1);
    EXPECT_EQ(none.vendor_hint, -1);
    EXPECT_FALSE(none.leaves);
    EXPECT_EQ(none.flags, 0);
    EXPECT_EQ(none.tsc_rate, 0u);
  }
  // Processor 0 exists: the worker probes there.
  CpuInfo first(0, CpuInfo::kRequestFeatures, fake_ops());
  EXPECT_EQ(first.cpu_class, 4);
  EXPECT_TRUE(first.leaves);
}

// ---- the real processor ----------------------------------------------------

std::map<std::string, std::string> first_cpuinfo_entry() {
  std::map<std::string, std::string> fields;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
    fields[key] = value;
  }
  return fields;
}

#if defined(__x86_64__)
TEST(CpuProbe, RealProcessorAgreesWithProcCpuinfo) {
  const auto fields = first_cpuinfo_entry();
  if (fields.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  std::set<std::string> flags;
  std::istringstream words(fields.at("flags"));
  for (std::string w; words >> w;) flags.insert(w);

  uint32_t mxcsr_before = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr_before));
  CpuInfo& info = CpuInfo::instance();
  uint32_t mxcsr_after = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr_after));
  EXPECT_EQ(mxcsr_after, mxcsr_before);

  EXPECT_EQ(info.cpu_class, 4);
  ASSERT_TRUE(info.leaves);
  EXPECT_EQ(std::string(info.vendor_string().data()), fields.at("vendor_id"));
  EXPECT_EQ((info.flags & CpuInfo::kFpu) != 0, flags.count("fpu") == 1);
  EXPECT_EQ((info.flags & CpuInfo::kSse) != 0, flags.count("sse") == 1);
  EXPECT_EQ((info.flags & CpuInfo::kRdtsc) != 0, flags.count("tsc") == 1);
  // The x87 unit answers its own probe as well.
  EXPECT_EQ(info.probe_x87(), flags.count("fpu") == 1);
  if (info.flags & CpuInfo::kRdtsc) {
    EXPECT_GT(info.tsc_rate, 10000000u);
    EXPECT_LT(info.tsc_rate, 100000000000u);
  }
  // A probe on the calling thread leaves this thread's MXCSR as it was.
  CpuInfo here(-1, CpuInfo::kRequestFeatures);
  asm volatile("stmxcsr %0" : "=m"(mxcsr_after));
  EXPECT_EQ(mxcsr_after, mxcsr_before);
  EXPECT_EQ(here.flags & ~CpuInfo::kRdtsc, info.flags & ~CpuInfo::kRdtsc);
  EXPECT_EQ(here.vendor(), info.vendor());
}
#endif

}  // namespace
}  // namespace vorel
