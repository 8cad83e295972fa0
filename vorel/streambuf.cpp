/*
 * Stream buffers over three kinds of storage: BasicFileBuf moves bytes between an AbstractFile and
 * the stream, converting them with the locale's codecvt facet, while FileBuf and ZipFileBuf supply
 * its file; MemBuf keeps all data in one growable malloc block. BasicFileBuf is in input, output
 * or error mode, entered lazily by underflow and overflow and left by seeks and close, which flush
 * output first. Input keeps read-ahead bytes in an external buffer and characters in an internal
 * one. File seeks go through file_offset, so a move that does not fit 32 bits fails.
 */
#include "vorel/streambuf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vorel/zip.h"

namespace vorel::io {

namespace {

using traits = std::char_traits<char>;

// The standard failure value of a streambuf seek; every failed seek below returns it.
const std::streampos kBadPos = std::streampos(std::streamoff(-1));

// A move of `offset` characters of `width` bytes as the file layer's 32-bit
// offset, less `ahead` bytes; false when it does not fit, so that a far
// position fails instead of landing where its low 32 bits point.
bool file_offset(std::streamoff offset, int32_t width, std::streamoff ahead, int32_t* out) {
  std::streamoff bytes;
  // Example: offset 3 at width 4 with 5 bytes ahead gives 12 - 5 = 7.
  if (__builtin_mul_overflow(offset, std::streamoff(width), &bytes) ||
      __builtin_sub_overflow(bytes, ahead, &bytes) || bytes < INT32_MIN || bytes > INT32_MAX)
    return false;
  *out = static_cast<int32_t>(bytes);
  return true;
}

}  // namespace

// Takes the facet from the locale the buffer starts with, so the widths are set before any buffer
// is sized.
BasicFileBuf::BasicFileBuf() { take_facet(getloc()); }

BasicFileBuf::~BasicFileBuf() {
  // A buffer given by setbuf belongs to the caller and is not deleted; the external buffer is
  // always made here.
  if (own_internal_) delete[] internal_;
  delete[] external_;
}

void BasicFileBuf::attach(AbstractFile* file, const char* name) {
  file_ = file;
  // A null name is kept as an empty string.
  name_ = name ? name : "";
}

void BasicFileBuf::take_facet(const std::locale& locale) {
  codecvt_ = &std::use_facet<Codecvt>(locale);
  const int encoding = codecvt_->encoding();
  // encoding() is a fixed byte count per character when positive; 0 or -1 mean variable width,
  // treated as width 1. Example: encoding 4 gives width 4 and constant width.
  constant_width_ = encoding > 0;
  width_ = encoding > 0 ? encoding : 1;
  // At least 1, so the external buffer never gets size zero.
  max_width_ = std::max(codecvt_->max_length(), 1);
  no_conversion_ = codecvt_->always_noconv();
  // The external buffer is sized from the width: make it again when needed.
  delete[] external_;
  external_ = nullptr;
  external_size_ = 0;
}

void BasicFileBuf::imbue(const std::locale& locale) {
  // Once a mode or error is active, the buffered bytes belong to the old facet, so the new locale
  // is ignored.
  if (input_ || output_ || error_) return;
  take_facet(locale);
}

std::streambuf* BasicFileBuf::setbuf(char* data, std::streamsize count) {
  // A buffer can be chosen only before one exists and before any mode starts; later calls change
  // nothing.
  if (input_ || output_ || error_ || internal_) return this;
  if (data && count > 0) {
    internal_ = data;
    internal_size_ = static_cast<size_t>(count);
    own_internal_ = false;
  } else if (!data && count == 0) {
    internal_ = new (std::nothrow) char[1];
    if (internal_) {
      internal_size_ = 1;
      own_internal_ = true;
    }
  }
  return this;
}

bool BasicFileBuf::allocate_buffers() {
  bool made_internal = false;
  if (!internal_) {
    // The default internal buffer is 4096 characters rounded up to whole pages: a page of 65536
    // gives 65536, a page of 4096 gives 4096, and an unset page size counts as 4096.
    const size_t page = AbstractFile::page_size != 0 ? AbstractFile::page_size : 4096;
    const size_t size = (4096 + page - 1) / page * page;
    internal_ = new (std::nothrow) char[size];
    if (!internal_) return false;
    internal_size_ = size;
    own_internal_ = true;
    made_internal = true;
  }
  if (!external_) {
    // Room for every internal character at its width, and at least one longest character: 4096
    // characters of width 4 need 16384 bytes.
    const size_t size = std::max(internal_size_ * static_cast<size_t>(width_), static_cast<size_t>(max_width_));
    external_ = new (std::nothrow) char[size];
    if (!external_) {
      // Only a buffer made by this call is undone, so one given by setbuf survives a failed
      // allocation.
      if (made_internal) {
        delete[] internal_;
        internal_ = nullptr;
        internal_size_ = 0;
        own_internal_ = false;
      }
      return false;
    }
    external_size_ = size;
  }
  return true;
}

bool BasicFileBuf::enter_input() {
  // Input needs an open file with om_in and no output or error mode; error mode ends only when
  // leave_modes or end_modes clears it.
  if (!is_open() || !(file_->mode() & om_in) || output_ || error_) return false;
  if (!allocate_buffers()) return false;
  external_converted_ = external_end_ = 0;
  // The first underflow restarts conversion from end_state_, so it begins from the current state.
  end_state_ = state_;
  // An empty get area sends the next read to underflow.
  setg(nullptr, nullptr, nullptr);
  input_ = true;
  return true;
}

bool BasicFileBuf::enter_output() {
  if (!is_open() || !(file_->mode() & om_out) || input_ || error_) return false;
  if (!allocate_buffers()) return false;
  // In append mode, conversion begins in the initial shift state.
  if (file_->mode() & om_app) state_ = std::mbstate_t{};
  // The last character stays free for the one overflow receives.
  setp(internal_, internal_ + internal_size_ - 1);
  output_ = true;
  return true;
}

BasicFileBuf::int_type BasicFileBuf::fail_input() {
  // In error mode, later enter_input and enter_output calls refuse until a seek or close clears
  // error_.
  input_ = output_ = false;
  error_ = true;
  setg(nullptr, nullptr, nullptr);
  return traits::eof();
}

BasicFileBuf::int_type BasicFileBuf::underflow() {
  if (!input_ && !enter_input()) return traits::eof();
  // Characters in putback_area_ are served first; then the saved get area resumes, and if it still
  // holds characters no file read is needed.
  if (putback_) {
    setg(saved_eback_, saved_gptr_, saved_egptr_);
    putback_ = false;
    if (gptr() < egptr()) return traits::to_int_type(*gptr());
  }

  // Unconverted bytes move to the front; conversion starts again from there.
  const size_t keep = external_end_ - external_converted_;
  std::memmove(external_, external_ + external_converted_, keep);
  external_end_ = keep;
  external_converted_ = 0;
  // The state after the converted bytes becomes the start for the leftovers; state_ holds it so
  // seekoff can recount consumed characters from it.
  state_ = end_state_;
  setg(nullptr, nullptr, nullptr);

  for (;;) {
    // Reading goes on until at least one character is produced, the file ends or an error occurs;
    // a full external buffer reads nothing and so ends as end of file.
    const size_t room = external_size_ - external_end_;
    const int32_t n = room == 0 ? 0 : file_->read(external_ + external_end_, static_cast<uint32_t>(room));
    // A read that failed is no end of the file: the stream learns of it.
    if (n < 0) return fail_input();
    if (n == 0) return traits::eof();
    external_end_ += static_cast<size_t>(n);

    if (!no_conversion_) {
      // Conversion runs on a copy of the state, committed to end_state_ only when characters come
      // out, so a retry with more bytes starts from the same state.
      std::mbstate_t state = state_;
      const char* from_next = external_;
      char* to_next = internal_;
      const auto result = codecvt_->in(state, external_, external_ + external_end_, from_next, internal_,
                                       internal_ + internal_size_, to_next);
      if (result == std::codecvt_base::error) return fail_input();
      if (result != std::codecvt_base::noconv) {
        const size_t consumed = static_cast<size_t>(from_next - external_);
        const size_t produced = static_cast<size_t>(to_next - internal_);
        if (produced > 0) {
          // With constant width, the consumed bytes must equal characters times width: 3
          // characters of width 2 must take 6 bytes.
          if (constant_width_ && consumed != produced * static_cast<size_t>(width_)) return fail_input();
          external_converted_ = consumed;
          end_state_ = state;
          setg(internal_, internal_, to_next);
          return traits::to_int_type(*gptr());
        }
        // Nothing came out: a character may still be incomplete.
        if (external_end_ < static_cast<size_t>(max_width_)) continue;
        return fail_input();
      }
    }
    // The bytes are the characters.
    external_converted_ = external_end_;
    end_state_ = state_;
    // The get area points straight into the external buffer, so no copy is made and all bytes
    // count as converted.
    setg(external_, external_, external_ + external_end_);
    return traits::to_int_type(*gptr());
  }
}

bool BasicFileBuf::write_chars(const char* data, size_t count) {
  // Without conversion, the characters go to the file as they are; a short write is a failure.
  if (no_conversion_) return file_->write_text(data, static_cast<uint32_t>(count)) == count;
  const char* from = data;
  const char* const end = data + count;
  while (from < end) {
    const char* from_next = from;
    char* to_next = external_;
    // Each pass converts as much as fits in the external buffer and writes it, so a long run goes
    // out in several chunks.
    const auto result =
        codecvt_->out(state_, from, end, from_next, external_, external_ + external_size_, to_next);
    if (result == std::codecvt_base::noconv) {
      const size_t n = static_cast<size_t>(end - from);
      return file_->write_text(from, static_cast<uint32_t>(n)) == n;
    }
    if (result == std::codecvt_base::error) return false;
    const size_t taken = static_cast<size_t>(from_next - from);
    const size_t bytes = static_cast<size_t>(to_next - external_);
    // A pass that makes no progress would loop forever, so it fails instead.
    if (taken == 0 && bytes == 0) return false;
    if (constant_width_ && bytes != taken * static_cast<size_t>(width_)) return false;
    if (file_->write_text(external_, static_cast<uint32_t>(bytes)) != bytes) return false;
    from = from_next;
  }
  return true;
}

bool BasicFileBuf::write_unshift() {
  // There is nothing to emit without conversion, or without an external buffer to put the bytes
  // in.
  if (no_conversion_ || !external_) return true;
  char* to_next = external_;
  // unshift produces the bytes that bring state_ back to the initial shift state.
  const auto result = codecvt_->unshift(state_, external_, external_ + external_size_, to_next);
  if (result == std::codecvt_base::error) return false;
  const size_t bytes = static_cast<size_t>(to_next - external_);
  return bytes == 0 || file_->write_text(external_, static_cast<uint32_t>(bytes)) == bytes;
}

BasicFileBuf::int_type BasicFileBuf::overflow(int_type c) {
  if (!output_ && !enter_output()) return traits::eof();
  char* const begin = pbase();
  // count is at most internal_size_ - 1, so c fits in the slot that enter_output kept free.
  size_t count = static_cast<size_t>(pptr() - pbase());
  const bool has_char = !traits::eq_int_type(c, traits::eof());
  if (has_char) begin[count++] = traits::to_char_type(c);
  // The put area is reset before writing; on failure it is nulled instead, so the next write comes
  // back here.
  setp(internal_, internal_ + internal_size_ - 1);
  if (count > 0 && !write_chars(begin, count)) {
    output_ = input_ = false;
    error_ = true;
    setp(nullptr, nullptr);
    return traits::eof();
  }
  // For a flush with no character, any non-eof value means success; 0 is used.
  return has_char ? c : 0;
}

int BasicFileBuf::sync() {
  // Only output has anything to flush; sync during input does nothing and succeeds.
  if (!output_) return 0;
  return traits::eq_int_type(overflow(traits::eof()), traits::eof()) ? -1 : 0;
}

BasicFileBuf::int_type BasicFileBuf::pbackfail(int_type c) {
  if (!input_) return traits::eof();
  const bool has_char = !traits::eq_int_type(c, traits::eof());
  // With room behind gptr, it steps back and stores c if c differs from the character there; eof
  // only steps back.
  if (gptr() > eback()) {
    gbump(-1);
    if (has_char && !traits::eq(*gptr(), traits::to_char_type(c))) *gptr() = traits::to_char_type(c);
    return traits::to_int_type(*gptr());
  }
  if (!has_char) return traits::eof();
  // Otherwise characters go into putback_area_, filled from its last slot downward, with the real
  // get area saved so underflow and leave_modes can restore it; a full area refuses.
  char* const last = putback_area_ + sizeof putback_area_ - 1;
  if (!putback_) {
    saved_eback_ = eback();
    saved_gptr_ = gptr();
    saved_egptr_ = egptr();
    setg(last, last, last + 1);
    putback_ = true;
  } else {
    if (eback() == putback_area_) return traits::eof();
    setg(eback() - 1, eback() - 1, egptr());
  }
  *gptr() = traits::to_char_type(c);
  return c;
}

void BasicFileBuf::end_modes() {
  // Drops all buffered data and modes; it is called after the file has been moved or closed.
  input_ = output_ = error_ = putback_ = false;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  external_converted_ = external_end_ = 0;
}

bool BasicFileBuf::leave_modes(bool moving) {
  // A seek clears error mode, so the buffer can recover from a failed read or write.
  error_ = false;
  if (output_) {
    // Pending output is flushed; a real move also returns the shift state to initial, which a tell
    // (offset 0 from cur) skips.
    if (traits::eq_int_type(overflow(traits::eof()), traits::eof()) || (moving && !write_unshift())) {
      error_ = true;
      return false;
    }
  }
  // The real get area comes back, so seekoff's gptr arithmetic sees the characters read from the
  // file.
  if (putback_) {
    setg(saved_eback_, saved_gptr_, saved_egptr_);
    putback_ = false;
  }
  return true;
}

BasicFileBuf::pos_type BasicFileBuf::seek_file(off_type offset, uint32_t whence) {
  int32_t bytes;
  // offset counts characters, so the file moves offset * width_ bytes.
  if (!file_offset(offset, width_, 0, &bytes)) return kBadPos;
  const int32_t pos = file_->seek(bytes, whence);
  if (pos < 0) return kBadPos;
  end_modes();
  return pos_type(off_type(pos));
}

BasicFileBuf::pos_type BasicFileBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                             std::ios_base::openmode) {
  if (!is_open()) return kBadPos;
  // A nonzero move needs constant width and om_binary, where characters map to bytes by
  // multiplying; otherwise only offset 0 is allowed.
  if (offset != 0 && !(constant_width_ && (file_->mode() & om_binary))) return kBadPos;
  // Offset 0 from cur is a tell and does not move.
  const bool moving = offset != 0 || direction != std::ios_base::cur;
  if (!leave_modes(moving)) return kBadPos;

  if (direction == std::ios_base::beg) return seek_file(offset, seek_begin);
  if (direction == std::ios_base::end) return seek_file(offset, seek_end);
  if (direction != std::ios_base::cur) return kBadPos;
  // Without input mode nothing has been read ahead, so the file's own position is the answer.
  if (!input_) return seek_file(offset, seek_current);

  size_t consumed;  // external bytes behind the get position
  if (constant_width_) {
    consumed = static_cast<size_t>(gptr() - eback()) * static_cast<size_t>(width_);
  } else {
    // Count the bytes of the consumed characters and check them by converting.
    std::mbstate_t state = state_;
    const size_t chars = static_cast<size_t>(gptr() - eback());
    // length counts the bytes of the first chars characters, starting from state_, which is the
    // state at the start of the external buffer.
    const int length = codecvt_->length(state, external_, external_ + external_converted_, chars);
    std::mbstate_t check = state_;
    const char* from_next = external_;
    char* to_next = internal_;
    codecvt_->in(check, external_, external_ + length, from_next, internal_, internal_ + internal_size_,
                 to_next);
    // If reconverting those bytes does not give exactly chars characters, the position is unknown.
    if (static_cast<size_t>(to_next - internal_) != chars || from_next != external_ + length) return kBadPos;
    consumed = static_cast<size_t>(length);
  }
  if (consumed > external_end_) return kBadPos;
  // ahead counts the bytes read from the file but not yet consumed, as measured by the file layer.
  const uint32_t ahead = file_->external_size(external_ + consumed, external_ + external_end_);
  const int32_t file_pos = file_->seek(0, seek_current);
  if (file_pos < 0) return kBadPos;
  // The logical position sits behind the file's position by those bytes.
  const off_type here = off_type(file_pos) - off_type(ahead);
  if (offset == 0) return pos_type(here);
  // A target inside the get area needs no file access: with gptr 10 characters in, 20 left and
  // offset -4, it calls gbump(-4) and returns here - 4 * width_.
  if (offset >= eback() - gptr() && offset <= egptr() - gptr()) {
    gbump(static_cast<int>(offset));
    return pos_type(here + offset * width_);
  }
  int32_t bytes;
  // Elsewhere the file moves from its own position, which is ahead bytes past the logical one:
  // offset 100, width 1 and 30 ahead seek +70.
  if (!file_offset(offset, width_, off_type(ahead), &bytes)) return kBadPos;
  const int32_t pos = file_->seek(bytes, seek_current);
  if (pos < 0) return kBadPos;
  end_modes();
  return pos_type(off_type(pos));
}

