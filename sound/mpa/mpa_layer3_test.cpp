// Layer III against libmpg123 on files made with lame, and its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_imdct.h"
#include "sound/mpa/mpa_l3.h"
#include "sound/mpa/mpa_tables.h"
#include "sound/mpa/mpa_test_support.h"

using namespace mpa_test;

namespace {

Comparison check_against_reference(const std::vector<uint8_t>& file, const std::string& what,
                                   bool top_subband = false) {
  Comparison c;
  EXPECT_FALSE(file.empty()) << what;
  if (file.empty()) return c;
  Decoded ours = decode_ours(file, 0, 0, 24000, top_subband);
  Reference ref = decode_mpg123(file);
  EXPECT_GT(ours.frames, 0) << what;
  EXPECT_EQ(ours.info.rate, ref.rate) << what;
  EXPECT_EQ(ours.info.channels, ref.channels) << what;
  std::vector<int16_t> s = as_s16(ours.pcm);
  EXPECT_EQ(s.size(), ref.pcm.size()) << what;
  c = compare(s, ref.pcm);
  EXPECT_GT(c.compared, s.size() * 9 / 10) << what;
  EXPECT_EQ(c.over_tolerance, 0u) << what << ": max diff " << c.max_diff << " first at " << c.first_bad;
  EXPECT_GE(c.equal, c.compared * 99 / 100) << what << ": equal " << c.equal << " of " << c.compared;
  return c;
}

// lame at a rate, with a low-pass below the lines this decoder leaves out
// (the top subband, and MPEG-2 long band 21), or with lame's own.
std::vector<uint8_t> lame_file(int rate, const std::string& mode, const std::string& rate_opts, int channels,
                               const std::string& extra = "", bool own_lowpass = false) {
  const double nyquist_khz = rate / 2000.0;
  char lowpass[64] = "";
  if (!own_lowpass)
    std::snprintf(lowpass, sizeof lowpass, "--lowpass %.3f --lowpass-width 0.1", nyquist_khz * 0.82);
  const std::string name = "l3_" + std::to_string(rate) + mode + std::to_string(channels) + "_" +
                           std::to_string(std::hash<std::string>()(rate_opts + extra + lowpass) % 100000);
  std::string opts = "--quiet -t --resample " + std::to_string(rate / 1000.0).substr(0, 6) + " -m " + mode + " " +
                     rate_opts + " " + lowpass + " " + extra;
  return encode(name, "lame", opts, rate, channels, 1.2);
}

}  // namespace

TEST(MpaLayer3, MatchesReferenceAtAllNineRates) {
  struct Case {
    int rate;
    const char* rate_opts;
  } cases[] = {{44100, "-b 128"}, {48000, "-b 160"}, {32000, "-b 96"}, {22050, "-b 64"}, {24000, "-b 64"},
               {16000, "-b 48"},  {11025, "-b 32"},  {12000, "-b 32"}, {8000, "-b 24"}};
  for (const Case& k : cases)
    check_against_reference(lame_file(k.rate, "j", k.rate_opts, 2), std::to_string(k.rate) + " joint stereo");
}

TEST(MpaLayer3, MatchesReferenceInEveryModeAndRateControl) {
  struct Case {
    int rate;
    const char* mode;
    int channels;
    const char* rate_opts;
    const char* extra;
  } cases[] = {
      {44100, "s", 2, "-b 192", ""},       {44100, "m", 1, "-b 96", ""},      {48000, "d", 2, "-b 192", ""},
      {44100, "j", 2, "-V 2", ""},         {22050, "j", 2, "-V 4", ""},       {44100, "j", 2, "-b 128", "-p"},
      {32000, "m", 1, "-b 64", "-p"},      {44100, "j", 2, "-b 200", "--freeformat"},
      {11025, "m", 1, "-V 6", ""},         {24000, "s", 2, "-b 96", "-p"},
  };
  for (const Case& k : cases)
    check_against_reference(lame_file(k.rate, k.mode, k.rate_opts, k.channels, k.extra),
                            std::to_string(k.rate) + " " + k.mode + " " + k.rate_opts + " " + k.extra);
}

TEST(MpaLayer3, MatchesReferenceForMpeg25JointStereo) {
  // lame's own low-pass, at low and high bit rates. At 8 kHz from 24 kbit/s
  // on it passes content into the top subband (3875 to 4000 Hz), which this
  // decoder leaves out (MpaLimits.TopSubbandAtEightKilohertz): those files
  // are compared with that one limit lifted.
  struct Case {
    int rate;
    const char* rate_opts;
    bool top_subband;
  } cases[] = {{8000, "-b 8", false},  {8000, "-b 64", true},   {8000, "-V 2", true},
               {11025, "-b 8", false}, {11025, "-b 64", false}, {12000, "-b 8", false},
               {12000, "-b 64", false}};
  for (const Case& k : cases)
    check_against_reference(lame_file(k.rate, "j", k.rate_opts, 2, "", true),
                            std::to_string(k.rate) + " joint stereo " + k.rate_opts, k.top_subband);
}

