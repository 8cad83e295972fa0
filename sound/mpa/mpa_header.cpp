// Frame headers, the header search, the free-format scan and the decoder's
// entry points common to all layers.
#include <algorithm>
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_tables.h"

namespace {

// Sampling frequency in units of 50 Hz and in Hz, by id * 4 + frequency_index.
constexpr int32_t kFreq50[8] = {441, 480, 320, -999, 882, 960, 640, -999};
// Both tables are indexed by id * 4 + frequency_index, so MPEG-1 (id 1) reads entries 4 to 6 and
// MPEG-2 reads entries 0 to 2; index 3 is rejected by unpack.
constexpr int32_t kFreqHz[8] = {22050, 24000, 16000, 0, 44100, 48000, 32000, 0};

// Bit rate in kbit/s of a header's layer, id and index.
int32_t bitrate_kbps(const MpaHeader& h) {
  int column;
  if (h.layer == 3) column = h.id ? 0 : 3;
  else if (h.layer == 2) column = h.id ? 1 : 4;
  else column = h.id ? 2 : 4;
  return mpa_bitrate_kbps[h.bitrate_index][column];
}

// Reads four bytes at p, which the caller must have. Free format (bit-rate index 0) is accepted;
// layer 0, frequency index 3 and bit-rate index 15 are refused.
bool unpack(const uint8_t* p, MpaHeader* h) {
  if (p[0] != 0xFF) return false;
  int top = p[1] >> 4;
  if (top != 0xF && top != 0xE) return false;
  h->sync = top == 0xF ? 1 : 2;
  h->id = (p[1] >> 3) & 1;
  h->layer = (p[1] >> 1) & 3;
  h->protection = p[1] & 1;
  h->bitrate_index = p[2] >> 4;
  h->frequency_index = (p[2] >> 2) & 3;
  h->padding = (p[2] >> 1) & 1;
  h->private_bit = p[2] & 1;
  h->mode = p[3] >> 6;
  h->mode_extension = (p[3] >> 4) & 3;
  h->copy_bit = (p[3] >> 3) & 1;
  h->home_bit = (p[3] >> 2) & 1;
  h->emphasis = p[3] & 3;
  if (h->layer == 0 || h->frequency_index == 3 || h->bitrate_index == 15) return false;
  // 0xFFE with the MPEG-1 bit is reserved: no such stream exists.
  if (h->sync == 2 && h->id == 1) return false;
  return true;
}

}  // namespace

int32_t mpa_frame_size(const MpaHeader* hp) {
  const MpaHeader& h = *hp;
  // Free format and reserved indices have no fixed size, so 0 tells the caller to measure the
  // frame instead.
  if (h.bitrate_index <= 0 || h.bitrate_index >= 15 || h.frequency_index < 0 || h.frequency_index > 2) return 0;
  int32_t b = bitrate_kbps(h);
  // f is in units of 50 Hz, so b * 2880 / f equals 144 * bit rate / rate. For example, MPEG-1
  // layer III at 128 kbit/s and 44.1 kHz gives 128 * 2880 / 882 = 417.
  int32_t f = kFreq50[h.id * 4 + h.frequency_index];
  if (h.layer == 3) return (b * 240 / f) * 4;
  if (h.layer == 2) return b * 2880 / f;
  if (h.id == 1) return b * 2880 / f;
  // kFreq50 holds MPEG-2 rates, and MPEG-2.5 (sync 2) runs at half of them, so doubling the
  // constant gives its size: 32 kbit/s at 11.025 kHz gives 32 * 2880 / 441 = 208.
  return h.sync == 1 ? b * 1440 / f : b * 2880 / f;
}

