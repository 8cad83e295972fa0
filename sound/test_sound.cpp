/*
 * Implements the shared test helpers. FakeEngine installs the fake device as the channel engine's
 * device factory in manual mode, so each step advances every live fake buffer and then runs one
 * refill pass on the test's thread. Errors that reach the report hook gather in `reported`, and
 * MM_MCINOTIFY messages are drained from the queue. The rest builds little-endian WAV images and
 * byte patterns, and reads and writes whole files.
 */
#include "sound/test_sound.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/window/messages.h"
#include "sound/channel_seams.h"

namespace sound_test {

std::vector<int32_t> reported;

namespace {
void record_report(ErrorBlock* block) { reported.push_back(block->code); }
}  // namespace

void install_report_hook() {
  // bl_init runs once per process through the static's initializer; later calls only clear the
  // record and install the hook again.
  static bool once = (bl_init(), true);
  (void)once;
  reported.clear();
  bl_set_report_hook(record_report);
}

void FakeEngine::SetUp() {
  install_report_hook();
  fake_ds::current = &dev;
  // Factory and manual mode are set before chn_init, since manual mode must be chosen before the
  // first start.
  chn_test_set_device_factory(fake_ds::create);
  chn_test_set_manual(true);
  chn_init(nullptr);
  // Drops notifications left from earlier, so each test sees only its own.
  take_notifications();
}

void FakeEngine::TearDown() {
  // The engine is shut down while the fake device is still installed, and only then are the seams
  // undone.
  chn_shutdown();
  chn_test_set_manual(false);
  chn_test_set_device_factory(nullptr);
  fake_ds::current = nullptr;
  take_notifications();
}

void FakeEngine::step(DWORD bytes) {
  // Released buffers are skipped; every live secondary moves the same number of bytes before the
  // pass reads their cursors.
  for (fake_ds::Buffer* b : dev.secondaries())
    if (!b->released) b->advance(bytes);
  chn_test_pass();
}

fake_ds::Buffer* FakeEngine::buffer_of(int ch) const {
  // The record is a copy; its buffer is cast back to the fake type.
  return static_cast<fake_ds::Buffer*>(chn_test_channel(ch).buffer);
}

std::vector<std::pair<WPARAM, LPARAM>> take_notifications() {
  std::vector<std::pair<WPARAM, LPARAM>> out;
  MSG m;
  while (PeekMessageA(&m, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) out.emplace_back(m.wParam, m.lParam);
  return out;
}

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

void put_id(std::vector<uint8_t>& o, const char* id) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(id[i]));
}

std::vector<uint8_t> wav_image(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& pcm,
                               uint16_t format_tag) {
  std::vector<uint8_t> o;
  put_id(o, "RIFF");
  // The RIFF size counts the 36 bytes of WAVE, fmt chunk and data header, the data and its pad
  // byte: 301 data bytes give 338.
  put32(o, static_cast<uint32_t>(36 + pcm.size() + (pcm.size() & 1)));
  put_id(o, "WAVE");
  put_id(o, "fmt ");
  put32(o, 16);
  put16(o, format_tag);
  put16(o, channels);
  put32(o, rate);
  // With stereo 16-bit at 44100 Hz this gives 176400 bytes a second and a block align of 4.
  put32(o, rate * channels * bits / 8);
  put16(o, static_cast<uint32_t>(channels * bits / 8));
  put16(o, bits);
  put_id(o, "data");
  put32(o, static_cast<uint32_t>(pcm.size()));
  o.insert(o.end(), pcm.begin(), pcm.end());
  // An odd data size gets a pad byte, while the data chunk's size stays unpadded.
  if (pcm.size() & 1) o.push_back(0);
  return o;
}

WavInfo wav_info(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& pcm) {
  WavInfo w{};
  w.format_tag = 1;
  w.channels = channels;
  w.rate = rate;
  w.bits = bits;
  w.block_align = static_cast<uint16_t>(channels * bits / 8);
  w.bytes_per_second = rate * w.block_align;
  w.data_size = static_cast<uint32_t>(pcm.size());
  w.data = pcm.data();
  return w;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step read from its upper bits; 0 and 0x80, the silence of 16-bit and
    // 8-bit samples, become 0x41 so any silence among played bytes shows.
    x = x * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(x >> 16);
    if (b == 0 || b == 0x80) b = 0x41;
    v[i] = b;
  }
  return v;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file reads as empty.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace sound_test
