// Polyphase synthesis against a direct model of the standard's subband
// synthesis (matrixing, 1024-value FIFO, window D), sign inverted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_tables.h"

namespace {

// The standard's synthesis of one channel, in double precision.
struct ReferenceSynth {
  // The FIFO of the last 1024 matrixed values, newest 64 at the front; it starts zeroed, so the
  // first slots window against silence.
  double V[1024] = {};
  void slot(const float* S, double out[32]) {
    // Ages the FIFO by one slot: the older 960 values move back 64 places and the oldest 64 drop
    // out. memmove is needed because the ranges overlap.
    std::memmove(V + 64, V, sizeof(double) * 960);
    for (int i = 0; i < 64; ++i) {
      double v = 0.0;
      // Matrixing: each of the 64 new values is a cosine sum over the 32 subbands of this slot.
      for (int k = 0; k < 32; ++k) v += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * S[k];
      V[i] = v;
    }
    double U[512];
    // U takes the first 32 and the last 32 values of each 128-value group, giving 512 values for
    // the window.
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        U[64 * i + j] = V[128 * i + j];
        U[64 * i + 32 + j] = V[128 * i + 96 + j];
      }
    for (int j = 0; j < 32; ++j) {
      double y = 0.0;
      // Each output sums 16 products, stepping 32 apart through U and the window.
      for (int i = 0; i < 16; ++i) y += U[j + 32 * i] * mpa_synth_window_d[j + 32 * i];
      out[j] = y;
    }
  }
};

// Reads a little-endian signed 16-bit sample, the byte order put_sample writes (low byte first).
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

struct Fixture {
  MpaDecoder d;
  // The fixtures are static, so decoder state outlives each test; every test resets the ring
  // before use.
  Fixture() {
    mpa_init(&d);
    mpa_synth_reset(&d);
  }
};

}  // namespace

TEST(MpaSynth, FullRateMatchesTheStandardWithInvertedSign) {
  static Fixture f;
  mpa_synth_reset(&f.d);  // kept from a run before (--gtest_repeat)
  ReferenceSynth ref;
  // Seeded generator: rng >> 8 gives 24 bits, so each input is uniform in [-4000, 4000).
  uint32_t rng = 7;
  std::vector<float> in(64 * 40);
  for (float& v : in) {
    rng = rng * 1664525u + 1013904223u;
    v = (static_cast<float>(rng >> 8) / (1 << 24) - 0.5f) * 8000.0f;
  }
  std::vector<uint8_t> out(40 * 32 * 2);
  // Entry 0 is full rate, s16, one-channel. Its 40 slots run as ten groups of four lanes with no
  // single-slot tail.
  mpa_synth_table[0](&f.d, in.data(), out.data(), 40);
  int worst = 0;
  for (int s = 0; s < 40; ++s) {
    double y[32];
    ref.slot(in.data() + 64 * s, y);
    for (int j = 0; j < 32; ++j) {
      // Truncates toward zero after clipping, as pcm1 does, so the only difference left is float
      // against double rounding.
      int expect = static_cast<int>(std::trunc(std::clamp(-y[j], -32768.0, 32767.0)));
      worst = std::max(worst, std::abs(s16(&out[2 * (32 * s + j)]) - expect));
    }
  }
  EXPECT_LE(worst, 1);
  // The index drops by 32 per slot modulo 512: 40 × 32 = 1280, and -1280 mod 512 = 256.
  EXPECT_EQ(f.d.synth_index[0], (512u - 40u * 32u % 512u) % 512u);
}

