/*
 * Implements the scripted DirectSound fake: a factory hands out the Device set in `current`, the
 * Device creates and owns primary and secondary Buffers, and each Buffer keeps its bytes and
 * records the calls made on it. The play cursor moves only through advance, which clears each
 * played byte's fresh mark, while Unlock marks rewritten regions fresh; stale_bytes counts bytes
 * played with no rewrite in between. Failures come from lock_failures, fail_create_secondary,
 * fail_cooperative and the lost flag, which GetCurrentPosition, Lock and Play answer with
 * DSERR_BUFFERLOST.
 */
#include "sound/test_fake_dsound.h"

#include <algorithm>

namespace fake_ds {

Device* current = nullptr;

HRESULT create(const void*, IDirectSound** out, void*) {
  *out = nullptr;
  if (!current) return DSERR_NODRIVER;
  // The caller gets a reference of its own; the factory keeps no ownership of the device.
  current->AddRef();
  *out = current;
  return DS_OK;
}

Buffer::Buffer(DWORD f, const WAVEFORMATEX* fmt, DWORD bytes) : flags(f) {
  if (fmt) format = *fmt;
  // 0xEE differs from both zero and 0x80 silence, so unwritten bytes show; fresh starts at zero,
  // so a byte played before its first Unlock counts as stale.
  data.assign(bytes, 0xEE);  // garbage until written
  fresh.assign(bytes, 0);
}

ULONG Buffer::Release() {
  // A Release past zero is ignored, so refs cannot wrap; reaching zero only sets released, because
  // the Device still owns the buffer.
  if (refs == 0) return 0;
  if (--refs == 0) released = true;
  return refs;
}

HRESULT Buffer::GetCaps(DSBCAPS* caps) {
  caps->dwFlags = flags;
  caps->dwBufferBytes = static_cast<DWORD>(data.size());
  return DS_OK;
}

HRESULT Buffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  if (lost) return DSERR_BUFFERLOST;
  if (play) *play = cursor;
  // The write cursor is always 4 bytes past the play cursor, wrapping: with 100 bytes and the
  // cursor at 98 it is 2; an empty (primary) buffer gives 0 and avoids a modulo by zero.
  if (write) *write = data.empty() ? 0 : static_cast<DWORD>((cursor + 4) % data.size());
  return DS_OK;
}

HRESULT Buffer::GetFrequency(DWORD* frequency) {
  *frequency = format.nSamplesPerSec;
  return DS_OK;
}

HRESULT Buffer::GetPan(LONG* p) {
  *p = pan;
  return DS_OK;
}

// LOOPING is reported only while playing, so a stopped looping buffer reads as neither.
HRESULT Buffer::GetStatus(DWORD* status) {
  *status = (playing ? DSBSTATUS_PLAYING : 0) | (playing && looping ? DSBSTATUS_LOOPING : 0) |
            (lost ? DSBSTATUS_BUFFERLOST : 0);
  return DS_OK;
}

// The last volume set, or 0 before any SetVolume.
HRESULT Buffer::GetVolume(LONG* volume) {
  *volume = volumes.empty() ? 0 : volumes.back();
  return DS_OK;
}

HRESULT Buffer::Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2, DWORD* bytes2,
                     DWORD) {
  // Injected failures are used up before any other check, so they fire even on a lost buffer.
  if (lock_failures > 0) {
    --lock_failures;
    return DSERR_INVALIDCALL;
  }
  if (lost) return DSERR_BUFFERLOST;
  if (offset >= data.size() || bytes > data.size() || bytes == 0) return DSERR_INVALIDPARAM;
  // A lock running past the end wraps: with 100 bytes, offset 80 and 40 bytes, the first region is
  // 20 bytes at 80 and the second 20 bytes from offset 0.
  DWORD first = std::min<DWORD>(bytes, static_cast<DWORD>(data.size()) - offset);
  *ptr1 = data.data() + offset;
  *bytes1 = first;
  if (ptr2) *ptr2 = first < bytes ? data.data() : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  locked = true;
  return DS_OK;
}

