// Test helpers for the MPEG audio decoder: test signals and WAV files,
// running the encoders, decoding with our decoder and with libmpg123, and a
// minimal layer I frame writer.
#pragma once

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "sound/mpa/mpa_decoder.h"

namespace mpa_test {

// An unreadable path yields an empty vector.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A deterministic test signal: tones, a sweep, noise bursts and clicks (for
// short blocks), with different left and right channels.
inline std::vector<int16_t> test_signal(int rate, int channels, double seconds) {
  // n samples per channel, stored interleaved.
  const int n = static_cast<int>(rate * seconds);
  std::vector<int16_t> pcm(static_cast<size_t>(n) * channels);
  uint32_t noise = 12345;
  const double nyq = rate / 2.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      // The tone sits at 5% of Nyquist on the left and 10% on the right: 1102.5 Hz and 2205 Hz at
      // 44100 Hz.
      double v = 0.3 * std::sin(2 * M_PI * (0.05 * nyq * (c + 1)) * t);
      // The frequency factor of the second term starts at 2% of Nyquist and grows by 30% of
      // Nyquist over the signal's length.
      v += 0.2 * std::sin(2 * M_PI * (0.02 * nyq + 0.3 * nyq * t / seconds) * t);
      // The generator advances once per sample and channel, so the channels get different noise. r
      // takes its top 24 bits, mapped to [-0.5, 0.5).
      noise = noise * 1664525u + 1013904223u;
      double r = (static_cast<double>(noise >> 8) / (1 << 24)) - 0.5;
      // Noise is added only in the last 0.05 s of every 0.25 s.
      if (std::fmod(t, 0.25) > 0.2) v += 0.4 * r;
      // A click fills the first three samples of every third of a second, on every channel.
      if (i % (rate / 3) < 3) v += 0.6;
      // Clamping to [-1, 1] before scaling keeps every sample within ±20000.
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 20000.0));
    }
  }
  return pcm;
}

inline void put_le(std::vector<uint8_t>& o, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 44-byte header precedes the samples. The RIFF size is 36 + data, counting everything after its
// own field: 1 s of stereo at 44100 Hz gives 176400 data bytes and a RIFF size of 176436.
inline std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& pcm, int rate, int channels) {
  std::vector<uint8_t> o;
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  o.insert(o.end(), {'R', 'I', 'F', 'F'});
  put_le(o, 36 + data, 4);
  o.insert(o.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(o, 16, 4);
  put_le(o, 1, 2);
  put_le(o, static_cast<uint32_t>(channels), 2);
  put_le(o, static_cast<uint32_t>(rate), 4);
  // Byte rate and block align for 16-bit samples: 176400 and 4 for stereo at 44100 Hz.
  put_le(o, static_cast<uint32_t>(rate * channels * 2), 4);
  put_le(o, static_cast<uint32_t>(channels * 2), 2);
  put_le(o, 16, 2);
  o.insert(o.end(), {'d', 'a', 't', 'a'});
  put_le(o, data, 4);
  for (int16_t s : pcm) put_le(o, static_cast<uint16_t>(s), 2);
  return o;
}

// Runs an encoder command; fails the test with a clear message when the tool is missing.
inline bool run_tool(const std::string& tool, const std::string& args) {
  // The shell's command -v finds out whether the tool is on the path before running it, with all
  // output discarded. Either failure records a non-fatal test failure and returns false, so the
  // caller carries on.
  std::string probe = "command -v " + tool + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    ADD_FAILURE() << "'" << tool << "' is not installed; run scripts/setup to install the test tools";
    return false;
  }
  std::string cmd = tool + " " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "command failed: " << cmd;
    return false;
  }
  return true;
}

