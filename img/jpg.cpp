#include "img/jpg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "base/picture_limit.h"
#include "vorel/stream.h"

namespace vorel::g {

namespace {

constexpr const char* kFile = "JpgDecoder";
// libjpeg-turbo decodes an MCU on its fast path only while a few KB of
// input are buffered; a small buffer sends most MCUs down the slow one.
constexpr uint32_t kSourceBufferSize = 64 * 1024;
// The most the library may hold at once. A progressive or multi-scan
// picture keeps all its coefficients (about 2 bytes a sample) until its last
// scan: with this budget a 4:2:0 picture at the picture-size limit still
// decodes.
constexpr long kLibraryMemoryLimit = 256L << 20;
// The most 0xFF bytes in a row the decoder reads. Coded data never holds
// two in a row, the fill bytes that may stand before a marker are a few,
// and a segment holds less than 64 KiB; the library reads on through any
// run of them, so a file that went on with them was read to its end.
constexpr uint64_t kMaxFillRun = 1 << 20;
// The most bytes without a 0xFF that the library takes where it reads
// markers: a marker's code, its segment's length and the segment (at most
// 65535 bytes together) follow the marker's 0xFF, and the next marker
// starts with one.
constexpr uint64_t kMaxMarkerRun = 65536;

// The data source: libjpeg's source manager followed by what our callbacks
// need. Allocated from the decompressor's permanent pool, so it lives and
// dies with the decompressor.
struct StreamJpegSourceMgr {
  jpeg_source_mgr pub;
  io::IStream* stream;
  JOCTET* buffer;
  uint32_t start_of_file;
  uint32_t given;     // the bytes handed to the library at the last refill
  uint64_t fill_run;  // 0xFF bytes that end what was read so far
  // Where the library stood at the last refill: outside coded data, and in
  // which scan; and the bytes without a 0xFF it has taken there since.
  bool outside_scan;
  int scan;
  uint64_t marker_run;
};

}  // namespace

// Nothing in here may have a destructor that a longjmp could skip: libjpeg
// leaves its frames through the error hooks by longjmp to `jump`, and only
// then does C++ code throw.
struct JpgDecoder::State {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool alive = false;  // created and not yet destroyed
  io::IStream* stream = nullptr;
  detail::RowBands* out = nullptr;  // decoded rows go here
  uint32_t rows = 0;                // rows decoded
  boolean finished = FALSE;

