// Binary streams of the core library.
//
// A stream is a thin object over a standard stream buffer: a state word, an
// exception mask, an option word and the object registry its serialised
// header chose. It reads or writes raw bytes; there is no formatted input or
// output. Failures set state bits; when a set bit is in the exception mask
// the stream hands a vorel::io::Failure to the assertion hook and throws it.
//
//   IStream     reading: read, read_some, try_read, tellg, seekg, header
//   IFStream    reading a host file it owns
//   IArcStream  reading a host file, or a member of a zip archive standing
//               in for a missing directory (archive.h)
//   OStream     writing (the registries' writing side)
#pragma once

#include <cstdint>
#include <streambuf>

#include "vorel/bounded_file.h"
#include "vorel/error.h"
#include "vorel/streambuf.h"

namespace vorel::io {

class Registry;

class Stream {
 public:
  // State bits.
  static constexpr uint32_t badbit = 1;   // no buffer, or the buffer failed
  static constexpr uint32_t eofbit = 2;   // fewer bytes than asked
  static constexpr uint32_t failbit = 4;  // the operation did not do what was asked

  // Option bits.
  static constexpr uint32_t opt_no_header = 4;    // opening reads no serialised-stream header
  static constexpr uint32_t opt_positioned = 2;   // cleared when the position is unknown or the stream legacy
  static constexpr uint32_t opt_keep_own = 1;     // never taken over from a native header

  // The error description of the header reader: a code 0 to 5.
  class Error : public ErrorInfo {
   public:
    explicit Error(const Stream* stream) : stream(stream) {}
    // " " and the code's text (nothing for code 0), then the text of the
    // stream buffer's file failure, then the cause and context.
    uint32_t format(char* buffer, uint32_t size) const override;
    static const char* text_of(uint32_t code);

    uint32_t code = 0;
    const Stream* stream;
  };

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual const char* name() const { return ""; }
  virtual ~Stream();

  // Installs the buffer (not owned) and a registry (not owned); the state is
  // bad without a buffer. Mask 5 (bad and fail), options 2.
  void init(std::streambuf* buffer, Registry* registry);
  // Replaces the buffer; returns the old one. The state is not touched.
  std::streambuf* rdbuf(std::streambuf* buffer);
  std::streambuf* rdbuf() const { return buffer_; }
  // The buffer as a StreamBufEx, or null when it is not one.
  StreamBufEx* ext_buffer() const { return ext_buffer_; }

  Registry* registry() const { return registry_; }
  // Installs a registry; the previous one is deleted when the stream owned it.
  void set_registry(Registry* registry);
  void reset_registry();

  uint32_t state() const { return state_; }
  bool good() const { return state_ == 0; }
  bool failed() const { return (state_ & failbit) != 0; }
  uint32_t exceptions() const { return exceptions_; }
  // Sets the mask; throws when the state is in it.
  void exceptions(uint32_t mask);
  uint32_t options() const { return options_; }
  void set_options(uint32_t options) { options_ = options; }

  // Adds bits to the state (bad as well when there is no buffer) and throws
  // with `info` (or "i/o error") when the state is in the mask.
  void set_state(uint32_t bits, const ErrorInfo* info = nullptr);
  // Replaces the state word (bad as well when there is no buffer); throws
  // when the new state is in the mask.
  void clear(uint32_t state = 0);

  // Reports the failure to the assertion hook and throws it. The text is the
  // description's (or "i/o error"), then " ('name')" with the buffer's file
  // name (or class) when the description names no context.
  [[noreturn]] void throw_failure_(const ErrorInfo* info);

 protected:
  std::streambuf* buffer_ = nullptr;
  StreamBufEx* ext_buffer_ = nullptr;
  Registry* registry_ = nullptr;
  bool owns_registry_ = false;
  uint32_t state_ = badbit;
  uint32_t exceptions_ = badbit | failbit;
  uint32_t options_ = opt_positioned;
};

// zlib's result code of a failed unpacking.
class ZipError : public ErrorInfo {
 public:
  explicit ZipError(int32_t code = 0) : code(code) {}
  // ": " and zlib's text for the code, then the cause and context.
  uint32_t format(char* buffer, uint32_t size) const override;
  int32_t code;
};

class IStream : public virtual Stream {
 public:
  IStream() = default;
  // A stream over the buffer (not owned), with mask 5.
  explicit IStream(std::streambuf* buffer, Registry* registry = nullptr) { attach(buffer, registry); }
  ~IStream() override;

  void attach(std::streambuf* buffer, Registry* registry);