HRESULT Buffer::Play(DWORD, DWORD, DWORD f) {
  if (lost) return DSERR_BUFFERLOST;
  // Every call's flags are kept, even on a buffer already playing; looping follows the latest
  // flags.
  play_calls.push_back(f);
  playing = true;
  looping = (f & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  cursor = position;
  return DS_OK;
}

HRESULT Buffer::SetFormat(const WAVEFORMATEX* fmt) {
  // Only the primary buffer takes a format; it is also copied to the current device's
  // primary_format for tests to read.
  if (!primary) return DSERR_INVALIDCALL;
  format = *fmt;
  if (current) current->primary_format = *fmt;
  return DS_OK;
}

HRESULT Buffer::SetPan(LONG p) {
  pan = p;
  return DS_OK;
}

HRESULT Buffer::SetVolume(LONG volume) {
  // An out-of-range volume is refused and not recorded.
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  volumes.push_back(volume);
  return DS_OK;
}

HRESULT Buffer::Stop() {
  // Every Stop counts, even on a buffer that is not playing; the cursor stays where it was.
  ++stops;
  playing = false;
  return DS_OK;
}

HRESULT Buffer::Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) {
  locked = false;
  // Turns a pointer from Lock back into an offset, marks those bytes fresh and logs the region; a
  // null pointer or zero count, as for an unused second region, is skipped.
  auto mark = [&](void* p, DWORD n) {
    if (!p || !n) return;
    size_t off = static_cast<uint8_t*>(p) - data.data();
    std::fill(fresh.begin() + static_cast<long>(off), fresh.begin() + static_cast<long>(off + n), 1);
    writes.emplace_back(static_cast<DWORD>(off), n);
  };
  mark(ptr1, bytes1);
  mark(ptr2, bytes2);
  return DS_OK;
}

void Buffer::advance(DWORD bytes) {
  // The loop ends as soon as the buffer stops, so one step never plays a non-looping buffer past
  // its end.
  for (DWORD i = 0; i < bytes && playing && !data.empty(); ++i) {
    played.push_back(data[cursor]);
    if (!fresh[cursor]) ++stale_bytes;
    fresh[cursor] = 0;
    // At the end the cursor wraps to 0; only a looping buffer plays on from the start.
    if (++cursor == data.size()) {
      cursor = 0;
      if (!looping) playing = false;
    }
  }
}

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void*) {
  *out = nullptr;
  // A primary buffer has no data and no format, and is made even while fail_create_secondary is
  // set.
  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    auto b = std::make_unique<Buffer>(desc->dwFlags, nullptr, 0);
    b->primary = true;
    *out = b.get();
    buffers.push_back(std::move(b));
    return DS_OK;
  }
  // A negative HRESULT set by the test is returned for every secondary creation.
  if (fail_create_secondary < 0) return fail_create_secondary;
  if (desc->dwBufferBytes < DSBSIZE_MIN || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  auto b = std::make_unique<Buffer>(desc->dwFlags, desc->lpwfxFormat, desc->dwBufferBytes);
  *out = b.get();
  buffers.push_back(std::move(b));
  return DS_OK;
}

HRESULT Device::GetCaps(DSCAPS* caps) {
  caps->dwFlags = caps_flags;
  return DS_OK;
}

HRESULT Device::SetCooperativeLevel(HWND w, DWORD l) {
  if (fail_cooperative < 0) return fail_cooperative;
  window = w;
  level = l;
  return DS_OK;
}

// Primary buffers are left out; creation order is kept.
std::vector<Buffer*> Device::secondaries() const {
  std::vector<Buffer*> out;
  for (const auto& b : buffers)
    if (!b->primary) out.push_back(b.get());
  return out;
}

// The newest secondary buffer, or null when none was made.
Buffer* Device::last() const {
  auto s = secondaries();
  return s.empty() ? nullptr : s.back();
}

}  // namespace fake_ds
