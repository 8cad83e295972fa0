// A scripted DirectSound device for the channel engine's tests: buffers are
// byte arrays whose play cursor moves only when the test says so, every call
// is recorded, and failures can be injected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/dsound.h"

namespace fake_ds {

class Buffer : public IDirectSoundBuffer {
 public:
  Buffer(DWORD flags, const WAVEFORMATEX* format, DWORD bytes);

  ULONG AddRef() override { return ++refs; }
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
  HRESULT Restore() override { return DS_OK; }
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(const WAVEFORMATEX* format) override;
  HRESULT SetFrequency(DWORD) override { return DS_OK; }
  HRESULT SetPan(LONG pan) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) override;

  // Plays `bytes` bytes from the cursor (appending them to `played`); a
  // buffer that does not loop stops at its end with its cursor back at 0.
  void advance(DWORD bytes);

  DWORD flags;
  WAVEFORMATEX format{};
  std::vector<uint8_t> data;
  std::vector<uint8_t> played;
  DWORD cursor = 0;
  bool playing = false;
  bool looping = false;
  bool lost = false;
  bool primary = false;
  bool released = false;
  ULONG refs = 1;
  int stops = 0;
  std::vector<DWORD> play_calls;   // the flags of every Play
  std::vector<LONG> volumes;       // every SetVolume
  LONG pan = 0;
  int lock_failures = 0;           // the next N Lock calls fail
  bool locked = false;
  // Byte freshness for the stale-half detector: set by Unlock, cleared when played.
  std::vector<uint8_t> fresh;
  size_t stale_bytes = 0;          // bytes played that were not rewritten since they last played
  std::vector<std::pair<DWORD, DWORD>> writes;  // every unlocked region (offset, bytes)
};

class Device : public IDirectSound {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override;
  HRESULT GetCaps(DSCAPS* caps) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;

  // The secondary buffers made so far, oldest first.
  std::vector<Buffer*> secondaries() const;
  Buffer* last() const;

  std::vector<std::unique_ptr<Buffer>> buffers;
  ULONG refs = 1;
  DWORD caps_flags = DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT;
  HRESULT fail_create_secondary = DS_OK;  // answered by every secondary creation when set
  HRESULT fail_cooperative = DS_OK;
  HWND window = nullptr;
  DWORD level = 0;
  WAVEFORMATEX primary_format{};
};

// The device the factory hands out; null makes the factory fail.
extern Device* current;
HRESULT create(const void* device, IDirectSound** out, void* outer);

}  // namespace fake_ds