TEST(MpaLayer3, FastTransformsMatchTheCosineSumsInEveryLane) {
  // Against the sums in double precision; and four lanes (SSE2 and portable)
  // give exactly the bits of the one-lane form.
  using namespace mpa_lanes;
  const MpaDerivedTables& T = mpa_tables();
  uint32_t rng = 5;
  auto next = [&rng](float scale) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 28) == 0 ? 0.0f : (static_cast<float>(rng >> 8) / (1 << 24) - 0.5f) * scale;
  };
  for (int trial = 0; trial < 200; ++trial) {
    const float scale = trial % 2 ? 1e6f : 3.0f;
    float x[4][18];
    for (auto& row : x)
      for (float& v : row) v = next(scale);
    for (int n : {18, 6}) {
      float y1[4][18], y4[4][18], yp[4][18];
      for (int i = 0; i < 4; ++i) {
        F1 in[18], out[18];
        for (int k = 0; k < n; ++k) in[k].v = x[i][k];
        if (n == 18) mpa_imdct::imdct36(T, in, out);
        else mpa_imdct::imdct12(T, in, out);
        double sum_abs = 0.0;
        for (int k = 0; k < n; ++k) sum_abs += std::fabs(x[i][k]);
        for (int j = 0; j < n; ++j) {
          double want = 0.0;
          for (int k = 0; k < n; ++k) want += x[i][k] * std::cos((2 * j + 1) * (2 * k + 1) * M_PI / (4.0 * n));
          ASSERT_NEAR(out[j].v, want, 2e-6 * sum_abs + 1e-30) << n << " " << trial << " " << j;
          y1[i][j] = out[j].v;
        }
      }
      F4 in4[18], out4[18];
      F4Portable inp[18], outp[18];
      for (int k = 0; k < n; ++k) {
        const float col[4] = {x[0][k], x[1][k], x[2][k], x[3][k]};
        in4[k] = F4::load(col);
        inp[k] = F4Portable::load(col);
      }
      if (n == 18) mpa_imdct::imdct36(T, in4, out4), mpa_imdct::imdct36(T, inp, outp);
      else mpa_imdct::imdct12(T, in4, out4), mpa_imdct::imdct12(T, inp, outp);
      for (int j = 0; j < n; ++j) {
        float col[4], colp[4];
        out4[j].store(col);
        outp[j].store(colp);
        for (int i = 0; i < 4; ++i) y4[i][j] = col[i], yp[i][j] = colp[i];
      }
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(std::memcmp(y1[i], y4[i], sizeof(float) * n), 0) << n << " " << trial;
        ASSERT_EQ(std::memcmp(y1[i], yp[i], sizeof(float) * n), 0) << n << " " << trial;
      }
    }
  }
}

// Seeded granules of every block kind and stereo coding, through
// dequantisation, stereo processing, alias reduction, the filter bank and
// the synthesis, for each output routine and sample width: the PCM must keep
// its exact bits (a faster path may reorder work but not one rounding).
TEST(MpaLayer3, ReconstructionKeepsItsExactOutput) {
  struct Stream {
    uint8_t header[4];
    int reduction, convert;
  } streams[] = {
      {{0xFF, 0xFB, 0x90, 0x40}, 0, 0},  // MPEG-1 44.1 kHz joint stereo
      {{0xFF, 0xFB, 0x90, 0x40}, 0, 1},  // ... mixed to one channel
      {{0xFF, 0xFB, 0x90, 0x40}, 1, 3},  // ... second channel, half rate
      {{0xFF, 0xF3, 0x90, 0x40}, 0, 0},  // MPEG-2 22.05 kHz joint stereo
      {{0xFF, 0xE3, 0x98, 0x40}, 0, 8},  // MPEG-2.5 8 kHz joint stereo, 8-bit
      {{0xFF, 0xFB, 0x90, 0xC0}, 2, 0},  // MPEG-1 single channel, quarter rate
  };
  uint32_t rng = 99;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return static_cast<int32_t>((rng >> 8) % n);
  };
  uint64_t h = 1469598103934665603ull;
  static MpaDecoder d;
  for (const Stream& s : streams) {
    MpaHeader hd;
    int32_t br;
    const int32_t size = mpa_header_info(s.header, 4, &hd, &br);
    ASSERT_GT(size, 0);
    mpa_init(&d);
    ASSERT_EQ(mpa_decode_init(&d, &hd, size, s.reduction, 0, s.convert, 24000), 1);
    const bool lsf = hd.id == 0;
    d.frame_channels = hd.mode == 3 ? 1 : 2;
    std::vector<uint8_t> out(static_cast<size_t>(d.bytes_per_granule));
    for (int granule = 0; granule < 40; ++granule) {
      const int g = granule & 1;
      d.mode_extension = d.frame_channels == 2 ? next(4) : 0;
      d.ms_stereo = d.mode_extension >> 1;
      d.i_stereo = d.mode_extension & 1;
      d.intensity = MpaIntensityInfo{{6, 5, 5}, {next(4), next(4), next(4)}, next(2)};
      for (int ch = 0; ch < d.frame_channels; ++ch) {
        MpaGranuleInfo& gi = d.gr[g][ch];
        gi = MpaGranuleInfo{};
        const int kind = next(5);  // long, start, short, mixed, stop
        gi.window_switching_flag = kind != 0;
        gi.block_type = kind == 0 ? 0 : kind == 1 ? 1 : kind == 4 ? 3 : 2;
        gi.mixed_block_flag = kind == 3;
        gi.global_gain = 100 + next(70);
        gi.scalefac_scale = next(2);
        gi.preflag = next(2);
        for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = next(8);
        for (int i = 0; i < 62; ++i) d.scalefac[g][ch][i] = next(16);
        int32_t ix[576] = {};
        const int nonzero = next(577);
        for (int i = 0; i < nonzero; ++i)
          ix[i] = next(9) == 0 ? 0 : next(20) == 0 ? next(2000) - 1000 : next(63) - 31;
        mpa_l3_reconstruct_channel(&d, g, ch, ix, nonzero);
      }
      mpa_l3_finish_granule(&d, out.data(), g, lsf);
      for (uint8_t b : out) h = (h ^ b) * 1099511628211ull;
    }
  }
  EXPECT_EQ(h, 8494555312057756855ull);
}
