// Test support: zip archives written with minizip's own writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorel::test {

using ZipMembers = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Writes a zip archive at path (replacing it) with the members, deflated.
// False when minizip refused.
bool make_zip(const std::string& path, const ZipMembers& members);

// A fresh scratch directory in the working directory; returns its path.
std::string scratch_dir(const std::string& name);

}  // namespace vorel::test
