// Layers I and II against libmpg123, and their allocation edge cases.
#include <gtest/gtest.h>

#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_test_support.h"

using namespace mpa_test;

namespace {

// Decodes the file with this decoder and with libmpg123, and asserts that rate, channel count and
// sample count agree. It then requires that more than nine tenths of the samples were compared,
// that none differ beyond the tolerance, and that at least 99% of the compared samples are equal.
// An ASSERT failing here ends only this helper, not the calling test.
void expect_matches_reference(const std::vector<uint8_t>& file, const std::string& what) {
  ASSERT_FALSE(file.empty()) << what;
  Decoded ours = decode_ours(file);
  Reference ref = decode_mpg123(file);
  ASSERT_GT(ours.frames, 0) << what;
  EXPECT_EQ(ours.info.rate, ref.rate) << what;
  EXPECT_EQ(ours.info.channels, ref.channels) << what;
  std::vector<int16_t> s = as_s16(ours.pcm);
  EXPECT_EQ(s.size(), ref.pcm.size()) << what;
  Comparison c = compare(s, ref.pcm);
  // Integer division: for 1000 samples, more than 900 must have been compared.
  EXPECT_GT(c.compared, s.size() * 9 / 10) << what;
  EXPECT_EQ(c.over_tolerance, 0u) << what << ": max diff " << c.max_diff << " first at " << c.first_bad;
  EXPECT_GE(c.equal, c.compared * 99 / 100) << what;
}

}  // namespace

// The cases cover frequency indices 0 to 2, all four modes, all four mode extensions under mode 1,
// and frames with and without CRC.
TEST(MpaLayer1, MatchesReferenceInEveryMode) {
  struct Case {
    int freq, mode, ext;
    bool crc;
  } cases[] = {{0, 0, 0, false}, {1, 1, 0, false}, {2, 1, 1, true}, {0, 1, 2, false},
               {0, 1, 3, false}, {1, 2, 0, true},  {2, 3, 0, false}, {0, 3, 0, true}};
  for (const Case& k : cases) {
    Layer1Options o;
    o.frequency_index = k.freq;
    o.mode = k.mode;
    o.mode_extension = k.ext;
    o.crc = k.crc;
    // The seed differs for every case. For example, freq 2, mode 1, ext 1 gives 14 + 3 + 1 + 1 =
    // 19.
    o.seed = static_cast<uint32_t>(k.freq * 7 + k.mode * 3 + k.ext + 1);
    expect_matches_reference(write_layer1(o), "layer I freq " + std::to_string(k.freq) + " mode " +
                                                  std::to_string(k.mode) + " ext " + std::to_string(k.ext));
  }
}

// Files come from twolame. The cases include the lower MPEG-2 rates (16000, 22050, 24000) and free
// options such as -p and -V.
TEST(MpaLayer2, MatchesReferenceAtEveryRateAndMode) {
  struct Case {
    int rate;
    const char* mode;
    int kbps;
    const char* extra;
  } cases[] = {{44100, "s", 192, ""},   {44100, "j", 128, ""}, {48000, "d", 256, "-p"}, {32000, "m", 64, ""},
               {44100, "s", 64, ""},    {48000, "m", 56, ""},  {32000, "j", 384, ""},  {22050, "s", 96, ""},
               {24000, "j", 64, "-p"},  {16000, "m", 32, ""},  {44100, "j", 192, "-V 5"}};
  for (const Case& k : cases) {
    // Only mode "m" is encoded from one input channel; s, j and d get two.
    const int channels = k.mode[0] == 'm' ? 1 : 2;
    const std::string name = "l2_" + std::to_string(k.rate) + k.mode + std::to_string(k.kbps);
    // For example, {44100, "j", 128, ""} yields "--quiet -m j -b 128 " with an empty trailing
    // extra.
    std::string opts = std::string("--quiet -m ") + k.mode + " -b " + std::to_string(k.kbps) + " " + k.extra;
    expect_matches_reference(encode(name, "twolame", opts, k.rate, channels), name + " " + opts);
  }
}