BasicFileBuf::pos_type BasicFileBuf::seekpos(pos_type position, std::ios_base::openmode) {
  int32_t bytes;
  // A position is a byte offset (width 1); -1 is the failure value and is refused.
  if (!is_open() || !leave_modes(true) || off_type(position) == -1 || !file_offset(off_type(position), 1, 0, &bytes))
    return kBadPos;
  const int32_t pos = file_->seek(bytes, seek_begin);
  if (pos < 0) return kBadPos;
  end_modes();
  // The conversion state carried in the position is restored for both reading and writing.
  state_ = end_state_ = position.state();
  return pos_type(off_type(pos));
}

std::streamsize BasicFileBuf::showmanyc() {
  // -1 tells the caller that nothing more can be read.
  if (!is_open() || output_ || error_) return -1;
  // While pushed-back characters are being served, only those are counted.
  if (putback_) return egptr() - gptr();
  if (constant_width_) {
    const int32_t pos = file_->seek(0, seek_current);
    const uint32_t size = file_->size();
    // With constant width the answer is the file's size less its position; otherwise 0 gives no
    // estimate.
    if (pos >= 0 && size > static_cast<uint32_t>(pos)) return static_cast<std::streamsize>(size - pos);
  }
  return 0;
}

BasicFileBuf* BasicFileBuf::close() {
  // Returns null when the file was not open or when flushing, unshifting or closing fails; the
  // modes are reset either way.
  const bool was_open = is_open();
  bool ok = was_open;
  if (was_open && output_) {
    ok = !traits::eq_int_type(overflow(traits::eof()), traits::eof()) && write_unshift();
  }
  if (was_open && !file_->close()) ok = false;
  end_modes();
  // Reset so that a reopened file starts from the initial state.
  state_ = end_state_ = std::mbstate_t{};
  return ok ? this : nullptr;
}

