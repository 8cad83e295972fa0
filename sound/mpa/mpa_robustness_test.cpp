// Malformed streams, truncated files, chunked input and the decoder's
// deliberate limits; then a mutation harness over every reader of sound
// files (WAV, MIDI, Ogg Vorbis, MPEG audio).
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "base/error.h"
#include "base/le.h"
#include "sound/midi/midi_file.h"
#include "sound/mp3.h"
#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_l3.h"
#include "sound/mpa/mpa_test_support.h"
#include "sound/ogg.h"
#include "sound/midi/test_midi_files.h"
#include "sound/test_ogg.h"
#include "sound/test_ogg_pages.h"
#include "sound/test_sound.h"
#include "sound/wav.h"

using namespace mpa_test;

namespace {

const std::vector<uint8_t>& mp3_fixture() {
  static const std::vector<uint8_t> file =
      encode("robust", "lame", "--quiet -t -m j -b 128 --lowpass 16", 44100, 2, 0.8);
  return file;
}

// Offsets of the frames of a clean file.
std::vector<size_t> frame_starts(const std::vector<uint8_t>& f) {
  std::vector<size_t> at;
  MpaHeader h;
  int32_t br;
  for (size_t p = 0; p + 4 <= f.size();) {
    int32_t size = mpa_header_info(f.data() + p, f.size() - p, &h, &br);
    if (size == 0) break;
    at.push_back(p);
    p += static_cast<size_t>(size + h.padding);
  }
  return at;
}

}  // namespace

TEST(MpaRobustness, MalformedStreamsDecodeWithoutCrashing) {
  const std::vector<uint8_t>& good = mp3_fixture();
  ASSERT_GT(good.size(), 2000u);
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  std::vector<uint8_t> garbage(5000);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  cases.push_back({"garbage", garbage});
  std::vector<uint8_t> syncs(3000, 0xFF);
  cases.push_back({"all 0xFF", syncs});
  cases.push_back({"truncated mid-frame", std::vector<uint8_t>(good.begin(), good.begin() + 1500)});
  cases.push_back({"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 419)});
  std::vector<uint8_t> mdb = good;  // main_data_begin at its maximum in every frame
  const std::vector<size_t> at = frame_starts(good);
  ASSERT_GT(at.size(), 10u);
  for (size_t p : at) mdb[p + 4] = 0xFF, mdb[p + 5] |= 0x80;
  cases.push_back({"bad main_data_begin", mdb});
  std::vector<uint8_t> bri = good;
  bri[at[3] + 2] |= 0xF0;
  cases.push_back({"illegal bit-rate index", bri});
  std::vector<uint8_t> corrupt = good;
  for (size_t i = 40; i < corrupt.size(); i += 7) corrupt[i] = static_cast<uint8_t>(rng());
  cases.push_back({"corrupt main data", corrupt});
  std::vector<uint8_t> change = good;  // a mono frame header in a stereo stream
  change[at[4] + 3] |= 0xC0;
  cases.push_back({"format change", change});
  std::vector<uint8_t> rate_change = good;
  for (size_t i = 5; i < at.size(); ++i) rate_change[at[i] + 2] ^= 0x04;  // 48 kHz from frame 5 on
  cases.push_back({"rate change", rate_change});
  std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0};
  id3.resize(10 + 128, 0xFF);
  id3.insert(id3.end(), good.begin(), good.end());
  cases.push_back({"ID3v2 tag", id3});
  for (auto& [name, data] : cases) {
    Decoded d = decode_ours(data);
    SCOPED_TRACE(name);
    EXPECT_EQ(d.pcm.size() % 4, 0u);
  }
  Decoded with_tag = decode_ours(id3), plain = decode_ours(good);
  EXPECT_EQ(with_tag.pcm, plain.pcm);
  // The format change stops decoding cleanly at the changed frame.
  EXPECT_EQ(decode_ours(change).frames, 4);
  EXPECT_EQ(decode_ours(rate_change).frames, 5);
}

TEST(MpaRobustness, LastFrameRunningPastTheEndDecodesZeroPadded) {
  const std::vector<uint8_t>& good = mp3_fixture();
  // Copy exactly into a heap block so reading past it is caught by ASan.
  for (size_t cut : {good.size() - 100, good.size() - 417 + 10, size_t{417 * 2 + 40}}) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
    part.shrink_to_fit();
    Decoded d = decode_ours(part);
    EXPECT_GT(d.frames, 0);
    Decoded whole = decode_ours(good);
    ASSERT_LE(d.pcm.size(), whole.pcm.size());
    // Every frame before the cut decodes exactly as in the whole file.
    const size_t full_frames = (cut / 418 > 0 ? cut / 418 - 1 : 0) * 4608;
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + static_cast<long>(std::min(full_frames, d.pcm.size())),
                           whole.pcm.begin()));
  }
}

