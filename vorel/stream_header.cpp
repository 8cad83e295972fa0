// The serialised-stream header: native, legacy "rw1"/"rw2", or none.
//
//   native   17 bytes "vorel::io::Stream", u32 stored options
//   legacy   "rw1\0" or "rw2\0", u32 flags (1 packed, 2 encrypted),
//            u32 packer (0 dkpack, 1 zlib), u32 reserved, u32 packed size,
//            u32 unpacked size, then the packed payload when flag 1 is set
//   none     the content starts where the stream stood
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>

#include "base/le.h"
#include "vorel/log.h"
#include "vorel/registry.h"
#include "vorel/stream.h"

namespace vorel::io {

namespace {

constexpr char kSignature[] = "vorel::io::Stream";  // 17 characters, no terminator on the wire
constexpr uint32_t kSignatureLength = 17;
constexpr char kMagicRw1[4] = {'r', 'w', '1', '\0'};
constexpr char kMagicRw2[4] = {'r', 'w', '2', '\0'};

constexpr uint32_t kFlagPacked = 1;
constexpr uint32_t kFlagEncrypted = 2;
constexpr uint32_t kPackerDkpack = 0;
constexpr uint32_t kPackerZlib = 1;

// deflate never expands data by more than this factor, so an unpacked size
// above it cannot be true and only its bound needs memory.
constexpr uint64_t kMaxInflateRatio = 1032;
// The payload is read in steps, so a packed size larger than the file costs
// no more memory than the file holds.
constexpr size_t kPayloadStep = size_t{1} << 20;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

}  // namespace

bool IStream::read_header_u32(uint32_t& value) {
  uint8_t bytes[4] = {};
  if (!good()) {
    set_state(failbit);
    return false;
  }
  if (read(bytes, 4) != 4) return false;
  value = le::u32(bytes);
  return true;
}

void IStream::read_stream_header() {
  // 1. Where the content would start without a header.
  const int64_t start = buffer_ && !failed()
                            ? static_cast<int64_t>(buffer_->pubseekoff(0, std::ios_base::cur, std::ios_base::in))
                            : -1;
  if (start == -1) options_ &= ~opt_positioned;

  // 2. The registry of an earlier header goes.
  if (registry_ == own_registry_) registry_ = nullptr;
  delete own_registry_;
  own_registry_ = nullptr;
  set_registry(nullptr);
  error_.code = 0;
  error_.cause = nullptr;

  // 3.-5. Probe the magic with nothing in the mask, so that a short file
  // does not throw; its probing bits are forgotten, but for a read that
  // failed, which is the stream's failure (thrown as its mask says).
  const uint32_t saved_state = state_;
  const uint32_t saved_mask = exceptions_;
  if (!buffer_) state_ |= badbit;
  if (state_ & badbit) throw_failure_(nullptr);
  exceptions_ = 0;
  char magic[4] = {};
  if (!good()) {
    set_state(failbit);
  } else {
    read(magic, 4);
  }
  const bool have_magic = !failed();
  const bool broken = (state_ & badbit) != 0;
  state_ = saved_state | (buffer_ ? 0 : badbit);
  exceptions_ = saved_mask;
  if (state_ & exceptions_) throw_failure_(nullptr);
  if (broken) {
    set_state(badbit | failbit, ext_buffer_ ? ext_buffer_->error_info() : nullptr);
    return;
  }

  if (have_magic) {
    if (std::memcmp(magic, kMagicRw1, 4) == 0 || std::memcmp(magic, kMagicRw2, 4) == 0) {
      read_legacy_header(magic[2] == '2');
      return;
    }
    if (std::memcmp(magic, kSignature, 4) == 0) {
      // The rest of the signature is probed like the magic: a short file
      // that merely begins like it is headerless, not broken.
      char rest[kSignatureLength - 4] = {};
      exceptions_ = 0;
      const uint32_t got = try_read(rest, sizeof rest);
      exceptions_ = saved_mask;
      if (state_ & badbit) {
        set_state(badbit | failbit, ext_buffer_ ? ext_buffer_->error_info() : nullptr);
        return;
      }
      if (got == sizeof rest && std::memcmp(rest, kSignature + 4, sizeof rest) == 0) {
        uint32_t stored = 0;
        if (read_header_u32(stored) && !failed()) {
          options_ = (stored & ~opt_keep_own) | options_;
          base_offset_ = static_cast<int32_t>(tellg() - start);
          // Native content is framed as the writer side frames it.
          set_own_registry(new Registry1);
          return;
        }
      }
    }
  }

  // 10. Headerless: back to where the content starts.
  clear(0);
  set_own_registry(new Registry1);
  options_ &= ~opt_positioned;
  if (start == -1 || seek_raw(start) == -1) {
    const TextualErrorInfo failure("Failed to open legacy stream.");
    set_state(failbit, &failure);
  }
}

void IStream::read_legacy_header(bool rw2) {
  if (rw2) {
    set_own_registry(new G1RwRegistry2);
  } else {
    set_own_registry(new G1RwRegistry1);
  }
  options_ &= ~opt_positioned;
  const uint32_t kept_options = options_;

  uint32_t gathered = 0;
  uint32_t flags = 0, packer = 0, reserved = 0, packed_size = 0, unpacked_size = 0;
  const bool fields_read = read_header_u32(flags) && read_header_u32(packer) && read_header_u32(reserved) &&
                           read_header_u32(packed_size) && read_header_u32(unpacked_size) && !failed();
  if (!fields_read) {
    error_.code = 1;
    log_error << Stream::Error::text_of(1) << std::endl;
  } else if (flags & kFlagEncrypted) {
    error_.code = 3;
    log_error << Stream::Error::text_of(3) << std::endl;
    gathered = failbit;
  } else if (flags & kFlagPacked) {
    if (!unpack_payload(packer, packed_size, unpacked_size)) gathered = failbit;
  } else {
    base_offset_ = static_cast<int32_t>(tellg());
  }

  options_ = kept_options;
  state_ |= gathered | (buffer_ ? 0 : badbit);
  if (state_ & exceptions_) throw_failure_(&error_);
}

// Reads and unpacks the payload; false when the header must fail. A payload
// shorter than announced has already set eof and fail (and thrown when
// masked).
bool IStream::unpack_payload(uint32_t packer, uint32_t packed_size, uint32_t unpacked_size) {
  // The payload, read in steps: memory grows only with the bytes that came.
  Block payload;
  size_t have = 0;
  while (have < packed_size) {
    const size_t want = std::min<size_t>(packed_size - have, kPayloadStep);
    char* grown = static_cast<char*>(std::realloc(payload.get(), have + want));
    if (!grown) {
      log_error << "Not enough memory for a g1rw stream payload of " << packed_size << " bytes." << std::endl;
      return false;
    }
    payload.release();
    payload.reset(grown);
    const uint32_t got = try_read(payload.get() + have, static_cast<uint32_t>(want));
    have += got;
    if (got < want) {
      // Cut short: the header cannot be used.
      set_state(eofbit | failbit);
      return true;  // the state already tells
    }
  }

  const uint64_t bound = uint64_t{packed_size} * kMaxInflateRatio + 64;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(unpacked_size, bound));
  Block unpacked(static_cast<char*>(std::malloc(capacity ? capacity : 1)));
  if (!unpacked) {
    log_error << "Not enough memory to unpack a g1rw stream of " << unpacked_size << " bytes." << std::endl;
    return false;
  }

  if (packer == kPackerDkpack) {
    error_.code = 2;
    log_error << Stream::Error::text_of(2) << std::endl;
    return false;
  }
  if (packer != kPackerZlib) {
    error_.code = 4;
    log_error << Stream::Error::text_of(4) << std::endl;
    return false;
  }
  uLongf length = capacity;
  const int result = uncompress(reinterpret_cast<Bytef*>(unpacked.get()), &length,
                                reinterpret_cast<const Bytef*>(payload.get()), have);
  if (result != Z_OK) {
    error_.code = 5;
    zip_error_.code = result;
    error_.cause = &zip_error_;
    log_error << Stream::Error::text_of(5) << ": " << zError(result) << "." << std::endl;
    return false;
  }

  if (!unpack_buffer_) unpack_buffer_ = new MemBuf;
  unpack_buffer_->assign(unpacked.release(), length, length);
  // A header inside unpacked content unpacks into the same buffer: the
  // stream's own buffer stays the one release() goes back to.
  if (buffer_ != unpack_buffer_) saved_buffer_ = buffer_;
  buffer_ = unpack_buffer_;
  ext_buffer_ = nullptr;
  return true;
}

}  // namespace vorel::io
