/*
 * Encodes pixel, sample and event data into the byte layouts of BMP, TGA, JPEG, WAV, standard MIDI
 * and the font record. Each picture writer first checks the pixel count against width times
 * height, throwing invalid_argument or length_error. It then builds a Bytes vector with rows
 * written bottom first. JPEG goes through libjpeg into a memory buffer, with library errors
 * brought back by longjmp and thrown as runtime_error. MIDI writes a header chunk, then one track
 * chunk per track, with delta times as variable-length quantities. Fields are little-endian
 * through le::, except in MIDI, which uses the big-endian helpers here.
 */
#include "assets/formats.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

#include "base/le.h"

namespace assets {
namespace {

// Appends the characters without the terminating zero.
void append_bytes(Bytes& out, const char* text) {
  while (*text) out.push_back(static_cast<uint8_t>(*text++));
}

void append_be16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void append_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Throws before the product could wrap around. A zero factor always gives 0.
size_t checked_mul(size_t a, size_t b) {
  if (a != 0 && b > SIZE_MAX / a) throw std::length_error("picture too large");
  return a * b;
}

}  // namespace

Bytes write_bmp24(int width, int height, const std::vector<uint8_t>& bgr) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("empty BMP");
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // The input rows run top first, 3 bytes per pixel in B, G, R order.
  if (bgr.size() != checked_mul(checked_mul(w, h), 3)) throw std::invalid_argument("BMP pixel count");
  // Rows are padded to a multiple of 4 bytes. For a width of 5, 15 bytes round up to 16.
  const size_t row = (checked_mul(w, 3) + 3) & ~static_cast<size_t>(3);
  const size_t image = checked_mul(row, h);
  // The file size field is 32 bits and must hold the 54 header bytes plus the image.
  if (image > 0xFFFFFFFFu - 54) throw std::length_error("BMP too large");

  Bytes out;
  out.reserve(54 + image);
  out.push_back('B');
  out.push_back('M');
  le::append32(out, static_cast<uint32_t>(54 + image));  // bfSize
  le::append16(out, 0);
  le::append16(out, 0);
  le::append32(out, 54);  // bfOffBits: pixels follow the headers at once
  le::append32(out, 40);  // biSize
  le::append32(out, static_cast<uint32_t>(width));
  le::append32(out, static_cast<uint32_t>(height));  // positive: bottom-up
  le::append16(out, 1);
  le::append16(out, 24);
  le::append32(out, 0);  // no compression
  le::append32(out, static_cast<uint32_t>(image));
  le::append32(out, 2835);  // 72 dpi
  le::append32(out, 2835);
  le::append32(out, 0);
  le::append32(out, 0);
  // y-- > 0 walks from h - 1 down to 0, so the bottom row comes first, as a positive height
  // requires.
  for (size_t y = h; y-- > 0;) {
    const uint8_t* src = &bgr[y * w * 3];
    out.insert(out.end(), src, src + w * 3);
    // Pads the row with zero bytes up to its 4-byte multiple.
    out.insert(out.end(), row - w * 3, 0);
  }
  return out;
}

Bytes write_tga32(int width, int height, const std::vector<uint8_t>& bgra) {
  // Width and height go into 16-bit header fields.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
    throw std::invalid_argument("TGA size");
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (bgra.size() != checked_mul(checked_mul(w, h), 4)) throw std::invalid_argument("TGA pixel count");
  Bytes out;
  out.reserve(18 + bgra.size());
  out.push_back(0);  // no image id
  out.push_back(0);  // no colour map
  out.push_back(2);  // uncompressed true colour
  le::append16(out, 0);
  le::append16(out, 0);
  out.push_back(0);
  le::append16(out, 0);  // x origin
  le::append16(out, 0);  // y origin
  le::append16(out, static_cast<uint16_t>(width));
  le::append16(out, static_cast<uint16_t>(height));
  out.push_back(32);
  out.push_back(8);  // 8 alpha bits, origin bottom-left
  // Same bottom-first order as BMP. 4-byte pixels need no padding.
  for (size_t y = h; y-- > 0;) {
    const uint8_t* src = &bgra[y * w * 4];
    out.insert(out.end(), src, src + w * 4);
  }
  return out;
}

// ---------------------------------------------------------------- JPEG

