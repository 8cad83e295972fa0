// Deterministic mutants of a valid file for the readers' robustness tests:
// byte flips over the header, fields forced to extreme values, truncations
// and random overwrites from a fixed seed. Header-only, so that the tests of
// every folder can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vr_test {

using Bytes = std::vector<uint8_t>;

// A field of the file: its offset, width (1, 2 or 4) and byte order.
struct Field {
  size_t offset;
  uint32_t width;
  bool big_endian = false;
};

struct MutationPlan {
  size_t header = 64;               // bytes flipped one by one and cut at every length
  size_t tail = 0;                  // the last bytes, flipped too (e.g. a zip directory)
  std::vector<uint8_t> flips = {0xFF, 0x01, 0x80};  // masks each header byte is flipped with
  std::vector<Field> fields;        // set to 0, the top values and just past the end
  uint32_t random_mutants = 300;    // random overwrites of 1 to 4 bytes anywhere
  uint32_t random_truncations = 32; // cuts at random points past the header
  uint32_t seed = 12345;
};

// Small, fixed and independent of the standard library's distributions.
class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed ? seed : 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

 private:
  uint32_t s_;
};

inline void put(Bytes& b, size_t at, uint32_t width, uint64_t v, bool big_endian = false) {
  for (uint32_t i = 0; i < width && at + i < b.size(); ++i)
    b[at + i] = uint8_t(v >> (8 * (big_endian ? width - 1 - i : i)));
}

// A scratch path for thousands of short-lived files: in memory when the
// system has a tmpfs at /dev/shm (rewriting a file on some disk file systems
// waits for the disk each time), else in the working directory. Unique to
// the process.
inline std::string scratch_path(const std::string& name) {
  std::error_code error;
  const std::string unique = name + "." + std::to_string(::getpid());
  return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm/" + unique : unique;
}

// Calls visit(mutant, label) for every mutant of `valid` the plan names.
inline void for_each_mutant(const Bytes& valid, const MutationPlan& plan,
                            const std::function<void(const Bytes&, const std::string&)>& visit) {
  const size_t header = plan.header < valid.size() ? plan.header : valid.size();
  for (size_t i = 0; i < header; ++i)
    for (uint8_t x : plan.flips) {
      Bytes m = valid;
      m[i] ^= x;
      visit(m, "flip " + std::to_string(i) + "^" + std::to_string(x));
    }
  for (size_t i = valid.size() - (plan.tail < valid.size() ? plan.tail : valid.size()); i < valid.size(); ++i)
    for (uint8_t x : {uint8_t(0xFF), uint8_t(0x01)}) {
      Bytes m = valid;
      m[i] ^= x;
      visit(m, "flip " + std::to_string(i) + "^" + std::to_string(x));
    }
  for (size_t n = 0; n <= header; ++n) visit(Bytes(valid.begin(), valid.begin() + long(n)), "cut " + std::to_string(n));
  for (const Field& f : plan.fields) {
    if (f.offset + f.width > valid.size()) continue;
    const uint64_t top = f.width >= 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * f.width)) - 1;
    for (uint64_t v : {uint64_t{0}, top / 2, top / 2 + 1, top, uint64_t(valid.size()), uint64_t(valid.size() + 1),
                       uint64_t(valid.size() / 2)}) {
      Bytes m = valid;
      put(m, f.offset, f.width, v, f.big_endian);
      visit(m, "field " + std::to_string(f.offset) + "=" + std::to_string(v));
    }
  }
  Rng rng(plan.seed);
  for (uint32_t k = 0; k < plan.random_truncations && valid.size() > header; ++k) {
    const size_t n = header + rng.below(uint32_t(valid.size() - header));
    visit(Bytes(valid.begin(), valid.begin() + long(n)), "cut " + std::to_string(n));
  }
  for (uint32_t k = 0; k < plan.random_mutants && !valid.empty(); ++k) {
    Bytes m = valid;
    const uint32_t hits = 1 + rng.below(4);
    std::string label = "random";
    for (uint32_t h = 0; h < hits; ++h) {
      const size_t at = rng.below(uint32_t(m.size()));
      m[at] = uint8_t(rng.next());
      label += " " + std::to_string(at) + "=" + std::to_string(m[at]);
    }
    visit(m, label);
  }
}

}  // namespace vr_test
