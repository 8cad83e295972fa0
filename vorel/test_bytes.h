// Test support: little-endian fields and zlib-packed blocks as the core
// library's stored streams hold them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "base/le.h"

namespace vorel::test {

inline std::string u32(uint32_t v) {
  char b[4];
  le::put32(b, v);
  return std::string(b, 4);
}

// `bytes` packed by zlib's compress (a zlib stream, as the packer 1 reads).
inline std::string zpack(const std::string& bytes) {
  uLongf n = compressBound(bytes.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  out.resize(n);
  return out;
}

}  // namespace vorel::test
