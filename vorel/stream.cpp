/*
 * Implements binary streams over standard stream buffers. Stream keeps the state word, exception
 * mask, options and registry, and every failure goes through set_state or clear into
 * throw_failure_, which reports to the assertion hook and throws a Failure. IStream and OStream
 * move raw bytes with sgetn and sputn, and their little-endian fields are built from those byte
 * reads and writes. IStream also holds what the header reader installs (an owned registry, an
 * unpacked memory buffer with the buffer saved behind it, a base offset), and attach and release
 * undo it. IFStream and IArcStream open their buffer, reset state and mask, then read the header
 * unless opt_no_header is set.
 */
#include "vorel/stream.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "base/le.h"
#include "platform/kernel/process.h"
#include "vorel/archive.h"
#include "vorel/assert.h"
#include "vorel/registry.h"

namespace vorel::io {

namespace {

const std::streampos kBadPos = std::streampos(std::streamoff(-1));

// Copies text into buffer within size (terminated); returns its length.
uint32_t put_text(char* buffer, uint32_t size, const char* text) {
  // A zero size writes nothing, not even a terminator. Otherwise at most size - 1 characters go
  // in: size 10 with a 12-character text copies 9.
  if (size == 0) return 0;
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace

// ---- Stream ------------------------------------------------------------------

Stream::~Stream() {
  // Only a registry the stream owns is deleted; init and set_registry both leave ownership off.
  if (owns_registry_) delete registry_;
}

void Stream::init(std::streambuf* buffer, Registry* registry) {
  rdbuf(buffer);
  registry_ = registry;
  owns_registry_ = false;
  // Without a buffer the stream starts bad, so the next state change throws with the default mask.
  state_ = buffer ? 0 : badbit;
  exceptions_ = badbit | failbit;
  options_ = opt_positioned;
}

std::streambuf* Stream::rdbuf(std::streambuf* buffer) {
  std::streambuf* old = buffer_;
  buffer_ = buffer;
  // ext_buffer_ is recomputed on every swap so it matches buffer_, and it is null for plain
  // streambufs such as the unpacked MemBuf.
  ext_buffer_ = dynamic_cast<StreamBufEx*>(buffer);
  return old;
}

void Stream::set_registry(Registry* registry) {
  // Installing the current registry again returns early, so an owned registry is not deleted while
  // it stays installed.
  if (registry == registry_) return;
  if (owns_registry_) delete registry_;
  owns_registry_ = false;
  registry_ = registry;
}

void Stream::reset_registry() {
  if (registry_) registry_->reset();
}

void Stream::exceptions(uint32_t mask) {
  exceptions_ = mask;
  // Throws at once when the state already holds a bit of the new mask, for example an eof|fail
  // stream given mask 5.
  if (state_ & exceptions_) throw_failure_(nullptr);
}

void Stream::set_state(uint32_t bits, const ErrorInfo* info) {
  // A missing buffer adds bad again on every call, so the bit cannot be dropped while there is no
  // buffer.
  state_ |= bits | (buffer_ ? 0 : badbit);
  if (state_ & exceptions_) throw_failure_(info);
}

void Stream::clear(uint32_t state) {
  state_ = state | (buffer_ ? 0 : badbit);
  if (state_ & exceptions_) throw_failure_(nullptr);
}

void Stream::throw_failure_(const ErrorInfo* info) {
  const TextualErrorInfo io_error("i/o error");
  const ErrorInfo* inner = info ? info : &io_error;
  ErrorInfo wrapper(nullptr, inner);
  std::string buffer_class;
  // A context is added only when the cause names none. It is the file buffer's name, or else the
  // buffer's class name, such as 'vorel::io::MemBuf' for an unpacked payload.
  if (!inner->context || !inner->context[0]) {
    if (ext_buffer_) {
      wrapper.context = ext_buffer_->name();
    } else if (buffer_) {
      // buffer_class holds the name so the c_str used as context stays valid until the Failure is
      // built below.
      buffer_class = class_name(typeid(*buffer_));
      wrapper.context = buffer_class.c_str();
    }
  }
  const Failure failure(wrapper);
  // The hook may ask for a debugger break first; the Failure is thrown either way.
  if (assertion_failed({"stream", 61, "vorel::io::Stream::throw_failure_"}, failure)) DebugBreak();
  throw failure;
}

const char* Stream::Error::text_of(uint32_t code) {
  static const char* const kTexts[] = {
      "",
      "reading rw1 header failed",
      "g1rw streams packed with dkpack are not supported",
      "Encrypted g1rw streams are not supported",
      "Unknown g1rw stream packer type",
      "z_uncompress() failed while opening g1rw stream",
  };
  // A code outside the table gives an empty text instead of an index past its end.
  return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : "";
}

uint32_t Stream::Error::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  uint32_t len = 0;
  // Code 0 adds nothing, not even the leading space, so a bare file failure starts the text.
  if (code != 0) {
    len += put_text(buffer + len, size - len, " ");
    len += put_text(buffer + len, size - len, text_of(code));
  }
  if (stream && stream->ext_buffer()) {
    const ErrorInfo* file_error = stream->ext_buffer()->error_info();
    // A file that has not failed has nothing to add ("The operation
    // succeeded" would only mislead).
    const auto* system_error = dynamic_cast<const SystemErrorInfo*>(file_error);
    // Only a SystemErrorInfo with code 0 is skipped; any other description, such as a textual one,
    // is appended as it is.
    if (file_error && !(system_error && system_error->code == 0)) {
      len += file_error->format(buffer + len, size - len);
    }
  }
  // Each part writes at buffer + len into the space that is left, and the result is the sum of all
  // parts.
  return len + ErrorInfo::format(buffer + len, size - len);
}

uint32_t ZipError::format(char* buffer, uint32_t size) const {
  if (!buffer || size == 0) return 0;
  uint32_t len = put_text(buffer, size, ": ");
  len += put_text(buffer + len, size - len, zError(code));
  return len + ErrorInfo::format(buffer + len, size - len);
}

// ---- IStream -----------------------------------------------------------------

IStream::~IStream() {
  // The unpacked payload buffer and the owned registry belong to IStream and are deleted with it.
  delete unpack_buffer_;
  delete own_registry_;
  // The base must not see a registry that is gone.
  if (registry_ == own_registry_) registry_ = nullptr;
}

void IStream::attach(std::streambuf* buffer, Registry* registry) {
  // The owned registry is kept aside because init overwrites registry_. It is deleted afterwards
  // unless the caller passes that same registry back, in which case it stays installed but is no
  // longer owned.
  Registry* const old_own = own_registry_;
  init(buffer, registry);
  if (old_own != registry) delete old_own;
  own_registry_ = nullptr;
  // Header state is dropped too (the unpacked buffer, the buffer saved behind it and the base
  // offset), so the new buffer is read from where it stands.
  delete unpack_buffer_;
  unpack_buffer_ = nullptr;
  saved_buffer_ = nullptr;
  base_offset_ = 0;
}

uint32_t IStream::read(void* data, uint32_t count) {
  uint32_t got = 0;
  if (buffer_) {
    try {
      got = static_cast<uint32_t>(buffer_->sgetn(static_cast<char*>(data), count));
    } catch (...) {
      // An exception from the buffer marks the stream bad and failed directly, not through
      // set_state, so the mask cannot raise a second throw before the rethrow.
      state_ |= badbit | failbit;
      throw;
    }
  }
  // Without a buffer nothing is read, so any count above zero ends short; a count of zero sets
  // nothing.
  if (got < count) ended_short(eofbit | failbit);
  return got;
}

void IStream::ended_short(uint32_t bits) {
  // read_failed tells a buffer error from a plain end of data. Only the error adds bad and carries
  // the file's description.
  if (ext_buffer_ && ext_buffer_->read_failed())
    set_state(bits | badbit | failbit, ext_buffer_->error_info());
  else
    set_state(bits);
}

uint32_t IStream::read_some(void* data, uint32_t count) {
  uint32_t got = 0;
  if (buffer_) {
    try {
      got = static_cast<uint32_t>(buffer_->sgetn(static_cast<char*>(data), count));
    } catch (...) {
      state_ |= badbit | failbit;
      throw;
    }
  }
  // A partial read sets eof but keeps fail clear, so the caller can use the bytes it got. Only a
  // read that got nothing also fails.
  if (got < count) ended_short(got == 0 ? eofbit | failbit : eofbit);
  return got;
}

uint32_t IStream::try_read(void* data, uint32_t count) {
  // A stream with any state bit set reads nothing, so a failed stream does not move on.
  if (!good() || !buffer_) {
    set_state(failbit);
    return 0;
  }
  return read_some(data, count);
}

bool IStream::read_u16(uint16_t& value) {
  uint8_t bytes[2] = {};
  if (try_read(bytes, 2) != 2) {
    // A short field is a failed field, whatever read_some made of it.
    set_state(failbit);
    return false;
  }
  // value is left untouched on failure; le::u16 decodes the two bytes low byte first.
  value = le::u16(bytes);
  return true;
}

bool IStream::read_u32(uint32_t& value) {
  uint8_t bytes[4] = {};
  if (try_read(bytes, 4) != 4) {
    set_state(failbit);
    return false;
  }
  value = le::u32(bytes);
  return true;
}

int64_t IStream::tellg() {
  // A failed stream reports -1 instead of its buffer's position.
  if (!buffer_ || failed()) return -1;
  return static_cast<int64_t>(buffer_->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

int64_t IStream::seek_raw(int64_t position) {
  // -1 is the seeks' error value, so it is refused as a target.
  if (!buffer_ || position == -1) return -1;
  try {
    return static_cast<int64_t>(buffer_->pubseekpos(std::streampos(position), std::ios_base::in));
  } catch (...) {
    state_ |= badbit | failbit;
    throw;
  }
}

int64_t IStream::seekg(int64_t position) {
  // A failed stream does not move at all, and the resulting -1 adds fail again through set_state.
  const int64_t result = failed() ? -1 : seek_raw(position);
  // A move that did not happen leaves the stream where it was, but reading
  // on as if it had moved would read the wrong bytes.
  if (result == -1) set_state(failbit);
  return result;
}

void IStream::release() {
  reset_registry();
  // Only an installed unpacked payload needs undoing. The saved file buffer comes back through
  // rdbuf, which also restores ext_buffer_.
  if (unpack_buffer_) {
    rdbuf(saved_buffer_);
    saved_buffer_ = nullptr;
    delete unpack_buffer_;
    unpack_buffer_ = nullptr;
  }
  base_offset_ = 0;
}

void IStream::set_own_registry(Registry* registry) {
  if (own_registry_ != registry) {
    // registry_ is cleared before the old owned registry is deleted, so set_registry never
    // compares against a freed pointer. Passing the same registry keeps it.
    if (registry_ == own_registry_) registry_ = nullptr;
    delete own_registry_;
  }
  set_registry(registry);
  own_registry_ = registry;
}

// ---- OStream -----------------------------------------------------------------

bool OStream::write(const void* data, uint32_t count) {
  // An empty write succeeds even without a buffer and leaves the state alone.
  if (count == 0) return true;
  uint32_t put = 0;
  if (buffer_) put = static_cast<uint32_t>(buffer_->sputn(static_cast<const char*>(data), count));
  if (put < count) {
    set_state(eofbit | failbit);
    return false;
  }
  return true;
}

OStream& OStream::try_write(const void* data, uint32_t count) {
  // Unlike try_read, a stream that is not good is returned as it is, without fail being added.
  if (!good()) return *this;
  if (!buffer_) {
    set_state(badbit | failbit);
    return *this;
  }
  write(data, count);
  return *this;
}

OStream& OStream::write_u32(uint32_t value) {
  uint8_t bytes[4];
  // le::put32 stores the low byte first, so 0x01020304 goes out as 04 03 02 01.
  le::put32(bytes, value);
  return try_write(bytes, 4);
}

OStream& OStream::write_u16(uint16_t value) {
  uint8_t bytes[2];
  le::put16(bytes, value);
  return try_write(bytes, 2);
}

// ---- IFStream ----------------------------------------------------------------

IFStream::IFStream(const char* path, uint32_t mode, uint32_t mask, uint64_t limit) : FStreamMixin(limit) {
  // The stream reads through its own BoundedFileBuf and has no registry until the header reader
  // installs one.
  attach(&file_buf_, nullptr);
  open(path, mode, mask);
}

void IFStream::open(const char* path, uint32_t, uint32_t mask) {
  if (file_buf_.is_open()) {
    file_buf_.close();
    // Reopening drops what the previous header installed, so no unpacked payload outlives its
    // file.
    release();
  }
  // The state is cleared before the new mask is set, because exceptions() throws when the state
  // already holds a bit of the mask.
  clear(0);
  exceptions(mask);
  if (!file_buf_.open(path)) {
    // The path becomes the failure's context and the file buffer's description becomes its cause.
    const ErrorInfo failure(path, file_buf_.error_info());
    set_state(failbit, &failure);
    return;
  }
  if (!(options_ & opt_no_header)) read_stream_header();
}

// ---- IArcStream --------------------------------------------------------------

IArcStream::IArcStream() { attach(nullptr, nullptr); }

void IArcStream::open(const char* path, uint32_t, uint32_t mask, uint64_t limit) {
  // The lookup's buffer is used below without a null check; a path found nowhere is told by
  // is_open() being false and by that buffer's error_info.
  BasicFileBuf* found = open_archived(path, limit);
  // The stream must not read a buffer that is gone: release what the
  // previous header put in front of it first.
  release();
  // The previous buffer is deleted only after release has taken the stream off any unpacked
  // payload.
  delete arc_buf_;
  arc_buf_ = found;
  rdbuf(found);
  clear(0);
  exceptions(mask);
  // A buffer that did not open adds fail, with the buffer's own description as the cause.
  if (!found->is_open()) {
    set_state(failbit, found->error_info());
    return;
  }
  if (!(options_ & opt_no_header)) read_stream_header();
}

}  // namespace vorel::io
