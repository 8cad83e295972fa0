/*
 * Implements DirectSound on the shared audio mixer. DirectSoundCreate acquires the mixer and
 * returns a SoundDevice. Its CreateSoundBuffer makes either a primary SoundBuffer, which only
 * keeps format and cursor bookkeeping and holds a device reference, or a secondary SoundBuffer,
 * which stores PCM in a vector, acquires the mixer again and registers as an audio::Source. The
 * SDL callback then calls mix on each secondary, which resamples through a 32.32 fixed-point
 * position and applies volume and pan gains. Playback fields are shared with that thread, so API
 * calls touch them only under audio::lock(); the final Release of a device or secondary gives its
 * acquire back.
 */
#include "platform/audio/dsound.h"
#include "platform/audio/dsound_seams.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "platform/audio/audio_mixer.h"

namespace {

// Accepts only PCM with 1 or 2 channels, 8 or 16 bits, a rate within the DSBFREQUENCY limits, and
// a block size that matches exactly; for example, 16-bit stereo needs nBlockAlign 4.
// nAvgBytesPerSec is not checked, and the secondary constructor recomputes it.
bool valid_pcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// Hundredths of a decibel to a linear gain; the minimum is true silence.
float db_gain(LONG hundredths) {
  if (hundredths <= DSBVOLUME_MIN) return 0.0f;
  if (hundredths >= 0) return 1.0f;
  // Amplitude gain: -600 (-6 dB) gives 10^-0.3 ≈ 0.501, and -2000 gives 0.1.
  return static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}

class SoundDevice;

// One class for both roles, chosen by primary_. CreateSoundBuffer registers only secondaries with
// the mixer and g_buffers.
class SoundBuffer final : public IDirectSoundBuffer, public audio::Source {
 public:
  // Secondary buffer.
  SoundBuffer(DWORD flags, const WAVEFORMATEX& format, DWORD bytes);
  // Primary buffer of `device` (holds a reference to it).
  SoundBuffer(DWORD flags, SoundDevice* device);

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetCaps(DSBCAPS* caps) override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT GetPan(LONG* pan) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2, DWORD* bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT Restore() override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(const WAVEFORMATEX* format) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) override;

  void mix(float* out, size_t frames, bool focused) override;
  // Called under audio::lock() by the lost-buffer seam. The buffer stays silent until Restore and
  // a new Play.
  void lose() { lost_ = true; playing_ = false; }

 private:
  ~SoundBuffer() override;
  void update_gains();
  void update_step();
  bool inside(const void* p, DWORD bytes) const;
  float sample(DWORD frame, int channel) const;

  // Starts at 1 for the reference handed to the creator.
  std::atomic<ULONG> refs_{1};
  const bool primary_;
  SoundDevice* device_ = nullptr;  // primary only
  const DWORD flags_;
  WAVEFORMATEX format_{};
  std::vector<uint8_t> data_;
  DWORD size_ = 0;
  // size_ is the requested byte count rounded up to whole frames, and frames_ is size_ /
  // nBlockAlign.
  DWORD frames_ = 0;

  // Under audio::lock().
  uint64_t pos_ = 0;  // frames, 32.32 fixed point
  // In 32.32 fixed point. A 44100 Hz buffer steps 2<<32, and an 11025 Hz one steps 0x80000000.
  uint64_t step_ = 0; // frames advanced per device frame
  bool playing_ = false;
  bool looping_ = false;
  bool lost_ = false;
  LONG volume_ = 0;
  LONG pan_ = 0;
  DWORD frequency_ = 0;
  float gain_l_ = 1.0f;
  float gain_r_ = 1.0f;
};

// Every live secondary buffer, for the lost-buffer hook; under audio::lock().
std::vector<SoundBuffer*> g_buffers;

class SoundDevice final : public IDirectSound {
 public:
  ULONG AddRef() override { return ++refs_; }
  // The object is deleted first, then the mixer user taken by DirectSoundCreate is released. A
  // primary buffer holds a reference, so the device outlives it.
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      delete this;
      audio::release();
    }
    return left;
  }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                            void* outer) override;
  HRESULT GetCaps(DSCAPS* caps) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;

  DWORD level() const { return level_.load(); }

 private:
  ~SoundDevice() override = default;
  std::atomic<ULONG> refs_{1};
  std::atomic<DWORD> level_{0};
};

// ---- SoundBuffer -------------------------------------------------------------

