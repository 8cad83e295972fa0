// Test support: the checksums of an Ogg file's pages set again, so that a
// changed byte reaches the decoder instead of being dropped by the page
// layer.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ogg_test {

// Sets the checksum of every whole page; a page cut short ends the walk.
inline void fix_page_checksums(std::vector<uint8_t>& b) {
  for (size_t p = 0; p + 27 <= b.size(); ++p) {
    if (std::memcmp(b.data() + p, "OggS", 4) != 0) continue;
    const size_t segments = b[p + 26];
    if (p + 27 + segments > b.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[p + 27 + i];
    if (p + 27 + segments + body > b.size()) break;
    ogg_page page{b.data() + p, long(27 + segments), b.data() + p + 27 + segments, long(body)};
    ogg_page_checksum_set(&page);
    p += 27 + segments + body - 1;
  }
}

}  // namespace ogg_test
