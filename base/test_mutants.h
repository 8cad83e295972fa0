// Deterministic mutants of a small valid file, for the robustness tests of
// the readers of configuration, archive, stream and record files: byte flips
// over the header, cuts at every header length and at random points, 32-bit
// fields forced to extreme values, and random overwrites from a fixed seed.
// Header-only, so the tests of every folder can use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

struct Plan {
  size_t header = 64;                  // flipped byte by byte and cut at every length
  size_t tail = 0;                     // the last bytes, flipped as well (zip directories)
  std::vector<size_t> u32_fields;      // little-endian size/offset fields
  uint32_t random_mutants = 200;       // 1 to 4 random bytes overwritten anywhere
  uint32_t random_cuts = 24;           // cuts past the header
  uint32_t seed = 0x5EED;
};

// xorshift32: fixed across standard libraries.
class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed ? seed : 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  uint32_t below(size_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }

 private:
  uint32_t s_;
};

inline void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A scratch path for thousands of short-lived files: in memory when the
// system has a tmpfs at /dev/shm (rewriting files on some disk file systems
// waits for the disk each time), else in the working directory. Unique to
// the process.
inline std::string scratch_path(const std::string& name) {
  std::error_code error;
  const std::string unique = name + "." + std::to_string(::getpid());
  return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm/" + unique : unique;
}

// Calls visit(mutant, label) for every mutant of `valid` the plan names.
inline void for_each_mutant(const Bytes& valid, const Plan& plan,
                            const std::function<void(const Bytes&, const std::string&)>& visit) {
  const size_t header = plan.header < valid.size() ? plan.header : valid.size();
  for (size_t i = 0; i < header; ++i) {
    for (uint8_t x : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}}) {
      Bytes m = valid;
      m[i] ^= x;
      visit(m, "flip " + std::to_string(i) + "^" + std::to_string(x));
    }
  }
  for (size_t i = valid.size() - std::min(plan.tail, valid.size()); i < valid.size(); ++i) {
    for (uint8_t x : {uint8_t{0xFF}, uint8_t{0x01}}) {
      Bytes m = valid;
      m[i] ^= x;
      visit(m, "flip " + std::to_string(i) + "^" + std::to_string(x));
    }
  }
  for (size_t n = 0; n <= header; ++n) visit(Bytes(valid.begin(), valid.begin() + n), "cut " + std::to_string(n));
  const uint32_t size = static_cast<uint32_t>(valid.size());
  for (size_t at : plan.u32_fields) {
    for (uint32_t v : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu, size, size + 1, size + 4, size / 2}) {
      Bytes m = valid;
      put_u32(m, at, v);
      visit(m, "field " + std::to_string(at) + "=" + std::to_string(v));
    }
  }
  Rng rng(plan.seed);
  for (uint32_t k = 0; k < plan.random_cuts && valid.size() > header; ++k) {
    const size_t n = header + rng.below(valid.size() - header);
    visit(Bytes(valid.begin(), valid.begin() + n), "cut " + std::to_string(n));
  }
  for (uint32_t k = 0; k < plan.random_mutants && !valid.empty(); ++k) {
    Bytes m = valid;
    std::string label = "random";
    for (uint32_t h = 1 + rng.below(4); h > 0; --h) {
      const size_t at = rng.below(m.size());
      m[at] = static_cast<uint8_t>(rng.next());
      label += " " + std::to_string(at) + "=" + std::to_string(m[at]);
    }
    visit(m, label);
  }
}

}  // namespace fuzz
