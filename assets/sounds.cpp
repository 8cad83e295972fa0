// The game's sound effects, synthesised: short, soft and in tune with the
// music (C major).
#include <algorithm>
#include <cmath>

#include "assets/assets.h"

namespace assets {
namespace {

constexpr float kRate = static_cast<float>(kSoundRate);
constexpr float kTwoPi = 6.28318530717958647692f;

// Decay above 1 makes this partial fade faster than the fundamental; see add_tone.
struct Partial {
  float ratio;  // of the fundamental
  float amp;
  float decay;  // extra decay factor: upper partials die sooner
};

struct Tone {
  float start = 0;       // seconds
  float length = 0.2f;   // seconds, including the release
  float freq = 440;      // Hz at the start
  float freq_end = 0;    // Hz at the end (0: no glide)
  float amp = 1;
  float attack = 0.003f;
  float decay = 0.2f;    // time constant of the exponential fall
  std::vector<Partial> partials = {{1, 1, 1}};
};

// MIDI note to Hz with note 69 at 440 Hz; e.g. note 72 gives 440 * 2^(3/12), about 523.25 Hz.
float midi_hz(int note) { return 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f); }

void add_tone(std::vector<float>& buf, const Tone& t) {
  // Start and length are truncated to whole samples. The buffer grows with zeros as needed, so
  // overlapping tones add together.
  const size_t first = static_cast<size_t>(t.start * kRate);
  const size_t n = static_cast<size_t>(t.length * kRate);
  if (buf.size() < first + n) buf.resize(first + n, 0.0f);
  // The closing fade lasts at most 12 ms, or 30% of a shorter tone, and ramps the envelope
  // linearly to 0 at the end.
  const float release = std::min(0.012f, t.length * 0.3f);
  // Each partial keeps its own running phase, so the pitch glide changes frequency without jumps
  // in the waveform.
  std::vector<float> phase(t.partials.size(), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const float time = static_cast<float>(i) / kRate;
    const float progress = static_cast<float>(i) / static_cast<float>(n);
    // The glide is exponential: f = freq * (freq_end / freq)^progress; going from 1760 to 1320,
    // halfway is about 1524 Hz.
    const float f = t.freq_end > 0 ? t.freq * std::pow(t.freq_end / t.freq, progress) : t.freq;
    // The envelope rises linearly over attack, then falls exponentially with time constant decay.
    float env = time < t.attack ? time / t.attack : std::exp(-(time - t.attack) / t.decay);
    const float left = t.length - time;
    if (left < release) env *= left / release;
    float v = 0;
    for (size_t p = 0; p < t.partials.size(); ++p) {
      const Partial& part = t.partials[p];
      phase[p] += kTwoPi * f * part.ratio / kRate;
      // Wrapping keeps the phase small so it stays precise as a float.
      if (phase[p] > kTwoPi) phase[p] -= kTwoPi;
      // The extra exponential makes a partial with factor d fall roughly d times as fast as the
      // fundamental.
      const float pe = part.decay == 1.0f ? env : env * std::exp(-time * (part.decay - 1.0f) / t.decay);
      v += part.amp * pe * std::sin(phase[p]);
    }
    buf[first + i] += t.amp * v;
  }
}

// Filtered noise burst (a soft "tick" of the wood or a brush).
void add_noise(std::vector<float>& buf, float start, float length, float amp, float decay, float lowpass,
               uint32_t seed) {
  const size_t first = static_cast<size_t>(start * kRate);
  const size_t n = static_cast<size_t>(length * kRate);
  if (buf.size() < first + n) buf.resize(first + n, 0.0f);
  float lp = 0, prev = 0;
  // Coefficient of a one-pole low-pass filter with its cutoff at `lowpass` Hz.
  const float k = 1.0f - std::exp(-kTwoPi * lowpass / kRate);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential generator with a fixed seed, so the same noise comes out on every run.
    seed = seed * 1664525u + 1013904223u;
    // seed >> 8 lies in 0 to 2^24 - 1; dividing by 2^23 and subtracting 1 maps it to -1 up to just
    // under 1.
    const float white = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    lp += k * (white - lp);
    const float hp = lp - prev;  // take the rumble out
    prev = lp;
    const float time = static_cast<float>(i) / kRate;
    // The min term ramps the burst in over its first 0.8 ms.
    buf[first + i] += amp * hp * 4.0f * std::exp(-time / decay) * std::min(1.0f, time / 0.0008f);
  }
}

// Scales to a peak of `peak`, fades the last 4 ms and converts to 16 bits.
std::vector<int16_t> finish(std::vector<float> buf, float peak) {
  float max = 0;
  for (float v : buf) max = std::max(max, std::fabs(v));
  // A silent buffer gets zero gain instead of a division by zero.
  const float gain = max > 0 ? peak / max : 0.0f;
  const size_t fade = std::min(buf.size(), static_cast<size_t>(0.004f * kRate));
  // i = 0 is the last sample, so it is multiplied by 0 and the fade ramps up linearly going
  // backwards.
  for (size_t i = 0; i < fade; ++i) buf[buf.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
  std::vector<int16_t> out(buf.size());
  for (size_t i = 0; i < buf.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(buf[i] * gain, -1.0f, 1.0f) * 32767.0f));
  return out;
}