// Encodes the test signal with a tool and returns the file's bytes.
inline std::vector<uint8_t> encode(const std::string& name, const std::string& tool, const std::string& options,
                                   int rate, int channels, double seconds = 1.0) {
  // Tests run as parallel processes in one directory: keep their files apart.
  const std::string base = name + "_" + std::to_string(getpid());
  const std::string wav = base + ".wav", out = base + ".bin";
  write_file(wav, wav_bytes(test_signal(rate, channels, seconds), rate, channels));
  // Removing any stale output first keeps a failed run from returning old bytes; bytes stays empty
  // when the tool fails.
  std::remove(out.c_str());
  std::vector<uint8_t> bytes;
  if (run_tool(tool, options + " " + wav + " " + out)) bytes = read_file(out);
  std::remove(wav.c_str());
  std::remove(out.c_str());
  return bytes;
}

struct Decoded {
  MpaOutputInfo info{};
  std::vector<uint8_t> pcm;
  int frames = 0;
};

// Lifts one deliberate limit of a prepared layer III decoder: the top
// subband is decoded too. Every figure the initialisation derives from the
// subband limit is set as for 32 subbands; the other limits (MPEG-2 long
// band 21 and short band 12) stay.
inline void decode_top_subband(MpaDecoder* d) {
  // x is 576 for id 1, otherwise the start of long band 21. line_limit reaches 8 lines past x,
  // capped at 576.
  const int x = d->stream.id ? 576 : d->band_start_long[21];
  d->subband_limit = 32;
  d->line_limit = std::min(x + 8, 576);
  d->long_zero_limit = std::min(x, d->line_limit);
  d->short_zero_limit = std::min(d->stream.id ? 576 : 3 * d->band_start_short[12], d->line_limit);
  d->subband_count = 32;
}

// Decodes a whole buffer frame by frame with our decoder.
inline Decoded decode_ours(const std::vector<uint8_t>& data, int reduction = 0, int convert = 0,
                           int frequency_limit = 24000, bool top_subband = false) {
  // The first header search gives the frame size and the offset of the first frame. Finding no
  // header, or a failed init, returns an empty result with frames at 0.
  Decoded r;
  MpaHeader h;
  int32_t bitrate = 0;
  size_t offset = 0;
  int32_t size = mpa_find_header(data.data(), data.size(), &h, &bitrate, &offset);
  if (size == 0) return r;
  // The decoder is static, so one instance serves every call, and mpa_init runs before each use.
  static MpaDecoder d;
  mpa_init(&d);
  if (!mpa_decode_init(&d, &h, size, reduction, 0, convert, frequency_limit)) return r;
  if (top_subband) decode_top_subband(&d);
  mpa_decode_info(&d, &r.info);
  std::vector<uint8_t> frame(static_cast<size_t>(r.info.samples_per_frame) * 2);
  size_t pos = offset;
  while (pos < data.size()) {
    size_t skip = 0;
    // Each frame searches for its header again from pos, skipping any bytes in between. The loop
    // stops when no header is found or a frame consumes nothing, so it cannot spin in place.
    if (!mpa_find_header(data.data() + pos, data.size() - pos, &h, &bitrate, &skip)) break;
    pos += skip;
    MpaFrameResult fr = mpa_decode_frame(&d, data.data() + pos, data.size() - pos, frame.data());
    if (fr.consumed == 0) break;
    // Only the bytes actually produced are kept, not the whole buffer.
    r.pcm.insert(r.pcm.end(), frame.begin(), frame.begin() + fr.produced);
    pos += static_cast<size_t>(fr.consumed);
    ++r.frames;
  }
  return r;
}

inline std::vector<int16_t> as_s16(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  // Little-endian byte pairs become samples; a trailing odd byte is dropped.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
  return s;
}

struct Reference {
  long rate = 0;
  int channels = 0;
  std::vector<float> pcm;  // in 16-bit units
};

