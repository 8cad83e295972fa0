// MPEG audio decoder (MPEG-1, MPEG-2 and MPEG-2.5; layers I, II and III).
//
// A pure decoder: memory in, interleaved PCM out, one frame per call. All
// state lives in one caller-owned MpaDecoder, so every stream (or every
// playing instance of one stream) keeps its own decoding position; the only
// shared data are constant tables built once. Failures are return values:
// 0 from the header functions and from mpa_decode_init, the pair {0, 0}
// from mpa_decode_frame. Nothing is raised, logged or allocated.
//
// Typical use:
//   mpa_find_header(data, n, &h, &bitrate, &offset) -> frame size
//   mpa_init(&dec); mpa_decode_init(&dec, &h, size, 0, 0, 0, 24000);
//   mpa_decode_info(&dec, &info);
//   per frame: r = mpa_decode_frame(&dec, data + pos, n - pos, pcm); pos += r.consumed;
//
// Output samples are the subband synthesis with its sign inverted (as the
// engine always produced them); the top subband is not decoded.
#pragma once

#include <cstddef>
#include <cstdint>

// The frame header unpacked into its fields (sync: 1 for 0xFFF, 2 for 0xFFE).
struct MpaHeader {
  int32_t sync, id, layer, protection, bitrate_index, frequency_index, padding, private_bit, mode,
      mode_extension, copy_bit, home_bit, emphasis;
};

// PCM description of a prepared stream.
struct MpaOutputInfo {
  int32_t channels;           // 1 or 2
  int32_t samples_per_frame;  // all channels counted
  int32_t rate;               // samples per second per channel
  int32_t bits;               // 8 or 16
  int32_t frame_bytes;        // the frame size given to mpa_decode_init
  int32_t reserved;           // always 0
};

// Result of one frame: input bytes consumed and PCM bytes written ({0, 0}: rejected).
struct MpaFrameResult {
  int32_t consumed;
  int32_t produced;
};