SoundBuffer::SoundBuffer(DWORD flags, const WAVEFORMATEX& format, DWORD bytes)
    : primary_(false), flags_(flags), format_(format) {
  // Derived from the validated rate and block size rather than taken from the caller.
  format_.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format_.cbSize = 0;
  // Whole frames only: a size that ends inside a frame is rounded up.
  DWORD block = format_.nBlockAlign;
  // For example, 1001 bytes with 4-byte frames gives 251 frames and 1004 bytes. Silence is filled
  // as 0x80 for unsigned 8-bit and 0 for 16-bit.
  frames_ = (bytes + block - 1) / block;
  size_ = frames_ * block;
  data_.assign(size_, format_.wBitsPerSample == 8 ? 0x80 : 0x00);
  update_step();
}

SoundBuffer::SoundBuffer(DWORD flags, SoundDevice* device)
    : primary_(true), device_(device), flags_(flags) {
  device_->AddRef();
  // Fields in order: PCM, stereo, 22050 Hz, 44100 bytes/s, 2-byte block, 8 bits.
  format_ = {WAVE_FORMAT_PCM, 2, 22050, 22050 * 2, 2, 8, 0};
}

SoundBuffer::~SoundBuffer() {
  if (device_) device_->Release();
}

// A secondary is unregistered under the lock before deletion, so the callback cannot mix a freed
// buffer. audio::release runs after the lock is dropped, because closing the device waits for the
// callback.
ULONG SoundBuffer::Release() {
  ULONG left = --refs_;
  if (left != 0) return left;
  if (primary_) {
    delete this;  // releases the device
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    audio::remove_source(this);
    g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), this), g_buffers.end());
  }
  delete this;
  audio::release();
  return 0;
}

void SoundBuffer::update_gains() {
  float v = db_gain(volume_);
  // Positive pan attenuates the left side by the same hundredths: pan 600 leaves left at 0.501 and
  // right at full volume, and DSBPAN_RIGHT silences the left.
  gain_l_ = v * (pan_ > 0 ? db_gain(-pan_) : 1.0f);
  gain_r_ = v * (pan_ < 0 ? db_gain(pan_) : 1.0f);
}

void SoundBuffer::update_step() {
  uint64_t rate = frequency_ ? frequency_ : format_.nSamplesPerSec;
  // Source rate divided by device rate: 11025 gives half a frame per device frame. 200000<<32
  // still fits in 64 bits.
  step_ = (rate << 32) / audio::kDeviceRate;
}

HRESULT SoundBuffer::GetCaps(DSBCAPS* caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = flags_ | (primary_ ? 0 : DSBCAPS_LOCSOFTWARE);
  // The primary reports one device period as a ring: 512 frames of 16-bit stereo, 2048 bytes.
  caps->dwBufferBytes = primary_ ? audio::kDeviceFrames * 4 : size_;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  std::lock_guard<std::mutex> hold(audio::lock());
  if (primary_) {
    DWORD size = audio::kDeviceFrames * 4;
    // Both cursors are the mixed byte count modulo 2048, so they wrap once per device period.
    DWORD at = static_cast<DWORD>((audio::frames_mixed() * 4) % size);
    if (play) *play = at;
    if (write) *write = at;
    return DS_OK;
  }
  DWORD frame = static_cast<DWORD>(pos_ >> 32);
  // What the next device period reads, plus the frame it interpolates towards.
  uint64_t ahead = ((step_ * audio::kDeviceFrames) >> 32) + 1;
  if (ahead >= frames_) ahead = frames_ - 1;
  DWORD write_frame = static_cast<DWORD>((frame + ahead) % frames_);
  if (play) *play = frame * format_.nBlockAlign;
  if (write) *write = write_frame * format_.nBlockAlign;
  return DS_OK;
}

HRESULT SoundBuffer::GetFrequency(DWORD* frequency) {
  if (!frequency) return DSERR_INVALIDPARAM;
  if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> hold(audio::lock());
  *frequency = frequency_ ? frequency_ : format_.nSamplesPerSec;
  return DS_OK;
}

HRESULT SoundBuffer::GetPan(LONG* pan) {
  if (!pan) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> hold(audio::lock());
  *pan = pan_;
  return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> hold(audio::lock());
  *volume = volume_;
  return DS_OK;
}

HRESULT SoundBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  DWORD s = 0;
  if (playing_) s |= DSBSTATUS_PLAYING;
  // LOOPING is reported only while playing.
  if (playing_ && looping_) s |= DSBSTATUS_LOOPING;
  if (lost_) s |= DSBSTATUS_BUFFERLOST;
  *status = s;
  return DS_OK;
}

