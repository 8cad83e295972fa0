// Layer III against libmpg123 on files made with lame, and its edge cases.
#include <gtest/gtest.h>

#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_l3.h"
#include "sound/mpa/mpa_tables.h"
#include "sound/mpa/mpa_test_support.h"

using namespace mpa_test;

namespace {

Comparison check_against_reference(const std::vector<uint8_t>& file, const std::string& what) {
  Comparison c;
  EXPECT_FALSE(file.empty()) << what;
  if (file.empty()) return c;
  Decoded ours = decode_ours(file);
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
// (the top subband, and MPEG-2 long band 21).
std::vector<uint8_t> lame_file(int rate, const std::string& mode, const std::string& rate_opts, int channels,
                               const std::string& extra = "") {
  const double nyquist_khz = rate / 2000.0;
  char lowpass[64];
  std::snprintf(lowpass, sizeof lowpass, "--lowpass %.3f --lowpass-width 0.1", nyquist_khz * 0.82);
  const std::string name = "l3_" + std::to_string(rate) + mode + std::to_string(channels) + "_" +
                           std::to_string(std::hash<std::string>()(rate_opts + extra) % 100000);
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

TEST(MpaLayer3, TransformsAddTheirProductsInInputOrder) {
  // The fast loop order must round exactly like one plain sum per output.
  const MpaDerivedTables& T = mpa_tables();
  uint32_t rng = 5;
  for (int trial = 0; trial < 200; ++trial) {
    float x[18];
    for (float& v : x) {
      rng = rng * 1664525u + 1013904223u;
      v = (rng >> 28) == 0 ? 0.0f : (static_cast<float>(rng >> 8) / (1 << 24) - 0.5f) * (trial % 2 ? 1e6f : 3.0f);
    }
    float y[18], z[12];
    mpa_l3_imdct36(x, y);
    mpa_l3_imdct12(x, z);
    for (int j = 0; j < 18; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 18; ++k) s += x[k] * T.imdct36[j][k];
      ASSERT_EQ(std::memcmp(&s, &y[j], sizeof s), 0) << trial << " " << j;
    }
    for (int i = 0; i < 12; ++i) {
      float s = 0.0f;
      for (int k = 0; k < 6; ++k) s += x[k] * T.imdct12[i][k];
      ASSERT_EQ(std::memcmp(&s, &z[i], sizeof s), 0) << trial << " " << i;
    }
  }
}