// Each FileBuf works on its own file_ member; only the path constructor gives a name.
FileBuf::FileBuf() { attach(&file_, ""); }

FileBuf::FileBuf(HANDLE handle, uint32_t mode) {
  attach(&file_, "");
  file_.attach(handle, mode);
}

FileBuf::FileBuf(const char* path, uint32_t mode) {
  attach(&file_, path);
  file_.open(path, mode);
}

FileBuf::~FileBuf() { close(); }

FileBuf* FileBuf::open(const char* path, uint32_t mode) { return file_.open(path, mode) ? this : nullptr; }

ZipFileBuf::ZipFileBuf(ZipFile* file) : zip_file_(file) { attach(file, ""); }

ZipFileBuf::~ZipFileBuf() {
  // close() flushes into the zip file, so it must run before the ZipFileBuf deletes the file it
  // owns.
  close();
  delete zip_file_;
}

// block_ comes from malloc or realloc, so free releases it.
MemBuf::~MemBuf() { std::free(block_); }

// Takes ownership of a malloc'd block and frees the old one. The get area spans the whole capacity
// and the put area starts at length: mem_buf("abcd") gives capacity 4 and a put area of 4..4, so
// the first write overflows and grows. A null block gives capacity 0.
void MemBuf::assign(char* block, size_t length, size_t capacity) {
  std::free(block_);
  block_ = block;
  capacity_ = block ? capacity : 0;
  read_beyond_ = 0;
  length = std::min(length, capacity_);
  setg(block_, block_, block_ + capacity_);
  setp(block_ + length, block_ + capacity_);
}