TEST(MpaSynth, SteadySubbandZeroGivesMinusC) {
  for (int reduction = 0; reduction < 3; ++reduction) {
    static Fixture f;
    mpa_synth_reset(&f.d);
    const int N = 32 >> reduction;
    std::vector<float> in(64 * 20, 0.0f);
    for (int s = 0; s < 20; ++s) in[64 * s] = 1000.0f;
    std::vector<uint8_t> out(20 * N * 2);
    // Entries come in rows of five variants per rate, so 5 × reduction picks the one-channel entry
    // at full, half and quarter rate.
    mpa_synth_table[5 * reduction](&f.d, in.data(), out.data(), 20);
    for (int j = 0; j < N; ++j) EXPECT_EQ(s16(&out[2 * j]), 0) << "first slot, reduction " << reduction;
    // From slot 16 onward all 16 ring blocks hold the steady value, so the output settles at minus
    // the input.
    for (int s = 16; s < 20; ++s)
      for (int j = 0; j < N; ++j) ASSERT_EQ(s16(&out[2 * (N * s + j)]), -1000) << reduction << " " << s << " " << j;
    // The ring holds 16N samples and each slot steps back N, so 20 slots end at 12N, for example
    // 384 at full rate.
    EXPECT_EQ(f.d.synth_index[0], static_cast<uint32_t>((16 * N - 20 * N % (16 * N)) % (16 * N)));
  }
}

TEST(MpaSynth, PcmConversionAndClipping) {
  // Drive a single steady value through subband 0 and read the PCM forms.
  struct Case {
    float c;
    int s16, u8;
  } cases[] = {{-40000.7f, 32767, 255}, {40000.7f, -32768, 0}, {-255.0f, 255, 128},
               {-256.0f, 256, 129},     {1.0f, -1, 127},       {257.0f, -257, 126}};
  for (const Case& k : cases) {
    for (int eight = 0; eight < 2; ++eight) {
      static Fixture f;
      mpa_synth_reset(&f.d);
      std::vector<float> in(64 * 20, 0.0f);
      for (int s = 0; s < 20; ++s) in[64 * s] = k.c;
      std::vector<uint8_t> out(20 * 32 * 2);
      // Entry 0 is full-rate s16 and entry 15 full-rate u8, both one-channel; sample 5 of slot 19
      // is read once the output has settled.
      mpa_synth_table[15 * eight](&f.d, in.data(), out.data(), 20);
      if (eight) {
        EXPECT_EQ(out[19 * 32 + 5], k.u8) << k.c;
      } else {
        EXPECT_EQ(s16(&out[2 * (19 * 32 + 5)]), k.s16) << k.c;
      }
    }
  }
}

TEST(MpaSynth, ChannelVariantsAndReducedRates) {
  uint32_t rng = 3;
  std::vector<float> in(64 * 24);
  for (float& v : in) {
    rng = rng * 1664525u + 1013904223u;
    v = (static_cast<float>(rng >> 8) / (1 << 24) - 0.5f) * 4000.0f;
  }
  std::vector<float> equal = in, opposite = in;
  for (int s = 0; s < 24; ++s)
    for (int sb = 0; sb < 32; ++sb) {
      equal[64 * s + 2 * sb + 1] = equal[64 * s + 2 * sb];
      opposite[64 * s + 2 * sb + 1] = -opposite[64 * s + 2 * sb];
    }
  for (int reduction = 0; reduction < 3; ++reduction) {
    const int N = 32 >> reduction, n = 24 * N;
    auto run = [&](int variant, const std::vector<float>& src) {
      static Fixture f;
      mpa_synth_reset(&f.d);
      // The buffer is sized for two channels of 16 bits; one-channel runs fill only its first n
      // samples.
      std::vector<uint8_t> out(static_cast<size_t>(n) * 4);
      mpa_synth_table[5 * reduction + variant](&f.d, src.data(), out.data(), 24);
      std::vector<int16_t> s(static_cast<size_t>(n) * 2);
      for (size_t i = 0; i < s.size(); ++i) s[i] = s16(&out[2 * i]);
      return s;
    };
    std::vector<int16_t> stereo = run(1, in), left = run(3, in), right = run(4, in);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(stereo[2 * i], left[i]);
      ASSERT_EQ(stereo[2 * i + 1], right[i]);
    }
    std::vector<int16_t> mix_equal = run(2, equal), left_equal = run(3, equal), mix_opp = run(2, opposite);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(mix_equal[i], left_equal[i]);
      // Opposite channels cancel exactly in the mix, since (a + -a) × 0.5 is 0.
      ASSERT_EQ(mix_opp[i], 0);
    }
    // Subbands at and above the reduced band count have no effect.
    std::vector<float> high(64 * 24, 0.0f);
    for (int s = 0; s < 24; ++s)
      for (int sb = (N == 16 ? 15 : N); sb < 32; ++sb) high[64 * s + 2 * sb] = 5000.0f;
    if (N < 32) {
      std::vector<int16_t> h = run(3, high);
      for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], 0) << N;
    }
  }
}

