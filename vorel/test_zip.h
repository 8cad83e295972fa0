// Test support: zip archives written with minizip's own writer.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace vorel::test {

using ZipMembers = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Writes a zip archive at path (replacing it) with the members, deflated.
// False when minizip refused. Inline, so that the tests of any folder above
// this one can make archives too.
inline bool make_zip(const std::string& path, const ZipMembers& members) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, bytes] : members) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// A fresh scratch directory in the working directory; returns its path.
std::string scratch_dir(const std::string& name);

}  // namespace vorel::test