TEST(MpaRobustness, RandomChunkSizesGiveTheSameOutput) {
  const std::vector<uint8_t>& file = mp3_fixture();
  const Decoded whole = decode_ours(file);
  std::mt19937 rng(11);
  static MpaDecoder d;
  MpaHeader h;
  int32_t br;
  size_t off;
  int32_t size = mpa_find_header(file.data(), file.size(), &h, &br, &off);
  mpa_init(&d);
  ASSERT_EQ(mpa_decode_init(&d, &h, size, 0, 0, 0, 24000), 1);
  std::vector<uint8_t> buffered, pcm, frame(4608);
  size_t fed = 0;
  while (fed < file.size()) {
    const size_t chunk = std::min<size_t>(1 + rng() % 700, file.size() - fed);
    buffered.insert(buffered.end(), file.begin() + static_cast<long>(fed), file.begin() + static_cast<long>(fed + chunk));
    fed += chunk;
    for (;;) {
      size_t skip = 0;
      int32_t fs = mpa_find_header(buffered.data(), buffered.size(), &h, &br, &skip);
      const size_t need = skip + static_cast<size_t>(fs) + static_cast<size_t>(h.padding);
      if (fs == 0 || (need > buffered.size() && fed < file.size())) break;
      // A private copy of the frame: the decoder must not depend on where frames lie.
      std::vector<uint8_t> copy(buffered.begin() + static_cast<long>(skip), buffered.end());
      MpaFrameResult r = mpa_decode_frame(&d, copy.data(), copy.size(), frame.data());
      if (r.consumed == 0) break;
      pcm.insert(pcm.end(), frame.begin(), frame.begin() + r.produced);
      buffered.erase(buffered.begin(), buffered.begin() + static_cast<long>(skip + static_cast<size_t>(r.consumed)));
      if (buffered.empty()) break;
    }
  }
  EXPECT_EQ(pcm, whole.pcm);
}

TEST(MpaLimits, TopSubbandIsNotDecoded) {
  Layer1Options o;
  o.only_subband = 31;
  o.mode = 3;
  std::vector<uint8_t> file = write_layer1(o);
  Decoded ours = decode_ours(file);
  Reference ref = decode_mpg123(file);
  ASSERT_GT(ours.frames, 0);
  for (int16_t s : as_s16(ours.pcm)) ASSERT_EQ(s, 0);
  float peak = 0;
  for (float v : ref.pcm) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 10.0f) << "the reference decodes subband 31";
  // The sign of every sample is inverted against the reference.
  o.only_subband = 2;
  file = write_layer1(o);
  Comparison c = compare(as_s16(decode_ours(file).pcm), decode_mpg123(file).pcm);
  EXPECT_EQ(c.over_tolerance, 0u);
}

TEST(MpaLimits, TopSubbandAtEightKilohertz) {
  // lame's own low-pass at 8 kHz leaves content between 3875 and 4000 Hz, the
  // top subband: decoded as the decoder stands the file is far from the
  // reference; with that one limit lifted it is within tolerance.
  const std::vector<uint8_t> file = encode("top8k", "lame", "--quiet -t --resample 8 -m j -b 32", 8000, 2, 1.2);
  ASSERT_FALSE(file.empty());
  const Reference ref = decode_mpg123(file);
  const Comparison as_is = compare(as_s16(decode_ours(file).pcm), ref.pcm);
  const Comparison lifted = compare(as_s16(decode_ours(file, 0, 0, 24000, true).pcm), ref.pcm);
  EXPECT_GT(as_is.over_tolerance, as_is.compared / 10);
  EXPECT_GT(as_is.max_diff, 50.0);
  EXPECT_EQ(lifted.over_tolerance, 0u) << lifted.max_diff;
  EXPECT_GE(lifted.equal, lifted.compared * 99 / 100);
}

TEST(MpaLimits, Mpeg2ClearsLongBand21AndMpeg1IntensityLeavesIt) {
  // MPEG-2 at 22.05 kHz: lines from 522 are cleared in every long granule.
  std::vector<uint8_t> file = encode("band21", "lame", "--quiet -t -m m -b 160 --resample 22.05", 22050, 1, 0.5);
  ASSERT_FALSE(file.empty());
  static MpaDecoder d;
  MpaHeader h;
  int32_t br;
  size_t off;
  int32_t size = mpa_find_header(file.data(), file.size(), &h, &br, &off);
  mpa_init(&d);
  ASSERT_EQ(mpa_decode_init(&d, &h, size, 0, 0, 0, 24000), 1);
  EXPECT_EQ(d.long_zero_limit, 522);
  EXPECT_EQ(d.line_limit, 530);
  int32_t ix[576];
  for (int i = 0; i < 576; ++i) ix[i] = 5;
  d.gr[0][0] = MpaGranuleInfo{};
  d.gr[0][0].global_gain = 150;
  mpa_l3_reconstruct_channel(&d, 0, 0, ix, 576);
  const float* lines = mpa_l3_lines(&d, 0, 0);
  EXPECT_NE(lines[521], 0.0f);
  // MPEG-1 intensity stereo: band 21 keeps its values; band 20 is processed.
  static MpaDecoder m;
  const uint8_t raw[4] = {0xFF, 0xFB, 0x90, 0x40};
  MpaHeader mh;
  mpa_header_info(raw, 4, &mh, &br);
  mpa_init(&m);
  ASSERT_EQ(mpa_decode_init(&m, &mh, 417, 0, 0, 0, 24000), 1);
  float* L = mpa_l3_lines(&m, 0, 0);
  float* R = mpa_l3_lines(&m, 1, 0);
  for (int i = 0; i < 576; ++i) L[i] = 100.0f, R[i] = 0.0f;
  m.band_info[0][1] = MpaBandInfo{0, 0, 12, 22, {0, 0, 0}};
  m.nonzero[0][0] = 576;
  for (int b = 0; b < 22; ++b) m.scalefac[0][1][b] = 7;  // illegal position: right becomes 0
  m.scalefac[0][1][20] = 0;                               // position 0: all to the right
  mpa_l3_intensity_mpeg1(&m, 0);
  EXPECT_FLOAT_EQ(L[4], 100.0f);
  EXPECT_FLOAT_EQ(R[4], 0.0f);
  EXPECT_FLOAT_EQ(L[342], 0.0f);    // band 20 at 44.1 kHz starts at 342
  EXPECT_FLOAT_EQ(R[342], 100.0f);
  EXPECT_FLOAT_EQ(L[418], 100.0f);  // band 21 untouched
  EXPECT_FLOAT_EQ(R[418], 0.0f);
}

