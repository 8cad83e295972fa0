// Test support: the most memory this process holds resident while a piece
// of work runs, measured by the kernel (Linux): what a program really
// costs, the library's allocations and every copy made on the way.
//
//   ResidentPeak peak;      // the high-water mark starts again here
//   ...work...
//   peak.grown_mb()         // how far the peak rose above the start
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace vorel::g::test {

// A field of /proc/self/status in KB ("VmRSS", "VmHWM"); -1 when unknown.
inline long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

class ResidentPeak {
 public:
  // Writing 5 to clear_refs sets the high-water mark back to what is
  // resident now.
  ResidentPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    ok_ = f && std::fputs("5", f) >= 0;
    if (f) ok_ = std::fclose(f) == 0 && ok_;
    start_kb_ = status_kb("VmRSS");
    ok_ = ok_ && start_kb_ >= 0;
  }
  // False where the kernel cannot set the mark back.
  bool ok() const { return ok_; }
  double grown_mb() const { return double(status_kb("VmHWM") - start_kb_) / 1024.0; }

 private:
  bool ok_ = false;
  long start_kb_ = 0;
};

}  // namespace vorel::g::test