// Decodes a file with libmpg123's generic decoder to float, gapless and Info frame off.
inline Reference decode_mpg123(const std::vector<uint8_t>& data) {
  Reference r;
  // mpg123_init runs once per process, through the static's initialiser.
  static bool once = (mpg123_init(), true);
  (void)once;
  int err = 0;
  mpg123_handle* mh = mpg123_new("generic", &err);
  // If the generic decoder cannot be created, the library's default decoder is used.
  if (!mh) mh = mpg123_new(nullptr, &err);
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
  // Only 32-bit float output is accepted, at every supported rate, mono or stereo.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  // In feed mode the whole buffer goes to the first call; later calls pass no input and only drain
  // output.
  mpg123_open_feed(mh);
  std::vector<unsigned char> buf(1 << 16);
  size_t done = 0;
  int ret = mpg123_decode(mh, data.data(), data.size(), buf.data(), buf.size(), &done);
  for (;;) {
    if (ret == MPG123_NEW_FORMAT) {
      int enc = 0;
      mpg123_getformat(mh, &r.rate, &r.channels, &enc);
    }
    const float* f = reinterpret_cast<const float*>(buf.data());
    // Floats are scaled by 32768 into 16-bit units.
    for (size_t i = 0; i < done / 4; ++i) r.pcm.push_back(f[i] * 32768.0f);
    // The loop stops on an error, on a request for more input (the buffer is used up) or when
    // done.
    if (ret == MPG123_ERR || ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
    ret = mpg123_decode(mh, nullptr, 0, buf.data(), buf.size(), &done);
  }
  mpg123_delete(mh);
  return r;
}

struct Comparison {
  size_t compared = 0, equal = 0, over_tolerance = 0;
  double max_diff = 0.0;
  size_t first_bad = SIZE_MAX;
};

// Our samples against the reference with the sign inverted.
inline Comparison compare(const std::vector<int16_t>& ours, const std::vector<float>& ref) {
  Comparison c;
  const size_t n = std::min(ours.size(), ref.size());
  for (size_t i = 0; i < n; ++i) {
    const double r = -static_cast<double>(ref[i]);
    // Reference samples at or beyond the 16-bit limits are not counted, since a 16-bit sample
    // cannot follow them.
    if (r >= 32767.0 || r <= -32768.0) continue;
    ++c.compared;
    const double diff = std::fabs(ours[i] - r);
    if (diff > c.max_diff) c.max_diff = diff;
    if (diff >= 1.05) {
      ++c.over_tolerance;
      if (c.first_bad == SIZE_MAX) c.first_bad = i;
    }
    // A sample counts as equal when it matches the reference truncated toward zero: 12.7 gives 12
    // and -12.7 gives -12.
    if (ours[i] == static_cast<int>(std::trunc(r))) ++c.equal;
  }
  return c;
}

// Writes a bit string MSB first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      // A zero byte is appended at each byte boundary, and bit i of v lands at position bits % 8
      // from the top: put(5, 3) on an empty writer gives 0xA0.
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

inline uint16_t crc16_bits(uint16_t crc, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // Each input bit is compared with the register's top bit, the register shifts left, and 0x8005
    // is XORed in when the two differed.
    const bool bit = ((v >> i) & 1) != ((crc >> 15) & 1);
    crc = static_cast<uint16_t>(crc << 1);
    if (bit) crc ^= 0x8005;
  }
  return crc;
}

struct Layer1Options {
  int frames = 40;
  int frequency_index = 0;  // 44.1 kHz
  int bitrate_index = 14;   // 448 kbit/s
  int mode = 0;             // 0 stereo, 1 joint, 2 dual, 3 mono
  int mode_extension = 0;
  bool crc = false;
  int only_subband = -1;    // >= 0: only this subband carries samples
  uint32_t seed = 1;
};