bool SoundBuffer::inside(const void* p, DWORD bytes) const {
  auto* b = static_cast<const uint8_t*>(p);
  const uint8_t* begin = data_.data();
  // The pointer may equal the end only with zero bytes, since the range may not pass size_.
  if (b < begin || b > begin + size_) return false;
  return bytes <= static_cast<size_t>(begin + size_ - b);
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2,
                          DWORD* bytes2, DWORD flags) {
  // Outputs are cleared first, so a failing call leaves no stale pointers.
  if (ptr1) *ptr1 = nullptr;
  if (bytes1) *bytes1 = 0;
  if (ptr2) *ptr2 = nullptr;
  if (bytes2) *bytes2 = 0;
  if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
  if (primary_) return DSERR_PRIOLEVELNEEDED;  // nobody writes the primary here
  {
    std::lock_guard<std::mutex> hold(audio::lock());
    // The lock is released before GetCurrentPosition, which takes it again; std::mutex is not
    // recursive.
    if (lost_) return DSERR_BUFFERLOST;
  }
  if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size_;
  // A region wraps at most once. With size 1000, offset 900 and 300 bytes, the pieces are 100
  // bytes at 900 and 200 bytes at 0.
  if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
  DWORD first = std::min(bytes, size_ - offset);
  *ptr1 = data_.data() + offset;
  *bytes1 = first;
  // The wrapped piece is returned only when the caller passed both ptr2 and bytes2.
  if (bytes > first && ptr2 && bytes2) {
    *ptr2 = data_.data();
    *bytes2 = bytes - first;
  }
  return DS_OK;
}

