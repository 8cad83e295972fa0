// Malformed streams, truncated files, chunked input and the decoder's
// deliberate limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sound/mpa_decoder.h"
#include "sound/mpa_l3.h"
#include "sound/mpa_test_support.h"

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