size_t MemBuf::read_offset() const {
  // read_beyond_ holds a read position past the block, which gptr cannot point at.
  return read_beyond_ != 0 ? read_beyond_ : static_cast<size_t>(gptr() - eback());
}

bool MemBuf::grow(size_t capacity) {
  // Positions are saved as offsets, since realloc may move the block and leave the old pointers
  // dangling.
  const size_t read = static_cast<size_t>(gptr() - eback());
  const size_t read_end = static_cast<size_t>(egptr() - eback());
  const size_t write = static_cast<size_t>(pptr() - block_);
  char* block = static_cast<char*>(std::realloc(block_, capacity));
  if (!block) return false;
  // New bytes are zeroed; the new capacity must not be below the old one.
  std::memset(block + capacity_, 0, capacity - capacity_);
  block_ = block;
  capacity_ = capacity;
  setg(block_, block_ + read, block_ + read_end);
  setp(block_ + write, block_ + capacity_);
  return true;
}

MemBuf::int_type MemBuf::underflow() {
  if (read_beyond_ != 0) return traits::eof();
  // The get end trails the put position, so reads catch up to what has been written; after a seek
  // beyond the block, reading ends.
  if (pptr() > egptr()) {
    setg(eback(), gptr(), pptr());
    return traits::to_int_type(*gptr());
  }
  return traits::eof();
}