TEST(MpaLimits, MidSideAndMixOutput) {
  static MpaDecoder d;
  mpa_init(&d);
  float* l = mpa_l3_lines(&d, 0, 0);
  l[0] = 1.0f;
  l[1152] = 0.5f;
  mpa_l3_ms_stereo(l, 1);
  EXPECT_FLOAT_EQ(l[0], 1.5f);
  EXPECT_FLOAT_EQ(l[1152], 0.5f);
  // Mixing to one channel equals the average of both channels (within rounding).
  const std::vector<uint8_t>& file = mp3_fixture();
  std::vector<int16_t> both = as_s16(decode_ours(file).pcm), mix = as_s16(decode_ours(file, 0, 1).pcm);
  ASSERT_EQ(mix.size() * 2, both.size());
  int worst = 0;
  for (size_t i = 0; i < mix.size(); ++i)
    worst = std::max(worst, std::abs(mix[i] - (both[2 * i] + both[2 * i + 1]) / 2));
  EXPECT_LE(worst, 2);
  // 8-bit output is the 16-bit output's high byte, biased.
  std::vector<uint8_t> eight = decode_ours(file, 0, 8).pcm;
  ASSERT_EQ(eight.size(), both.size());
  for (size_t i = 0; i < eight.size(); i += 97) EXPECT_NEAR(eight[i], ((both[i] >> 8) + 128), 1);
}

// ---- Mutation harness over every reader of the folder -----------------------------
//
// Small valid files, made here with the test encoders and writers, are broken
// deterministically (byte flips over the header region, random overwrites,
// truncations, length fields set to extremes, side-information fields set to
// illegal values) and fed to their reader. A mutant may be refused or
// accepted; it must never crash, trip a sanitizer, hang, read past its buffer
// or change the file it came from. VR_FUZZ_VERBOSE=1 names every mutant
// before it runs, to find the one that crashes.

namespace {

using Bytes = std::vector<uint8_t>;
// Runs one pass of the channel engine after playing the given bytes.
using Step = std::function<void(DWORD)>;

struct Mutant {
  std::string what;
  Bytes bytes;
};

// A length or count field of the seed and its byte order.
struct SizeField {
  size_t offset;
  int width;  // 1, 2, 4 or 8
  bool big_endian;
};

void put_field(Bytes& b, const SizeField& f, uint64_t v) {
  for (int i = 0; i < f.width; ++i) {
    const size_t at = f.offset + static_cast<size_t>(f.big_endian ? f.width - 1 - i : i);
    if (at < b.size()) b[at] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The generic mutants of a seed: every byte of the first `header` bytes
// flipped (all bits, lowest bit), truncation at every length up to `header`
// and at random points, `random` overwrites of 1 to 4 bytes, and every size
// field at 0, 0x7FFFFFFF, 0xFFFFFFFF and just past the end of the data.
std::vector<Mutant> mutants_of(const Bytes& seed, size_t header, const std::vector<SizeField>& fields,
                               uint32_t rng_seed, int random) {
  std::vector<Mutant> out;
  header = std::min(header, seed.size());
  for (size_t i = 0; i < header; ++i)
    for (uint8_t x : {uint8_t{0xFF}, uint8_t{0x01}}) {
      Bytes b = seed;
      b[i] ^= x;
      out.push_back({"flip " + std::to_string(i) + "^" + std::to_string(x), std::move(b)});
    }
  std::mt19937 rng(rng_seed);
  auto cut = [&](size_t n) { out.push_back({"cut " + std::to_string(n), Bytes(seed.begin(), seed.begin() + static_cast<long>(n))}); };
  for (size_t n = 0; n <= header; ++n) cut(n);
  for (int i = 0; i < 16 && !seed.empty(); ++i) cut(rng() % seed.size());
  for (int i = 0; i < random && !seed.empty(); ++i) {
    Bytes b = seed;
    const int count = 1 + static_cast<int>(rng() % 4);
    // Half the overwrites aim at the header region, where the lengths live.
    const size_t span = (i & 1) && header > 0 ? header : seed.size();
    for (int k = 0; k < count; ++k) b[rng() % span] = static_cast<uint8_t>(rng());
    out.push_back({"random " + std::to_string(i), std::move(b)});
  }
  for (const SizeField& f : fields) {
    const uint64_t past = seed.size() - std::min(seed.size(), f.offset) + 1;
    for (uint64_t v : {uint64_t{0}, uint64_t{0x7FFFFFFF}, uint64_t{0xFFFFFFFF}, past}) {
      Bytes b = seed;
      put_field(b, f, v);
      out.push_back({"field @" + std::to_string(f.offset) + " = " + std::to_string(v), std::move(b)});
    }
  }
  return out;
}

// An exact-size heap copy: ASan reports a read one byte past the data.
std::unique_ptr<uint8_t[]> exact_copy(const Bytes& b) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[std::max<size_t>(b.size(), 1)]);
  if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
  return p;
}

std::string work_file(const char* stem, const char* ext) {
  return std::string("fuzz_") + stem + "_" + std::to_string(getpid()) + ext;
}

// ---- WAV ----

Bytes wav_seed() {
  // 16-bit stereo with an odd-sized chunk before "fmt " and one before "data".
  const Bytes w = sound_test::wav_image(2, 16, 11025, sound_test::pattern(402));
  Bytes out(w.begin(), w.begin() + 12);
  const Bytes list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), w.begin() + 12, w.begin() + 36);
  const Bytes fact = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 0, 0, 0};
  out.insert(out.end(), fact.begin(), fact.end());
  out.insert(out.end(), w.begin() + 36, w.end());
  le::put32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// The WAV image parsed from memory, then opened as a file and played for a
