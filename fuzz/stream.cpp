// The library's input streams over a host file, as the engine's image
// loaders read them: the archive lookup with its header probe, then reads
// of fields and blocks, tell and seek, with the default exception mask.
#include "fuzz/fuzz.h"
#include "vorel/core.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace vr_fuzz {

void stream(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.bin", data, size);
  const uint32_t how = choice(data, size);
  vorel::io::IArcStream s;
  if (how & 1) s.set_options(s.options() | vorel::io::Stream::opt_no_header);
  try {
    s.open(path.c_str(), vorel::om_in, vorel::io::Stream::badbit | vorel::io::Stream::failbit);
    char block[1000];
    const int64_t start = s.tellg();
    uint16_t u16;
    uint32_t u32;
    s.read_u16(u16);
    s.read_u32(u32);
    s.seekg(start + int64_t(how >> 4 & 15));
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t want = 1 + ((how >> (i % 20)) * 37 + i) % sizeof block;
      if (s.read_some(block, want) < want) break;
    }
  } catch (const vorel::Exception&) {
  }
  // After a failure the stream reads nothing until cleared.
  s.exceptions(0);
  char c;
  s.try_read(&c, 1);
  s.clear(0);
  s.seekg(0);
  s.read(&c, 1);
  s.tellg();
}

}  // namespace vr_fuzz
