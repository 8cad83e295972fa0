// The library's stream buffers over a host file, in text mode (as the log
// settings are read) and in binary mode (as pictures are): read character
// by character and in blocks, positions told and sought, characters put
// back; and the memory buffer that carries unpacked payloads.
#include <cstdlib>
#include <cstring>
#include <ios>

#include "fuzz/fuzz.h"
#include "vorel/core.h"
#include "vorel/streambuf.h"

namespace vr_fuzz {

namespace {

// `seekable`: positions told can be sought back to. Not so in text mode,
// where a position counts every LF as the CR LF it is taken to stand for:
// in a file with bare LFs, told positions lie behind the true ones.
void walk(std::streambuf& buf, uint32_t how, bool seekable) {
  char block[700];
  int64_t steps = 0;
  for (;;) {
    if (++steps > (1 << 20)) std::abort();  // a buffer that never ends
    const uint32_t step = (how >> (steps % 16)) & 3;
    if (step == 0) {
      if (buf.sbumpc() == std::char_traits<char>::eof()) break;
    } else if (step == 1) {
      if (buf.sgetn(block, 1 + (how >> 8) % sizeof block) <= 0) break;
    } else if (step == 2) {
      buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
      if (buf.sgetc() == std::char_traits<char>::eof()) break;
      buf.sbumpc();
      buf.sungetc();
      buf.sputbackc('x');
      buf.in_avail();
      buf.sbumpc();
      if (buf.sbumpc() == std::char_traits<char>::eof()) break;  // on by one
    } else {
      const auto here = buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
      buf.pubseekoff(3, std::ios_base::cur, std::ios_base::in);
      if (here != -1 && seekable) buf.pubseekpos(std::streamoff(here) + 1, std::ios_base::in);
      if (buf.sbumpc() == std::char_traits<char>::eof()) break;
    }
  }
  buf.pubseekpos(0, std::ios_base::in);
  buf.sgetn(block, sizeof block);
  buf.pubseekoff(-1, std::ios_base::end, std::ios_base::in);
  buf.sbumpc();
}

}  // namespace

void stream_buffer(const uint8_t* data, size_t size) {
  const std::string path = scratch_file("in.bin", data, size);
  const uint32_t how = choice(data, size);
  for (uint32_t mode : {uint32_t(vorel::om_in), uint32_t(vorel::om_in | vorel::om_binary)}) {
    vorel::io::FileBuf buf(path.c_str(), mode);
    if (buf.is_open()) walk(buf, how ^ mode, (mode & vorel::om_binary) != 0);
  }
  vorel::io::MemBuf mem;
  char* block = static_cast<char*>(std::malloc(size + 1));
  if (size) std::memcpy(block, data, size);
  mem.assign(block, size, size);
  walk(mem, how, true);
}

}  // namespace vr_fuzz
