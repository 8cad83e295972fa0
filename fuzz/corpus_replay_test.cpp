// Replays every fuzz target's corpus once: the seeds made at build time and
// the findings kept in the source tree (each a file that made its target
// crash, hang or leak). A target that crashes, trips a sanitizer or
// aborts on one of them fails the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_of(const std::string& target) {
  std::vector<std::string> files;
  for (const char* root : {VR_FUZZ_SEED_DIR, VR_FUZZ_FINDINGS_DIR}) {
    const fs::path dir = fs::path(root) / target;
    std::error_code error;
    if (!fs::is_directory(dir, error)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public ::testing::TestWithParam<vr_fuzz::Target> {};

TEST_P(Replay, EveryCorpusFileIsReadSafely) {
  vr_fuzz::init();
  const vr_fuzz::Target& t = GetParam();
  const std::vector<std::string> files = corpus_of(t.name);
  // Every target has seeds; an empty corpus means the seed maker broke.
  ASSERT_FALSE(files.empty()) << "no corpus for " << t.name;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.shrink_to_fit();  // an exact block: a read past it is seen
    t.run(bytes.data(), bytes.size());
  }
}

std::vector<vr_fuzz::Target> all_targets() {
  std::vector<vr_fuzz::Target> out;
  for (const vr_fuzz::Target* t = vr_fuzz::kTargets; t->name; ++t) out.push_back(*t);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<vr_fuzz::Target>& info) { return std::string(info.param.name); });

}  // namespace