  // Reads exactly count bytes: fewer sets eof and fail. Returns the bytes read.
  uint32_t read(void* data, uint32_t count);
  // Reads up to count bytes: fewer sets eof, none sets fail as well.
  // Either sets bad and fail, with the file's failure, where the buffer's
  // reading failed rather than found the end (StreamBufEx::read_failed).
  uint32_t read_some(void* data, uint32_t count);
  // read_some on a good stream; a stream that is not good gets fail and
  // reads nothing.
  uint32_t try_read(void* data, uint32_t count);
  // Little-endian fields read like try_read of their bytes; false when the
  // stream failed.
  bool read_u16(uint16_t& value);
  bool read_u32(uint32_t& value);

  // The position of the next byte; -1 without a buffer or when failed.
  int64_t tellg();
  // Moves to an absolute position; a failed move sets fail (and throws when
  // masked). Returns the new position or -1.
  int64_t seekg(int64_t position);

  // Reads the serialised-stream header (native, "rw1"/"rw2" or none),
  // installs the registry that fits its framing and leaves the stream at
  // its first byte of content. Packed payloads are unpacked into memory.
  void read_stream_header();
  // Undoes what the header reader did: registry reset, unpacked payload
  // dropped (the stream reads its own buffer again), base offset 0.
  void release();
  // Installs a registry that the stream owns and deletes.
  void set_own_registry(Registry* registry);

  // Where the stream's own data begins (set by the header reader).
  int32_t base_offset() const { return base_offset_; }
  // The code the header reader recorded (texts in Stream::Error).
  uint32_t header_error() const { return error_.code; }

 protected:
  // The buffer's move to an absolute position without touching the state.
  int64_t seek_raw(int64_t position);

 private:
  // Sets the state of a read that got fewer bytes than asked: `bits`, and
  // bad and fail as well where the buffer's reading failed.
  void ended_short(uint32_t bits);
  void read_legacy_header(bool rw2);
  bool read_header_u32(uint32_t& value);
  bool unpack_payload(uint32_t packer, uint32_t packed_size, uint32_t unpacked_size);

  MemBuf* unpack_buffer_ = nullptr;
  std::streambuf* saved_buffer_ = nullptr;
  Registry* own_registry_ = nullptr;
  int32_t base_offset_ = 0;
  Error error_{this};
  ZipError zip_error_;
};

class OStream : public virtual Stream {
 public:
  OStream() = default;
  explicit OStream(std::streambuf* buffer, Registry* registry = nullptr) { init(buffer, registry); }

  // Writes count bytes: fewer sets eof and fail. True when all went out.
  bool write(const void* data, uint32_t count);
  // Nothing when the stream is not good; otherwise write.
  OStream& try_write(const void* data, uint32_t count);
  // The value's four bytes, little-endian, as try_write.
  OStream& write_u32(uint32_t value);
  OStream& write_u16(uint16_t value);
};

// Holds the host-file buffer of an IFStream.
class FStreamMixin {
 protected:
  explicit FStreamMixin(uint64_t limit) : file_buf_(limit) {}
  BoundedFileBuf file_buf_;
};

// An input stream over a host file it owns: a regular file of at most
// `limit` bytes, read no further than its length at the open
// (bounded_file.h).
class IFStream : private FStreamMixin, public IStream {
 public:
  // Opens the path in binary mode; a failure sets fail (throws with mask 5).
  IFStream(const char* path, uint32_t mode, uint32_t mask = badbit | failbit,
           uint64_t limit = kStreamFileMaxBytes);
  ~IFStream() override = default;

  // Opens the path for binary reading; `mode` is not used.
  void open(const char* path, uint32_t mode, uint32_t mask);
  bool is_open() const { return file_buf_.is_open(); }
};

// Holds the buffer an IArcStream obtained.
class ArcStreamMixin {
 protected:
  ~ArcStreamMixin() { delete arc_buf_; }
  BasicFileBuf* arc_buf_ = nullptr;
};

// An input stream whose buffer comes from the archive lookup: the host file
// when it exists, else a member of an archive named after a directory.
class IArcStream : private ArcStreamMixin, public IStream {
 public:
  // No buffer yet: bad until opened.
  IArcStream();
  ~IArcStream() override = default;

  // Files and members are always opened for binary reading; `mode` is not
  // used. Only a file or member of at most `limit` bytes opens, the limit
  // of what its reader reads (archive.h). A path found nowhere sets fail
  // (throws when masked) with why the host file did not open.
  void open(const char* path, uint32_t mode, uint32_t mask, uint64_t limit = kStreamFileMaxBytes);
  bool is_open() const { return arc_buf_ && arc_buf_->is_open(); }
};

}  // namespace vorel::io