// Nothing is copied, because Lock handed out pointers into data_ itself; this only checks that the
// pointers belong to the buffer.
HRESULT SoundBuffer::Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) {
  if (primary_) return DSERR_INVALIDCALL;
  if (!ptr1 || !inside(ptr1, bytes1)) return DSERR_INVALIDPARAM;
  if (ptr2 && !inside(ptr2, bytes2)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// The position is not reset, so a stopped buffer resumes where it stopped.
HRESULT SoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  if (reserved != 0 || priority != 0) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  if (lost_) return DSERR_BUFFERLOST;
  // The primary buffer only ever plays looping.
  if (primary_ && !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
  playing_ = true;
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

// Only clears the lost flag; playing stays off until Play.
HRESULT SoundBuffer::Restore() {
  std::lock_guard<std::mutex> hold(audio::lock());
  lost_ = false;
  return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
  if (primary_) return DSERR_INVALIDCALL;
  if (position >= size_) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  // Truncated to a whole frame with the fraction cleared: byte 1003 with 4-byte frames becomes
  // frame 250.
  pos_ = static_cast<uint64_t>(position / format_.nBlockAlign) << 32;
  return DS_OK;
}

HRESULT SoundBuffer::SetFormat(const WAVEFORMATEX* format) {
  if (!primary_) return DSERR_INVALIDCALL;
  if (!format) return DSERR_INVALIDPARAM;
  // level_ is 0 until SetCooperativeLevel, so this fails until priority level or higher is set.
  if (device_->level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  if (!valid_pcm(*format)) return DSERR_BADFORMAT;
  // The device keeps mixing at its own rate; SDL converts for the hardware.
  std::lock_guard<std::mutex> hold(audio::lock());
  format_ = *format;
  format_.cbSize = 0;
  return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
  if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (frequency != DSBFREQUENCY_ORIGINAL &&
      (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
    return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  // DSBFREQUENCY_ORIGINAL is stored as 0, and update_step then falls back to the format's rate.
  frequency_ = frequency;
  update_step();
  return DS_OK;
}

HRESULT SoundBuffer::SetPan(LONG pan) {
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  pan_ = pan;
  update_gains();
  return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(audio::lock());
  volume_ = volume;
  update_gains();
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  std::lock_guard<std::mutex> hold(audio::lock());
  playing_ = false;
  return DS_OK;
}

float SoundBuffer::sample(DWORD frame, int channel) const {
  const uint8_t* p = data_.data() + static_cast<size_t>(frame) * format_.nBlockAlign;
  // Unsigned 8-bit is centred and scaled to 16-bit units: 0 becomes -32768 and 255 becomes 32512.
  // 16-bit data is read little-endian.
  if (format_.wBitsPerSample == 8) return static_cast<float>((p[channel] - 128) * 256);
  p += 2 * channel;
  return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
}

void SoundBuffer::mix(float* out, size_t frames, bool focused) {
  // Returns without moving pos_, so a stopped or lost buffer keeps its place.
  if (!playing_ || lost_ || frames_ == 0) return;
  // An unfocused buffer is muted through zero gain but still advances, so it keeps time.
  bool audible = focused || (flags_ & DSBCAPS_GLOBALFOCUS);
  float gl = audible ? gain_l_ : 0.0f;
  float gr = audible ? gain_r_ : 0.0f;
  // Mono reads channel 0 for both sides.
  int right = format_.nChannels == 2 ? 1 : 0;
  const uint64_t end = static_cast<uint64_t>(frames_) << 32;
  for (size_t i = 0; i < frames; ++i) {
    DWORD at = static_cast<DWORD>(pos_ >> 32);
    uint32_t frac = static_cast<uint32_t>(pos_);
    float l = sample(at, 0);
    float r = sample(at, right);
    if (frac != 0) {
      // Linear interpolation towards the next frame; at the end of a
      // one-shot buffer the last frame is held.
      DWORD next = at + 1 < frames_ ? at + 1 : (looping_ ? 0 : at);
      // Fraction of a frame: frac 0x40000000 gives t = 0.25.
      float t = static_cast<float>(frac) * (1.0f / 4294967296.0f);
      l += (sample(next, 0) - l) * t;
      r += (sample(next, right) - r) * t;
    }
    // Summed into the other sources' output in 16-bit units.
    out[2 * i] += l * gl;
    out[2 * i + 1] += r * gr;
    pos_ += step_;
    // The modulo keeps the overshoot: with 100 frames, 100.5 wraps to 0.5. A one-shot stops at
    // position 0 and leaves the rest of out untouched.
    if (pos_ >= end) {
      if (looping_) {
        pos_ %= end;
      } else {
        playing_ = false;
        pos_ = 0;
        return;
      }
    }
  }
}

// ---- SoundDevice ---------------------------------------------------------------

HRESULT SoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                       void* outer) {
  if (buffer) *buffer = nullptr;
  if (!desc || !buffer || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
  if (outer) return DSERR_NOAGGREGATION;
  DWORD flags = desc->dwFlags;
  // Hardware and software location together contradict each other.
  if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
  try {
    if (flags & DSBCAPS_PRIMARYBUFFER) {
      // A primary needs no size and no format. It takes no mixer user of its own and keeps the
      // device alive through its reference instead.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      if (flags & DSBCAPS_CTRLFREQUENCY) return DSERR_INVALIDPARAM;
      *buffer = new SoundBuffer(flags, this);
      return DS_OK;
    }
    if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
      return DSERR_INVALIDPARAM;
    if (!valid_pcm(*desc->lpwfxFormat)) return DSERR_BADFORMAT;
    // Each secondary is its own mixer user, given back in its final Release.
    if (!audio::acquire()) return DSERR_NODRIVER;
    SoundBuffer* made = nullptr;
    // The lock_guard is gone during unwinding, so Release can take the lock. Release undoes the
    // acquire of a constructed buffer; otherwise it is released directly. A rethrown bad_alloc
    // becomes DSERR_OUTOFMEMORY.
    try {
      made = new SoundBuffer(flags, *desc->lpwfxFormat, desc->dwBufferBytes);
      std::lock_guard<std::mutex> hold(audio::lock());
      g_buffers.push_back(made);
      audio::add_source(made);
    } catch (...) {
      if (made) made->Release();
      else audio::release();
      throw;
    }
    *buffer = made;
    return DS_OK;
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
}

HRESULT SoundDevice::GetCaps(DSCAPS* caps) {
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  *caps = DSCAPS{};
  caps->dwSize = sizeof(DSCAPS);
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                  DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_EMULDRIVER |
                  DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                  DSCAPS_SECONDARY16BIT;
  caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
  caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
  caps->dwPrimaryBuffers = 1;
  return DS_OK;
}

HRESULT SoundDevice::SetCooperativeLevel(HWND, DWORD level) {
  // Only levels 1 to 4 are accepted; the window is ignored.
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  level_ = level;
  return DS_OK;
}

}  // namespace

HRESULT DirectSoundCreate(const void*, IDirectSound** out, void* outer) {
  if (out) *out = nullptr;
  if (!out) return DSERR_INVALIDPARAM;
  if (outer) return DSERR_NOAGGREGATION;
  // Acquiring before allocating makes a missing audio device fail with DSERR_NODRIVER. A failed
  // allocation gives the user back.
  if (!audio::acquire()) return DSERR_NODRIVER;
  try {
    *out = new SoundDevice();
  } catch (const std::bad_alloc&) {
    audio::release();
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

// A seam (dsound_seams.h).
void dsound_test_lose_buffers() {
  // Every live secondary stops and reports DSBSTATUS_BUFFERLOST until Restore and Play.
  std::lock_guard<std::mutex> hold(audio::lock());
  for (SoundBuffer* b : g_buffers) b->lose();
}