// few passes; the file must be left as it was.
void feed_wav(const Step& step, const Mutant& m) {
  auto image = exact_copy(m.bytes);
  WavInfo info{};
  WavInfo* got = nullptr;
  TryFrame frame;
  if (frame.run([&] { got = parse_riff_wave(&info, image.get(), m.bytes.size()); })) bl_try_catch();
  if (got) {
    ASSERT_NE(info.data, nullptr);
    ASSERT_GE(info.data, image.get());
    ASSERT_LE(info.data + info.data_size, image.get() + m.bytes.size());
  }
  const std::string path = work_file("wav", ".wav");
  sound_test::write_file(path, m.bytes);
  WavSource* src = nullptr;
  TryFrame open;
  if (open.run([&] { src = wav_open(path.c_str()); })) bl_try_catch();
  if (src) {
    const int32_t ch = wav_play(src, 10, 0, 0, 0, 0, 9);
    for (int i = 0; i < 3; ++i) step(2205);
    if (ch >= 0) chn_stop(ch);
    wav_free(src);
  }
  EXPECT_EQ(sound_test::read_file(path), m.bytes) << "the file changed";
  std::remove(path.c_str());
}

// ---- MIDI ----

midi_test::Bytes midi_seed() {
  midi_test::Track a, b;
  a.tempo(0, 500000).meta(0, 0x03, {'t', 'u', 'n', 'e'}).program(0, 5).on(10, 60).sysex(5, 0xF0, Bytes(40, 0x11));
  a.on(0, 64).delta(3).raw({0x40, 0x50}).off(96, 60).off(0, 64).end(30);
  b.on(48, 50, 90, 1).sysex(0, 0xF7, {0x01, 0x02}).on(0, 52, 90, 1).delta(2).raw({0x33, 0x10}).off(20, 50, 1).end();
  return midi_test::smf(1, 96, {a, b});
}

// Reads every event out through stream buffers of 256 bytes (long messages
// span several) and checks each buffer's records stay inside it.
void drain_midi(MidiFile* f, uint32_t tick_limit) {
  std::vector<char> buffer(256);
  MIDIHDR h{};
  h.lpData = buffer.data();
  h.dwBufferLength = static_cast<DWORD>(buffer.size());
  midifile_rewind(f);
  // Every fill moves on by at least one byte of the file.
  const uint32_t bound = f->image_size + 8;
  for (uint32_t fills = 0;; ++fills) {
    ASSERT_LT(fills, bound) << "the fills do not end";
    const int r = midifile_fill(f, &h, tick_limit);
    ASSERT_LE(h.dwBytesRecorded, h.dwBufferLength);
    for (uint32_t at = 0; at < h.dwBytesRecorded;) {
      ASSERT_LE(at + 12, h.dwBytesRecorded);
      const uint32_t event = le::u32(buffer.data() + at + 8);
      at += 12;
      if (event & MEVT_F_LONG) at += ((event & 0xFFFFFF) + 3) & ~3u;
      ASSERT_LE(at, h.dwBytesRecorded);
    }
    if (r != MIDIFILE_OK) {
      EXPECT_TRUE(r == MIDIFILE_END_OF_DATA || r == MIDIFILE_INVALID) << r;
      break;
    }
  }
}

void check_midi(MidiFile* f) {
  ASSERT_LE(f->track_count, f->image_size / 8);
  for (uint32_t i = 0; i < f->track_count; ++i)
    ASSERT_LE(uint64_t{f->tracks[i].offset} + f->tracks[i].length, f->image_size);
  drain_midi(f, MIDIFILE_NO_LIMIT);
  drain_midi(f, f->length / 2);
}

// The image parsed from memory; every fourth mutant also through the file.
void feed_midi(const Mutant& m, bool always_file) {
  static int n = 0;
  if (!always_file) {
    auto image = exact_copy(m.bytes);
    auto* f = static_cast<MidiFile*>(std::calloc(1, sizeof(MidiFile)));
    f->image = image.get();
    f->image_size = static_cast<uint32_t>(m.bytes.size());
    if (midifile_parse(f) == MIDIFILE_OK) check_midi(f);
    midifile_close(f);  // the image is the test's: no handle to free
  }
  if (!always_file && n++ % 4 != 0) return;
  const std::string path = work_file("midi", ".mid");
  sound_test::write_file(path, m.bytes);
  MidiFile* f = nullptr;
  if (midifile_open(path.c_str(), &f) == MIDIFILE_OK) {
    ASSERT_NE(f, nullptr);
    check_midi(f);
    midifile_close(f);
  } else {
    EXPECT_EQ(f, nullptr);
  }
  std::remove(path.c_str());
}

