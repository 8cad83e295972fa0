// MIDI through the real audio callback: the sequencer runs on SDL's audio
// thread and the synthesizer's output lands in the disk driver's file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/midi.h"
#include "platform/test/test_audio.h"
#include "platform/audio/midi_seams.h"
#include "platform/test/test_soundfont.h"

namespace {

// Counts the buffers the stream hands back; the callback reaches this object through the instance
// value passed to midiStreamOpen, and the test waits on the condition variable.
struct Done {
  std::mutex m;
  std::condition_variable cv;
  int buffers = 0;
  // Runs on the stream's worker thread; every message other than MOM_DONE, such as MOM_OPEN or
  // MOM_CLOSE, is ignored, so buffers counts finished buffers only.
  static void callback(HMIDIOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    auto* d = reinterpret_cast<Done*>(instance);
    if (msg != MOM_DONE) return;
    std::lock_guard<std::mutex> hold(d->m);
    ++d->buffers;
    d->cv.notify_all();
  }
};

// Appends v in little-endian byte order, the layout of the DWORDs in a stream record.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// One 12-byte record: delta ticks, stream id 0, then the event, whose top byte 0 marks a short
// message.
void event(std::vector<uint8_t>& b, uint32_t delta, uint32_t ev) {
  put32(b, delta);
  put32(b, 0);
  put32(b, ev);
}

TEST(DiskOutput, MidiNotesSoundOnTime) {
  if (midiOutGetNumDevs() == 0) FAIL() << plat::testing::kNoSoundfont;
  // The disk driver writes the mixed output to this file; removing it first makes the size check
  // below see only this run.
  const std::string file = (std::filesystem::current_path() / "midi_disk.raw").string();
  std::remove(file.c_str());
  test_audio::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  test_audio::ScopedEnv out("SDL_DISKAUDIOFILE", file);

  Done done;
  HMIDISTRM stream = nullptr;
  UINT device = MIDI_MAPPER;
  ASSERT_EQ(midiStreamOpen(&stream, &device, 1, reinterpret_cast<DWORD_PTR>(&Done::callback),
                           reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // 500000 microseconds per quarter over 120 ticks gives 240 ticks a second, so 60 ticks are 250
  // ms and 48 are 200 ms.
  MIDIPROPTIMEDIV div{sizeof div, 120};  // at the default tempo, 240 ticks a second
  ASSERT_EQ(midiStreamProperty(stream, reinterpret_cast<BYTE*>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV),
            MMSYSERR_NOERROR);

  std::vector<uint8_t> bytes;
  event(bytes, 0, 0x0000C0);        // piano
  event(bytes, 0, 0x007F3C90);      // note on
  event(bytes, 60, 0x00003C80);     // 250 ms later, off
  event(bytes, 0, 0x00703E90);
  event(bytes, 48, 0x00003E80);     // 200 ms later, off
  MIDIHDR hdr{};
  hdr.lpData = reinterpret_cast<char*>(bytes.data());
  hdr.dwBufferLength = hdr.dwBytesRecorded = static_cast<DWORD>(bytes.size());
  HMIDIOUT as_out = reinterpret_cast<HMIDIOUT>(stream);
  ASSERT_EQ(midiOutPrepareHeader(as_out, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(midiStreamOut(stream, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  // Recording starts while the stream is still paused, so the events at clock 0 are logged too.
  midi_test_record(true);
  ASSERT_EQ(midiStreamRestart(stream), MMSYSERR_NOERROR);
  {
    std::unique_lock<std::mutex> hold(done.m);
    ASSERT_TRUE(done.cv.wait_for(hold, std::chrono::seconds(20), [&] { return done.buffers == 1; }));
  }
  // The log is taken before recording stops, since midi_test_record empties it either way.
  std::vector<MidiTestEvent> log = midi_test_take_log();
  midi_test_record(false);
  // Unpreparing and closing need the buffer out of the queue, which the MOM_DONE wait above
  // ensured.
  ASSERT_EQ(midiOutUnprepareHeader(as_out, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(midiStreamClose(stream), MMSYSERR_NOERROR);  // the device closes with it

  // Program change and note-on at 0, note-off and the second note-on at 250, its note-off at 250 +
  // 200 = 450.
  const double expected_ms[] = {0, 0, 250, 250, 450};
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < log.size(); ++i)
    EXPECT_NEAR(log[i].frame * 1000.0 / audio::kDeviceRate, expected_ms[i], 1.0) << i;

  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stereo 16-bit frames are 4 bytes, so this asks for more than a quarter second of sound.
  ASSERT_GT(raw.size(), 4u * audio::kDeviceRate / 4);
  int peak = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    peak = std::max(peak, std::abs(int{static_cast<int16_t>(raw[i] | (raw[i + 1] << 8))}));
  EXPECT_GT(peak, 300);
}

}  // namespace