// Bell uses near-harmonic ratios, Glass uses the non-integer ratios 2.76 and 5.4, and SoftSquare
// uses odd harmonics with falling amplitudes.
const std::vector<Partial> kBell = {{1, 1, 1}, {2.0f, 0.35f, 1.8f}, {3.0f, 0.12f, 2.6f}, {4.2f, 0.05f, 3.5f}};
const std::vector<Partial> kGlass = {{1, 1, 1}, {2.76f, 0.22f, 2.2f}, {5.4f, 0.08f, 3.5f}};
const std::vector<Partial> kSoftSquare = {{1, 1, 1}, {3, 0.22f, 1.4f}, {5, 0.08f, 2.0f}, {7, 0.03f, 2.6f}};

std::vector<int16_t> click() {
  std::vector<float> b;
  add_tone(b, {.length = 0.05f, .freq = 1760, .freq_end = 1320, .amp = 0.7f, .attack = 0.0008f,
               .decay = 0.008f, .partials = {{1, 1, 1}, {2.0f, 0.3f, 2.0f}}});
  add_noise(b, 0, 0.03f, 0.25f, 0.004f, 6000, 7u);
  return finish(b, 0.55f);
}

std::vector<int16_t> step() {
  std::vector<float> b;
  add_tone(b, {.length = 0.09f, .freq = 820, .freq_end = 460, .amp = 1, .attack = 0.002f, .decay = 0.02f,
               .partials = {{1, 1, 1}, {2.0f, 0.25f, 1.8f}}});
  add_noise(b, 0, 0.04f, 0.2f, 0.006f, 2500, 11u);
  return finish(b, 0.42f);
}

std::vector<int16_t> start() {
  std::vector<float> b;
  const int notes[] = {60, 64, 67, 72};  // C E G C
  // Each note is an octave up (+12), starts 85 ms after the one before and is 60 ms shorter, so
  // the notes end at 0.75 + 0.025 * i seconds.
  for (int i = 0; i < 4; ++i)
    add_tone(b, {.start = 0.085f * static_cast<float>(i), .length = 0.75f - 0.06f * static_cast<float>(i),
                 .freq = midi_hz(notes[i] + 12), .amp = 0.8f + 0.07f * static_cast<float>(i), .attack = 0.004f,
                 .decay = 0.22f, .partials = kBell});
  return finish(b, 0.7f);
}

std::vector<int16_t> take_score() {
  std::vector<float> b;
  const int notes[] = {79, 83, 86, 91, 95};  // G B D G B, rising
  for (int i = 0; i < 5; ++i)
    add_tone(b, {.start = 0.045f * static_cast<float>(i), .length = 0.6f, .freq = midi_hz(notes[i]),
                 .amp = 0.7f, .attack = 0.002f, .decay = 0.16f, .partials = kGlass});
  // A lower G bell under the rising notes, starting with the first of them.
  add_tone(b, {.start = 0.0f, .length = 0.7f, .freq = midi_hz(67), .amp = 0.5f, .attack = 0.01f, .decay = 0.25f,
               .partials = kBell});
  add_noise(b, 0.0f, 0.35f, 0.05f, 0.12f, 9000, 23u);  // a little shimmer
  return finish(b, 0.7f);
}

std::vector<int16_t> game_over() {
  std::vector<float> b;
  const int notes[] = {67, 63, 60, 55};  // G Eb C G: falling, minor
  for (int i = 0; i < 4; ++i) {
    // The last note is held longer and decays more slowly than the others.
    const bool last = i == 3;
    add_tone(b, {.start = 0.26f * static_cast<float>(i), .length = last ? 1.1f : 0.42f,
                 .freq = midi_hz(notes[i]), .amp = 0.8f, .attack = 0.012f, .decay = last ? 0.45f : 0.2f,
                 .partials = kSoftSquare});
  }
  // The low G starts at 0.78 s, when the last note (3 * 0.26) begins.
  add_tone(b, {.start = 0.78f, .length = 1.1f, .freq = midi_hz(43), .amp = 0.5f, .attack = 0.02f,
               .decay = 0.5f, .partials = {{1, 1, 1}, {2, 0.3f, 1.5f}}});
  return finish(b, 0.68f);
}

}  // namespace

// Each buffer is encoded as a 16-bit mono WAV at kSoundRate and paired with its file name.
std::vector<AssetFile> make_sounds() {
  return {
      {"start.wav", write_wav16_mono(kSoundRate, start())},
      {"click.wav", write_wav16_mono(kSoundRate, click())},
      {"step.wav", write_wav16_mono(kSoundRate, step())},
      {"take_score.wav", write_wav16_mono(kSoundRate, take_score())},
      {"gameover.wav", write_wav16_mono(kSoundRate, game_over())},
  };
}

}  // namespace assets
