// Shared helpers of the sound tests: the scripted device installed for the
// channel engine with manual refill passes, WAV images, completion messages
// and a recording report hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "sound/channel.h"
#include "sound/test_fake_dsound.h"

namespace sound_test {

// Errors that reached the report hook (no try frame took them).
extern std::vector<int32_t> reported;
void install_report_hook();

// The channel engine on a scripted device, passes run by the test.
class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Plays `bytes` bytes on every playing buffer, then runs one pass.
  void step(DWORD bytes);
  fake_ds::Buffer* buffer_of(int ch) const;  // the channel's buffer, null when free
  fake_ds::Device dev;
};

// MM_MCINOTIFY messages waiting in the queue, removed: (wParam, lParam).
std::vector<std::pair<WPARAM, LPARAM>> take_notifications();

// Little-endian writers for byte images.
void put16(std::vector<uint8_t>& o, uint32_t v);
void put32(std::vector<uint8_t>& o, uint32_t v);
void put_id(std::vector<uint8_t>& o, const char* id);

// A canonical PCM WAV image.
std::vector<uint8_t> wav_image(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& pcm,
                               uint16_t format_tag = 1);
// A WavInfo over PCM owned by the test.
WavInfo wav_info(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& pcm);
// Bytes 0, 1, 2, ... in a pattern that avoids 0 and 0x80 (so silence shows).
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool exists(const std::string& path);

}  // namespace sound_test
