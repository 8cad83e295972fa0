// MPEG audio decoding speed: our decoder beside libmpg123's generic decoder
// (its plain C code, no assembly) on the same in-memory files, made once with
// lame and twolame; both write signed 16-bit PCM at the stream's rate and
// channels.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/mpa/mpa_decoder.h"

namespace {

std::vector<uint8_t> encode(const std::string& tool, const std::string& opts, int rate, int channels,
                            const std::string& wav, const std::string& out) {
  const int n = rate * 10;
  std::vector<uint8_t> w;
  auto put = [&w](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = static_cast<uint32_t>(n * channels * 2);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(static_cast<uint32_t>(channels), 2), put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate * channels * 2), 4), put(static_cast<uint32_t>(channels * 2), 2), put(16, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  uint32_t noise = 1;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      double v = 0.4 * std::sin(i * 0.031 * (c + 1)) + 0.2 * std::sin(i * 0.0007 * i / n * 300) +
                 0.1 * ((noise >> 9) / 8388608.0 - 0.5);
      put(static_cast<uint16_t>(static_cast<int16_t>(v * 20000)), 2);
    }
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
  std::string cmd = tool + " " + opts + " '" + wav + "' '" + out + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The encoder's output for ten seconds of a tone with noise, made in a
// folder of the program's own in the temporary folder (below the build tree
// when the checks run it) and removed at once: nothing stays, and another
// user's file of the same name is never in the way.
std::vector<uint8_t> make_file(const std::string& tool, const std::string& opts, int rate, int channels) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vr_mpeg_bench.XXXXXX";
  if (!::mkdtemp(dir.data())) return {};
  const std::string wav = dir + "/in.wav", out = dir + "/out.mp";
  const std::vector<uint8_t> encoded = encode(tool, opts, rate, channels, wav, out);
  std::remove(wav.c_str());
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
  return encoded;
}

void decode_ours(benchmark::State& state, const std::vector<uint8_t>& (*made)()) {
  const std::vector<uint8_t>* file = &made();
  if (file->empty()) {
    state.SkipWithError("encoder missing");
    return;
  }
  static MpaDecoder d;
  std::vector<uint8_t> pcm(4608);
  size_t samples = 0;
  for (auto _ : state) {
    MpaHeader h;
    int32_t br;
    size_t off = 0;
    int32_t size = mpa_find_header(file->data(), file->size(), &h, &br, &off);
    mpa_init(&d);
    mpa_decode_init(&d, &h, size, 0, 0, 0, 24000);
    size_t pos = off;
    while (pos < file->size()) {
      size_t skip = 0;
      if (!mpa_find_header(file->data() + pos, file->size() - pos, &h, &br, &skip)) break;
      pos += skip;
      MpaFrameResult r = mpa_decode_frame(&d, file->data() + pos, file->size() - pos, pcm.data());
      if (r.consumed == 0) break;
      pos += static_cast<size_t>(r.consumed);
      samples += static_cast<size_t>(r.produced) / 2;
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

void decode_mpg123(benchmark::State& state, const std::vector<uint8_t>& (*made)()) {
  const std::vector<uint8_t>* file = &made();
  if (file->empty()) {
    state.SkipWithError("encoder missing");
    return;
  }
  mpg123_init();
  int err = 0;
  mpg123_handle* mh = mpg123_new("generic", &err);
  if (!mh || std::string(mpg123_current_decoder(mh)) != "generic") {
    state.SkipWithError("no generic decoder");
    if (mh) mpg123_delete(mh);
    return;
  }
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // The same output as ours: signed 16-bit at the stream's own rate and channels.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<unsigned char> out(1 << 16);
  size_t samples = 0;
  for (auto _ : state) {
    mpg123_open_feed(mh);
    size_t done = 0;
    int ret = mpg123_decode(mh, file->data(), file->size(), out.data(), out.size(), &done);
    samples += done / 2;
    while (ret != MPG123_ERR && ret != MPG123_NEED_MORE && ret != MPG123_DONE) {
      ret = mpg123_decode(mh, nullptr, 0, out.data(), out.size(), &done);
      samples += done / 2;
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// Each file made at its first use, once the program runs (its temporary
// folder is set by then), and kept for the program's life.
const std::vector<uint8_t>& layer3_stereo() {
  static const std::vector<uint8_t> file = make_file("lame", "--quiet -t -m j -b 128", 44100, 2);
  return file;
}
const std::vector<uint8_t>& layer3_mono() {
  static const std::vector<uint8_t> file = make_file("lame", "--quiet -t -m m -b 64 --resample 22.05", 22050, 1);
  return file;
}
const std::vector<uint8_t>& layer2_stereo() {
  static const std::vector<uint8_t> file = make_file("twolame", "--quiet -m s -b 192", 44100, 2);
  return file;
}

}  // namespace

BENCHMARK_CAPTURE(decode_ours, layer3_44k_stereo, layer3_stereo)->Name("layer3_44k_stereo/ours");
BENCHMARK_CAPTURE(decode_mpg123, layer3_44k_stereo, layer3_stereo)->Name("layer3_44k_stereo/mpg123");
BENCHMARK_CAPTURE(decode_ours, layer3_22k_mono, layer3_mono)->Name("layer3_22k_mono/ours");
BENCHMARK_CAPTURE(decode_mpg123, layer3_22k_mono, layer3_mono)->Name("layer3_22k_mono/mpg123");
BENCHMARK_CAPTURE(decode_ours, layer2_44k_stereo, layer2_stereo)->Name("layer2_44k_stereo/ours");
BENCHMARK_CAPTURE(decode_mpg123, layer2_44k_stereo, layer2_stereo)->Name("layer2_44k_stereo/mpg123");

BENCHMARK_MAIN();