struct MpaDecoder;
using MpaFrameFn = MpaFrameResult (*)(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
using MpaSynthFn = void (*)(MpaDecoder* d, const float* in, uint8_t* out, int slots);
using MpaSynth3Fn = void (*)(MpaDecoder* d, const float* in, uint8_t* out, int ch);
using MpaL3OutputFn = void (*)(MpaDecoder* d, uint8_t* out, int granule);

struct MpaGranuleInfo {
  int32_t part2_3_length, big_values, global_gain, scalefac_compress, window_switching_flag, block_type,
      mixed_block_flag, table_select[3], subblock_gain[3], region0_count, region1_count, preflag,
      scalefac_scale, count1table_select;
};

struct MpaIntensityInfo {
  int32_t band_count[3];
  int32_t slen[3];
  int32_t intensity_scale;
};

struct MpaBandInfo {
  int32_t kind;              // 0 long bands only, 1 short or mixed
  int32_t last_band;         // last band holding a non-zero line
  int32_t first_short_band;  // 12 long, 0 short, 3 mixed
  int32_t long_band_count;   // 22, 0 or the mixed long bands
  int32_t last_short[3];     // per window
};

// Bit reader over a bounded buffer: bytes past the end read as zero.
struct MpaBitReader {
  const uint8_t* base;
  size_t pos;   // next byte to load
  size_t size;  // readable bytes
  uint32_t buffer;
  int32_t count;
  uint32_t last;
};

constexpr int kMpaReservoirBytes = 8192;
// Zero tail behind the reservoir: the layer III reader may look ahead of the
// data it decodes by up to a few kilobytes when a stream lies about lengths.
constexpr int kMpaReservoirPad = 4096 + 64;

struct MpaDecoder {
  // Stream: the header the decoder was prepared with, and its figures.
  MpaHeader stream;
  int32_t frame_bytes;
  int32_t out_bytes_per_frame;
  int32_t samples_per_frame;
  int32_t reduction, convert;
  int32_t sample_rate;    // F in Hz
  int32_t subband_limit;  // subbands decoded, before any layer II bound
  MpaOutputInfo info;
  MpaFrameFn frame_fn;

  // Layers I and II.
  MpaBitReader br;
  int32_t js_bound;
  int32_t entry_count, entry_limit, skip_bits;
  int32_t l2_table, l2_bitrate_index;
  int32_t group_size[4];
  int32_t class_table[64];
  int32_t alloc[64];
  int32_t program[66];
  float entry_step[64];
  int32_t scfsi[65];
  float scale_products[3][64];
  MpaSynthFn synth;

  // Layer III.
  int32_t line_limit, long_zero_limit, short_zero_limit, subband_count, mixed_long_bands, gain_offset;
  int32_t band_width_long[22], band_width_short[13];
  int32_t band_end[35];  // long band ends, then short band ends times 3
  int32_t band_start_long[23], band_start_short[14];
  int32_t frame_size, frame_padding, crc_bytes, frame_channels, side_bytes;
  int32_t mode, mode_extension, ms_stereo, i_stereo;
  int32_t main_data_begin, private_bits, scfsi3[2];
  int32_t reservoir_fill, reservoir_start;
  size_t main_bit_pos;
  MpaGranuleInfo gr[2][2];  // [granule][channel]
  int32_t scalefac[2][2][62];
  int32_t nonzero[2][2];
  MpaBandInfo band_info[2][2];
  MpaIntensityInfo intensity;
  int32_t granule_toggle;
  int32_t bytes_per_granule;
  uint8_t silence_byte;
  MpaSynth3Fn synth3;
  MpaL3OutputFn l3_output;
  MpaFrameFn l3_frame;
  MpaBitReader br3;
  size_t br3_end_bits;  // bit position the current channel's data must not pass by more than 32 bits
  uint8_t reservoir[kMpaReservoirBytes + kMpaReservoirPad];

  // Sample buffers: layers I/II use 36 slots of 64 floats; layer III uses
  // four line areas of 576 (channel 0 slot 0, channel 0 slot 1, channel 1 ...).
  float polyphase[576];
  float samples[2304];
  float reorder[576];

  // Polyphase synthesis.
  uint32_t synth_index[2];
  float synth_ring[2][512];
  // The ring blocks as the window reads them: 16 blocks of 34 doubles per channel.
  double synth_fold[2][16 * 34];
};

// Searches the n bytes at data for a frame header. Skips ID3v2 tags, and a
// candidate must be followed by a matching header (or the end of the data,
// or a tag). Returns the frame size (0: none) and stores the offset.
int32_t mpa_find_header(const uint8_t* data, size_t n, MpaHeader* header, int32_t* bitrate, size_t* offset);
// Unpacks the header at frame (n bytes available); returns the frame size
// without padding (0: no valid header) and stores the bit rate in bit/s.
int32_t mpa_header_info(const uint8_t* frame, size_t n, MpaHeader* header, int32_t* bitrate);
// Clears the record and sets its defaults.
void mpa_init(MpaDecoder* d);
// Prepares the decoder for the stream header describes; 1, or 0 when unsupported.
// reduction 0..2 halves the rate; convert bit 3 gives 8-bit output, bits 0-1
// pick both channels, their mix, the first or the second; frequency_limit in Hz.
int32_t mpa_decode_init(MpaDecoder* d, const MpaHeader* header, int32_t frame_bytes, int32_t reduction,
                        int32_t transform, int32_t convert, int32_t frequency_limit);
// Decodes the frame at frame (avail bytes readable from there) into out,
// which has room for info.samples_per_frame samples. A frame that runs past
// avail decodes as if zero-padded and consumes only avail bytes.
MpaFrameResult mpa_decode_frame(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
void mpa_decode_info(const MpaDecoder* d, MpaOutputInfo* info);

// Internal entry points shared by the decoder's files (and its tests).
MpaFrameResult mpa_decode_layer1(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
MpaFrameResult mpa_decode_layer2(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
MpaFrameResult mpa_decode_layer3(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out);
int32_t mpa_l12_init(MpaDecoder* d, const MpaHeader* h);
int32_t mpa_l3_init(MpaDecoder* d, const MpaHeader* h);
void mpa_synth_reset(MpaDecoder* d);
void mpa_bits_start(MpaBitReader* b, const uint8_t* data, size_t size);
// Inline: layers I and II read every sample through it.
inline uint32_t mpa_get_bits(MpaBitReader* b, int n) {
  if (b->count < n) {
    do {
      b->buffer = (b->buffer << 8) | (b->pos < b->size ? b->base[b->pos] : 0u);
      ++b->pos;
      b->count += 8;
    } while (b->count < 25);
  }
  b->count -= n;
  uint32_t v = b->buffer >> b->count;
  b->buffer &= (b->count ? ((1u << b->count) - 1) : 0u);
  b->last = v;
  return v;
}

// Frame size without padding from a header's bit-rate index (0 for free format).
int32_t mpa_frame_size(const MpaHeader* h);
// Sampling frequency in Hz of a header (MPEG-2.5 included), 0 when reserved.
int32_t mpa_sampling_rate(const MpaHeader* h);

extern const MpaSynthFn mpa_synth_table[30];
extern const MpaSynth3Fn mpa_synth3_table[12];
// The same entries built from the portable lane types, as a target without
// SSE2 runs them; the tests hold both tables to the same output.
extern const MpaSynthFn mpa_synth_table_portable[30];
extern const MpaSynth3Fn mpa_synth3_table_portable[12];
