// Test support: a DATA.zip made of files of a folder, as a player may keep
// pictures beside the DATA directory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorel/test_zip.h"

namespace test_zip {

// Writes `archive` holding the named files of `dir` (as members of those names).
inline void zip_files(const std::string& archive, const std::string& dir, const std::vector<std::string>& names) {
  vorel::test::ZipMembers members;
  for (const std::string& n : names) {
    std::ifstream in(dir + "/" + n, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    members.emplace_back(n, s.str());
    ASSERT_FALSE(members.back().second.empty()) << dir << "/" << n;
  }
  ASSERT_TRUE(vorel::test::make_zip(archive, members)) << archive;
}

}  // namespace test_zip
