// Test support: a DATA.zip made of files of a folder, as a player may keep
// pictures beside the DATA directory.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_zip {

// Writes `archive` holding the named files of `dir` (as members of those names).
inline void zip_files(const std::string& archive, const std::string& dir, const std::vector<std::string>& names) {
  zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const std::string& n : names) {
    std::ifstream in(dir + "/" + n, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    ASSERT_FALSE(bytes.empty()) << dir << "/" << n;
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zip, n.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

}  // namespace test_zip
