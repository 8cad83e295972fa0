// Serialised-stream headers (native, "rw1", "rw2" with a zlib payload) and
// the factory framing of the registry each installs: object references
// read until the stream ends, then the content drained.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz.h"
#include "vorel/error.h"
#include "vorel/registry.h"
#include "vorel/stream.h"

namespace vr_fuzz {

namespace {

class Blob : public vorel::Factory {
 public:
  void* create() const override { return nullptr; }
};

}  // namespace

void stream_header(const uint8_t* data, size_t size) {
  static Blob blob;
  static const bool registered = (vorel::io::factory_map()["vorel::Blob"] = &blob, true);
  (void)registered;
  const uint32_t how = choice(data, size);
  vorel::io::MemBuf buf;
  char* block = static_cast<char*>(std::malloc(size + 1));
  if (size) std::memcpy(block, data, size);
  buf.assign(block, size, size);
  vorel::io::IStream s(&buf);
  s.exceptions(how & 1 ? 0 : vorel::io::Stream::badbit | vorel::io::Stream::failbit);
  try {
    s.read_stream_header();
    if (vorel::io::Registry* r = s.registry()) {
      // Object references, each followed by a u32 of contents.
      static char object;
      for (uint32_t i = 0; i < 4096 && s.good(); ++i) {
        if ((how >> 1) & 1) {
          uint32_t contents;
          if (r->skip_object(s)) s.read_u32(contents);
          continue;
        }
        vorel::io::ObjectRef ref;
        uint32_t tag = 0;
        if (r->read_object(s, ref, tag)) {
          if (tag != 1) r->add_object(&object, tag);
          uint32_t contents;
          s.read_u32(contents);
        }
      }
    }
    s.exceptions(0);
    s.clear(0);
    char rest[512];
    while (s.read_some(rest, sizeof rest) > 0) {
    }
  } catch (const vorel::Exception&) {
  }
  s.release();
}

}  // namespace vr_fuzz