TEST(MpaSynth, Layer3EntriesWriteTheirChannelOnly) {
  static Fixture f;
  mpa_synth_reset(&f.d);  // kept from a run before (--gtest_repeat)
  std::vector<float> in(576, 300.0f);
  // The 0xCD fill marks bytes the channel 0 call must leave untouched: the second 16-bit sample of
  // each 4-byte frame.
  std::vector<uint8_t> out(18 * 32 * 4, 0xCD);
  mpa_synth3_table[1](&f.d, in.data(), out.data(), 0);
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i + 2], 0xCD);
    ASSERT_EQ(out[i + 3], 0xCD);
  }
  mpa_synth3_table[1](&f.d, in.data(), out.data(), 1);
  // Each channel keeps its own index: 18 slots × 32 = 576, and -576 mod 512 = 448.
  EXPECT_EQ(f.d.synth_index[0], 448u);
  EXPECT_EQ(f.d.synth_index[1], 448u);
  for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(s16(&out[i]), s16(&out[i + 2]));
}

// Every synthesis entry, fed seeded random subbands (with clipping values and
// silence mixed in), must keep producing exactly the PCM it always has: the
// fast paths may reorder memory traffic but not one rounding. The portable
// entries (what a target without SSE2 runs) give the same bits.
TEST(MpaSynth, EveryEntryKeepsItsExactOutput) {
  // FNV-1a hash over the output bytes.
  auto fnv = [](uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  };
  uint32_t rng = 11;
  std::vector<float> in(64 * 36);
  for (size_t i = 0; i < in.size(); ++i) {
    rng = rng * 1664525u + 1013904223u;
    // Every ninth slot is scaled to clip, and the slot after the next is silent.
    const float scale = (i / 64) % 9 == 4 ? 90000.0f : (i / 64) % 9 == 7 ? 0.0f : 6000.0f;
    in[i] = (static_cast<float>(rng >> 8) / (1 << 24) - 0.5f) * scale;
  }
  auto run = [&](const MpaSynthFn* table, const MpaSynth3Fn* table3) {
    uint64_t h = 1469598103934665603ull;
    std::vector<uint8_t> out(64 * 36 * 2);
    static Fixture f;
    for (int e = 0; e < 30; ++e) {
      mpa_synth_reset(&f.d);
      for (int part = 0; part < 3; ++part) {  // several calls carry the ring over
        table[e](&f.d, in.data() + 64 * 12 * part, out.data(), 12);
        h = fnv(h, out.data(), 12 * 64 * 2);
      }
    }
    for (int e = 0; e < 12; ++e) {
      mpa_synth_reset(&f.d);
      for (int part = 0; part < 4; ++part) {
        std::fill(out.begin(), out.end(), 0);
        // Layer III calls alternate channel 0 and 1. Clearing first makes the channel left
        // untouched hash as zeros.
        table3[e](&f.d, in.data() + 576 * part, out.data(), part & 1);
        h = fnv(h, out.data(), 18 * 32 * 2 * 2);
      }
    }
    return h;
  };
  EXPECT_EQ(run(mpa_synth_table, mpa_synth3_table), 16961084246508629786ull);
  // The portable tables must hash to the same value as the SSE2 tables.
  EXPECT_EQ(run(mpa_synth_table_portable, mpa_synth3_table_portable), 16961084246508629786ull);
}