// A small layer I encoder of synthetic subband content (no psychoacoustics):
// random allocations and scale factors, slowly varying sample codes.
inline std::vector<uint8_t> write_layer1(const Layer1Options& o) {
  static const int kRate50[3] = {882, 960, 640};
  static const int kKbps[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  const int channels = o.mode == 3 ? 1 : 2;
  // In joint stereo the bound is 4 * (mode_extension + 1) subbands; every other mode uses all 32.
  const int bound = o.mode == 1 ? 4 * (o.mode_extension + 1) : 32;
  // For the defaults, 448 * 240 / 882 is 121 by integer division, times 4 gives 484 bytes.
  const int base_size = (kKbps[o.bitrate_index] * 240 / kRate50[o.frequency_index]) * 4;
  std::vector<uint8_t> out;
  uint32_t rng = o.seed;
  auto next = [&rng]() { rng = rng * 1103515245u + 12345u; return (rng >> 16) & 0x7FFF; };
  for (int fr = 0; fr < o.frames; ++fr) {
    int alloc[32][2] = {}, scf[32][2] = {};
    // Bits left after the 32-bit header, the optional 16-bit CRC and one 4-bit allocation per
    // subband and channel. All 32 * channels fields are charged, even when joint stereo sends
    // fewer.
    int budget = (base_size * 8) - 32 - (o.crc ? 16 : 0) - 4 * 32 * channels;
    for (int sb = 0; sb < 32; ++sb) {
      const bool active = o.only_subband < 0 ? sb < 27 : sb == o.only_subband;
      for (int ch = 0; ch < channels; ++ch) {
        // Above the bound, channel 1 shares channel 0's allocation and samples but has its own
        // scale factor, so only its 6 bits are charged.
        if (ch == 1 && sb >= bound) {
          alloc[sb][1] = alloc[sb][0];
          scf[sb][1] = static_cast<int>(next() % 20) + 6;
          if (alloc[sb][1]) budget -= 6;
          continue;
        }
        int a = active ? static_cast<int>(next() % 8) : 0;
        // The cost is a 6-bit scale factor plus 12 samples of a+1 bits: a=3 costs 54. An
        // allocation is dropped when it would leave less than 64 bits in reserve.
        const int cost = a ? 6 + 12 * (a + 1) : 0;
        if (cost > budget - 64) a = 0;
        alloc[sb][ch] = a;
        scf[sb][ch] = static_cast<int>(next() % 20) + 6;
        if (a) budget -= cost;
      }
    }
    BitWriter w;
    // Rest of the sync word, version bit 1, layer field 3, and a protection bit that is 0 when a
    // CRC follows.
    uint32_t b1 = 0xF0 | 1 << 3 | 3 << 1 | (o.crc ? 0 : 1);
    uint32_t b2 = static_cast<uint32_t>(o.bitrate_index << 4 | o.frequency_index << 2);
    uint32_t b3 = static_cast<uint32_t>(o.mode << 6 | o.mode_extension << 4);
    w.put(0xFF, 8);
    w.put(b1, 8);
    w.put(b2, 8);
    w.put(b3, 8);
    // The CRC starts at 0xFFFF and covers header bytes 3 and 4 and the allocation fields in stream
    // order, but not the sync bytes.
    uint16_t crc = 0xFFFF;
    crc = crc16_bits(crc, b2, 8);
    crc = crc16_bits(crc, b3, 8);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) crc = crc16_bits(crc, static_cast<uint32_t>(alloc[sb][ch]), 4);
    if (o.crc) w.put(crc, 16);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.put(static_cast<uint32_t>(alloc[sb][ch]), 4);
    // Scale factors are written for every allocated subband of each channel, including above the
    // bound.
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (alloc[sb][ch]) w.put(static_cast<uint32_t>(scf[sb][ch]), 6);
    // Codes are interleaved by sample, then subband, then channel; above the bound a single code
    // serves both channels.
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
          const int a = alloc[sb][ch];
          if (!a) continue;
          // Codes run from 0 to 2^(a+1) - 2 along a sine of frame, sample, subband and channel, so
          // the all-ones pattern is never written: a=1 gives codes 0 to 2 in 2 bits.
          const int top = (1 << (a + 1)) - 2;
          const double phase = 0.3 * (fr * 12 + s) + sb + 2.0 * ch;
          const int code = static_cast<int>(std::lround((std::sin(phase) + 1.0) * 0.5 * top));
          w.put(static_cast<uint32_t>(code), a + 1);
        }
    // Pads the frame with zero bytes up to base_size.
    w.bytes.resize(static_cast<size_t>(base_size), 0);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  return out;
}

}  // namespace mpa_test
