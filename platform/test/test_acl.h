// Test support: a file's access ACL set and read in the raw form the kernel
// keeps (the xattr system.posix_acl_access), so that a test needs no ACL
// tools on the machine.
#pragma once

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <string>

namespace plat::testing {

// An access ACL that lets the owner and one named user read and write and
// keeps the owning group and everyone else out (the mask rw): the ACL of a
// file shared with one friend and not with the rest of its group.
inline std::string acl_with_friend(uid_t friend_uid) {
  std::string out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // the format's version
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {
      {0x01, 6, kNoId}, {0x02, 6, uint32_t(friend_uid)}, {0x04, 0, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// The file's access ACL as the kernel keeps it; empty when it has none.
inline std::string access_acl(const std::string& path) {
  std::string value(256, '\0');
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size());
  value.resize(size_t(n > 0 ? n : 0));
  return value;
}

// Gives the file `acl`; false with errno set (ENOTSUP: the file system
// keeps no ACLs).
inline bool set_access_acl(const std::string& path, const std::string& acl) {
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

}  // namespace plat::testing