MemBuf::int_type MemBuf::overflow(int_type c) {
  if (traits::eq_int_type(c, traits::eof())) return traits::eof();
  const size_t old_capacity = capacity_;
  // Capacity doubles from a minimum of 4096: 0 gives 4096, 4096 gives 8192.
  if (!grow(std::max<size_t>(old_capacity * 2, 4096))) {
    // On failure both areas are dropped, so later reads and writes fail.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return traits::eof();
  }
  char* const at = pptr();
  *at = traits::to_char_type(c);
  // Reading may go on up to the new character; writing continues behind it.
  setg(eback(), gptr(), at + 1);
  setp(at + 1, block_ + capacity_);
  return c;
}

MemBuf::pos_type MemBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  const off_type pos = off_type(position);
  if (pos < 0) return kBadPos;
  const size_t at = static_cast<size_t>(pos);
  // Writing beyond the block grows it to exactly that position.
  if (which & std::ios_base::out) {
    if (at > capacity_ && !grow(at)) return kBadPos;
    setp(block_ + at, block_ + capacity_);
  }
  if (which & std::ios_base::in) {
    // Reading from beyond the block finds the end of the data.
    read_beyond_ = at > capacity_ ? at : 0;
    // Example: with capacity 8, seeking the reader to 12 sets read_beyond_ to 12 and gptr to 8,
    // and underflow then reports eof.
    const size_t read = std::min(at, capacity_);
    // The get end never shrinks, so data that was readable stays readable.
    const size_t end = std::max(read, static_cast<size_t>(egptr() - eback()));
    setg(block_, block_ + read, block_ + end);
  }
  return position;
}

MemBuf::pos_type MemBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                 std::ios_base::openmode which) {
  // An offset that would overflow the position is no position at all.
  const auto from = [&](size_t base, std::ios_base::openmode mode) {
    off_type target;
    if (__builtin_add_overflow(off_type(base), offset, &target)) return pos_type(kBadPos);
    return seekpos(pos_type(target), mode);
  };
  if (direction == std::ios_base::beg) return seekpos(pos_type(offset), which);
  // The end is the block's capacity, not the length written.
  if (direction == std::ios_base::end) return from(capacity_, which);
  if (direction != std::ios_base::cur) return kBadPos;
  // From cur, reading moves only the get position, starting from its offset even when that lies
  // beyond the block; writing is moved only when in is not asked for.
  if (which & std::ios_base::in) return from(read_offset(), std::ios_base::in);
  if (which & std::ios_base::out) return from(static_cast<size_t>(pptr() - block_), std::ios_base::out);
  return kBadPos;
}

}  // namespace vorel::io