namespace {

// Free format: the distance to the next frame start that repeats the first
// two bytes, confirmed by walking the chain of frames that follows.
int32_t free_format_size(const uint8_t* f, size_t n) {
  size_t m = std::min<size_t>(n, 10000);
  if (m < 4) return 0;
  // Layer I (layer field 3) pads by a 4-byte slot; the other layers pad by one byte.
  const size_t slot = ((f[1] & 6) == 6) ? 4 : 1;
  const size_t search_end = m - 3;
  const size_t pad = (f[2] >> 1) & 1;
  // Distances start at 24, so frames shorter than that measure as the first multiple reaching 24;
  // 10-byte frames give 30.
  for (size_t q = 24; q < search_end; ++q) {
    if (f[q] != f[0] || f[q + 1] != f[1]) continue;
    if (q <= pad * slot) return 0;
    // q includes the first frame's padding slot. Removing it gives the size without padding, the
    // same figure mpa_frame_size reports.
    const size_t candidate = q - pad * slot;
    size_t pos = 0;
    int followed = 0;
    bool ok = true;
    for (;;) {
      // Each frame in the chain adds its own padding slot, read from its byte 2, so a mix of
      // padded and unpadded frames still lands on header starts.
      size_t next = pos + ((f[pos + 2] >> 1) & 1) * slot + candidate;
      if (next >= search_end) break;
      if (f[next] != f[0] || f[next + 1] != f[1]) {
        ok = false;
        break;
      }
      ++followed;
      pos = next;
    }
    // At least one follower inside the window must match, so a lone frame measures 0.
    if (ok && followed >= 1) return static_cast<int32_t>(candidate);
    // Once a repeat at offset 1999 or beyond fails its chain, the search gives up instead of
    // trying later repeats.
    if (q >= 1999) return 0;
  }
  return 0;
}

// Size of an ID3v2 tag at p, 0 when there is none.
size_t id3v2_size(const uint8_t* p, size_t n) {
  if (n < 10 || p[0] != 'I' || p[1] != 'D' || p[2] != '3') return 0;
  if (p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  // The size is synchsafe, four 7-bit groups, which is why a byte with bit 7 set was refused
  // above. Flag 0x10 in byte 5 adds a 10-byte footer.
  size_t size = (size_t{p[6]} << 21) | (size_t{p[7]} << 14) | (size_t{p[8]} << 7) | p[9];
  return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

bool is_tag_at(const uint8_t* p, size_t n) {
  // ID3v1 ("TAG"), ID3v2 and APE tags all count as a proper end to a frame chain.
  if (n >= 3 && std::memcmp(p, "TAG", 3) == 0) return true;
  if (n >= 3 && std::memcmp(p, "ID3", 3) == 0) return true;
  if (n >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) return true;
  return false;
}

}  // namespace

int32_t mpa_sampling_rate(const MpaHeader* h) {
  if (h->frequency_index < 0 || h->frequency_index > 2 || h->id < 0 || h->id > 1) return 0;
  int32_t f = kFreqHz[h->id * 4 + h->frequency_index];
  // sync 2 marks MPEG-2.5, whose rates are half the MPEG-2 entries of kFreqHz.
  return h->sync == 2 ? f / 2 : f;
}

int32_t mpa_header_info(const uint8_t* frame, size_t n, MpaHeader* header, int32_t* bitrate) {
  *bitrate = 0;
  MpaHeader h;
  if (n < 4 || !unpack(frame, &h)) return 0;
  *header = h;
  int32_t size;
  if (h.bitrate_index > 0) {
    size = mpa_frame_size(&h);
    if (size > 0) *bitrate = bitrate_kbps(h) * 1000;
    return size;
  }
  size = free_format_size(frame, n);
  if (size <= 0) return 0;
  // The product needs 64 bits: for example, 960 * 9999 * 1000 overflows int32_t.
  int64_t f = kFreq50[h.id * 4 + h.frequency_index], s = size;
  int64_t br;
  // These invert the size formulas. For example, 30-byte MPEG-1 layer III frames at 44.1 kHz give
  // 882 * 30 * 1000 / 2880 = 9187 bit/s.
  if (h.layer == 3) br = f * s * 1000 / 960;
  else if (h.layer == 2 || h.id == 1) br = f * s * 1000 / 2880;
  else br = h.sync == 1 ? f * s * 1000 / 1440 : f * s * 500 / 1440;
  *bitrate = static_cast<int32_t>(br);
  return size;
}

int32_t mpa_find_header(const uint8_t* data, size_t n, MpaHeader* header, int32_t* bitrate, size_t* offset) {
  size_t p = 0;
  while (p + 1 < n) {
    // A recognised tag is skipped whole, so sync-like bytes inside it are never tried. A tag
    // longer than the data ends the loop.
    if (data[p] == 'I') {
      size_t tag = id3v2_size(data + p, n - p);
      if (tag > 0) {
        p += tag;
        continue;
      }
    }
    if (data[p] == 0xFF && ((data[p + 1] >> 4) == 0xF || (data[p + 1] >> 4) == 0xE)) {
      MpaHeader h;
      int32_t br = 0;
      int32_t size = mpa_header_info(data + p, n - p, &h, &br);
      // A free-format header with no repeat in the data is the last frame. It is taken whole only
      // when at most 10000 bytes remain and at least 24 of them follow the padding slot.
      if (size == 0 && n - p >= 4 && unpack(data + p, &h) && h.bitrate_index == 0) {
        // The last frame of a free-format stream has no follower to measure
        // it by: it runs to the end of the data.
        const size_t slot = h.layer == 3 ? 4 : 1;
        const size_t rest = n - p - static_cast<size_t>(h.padding) * slot;
        if (n - p <= 10000 && rest >= 24) size = static_cast<int32_t>(rest);
      }
      if (size > 0) {
        // Confirm by the header of the next frame when it lies in the data.
        size_t next = p + static_cast<size_t>(size) + static_cast<size_t>(h.padding) * (h.layer == 3 ? 4 : 1);
        // A next header beyond the data, or a tag there, confirms the candidate. Otherwise the
        // following header must agree in sync, id and layer, which rejects false syncs in garbage.
        bool confirmed = next + 4 > n || is_tag_at(data + next, n - next);
        if (!confirmed) {
          MpaHeader nh;
          confirmed = unpack(data + next, &nh) && nh.sync == h.sync && nh.id == h.id && nh.layer == h.layer;
        }
        if (confirmed) {
          *header = h;
          *bitrate = br;
          *offset = p;
          return size;
        }
      }
    }
    ++p;
  }
  return 0;
}

void mpa_init(MpaDecoder* d) {
  std::memset(d, 0, sizeof *d);
  d->entry_count = 32;
  d->frame_fn = mpa_decode_layer2;
  d->synth = mpa_synth_table[0];
  d->synth3 = mpa_synth3_table[1];
  d->l2_table = -1;
  (void)mpa_tables();
}

int32_t mpa_decode_init(MpaDecoder* d, const MpaHeader* header, int32_t frame_bytes, int32_t reduction,
                        int32_t /*transform*/, int32_t convert, int32_t frequency_limit) {
  const MpaHeader& h = *header;
  if (h.layer < 1 || h.layer > 3 || h.frequency_index < 0 || h.frequency_index > 2 || h.id < 0 || h.id > 1)
    return 0;
  if (h.bitrate_index < 0 || h.bitrate_index > 14 || (h.sync != 1 && h.sync != 2)) return 0;
  if (frame_bytes <= 0) return 0;
  d->stream = h;
  // Reductions above 2 clamp to 2; each step halves the output rate and the samples per frame.
  d->reduction = std::clamp(reduction, 0, 2);
  d->convert = convert;
  if (frequency_limit < 1000) frequency_limit = 1000;
  d->frame_bytes = frame_bytes;
  int32_t F = mpa_sampling_rate(&h);
  d->sample_rate = F;
  // Counts the subbands, each F / 64 Hz wide, below frequency_limit, rounded. For 24000 Hz at 44.1
  // kHz this gives (22050 + 1536000) / 44100 = 35, capped to 31; a limit of 0 is raised to 1000
  // and gives 1.
  int64_t limit = (F / 2 + int64_t{frequency_limit} * 64) / F;
  // The cap is 31 at full rate, 15 after one reduction, and 7 raised to 8 after two.
  int32_t cap = (32 >> d->reduction) - 1;
  if (cap < 8) cap = 8;
  d->subband_limit = static_cast<int32_t>(std::min<int64_t>(limit, cap));
  // There is one output channel for a mono stream, or when convert bits 0-1 ask for the mix, the
  // first channel or the second.
  int32_t channels = (h.mode == 3 || (convert & 3) != 0) ? 1 : 2;
  // Layer I (field 3) gives 384 samples per channel, layer II 1152, and layer III 1152 for MPEG-1
  // and 576 otherwise, before reduction.
  int32_t per_channel = (h.layer == 3 ? 384 : h.layer == 2 ? 1152 : (h.id ? 1152 : 576)) >> d->reduction;
  int32_t eight = (convert & 8) ? 1 : 0;
  d->samples_per_frame = per_channel * channels;
  d->out_bytes_per_frame = d->samples_per_frame * (eight ? 1 : 2);
  d->info = MpaOutputInfo{channels, d->samples_per_frame, F >> d->reduction, eight ? 8 : 16, frame_bytes, 0};
  int32_t ok;
  if (h.layer == 1) {
    d->frame_fn = mpa_decode_layer3;
    // Layer III (field 1) has two routines per pair of reduction and bit depth, picked by channel
    // count: 2 * 6 = 12 entries.
    d->synth3 = mpa_synth3_table[2 * (d->reduction + 3 * eight) + (channels - 1)];
    ok = mpa_l3_init(d, &h);
  } else {
    if (h.sync != 1) return 0;  // MPEG-2.5 has no layers I and II
    d->frame_fn = h.layer == 3 ? mpa_decode_layer1 : mpa_decode_layer2;
    int32_t code = h.mode == 3 ? 0 : (convert & 3) + 1;
    d->synth = mpa_synth_table[5 * (d->reduction + 3 * eight) + code];
    ok = mpa_l12_init(d, &h);
  }
  if (!ok) return 0;
  mpa_synth_reset(d);
  return 1;
}

MpaFrameResult mpa_decode_frame(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  if (!d->frame_fn || !frame || avail < 4) return {0, 0};
  MpaFrameResult r = d->frame_fn(d, frame, avail, out);
  // Keeps the promise that a frame running past avail consumes only avail bytes.
  if (r.consumed > 0 && static_cast<size_t>(r.consumed) > avail) r.consumed = static_cast<int32_t>(avail);
  return r;
}

void mpa_decode_info(const MpaDecoder* d, MpaOutputInfo* info) { *info = d->info; }

void mpa_bits_start(MpaBitReader* b, const uint8_t* data, size_t size) {
  b->base = data;
  b->pos = 0;
  b->size = size;
  b->buffer = 0;
  b->count = 0;
  b->last = 0;
}