namespace {

// mgr must stay first so that libjpeg's err pointer can be cast back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats the library's message into the struct, then jumps to compress's setjmp. This handler
// must never return.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Only plain C data lives in this frame, so the jump out of libjpeg is safe.
// Returns false with the library's message on failure.
bool compress(const uint8_t* rgb, int width, int height, int quality, unsigned char** out,
              unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.message[0] = 0;
  // On a library error, execution resumes here. The compressor is destroyed and its message is
  // copied out.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output buffer and sets out and out_size. The caller frees it.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults resets quality and sampling, so it must run before the settings below.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);  // baseline-compatible tables
  cinfo.dct_method = JDCT_ISLOW;            // exact integer transform: same bytes everywhere
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;  // full-resolution chroma keeps text crisp
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Input rows run top first. The const_cast is needed only because libjpeg takes non-const
    // rows.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Bytes write_jpeg(int width, int height, const std::vector<uint8_t>& bgr, int quality) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("empty JPEG");
  const size_t n = checked_mul(checked_mul(static_cast<size_t>(width), static_cast<size_t>(height)), 3);
  if (bgr.size() != n) throw std::invalid_argument("JPEG pixel count");
  // Swaps blue and red, because the compressor is told its input is RGB.
  std::vector<uint8_t> rgb(n);
  for (size_t i = 0; i < n; i += 3) {
    rgb[i] = bgr[i + 2];
    rgb[i + 1] = bgr[i + 1];
    rgb[i + 2] = bgr[i];
  }
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX];
  const bool ok = compress(rgb.data(), width, height, quality, &buf, &size, message);
  Bytes out;
  if (ok) out.assign(buf, buf + size);
  // free runs on both paths, because the buffer may already be allocated when compression fails.
  std::free(buf);
  // The exception is thrown only after the buffer is freed.
  if (!ok) throw std::runtime_error(std::string("JPEG: ") + message);
  return out;
}

// ---------------------------------------------------------------- WAV

Bytes write_wav16_mono(uint32_t rate, const std::vector<int16_t>& samples) {
  // 2 bytes per sample. The RIFF size 36 + data must fit in 32 bits.
  const size_t data = checked_mul(samples.size(), 2);
  if (data > 0xFFFFFFFFu - 36) throw std::length_error("WAV too large");
  Bytes out;
  out.reserve(44 + data);
  append_bytes(out, "RIFF");
  le::append32(out, static_cast<uint32_t>(36 + data));
  append_bytes(out, "WAVE");
  append_bytes(out, "fmt ");
  le::append32(out, 16);
  le::append16(out, 1);  // PCM
  le::append16(out, 1);  // mono
  le::append32(out, rate);
  le::append32(out, rate * 2);  // bytes per second
  le::append16(out, 2);         // block align
  le::append16(out, 16);
  append_bytes(out, "data");
  le::append32(out, static_cast<uint32_t>(data));
  // The cast keeps the two's-complement bits of each sample.
  for (int16_t s : samples) le::append16(out, static_cast<uint16_t>(s));
  return out;
}

// ---------------------------------------------------------------- MIDI

void append_vlq(Bytes& out, uint32_t value) {
  // Splits the value into 7-bit groups. Every byte except the last gets the high bit, most
  // significant group first. 200 gives 0x81 0x48. Five groups hold any 32-bit value.
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n-- > 1) out.push_back(static_cast<uint8_t>(groups[n] | 0x80));
  out.push_back(groups[0]);
}

Bytes write_midi(uint16_t format, uint16_t division, const std::vector<MidiTrack>& tracks) {
  Bytes out;
  append_bytes(out, "MThd");
  append_be32(out, 6);
  append_be16(out, format);
  append_be16(out, static_cast<uint16_t>(tracks.size()));
  append_be16(out, division);
  for (const MidiTrack& track : tracks) {
    // Sorts a copy, so the caller's track is untouched. stable_sort keeps events with the same
    // tick in their given order, for example a note-off before a note-on.
    std::vector<MidiEvent> events = track.events;
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    Bytes body;
    uint32_t now = 0;
    for (const MidiEvent& e : events) {
      // An empty event writes no delta, so the next delta is still measured from the last event
      // written.
      if (e.bytes.empty()) continue;
      append_vlq(body, e.tick - now);
      now = e.tick;
      // Status byte, then data; a meta event carries its length as a VLQ.
      if (e.bytes[0] == 0xFF && e.bytes.size() >= 2) {
        body.push_back(0xFF);
        body.push_back(e.bytes[1]);
        append_vlq(body, static_cast<uint32_t>(e.bytes.size() - 2));
        body.insert(body.end(), e.bytes.begin() + 2, e.bytes.end());
      } else {
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
      }
    }
    // End of Track falls at end_tick, or at the last event when end_tick is earlier.
    append_vlq(body, std::max(track.end_tick, now) - now);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    append_bytes(out, "MTrk");
    // The chunk length is written only after the whole body has been built.
    append_be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// ---------------------------------------------------------------- font

Bytes write_font_record(const FontRecord& font) {
  // Signed fields are stored as their two's-complement 32-bit pattern. Glyph entries follow the 28
  // header bytes in the order given, 16 bytes each.
  Bytes out;
  out.reserve(kFontRecordSize);
  le::append32(out, kFontMagic);
  le::append32(out, static_cast<uint32_t>(font.default_code));
  le::append32(out, static_cast<uint32_t>(font.spacing));
  le::append32(out, static_cast<uint32_t>(font.space_advance));
  le::append32(out, static_cast<uint32_t>(font.line_height));
  le::append32(out, 0);  // not used
  le::append32(out, 0);  // image reference, replaced at load
  for (const FontGlyphRect& g : font.glyphs) {
    le::append32(out, static_cast<uint32_t>(g.x));
    le::append32(out, static_cast<uint32_t>(g.y));
    le::append32(out, static_cast<uint32_t>(g.w));
    le::append32(out, static_cast<uint32_t>(g.h));
  }
  le::append32(out, 0);  // second image reference, replaced at load
  return out;
}

}  // namespace assets