  // Set by the hook that left the library.
  char message[JMSG_LENGTH_MAX];
  int32_t line = 0;
  const char* function = nullptr;
  std::exception_ptr pending;  // a stream failure caught inside the data source
};

namespace {

using State = JpgDecoder::State;

State& state_of(j_common_ptr c) { return *static_cast<State*>(c->client_data); }
State& state_of(j_decompress_ptr c) { return *static_cast<State*>(c->client_data); }

[[noreturn]] void jump_out(State& st, int32_t line, const char* function) {
  st.line = line;
  st.function = function;
  std::longjmp(st.jump, 1);
}

// ---- error hooks ----

void JpgErrCatch(j_common_ptr c) {
  State& st = state_of(c);
  (*c->err->format_message)(c, st.message);
  jump_out(st, 55, "vorel::g::JpgDecoder::JpgErrCatch");
}

void JpgOutputMessage(j_common_ptr c) {
  State& st = state_of(c);
  (*c->err->format_message)(c, st.message);
  jump_out(st, 65, "vorel::g::JpgDecoder::JpgOutputMessage");
}

void JpgEmitMessage(j_common_ptr c, int level) {
  jpeg_error_mgr* err = c->err;
  State& st = state_of(c);
  if (level < 0) {
    // Warnings end the decoding: a picture with corrupt data is refused.
    if (err->num_warnings != 0 && err->trace_level < 3) {
      ++err->num_warnings;
      return;
    }
    (*err->format_message)(c, st.message);
    jump_out(st, 79, "vorel::g::JpgDecoder::JpgEmitMessage");
  }
  if (err->trace_level < level) return;
  (*err->format_message)(c, st.message);
  jump_out(st, 88, "vorel::g::JpgDecoder::JpgEmitMessage");
}

// Called by the library before each step of its input, so also before the
// first step of every scan: a scan past the limit is refused before any of
// its data is decoded.
void JpgProgress(j_common_ptr c) {
  if (!c->is_decompressor || reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kJpegMaxScans) return;
  State& st = state_of(c);
  std::snprintf(st.message, sizeof st.message, "%s", VR_JPEG_SCAN_LIMIT_TEXT);
  jump_out(st, __LINE__, "vorel::g::JpgDecoder::JpgProgress");
}

// ---- data source ----

StreamJpegSourceMgr& source_of(j_decompress_ptr c) { return *reinterpret_cast<StreamJpegSourceMgr*>(c->src); }

void stream_init_source(j_decompress_ptr c) {
  StreamJpegSourceMgr& src = source_of(c);
  src.start_of_file = 1;
  src.given = 0;
  src.fill_run = 0;
  src.outside_scan = true;
  src.scan = 0;
  src.marker_run = 0;
}

// Whether the library stands outside a scan's coded data, where it reads
// only markers and their segments: before the first scan, or once every
// iMCU row of the current scan is in.
bool outside_scan(j_decompress_ptr c) {
  return c->input_scan_number == 0 || c->input_iMCU_row >= c->total_iMCU_rows;
}

// A file that goes on past its picture (a file cut inside its data and
// lengthened with a hole, say) is refused soon after, not read to its end:
// bytes where a marker belongs are the library's warning only once the
// marker is found, and a run of 0xFF never ends the library's reading.
// Called before each refill, when the library has taken every byte given.
void refuse_tail(j_decompress_ptr c) {
  StreamJpegSourceMgr& src = source_of(c);
  const bool outside = outside_scan(c);
  // Outside coded data at both refills of one scan, the library took the
  // whole of the last buffer there; the end of a scan's data, where a
  // refill may fall just before the marker, counts only from the next.
  if (outside && src.outside_scan && c->input_scan_number == src.scan) {
    const void* ff = ::memrchr(src.buffer, 0xFF, src.given);
    src.marker_run = ff ? src.given - (static_cast<const JOCTET*>(ff) - src.buffer) - 1 : src.marker_run + src.given;
    if (src.marker_run > kMaxMarkerRun)
      WARNMS2(c, JWRN_EXTRANEOUS_DATA, static_cast<int>(std::min<uint64_t>(src.marker_run, INT32_MAX)), 0);
  } else {
    src.marker_run = 0;
  }
  src.outside_scan = outside;
  src.scan = c->input_scan_number;
  if (src.fill_run > kMaxFillRun) {
    State& st = state_of(c);
    std::snprintf(st.message, sizeof st.message, "Corrupt JPEG data: more than %llu fill bytes in a row",
                  static_cast<unsigned long long>(kMaxFillRun));
    jump_out(st, __LINE__, "vorel::g::JpgDecoder::stream_fill_input_buffer");
  }
}

boolean stream_fill_input_buffer(j_decompress_ptr c) {
  StreamJpegSourceMgr& src = source_of(c);
  refuse_tail(c);
  uint32_t got = 0;
  bool threw = false;
  try {
    got = src.stream->try_read(src.buffer, kSourceBufferSize);
  } catch (...) {
    // No exception may cross libjpeg: keep it, leave the library, rethrow.
    state_of(c).pending = std::current_exception();
    threw = true;
  }
  if (threw) jump_out(state_of(c), 0, nullptr);
  if (got == 0) {
    if (src.start_of_file) ERREXIT(c, JERR_INPUT_EMPTY);
    WARNMS(c, JWRN_JPEG_EOF);
    // Were the warning to return: end the picture here.
    src.buffer[0] = 0xFF;
    src.buffer[1] = JPEG_EOI;
    got = 2;
  }
  uint32_t ff = 0;
  while (ff < got && src.buffer[got - 1 - ff] == 0xFF) ++ff;
  src.fill_run = ff == got ? src.fill_run + ff : ff;
  src.pub.next_input_byte = src.buffer;
  src.pub.bytes_in_buffer = got;
  src.given = got;
  src.start_of_file = 0;
  return TRUE;
}

void stream_skip_input_data(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  StreamJpegSourceMgr& src = source_of(c);
  while (count > static_cast<long>(src.pub.bytes_in_buffer)) {
    count -= static_cast<long>(src.pub.bytes_in_buffer);
    stream_fill_input_buffer(c);  // brings at least one byte or leaves the library
  }
  src.pub.next_input_byte += count;
  src.pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void stream_term_source(j_decompress_ptr) {}

void StreamJpegSource(j_decompress_ptr c, io::IStream* stream) {
  if (!c->src) {
    auto* src = static_cast<StreamJpegSourceMgr*>(
        (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, sizeof(StreamJpegSourceMgr)));
    src->buffer = static_cast<JOCTET*>(
        (*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, kSourceBufferSize));
    c->src = &src->pub;
  }
  StreamJpegSourceMgr& src = source_of(c);
  src.pub.init_source = stream_init_source;
  src.pub.fill_input_buffer = stream_fill_input_buffer;
  src.pub.skip_input_data = stream_skip_input_data;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = stream_term_source;
  src.stream = stream;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
}

// Rows of 3 bytes blue, green, red: Rgb888 as it lies in memory.
void apply_settings(jpeg_decompress_struct& c) {
  c.out_color_space = JCS_EXT_BGR;
  c.dct_method = JDCT_IFAST;
  c.dither_mode = JDITHER_NONE;
}

// ---- steps run inside the library's error frame ----

void open_steps(State& st) {
  jpeg_create_decompress(&st.cinfo);
  st.alive = true;
  st.progress = jpeg_progress_mgr{};
  st.progress.progress_monitor = JpgProgress;
  st.cinfo.progress = &st.progress;
  st.cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;
  StreamJpegSource(&st.cinfo, st.stream);
  jpeg_read_header(&st.cinfo, TRUE);
  apply_settings(st.cinfo);
  jpeg_calc_output_dimensions(&st.cinfo);
}

void decode_steps(State& st) {
  apply_settings(st.cinfo);
  // A file of several scans is read to its end here, into the library's
  // coefficients; the rows are then made from them.
  jpeg_start_decompress(&st.cinfo);
  detail::RowBands& rows = *st.out;
  rows.reset(size_t{st.cinfo.output_width} * st.cinfo.output_components, st.cinfo.output_height);
  // The library writes each row in place: nothing is cleared or copied,
  // and the bands grow with the rows that decode, not with what the header
  // claims. Rows never come from data that is not there: a file that ends,
  // or a Huffman-coded scan that meets a marker, raises the library's
  // warning, which refuses the picture. An arithmetic-coded scan that meets
  // a marker goes on from zero bits without one, and its rows are kept:
  // that is how its encoder leaves out the end of the data when the rest of
  // the picture is flat (a flat 16384 x 4096 picture takes some 200 bytes),
  // so such a file is valid, and the picture-size and scan limits bound
  // what it may cost.
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    JSAMPROW line = rows.make(st.cinfo.output_scanline);
    jpeg_read_scanlines(&st.cinfo, &line, 1);
    st.rows = st.cinfo.output_scanline;
  }
  st.finished = jpeg_finish_decompress(&st.cinfo);
}

// Runs steps with the library's errors caught; false when a hook left.
bool guarded(State& st, void (*steps)(State&)) {
  if (setjmp(st.jump)) return false;
  steps(st);
  return true;
}

void destroy(State& st) {
  if (st.alive) jpeg_destroy(reinterpret_cast<j_common_ptr>(&st.cinfo));
  st.alive = false;
}

// After a hook left the library: the decompressor is destroyed, then the
// stream's exception is rethrown or the library's text thrown.
[[noreturn]] void fail(State& st) {
  destroy(st);
  if (st.pending) {
    std::exception_ptr e = st.pending;
    st.pending = nullptr;
    std::rethrow_exception(e);
  }
  detail::decoder_failure(st.message, kFile, st.line, st.function);
}

}  // namespace

JpgDecoder::JpgDecoder() : state_(std::make_unique<State>()) {}

JpgDecoder::~JpgDecoder() { destroy(*state_); }

void JpgDecoder::get_info(ImageInfo& info) {
  info.width = width;
  info.height = height;
  info.fmt = fmt;
}

void JpgDecoder::do_open(io::IStream& s) {
  do_close();
  stream = &s;
  State& st = *state_;
  st.cinfo = jpeg_decompress_struct{};
  st.cinfo.err = jpeg_std_error(&st.jerr);
  st.jerr.error_exit = JpgErrCatch;
  st.jerr.emit_message = JpgEmitMessage;
  st.jerr.output_message = JpgOutputMessage;
  st.cinfo.client_data = &st;
  st.stream = &s;
  if (!guarded(st, open_steps)) fail(st);
  // Refused before the library decodes, or allocates for, a single row.
  if (!bl_picture_size_ok(st.cinfo.image_width, st.cinfo.image_height)) {
    destroy(st);
    detail::decoder_failure("JPEG " BL_PICTURE_LIMIT_TEXT, kFile, __LINE__, "vorel::g::JpgDecoder::do_open");
  }

  fmt = PelFmt(PelFmt::Rgb888);
  width = st.cinfo.output_width;
  height = st.cinfo.output_height;
  components = static_cast<uint32_t>(st.cinfo.output_components);
  row_bytes = width * components;
  if (components != 3) {
    destroy(st);
    detail::decoder_failure("Unsupported color conversion request", kFile, __LINE__,
                            "vorel::g::JpgDecoder::do_open");
  }
  header_read = 1;
}

void JpgDecoder::do_close() {
  destroy(*state_);
  rows_.reset(0, 0);
  decoded_ = false;
  finished_ = false;
  header_read = 0;
}

void JpgDecoder::decode_all() {
  State& st = *state_;
  if (!st.alive || !header_read)
    detail::decoder_failure("JPEG decoder is not open", kFile, __LINE__, "vorel::g::JpgDecoder::do_read");
  rows_.reset(0, 0);
  st.out = &rows_;
  st.rows = 0;
  st.finished = FALSE;
  if (!guarded(st, decode_steps)) {
    header_read = 0;
    rows_.reset(0, 0);
    fail(st);
  }
  header_read = 0;
  decoded_ = true;
  finished_ = st.finished != FALSE;
}

void JpgDecoder::prepare_load() {
  if (!decoded_) decode_all();
}

bool JpgDecoder::take_picture(Image& dst) {
  auto* row = dynamic_cast<ImageRow*>(&dst);
  if (!row || !decoded_ || state_->rows < height) return false;
  uint8_t* whole = rows_.take_whole();
  if (!whole) return false;
  row->adopt(width, height, fmt, whole, static_cast<int32_t>(row_bytes));
  decoded_ = false;
  return true;
}

void JpgDecoder::release_rows_above(uint32_t y) { detail::release_rows(rows_, height, false, y); }

bool JpgDecoder::do_read(const Rect& src_rect, Image& dst, const Rect& dst_rect, uint32_t filter) {
  const bool first = !decoded_;
  if (first) decode_all();
  if (state_->rows < height)
    detail::decoder_failure("JPEG picture incomplete", kFile, __LINE__, "vorel::g::JpgDecoder::do_read");
  detail::put_rows(rows_, height, false, components, fmt, src_rect, dst, dst_rect, filter);
  return first ? finished_ : true;
}

}  // namespace vorel::g