// ---- Ogg Vorbis ----

// Offsets of the Ogg pages of a file.
std::vector<size_t> ogg_pages(const Bytes& b) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 27 <= b.size() && std::memcmp(b.data() + p, "OggS", 4) == 0;) {
    const size_t segments = b[p + 26];
    if (p + 27 + segments > b.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[p + 27 + i];
    at.push_back(p);
    p += 27 + segments + body;
  }
  return at;
}

using ogg_test::fix_page_checksums;

void feed_ogg(const Mutant& m) {
  Bytes bytes = m.bytes;
  fix_page_checksums(bytes);
  const std::string path = work_file("ogg", ".ogg");
  sound_test::write_file(path, bytes);
  if (OggSource* src = ogg_open(path.c_str())) {
    const ChannelFormat& f = src->format;
    ASSERT_TRUE(f.channels == 1 || f.channels == 2);
    ASSERT_LT(f.total, kChnStreamTotal);
    ASSERT_EQ(f.total % (f.channels * 2), 0u);
    std::vector<uint8_t> pcm(8192);
    uint32_t pos = 0;
    for (int i = 0; i < 6 && pos < f.total; ++i) {
      // An answer at or past the total ends the data.
      pos = ogg_fill(src, pcm.data(), pos, static_cast<uint32_t>(pcm.size()), 0);
    }
    // A loop seeks back to the start.
    ogg_fill(src, pcm.data(), 0, 4096, 0);
    ogg_free(src);
  }
  std::remove(path.c_str());
}

// ---- MPEG audio ----

// Bit fields of a layer III frame's side information.
enum SideKind {
  kMainDataBegin, kPart23Length, kBigValues, kGlobalGain, kScalefacCompress, kWindowSwitching, kBlockType,
  kMixedBlock, kTableSelect, kSubblockGain, kRegion0, kRegion1, kCount1Table
};

struct SideField {
  SideKind kind;
  size_t bit;  // from the frame's first byte
  int width;
};

uint32_t get_bits_at(const uint8_t* f, size_t bit, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i, ++bit) v = v << 1 | ((f[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

void set_bits_at(uint8_t* f, size_t bit, int width, uint32_t v) {
  for (int i = width - 1; i >= 0; --i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    f[bit / 8] = static_cast<uint8_t>(((v >> i) & 1) ? f[bit / 8] | mask : f[bit / 8] & ~mask);
  }
}

// The side-information fields of the layer III frame at f (MPEG-1: two
// granules, MPEG-2 and 2.5: one).
std::vector<SideField> side_fields(const uint8_t* f) {
  const bool lsf = ((f[1] >> 3) & 1) == 0;
  const int channels = (f[3] >> 6) == 3 ? 1 : 2;
  size_t bit = (f[1] & 1) ? 32 : 48;
  std::vector<SideField> out;
  auto add = [&](SideKind k, int w) {
    out.push_back({k, bit, w});
    const uint32_t v = get_bits_at(f, bit, w);
    bit += static_cast<size_t>(w);
    return v;
  };
  add(kMainDataBegin, lsf ? 8 : 9);
  bit += lsf ? static_cast<size_t>(channels) : (channels == 1 ? 5 : 3) + 4 * static_cast<size_t>(channels);
  for (int g = 0; g < (lsf ? 1 : 2); ++g)
    for (int ch = 0; ch < channels; ++ch) {
      add(kPart23Length, 12);
      add(kBigValues, 9);
      add(kGlobalGain, 8);
      add(kScalefacCompress, lsf ? 9 : 4);
      if (add(kWindowSwitching, 1)) {
        add(kBlockType, 2);
        add(kMixedBlock, 1);
        for (int i = 0; i < 2; ++i) add(kTableSelect, 5);
        for (int i = 0; i < 3; ++i) add(kSubblockGain, 3);
      } else {
        for (int i = 0; i < 3; ++i) add(kTableSelect, 5);
        add(kRegion0, 4);
        add(kRegion1, 3);
      }
      bit += lsf ? 1 : 2;  // preflag, scalefac_scale
      add(kCount1Table, 1);
    }
  return out;
}

// Offsets of the frames of a clean stream.
std::vector<size_t> frames_of(const Bytes& f) {
  std::vector<size_t> at;
  MpaHeader h;
  int32_t br;
  size_t skip = 0;
  for (size_t p = 0; p + 4 <= f.size();) {
    const int32_t size = mpa_find_header(f.data() + p, f.size() - p, &h, &br, &skip);
    if (size == 0) break;
    at.push_back(p + skip);
    p += skip + static_cast<size_t>(size + h.padding * (h.layer == 3 ? 4 : 1));
  }
  return at;
}

// Layer III streams: each side-information field at the values that matter
// (lengths and back-pointers at their maximum, reserved block types, empty
// and unused Huffman tables...) in every frame, and random bit flips in the
// side information of single frames.
std::vector<Mutant> side_info_mutants(const Bytes& seed, uint32_t rng_seed) {
  std::vector<Mutant> out;
  const std::vector<size_t> frames = frames_of(seed);
  if (frames.empty() || ((seed[frames[0] + 1] >> 1) & 3) != 1) return out;
  static const struct {
    SideKind kind;
    std::vector<uint32_t> values;
  } kSettings[] = {
      {kMainDataBegin, {511, 255, 40}}, {kPart23Length, {0, 4095, 3000}}, {kBigValues, {0, 288, 289, 511}},
      {kGlobalGain, {0, 255}},          {kScalefacCompress, {15, 511, 500, 399}},
      {kWindowSwitching, {0, 1}},       {kBlockType, {0, 2, 3}},      {kMixedBlock, {1}},
      {kTableSelect, {0, 4, 14, 15, 16, 24, 31}},                     {kSubblockGain, {7}},
      {kRegion0, {15, 0}},              {kRegion1, {7}},              {kCount1Table, {0, 1}},
  };
  for (const auto& s : kSettings)
    for (uint32_t v : s.values) {
      Bytes b = seed;
      for (size_t p : frames) {
        if (p + 40 > b.size()) break;
        for (const SideField& f : side_fields(b.data() + p))
          if (f.kind == s.kind) set_bits_at(b.data() + p, f.bit, f.width, std::min<uint32_t>(v, (1u << f.width) - 1));
      }
      out.push_back({"side field " + std::to_string(s.kind) + " = " + std::to_string(v), std::move(b)});
    }
  std::mt19937 rng(rng_seed);
  for (int i = 0; i < 80; ++i) {
    Bytes b = seed;
    const size_t p = frames[rng() % frames.size()];
    const size_t bits = std::min<size_t>(b.size() - p, 40) * 8;
    if (bits <= 32) continue;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      const size_t bit = 32 + rng() % (bits - 32);
      b[p + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    out.push_back({"side bits " + std::to_string(i), std::move(b)});
  }
  return out;
}

// The stream decoded whole from memory; every eighth mutant also played
// through the MP3 source from a file.
void feed_mpa(const Mutant& m) {
  static int n = 0;
  Bytes exact = m.bytes;
  exact.shrink_to_fit();
  const Decoded d = decode_ours(exact);
  if (d.frames > 0) {
    ASSERT_TRUE(d.info.channels == 1 || d.info.channels == 2);
    ASSERT_EQ(d.pcm.size() % static_cast<size_t>(d.info.channels * 2), 0u);
    ASSERT_LE(d.pcm.size(), static_cast<size_t>(d.frames) * 4608);
  }
  if (n++ % 8 != 0) return;
  const std::string path = work_file("mpa", ".mp3");
  write_file(path, m.bytes);
  Mp3Source* src = nullptr;
  TryFrame frame;
  if (frame.run([&] { src = mp3_open(path.c_str()); })) bl_try_catch();
  if (src) {
    // Fills that do not end on a frame boundary keep a leftover.
    std::vector<uint8_t> pcm(6000);
    uint32_t pos = 0;
    // Each frame takes at least one byte and gives at most 4608.
    const uint64_t bound = uint64_t{src->file_size} * 4608 / pcm.size() + 4;
    for (uint64_t fills = 0; pos < src->format.total; ++fills) {
      ASSERT_LT(fills, bound) << "the stream does not end";
      pos = mp3_fill(src, pcm.data(), pos, static_cast<uint32_t>(pcm.size()), -1);
    }
    // Looping rewinds; a stream whose first frame does not decode ends.
    uint32_t loop_pos = 0;
    for (int i = 0; i < 12; ++i) ASSERT_LE(mp3_decode(src, pcm.data(), &loop_pos, true), kMp3FrameBytes);
    mp3_free(src);
  }
  std::remove(path.c_str());
}

// ---- The readers ----

struct ReaderCase {
  const char* name;
  std::function<Bytes()> seed;
  size_t header;  // bytes that get every flip and cut (the whole of a small seed)
  int random;     // random overwrites
  std::function<std::vector<SizeField>(const Bytes&)> fields;
  std::function<std::vector<Mutant>(const Bytes&)> extra;  // reader-specific mutants
  std::function<void(const Step&, const Mutant&)> feed;
};

std::vector<SizeField> no_fields(const Bytes&) { return {}; }
std::vector<Mutant> no_extra(const Bytes&) { return {}; }

// Layer III seeds are short files of lame; layer II of twolame.
Bytes lame(const char* name, const char* opts, int rate, int channels) {
  return encode(name, "lame", std::string("--quiet -t ") + opts, rate, channels, 0.12);
}

ReaderCase mpa_case(const char* name, std::function<Bytes()> seed,
                    std::function<std::vector<SizeField>(const Bytes&)> fields = no_fields) {
  return {name, std::move(seed), 40, 60, std::move(fields),
          [](const Bytes& s) { return side_info_mutants(s, 7); },
          [](const Step&, const Mutant& m) { feed_mpa(m); }};
}

const std::vector<ReaderCase>& readers() {
  static const std::vector<ReaderCase> table = {
      {"wav", wav_seed, 80, 200,
       [](const Bytes&) { return std::vector<SizeField>{{4, 4, false}, {16, 4, false}, {30, 4, false}, {54, 4, false}, {66, 4, false}}; },
       [](const Bytes& s) {
         // The data chunk ahead of the format chunk; the format chunk twice.
         Bytes swapped(s.begin(), s.begin() + 26);
         swapped.insert(swapped.end(), s.begin() + 62, s.end());
         swapped.insert(swapped.end(), s.begin() + 26, s.begin() + 50);
         Bytes twice(s.begin(), s.begin() + 50);
         twice.insert(twice.end(), s.begin() + 26, s.end());
         return std::vector<Mutant>{{"data before fmt", swapped}, {"fmt twice", twice}};
       },
       feed_wav},
      {"midi", midi_seed, 400, 200,
       [](const Bytes&) { return std::vector<SizeField>{{4, 4, true}, {10, 2, true}, {18, 4, true}}; },
       [](const Bytes& s) {
         // The second track first; the header twice.
         Bytes b(s.begin(), s.begin() + 14);
         const uint32_t first = le::be32(s.data() + 18) + 8;
         b.insert(b.end(), s.begin() + 14 + first, s.end());
         b.insert(b.end(), s.begin() + 14, s.begin() + 14 + first);
         Bytes twice(s.begin(), s.begin() + 14);
         twice.insert(twice.end(), s.begin(), s.end());
         return std::vector<Mutant>{{"tracks swapped", b}, {"header twice", twice}};
       },
       [](const Step&, const Mutant& m) { feed_midi(m, false); }},
      {"rmid", [] { return midi_test::rmid(midi_seed()); }, 48, 100,
       [](const Bytes&) { return std::vector<SizeField>{{4, 4, false}, {16, 4, false}, {28, 4, false}, {36, 4, true}, {50, 4, true}}; },
       no_extra, [](const Step&, const Mutant& m) { feed_midi(m, true); }},
      {"ogg", [] { return ogg_test::encode_ogg(2, 11025, 0.3); }, 58, 100,
       [](const Bytes& s) {
         // The rate, and the granule position and segment count of the last page.
         const size_t last = ogg_pages(s).back();
         return std::vector<SizeField>{{40, 4, false}, {last + 6, 8, false}, {last + 26, 1, false}};
       },
       [](const Bytes& s) {
         std::vector<Mutant> out;
         const std::vector<size_t> pages = ogg_pages(s);
         for (uint64_t g : {uint64_t{0x4000000000000000}, uint64_t{0x7FFFFFFFFFFFFFFF}, ~uint64_t{0}, uint64_t{1}}) {
           Bytes b = s;
           put_field(b, {pages.back() + 6, 8, false}, g);
           out.push_back({"last granule " + std::to_string(g), b});
         }
         // Overwrites within the first audio pages.
         std::mt19937 rng(3);
         const size_t from = pages.size() > 2 ? pages[2] : s.size() / 2;
         for (int i = 0; i < 150; ++i) {
           Bytes b = s;
           b[from + rng() % (s.size() - from)] = static_cast<uint8_t>(rng());
           out.push_back({"audio random " + std::to_string(i), b});
         }
         Bytes no_setup(s.begin(), s.begin() + static_cast<long>(pages[1]));
         no_setup.insert(no_setup.end(), s.begin() + static_cast<long>(pages.size() > 2 ? pages[2] : pages[1]), s.end());
         out.push_back({"comment and setup page dropped", no_setup});
         return out;
       },
       [](const Step&, const Mutant& m) { feed_ogg(m); }},
      mpa_case("layer III MPEG-1 joint stereo", [] { return lame("fz_l3a", "-m j -b 128", 44100, 2); }),
      // An ID3v2 tag of 300 bytes (sizes are 7 bits a byte) ahead of the frames.
      mpa_case("layer III after an ID3v2 tag",
               [] {
                 Bytes b = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 44};
                 b.resize(10 + 300, 0);
                 const Bytes frames = lame("fz_l3e", "-m m -b 64", 44100, 1);
                 b.insert(b.end(), frames.begin(), frames.end());
                 return b;
               },
               [](const Bytes&) { return std::vector<SizeField>{{6, 4, true}}; }),
      mpa_case("layer III MPEG-2 stereo", [] { return lame("fz_l3b", "-m s -b 64 --resample 22.05", 22050, 2); }),
      mpa_case("layer III MPEG-2.5 mono CRC", [] { return lame("fz_l3c", "-m m -b 16 -p --resample 8", 8000, 1); }),
      mpa_case("layer III free format", [] { return lame("fz_l3d", "-m j -b 200 --freeformat", 44100, 2); }),
      mpa_case("layer II", [] { return encode("fz_l2a", "twolame", "--quiet -m j -b 192", 44100, 2, 0.1); }),
      mpa_case("layer II MPEG-2 mono", [] { return encode("fz_l2b", "twolame", "--quiet -m m -b 64", 22050, 1, 0.15); }),
      mpa_case("layer I", [] {
        Layer1Options o;
        o.frames = 8;
        o.mode = 1;
        o.mode_extension = 1;
        o.crc = true;
        return write_layer1(o);
      }),
  };
  return table;
}

// Rows of the table (the instantiation needs the count before the table is made).
constexpr size_t kReaderCount = 12;

class ReaderMutation : public sound_test::FakeEngine, public ::testing::WithParamInterface<size_t> {};

}  // namespace

TEST_P(ReaderMutation, BrokenFilesAreRefusedOrReadSafely) {
  ASSERT_EQ(readers().size(), kReaderCount);
  const ReaderCase& r = readers()[GetParam()];
  const Bytes seed = r.seed();
  ASSERT_GT(seed.size(), 40u) << "no seed file";
  const bool verbose = std::getenv("VR_FUZZ_VERBOSE") != nullptr;
  std::vector<Mutant> all = mutants_of(seed, r.header, r.fields(seed), 1, r.random);
  for (Mutant& m : r.extra(seed)) all.push_back(std::move(m));
  all.push_back({"seed", seed});
  for (const Mutant& m : all) {
    if (verbose) {
      std::fprintf(stderr, "%s: %s (%zu bytes; changed:", r.name, m.what.c_str(), m.bytes.size());
      for (size_t i = 0, shown = 0; i < std::min(m.bytes.size(), seed.size()) && shown < 8; ++i)
        if (m.bytes[i] != seed[i]) std::fprintf(stderr, " %zu=%02X", i, m.bytes[i]), ++shown;
      std::fprintf(stderr, ")\n");
    }
    SCOPED_TRACE(m.what);
    r.feed([this](DWORD bytes) { step(bytes); }, m);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderMutation, ::testing::Range<size_t>(0, kReaderCount),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = readers()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ---- Named cases ----

TEST_F(ReaderMutation, OggLengthBeyondTheStreamLimitIsRefused) {
  // A last granule position past 2^62 samples: in bytes of stereo PCM the
  // length wraps round in 64 bits and must not pass for a short sound.
  // (The stream needs several audio pages for the last one to set it.)
  const Bytes seed = ogg_test::encode_ogg(2, 11025, 12.0);
  ASSERT_GT(ogg_pages(seed).size(), 4u);
  for (uint64_t granule : {uint64_t{1} << 62, (uint64_t{1} << 62) + 3000, uint64_t{0x80000000}}) {
    SCOPED_TRACE(granule);
    Bytes b = seed;
    put_field(b, {ogg_pages(b).back() + 6, 8, false}, granule);
    fix_page_checksums(b);
    const std::string path = work_file("ogg_long", ".ogg");
    sound_test::write_file(path, b);
    OggSource* src = ogg_open(path.c_str());
    if (src) ADD_FAILURE() << "accepted with a total of " << src->format.total;
    ogg_free(src);
    std::remove(path.c_str());
  }
}

TEST_F(ReaderMutation, OggSetupThatMakesTheDecoderDivideByZeroEndsTheStream) {
  // Two damaged bytes with the pages' checksums made good: libvorbis takes
  // the setup header and later divides by a codebook dimension of 0. The
  // stream ends as a broken one, with silence where it could not decode.
  Bytes b = ogg_test::encode_ogg(2, 11025, 0.3);
  ASSERT_GT(b.size(), 2041u);
  b[182] = 0x03;
  b[2041] = 0x31;
  fix_page_checksums(b);
  const std::string path = work_file("ogg_fpe", ".ogg");
  sound_test::write_file(path, b);
  OggSource* src = ogg_open(path.c_str());
  ASSERT_NE(src, nullptr) << "the damage lies past what opening reads";
  std::vector<uint8_t> pcm(4096);
  uint32_t pos = 0;
  for (int i = 0; i < 64 && pos < src->format.total; ++i)
    pos = ogg_fill(src, pcm.data(), pos, static_cast<uint32_t>(pcm.size()), 0);
  EXPECT_EQ(pos, src->format.total);
  // Looping back seeks, and the seek decodes into the damage.
  std::fill(pcm.begin(), pcm.end(), 0xAB);
  EXPECT_EQ(ogg_fill(src, pcm.data(), 0, static_cast<uint32_t>(pcm.size()), 0), src->format.total);
  EXPECT_EQ(src->faulted, 1);
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
  // Once broken, the stream stays silent without calling the decoder again.
  std::fill(pcm.begin(), pcm.end(), 0xAB);
  EXPECT_EQ(ogg_fill(src, pcm.data(), 0, static_cast<uint32_t>(pcm.size()), 0), src->format.total);
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
  ogg_free(src);
  std::remove(path.c_str());
}

// A directory under a sound's name is no sound, and is left standing.
TEST_F(ReaderMutation, DirectoriesNamedLikeSoundFilesAreRefused) {
  const std::string dir = work_file("dir", "");
  for (const char* ext : {".wav", ".mp3", ".ogg", ".mid"}) {
    SCOPED_TRACE(ext);
    const std::string name = dir + ext;
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
    void* source = nullptr;
    MidiFile* midi = nullptr;
    TryFrame frame;
    if (frame.run([&] {
          if (std::strcmp(ext, ".wav") == 0) source = wav_open(name.c_str());
          if (std::strcmp(ext, ".mp3") == 0) source = mp3_open(name.c_str());
          if (std::strcmp(ext, ".ogg") == 0) source = ogg_open(name.c_str());
        }))
      bl_try_catch();
    EXPECT_EQ(source, nullptr);
    if (std::strcmp(ext, ".mid") == 0) {
      EXPECT_EQ(midifile_open(name.c_str(), &midi), MIDIFILE_CANNOT_OPEN);
    }
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::rmdir(name.c_str());
  }
}
