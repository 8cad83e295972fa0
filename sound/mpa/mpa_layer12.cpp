// Layers I and II: allocation, scale factors and samples, compiled per frame
// into a small decode program so the sample loops branch once per entry.
#include <algorithm>
#include <bit>
#include <cstring>

#include "sound/mpa/mpa_decoder.h"
#include "sound/mpa/mpa_tables.h"

namespace {

// Decode program opcodes (internal numbering).
enum : int32_t {
  kOwn = 0,      // + class (layer II) or allocation (layer I): entry with its own samples
  kShared = 32,  // + class or allocation: the entry and the next share samples
  kEnd = 64,     // end of the slot or triple
  kSkip = 65,    // drop the skipped entries' bits, then end
};

// Allocation table by MPEG-1 mode group, sampling frequency and bit-rate
// index; -1 where the standard allows no such stream. 0..3 are tables A..D.
constexpr int8_t kTableChoice[2][3][16] = {
    {{1, -1, -1, -1, 2, -1, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1},
     {0, -1, -1, -1, 2, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1},
     {1, -1, -1, -1, 3, -1, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1}},
    {{1, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1},
     {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1},
     {1, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1}},
};

int l2_choose_table(const MpaHeader& h, int bitrate_index, int mode) {
  if (h.id == 0) return 4;
  return kTableChoice[mode == 3 ? 1 : 0][h.frequency_index][bitrate_index];
}

// Installs an allocation table and the entry layout that follows from it.
void l2_set_table(MpaDecoder* d, int table, bool two_channels) {
  const MpaL2Table& t = mpa_tables().l2[table];
  d->l2_table = table;
  std::memcpy(d->class_table, t.class_of, sizeof d->class_table);
  int k = two_channels ? 2 : 1;
  for (int g = 0; g < 4; ++g) d->group_size[g] = t.group_size[g] * k;
  d->entry_count = t.subbands * k;
  d->entry_limit = std::min(d->subband_limit, t.subbands) * k;
}

int32_t js_bound_entries(int mode, int extension) {
  if (mode == 1) return 8 * (extension + 1);
  if (mode == 3) return 32;
  return 64;
}

// Frame length of this frame from its own header (free format keeps the stream's).
int32_t frame_length(const MpaDecoder* d, int bitrate_index, int padding) {
  int32_t size = d->frame_bytes;
  if (bitrate_index > 0) {
    MpaHeader h = d->stream;
    h.bitrate_index = bitrate_index;
    size = mpa_frame_size(&h);
  }
  return size + padding * (d->stream.layer == 3 ? 4 : 1);
}

// The bit reader of the allocation, scale factors and samples: up to 64 bits
// held, refilled eight bytes at a time (bytes past the frame read as zero),
// so most reads are a shift of a register.
struct Cache {
  const uint8_t* base;
  size_t size;
  size_t pos;     // next byte to load
  uint64_t bits;  // the next count bits, most significant first
  int count;

  // Continues where the decoder's reader stopped.
  explicit Cache(const MpaBitReader& b) : base(b.base), size(b.size), pos(b.pos), count(b.count) {
    bits = count ? static_cast<uint64_t>(b.buffer) << (64 - count) : 0;
  }
  void refill() {
    uint64_t w = 0;
    if (pos + 8 <= size) {
      std::memcpy(&w, base + pos, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
      for (int i = 0; i < 8; ++i) w = w << 8 | (pos + i < size ? base[pos + i] : 0u);
    }
    const int take = (64 - count) >> 3;
    const uint64_t whole_bytes = take == 8 ? ~0ull : ~(~0ull >> (8 * take));
    bits |= (w & whole_bytes) >> count;
    pos += static_cast<size_t>(take);
    count += 8 * take;
  }
  // n from 1 to 56.
  uint64_t get_wide(int n) {
    if (count < n) refill();
    const uint64_t v = bits >> (64 - n);
    bits <<= n;
    count -= n;
    return v;
  }
  // n from 1 to 32.
  uint32_t get(int n) {
    if (count < n) refill();
    const uint32_t v = static_cast<uint32_t>(bits >> (64 - n));
    bits <<= n;
    count -= n;
    return v;
  }
  void skip(int32_t n) {
    if (n <= count) {
      bits = n >= 64 ? 0 : bits << n;
      count -= n;
      return;
    }
    n -= count;
    bits = 0;
    count = 0;
    pos += static_cast<size_t>(n) / 8;
    if (n % 8) get(n % 8);
  }
};

struct FrameHead {
  int protection, bitrate_index, padding, mode, extension;
};

// Reads and checks the header of a layer I/II frame against the stream's.
bool read_head(MpaDecoder* d, const uint8_t* frame, size_t avail, FrameHead* f) {
  MpaBitReader* b = &d->br;
  mpa_bits_start(b, frame, avail);
  if (mpa_get_bits(b, 12) != 0xFFF) return false;
  uint32_t id_layer = mpa_get_bits(b, 3);
  f->protection = static_cast<int>(mpa_get_bits(b, 1));
  f->bitrate_index = static_cast<int>(mpa_get_bits(b, 4));
  int freq = static_cast<int>(mpa_get_bits(b, 2));
  f->padding = static_cast<int>(mpa_get_bits(b, 1));
  mpa_get_bits(b, 1);
  f->mode = static_cast<int>(mpa_get_bits(b, 2));
  f->extension = static_cast<int>(mpa_get_bits(b, 2));
  mpa_get_bits(b, f->protection ? 4 : 20);
  // A frame of another format would desynchronise the entry layout: stop.
  if (id_layer != static_cast<uint32_t>(d->stream.id << 2 | d->stream.layer)) return false;
  if (freq != d->stream.frequency_index || f->bitrate_index == 15) return false;
  if ((f->mode == 3) != (d->stream.mode == 3)) return false;
  return true;
}

}  // namespace

int32_t mpa_l12_init(MpaDecoder* d, const MpaHeader* h) {
  if (h->frequency_index == 3) return 0;
  const bool two = h->mode != 3;
  if (h->layer == 2) {
    int table = l2_choose_table(*h, h->bitrate_index, h->mode);
    if (table < 0) return 0;
    l2_set_table(d, table, two);
    d->l2_bitrate_index = h->bitrate_index;
  } else {
    d->entry_count = two ? 64 : 32;
    d->entry_limit = std::min(d->subband_limit, 32) * (two ? 2 : 1);
  }
  std::memset(d->samples, 0, sizeof d->samples);
  return 1;
}

MpaFrameResult mpa_decode_layer2(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  FrameHead f;
  if (!read_head(d, frame, avail, &f)) return {0, 0};
  const MpaDerivedTables& T = mpa_tables();
  const bool two = d->stream.mode != 3;
  // Each frame's own bit rate picks its allocation table.
  if (f.bitrate_index != d->l2_bitrate_index) {
    int table = l2_choose_table(d->stream, f.bitrate_index, f.mode);
    if (table < 0) return {0, 0};
    if (table != d->l2_table) {
      l2_set_table(d, table, two);
      std::memset(d->samples, 0, sizeof d->samples);
    }
    d->l2_bitrate_index = f.bitrate_index;
  }
  Cache b(d->br);
  const int count = d->entry_count, limit = d->entry_limit;
  int bound = js_bound_entries(f.mode, f.extension);
  int32_t skip = 0;
  static constexpr int kNbal[4] = {4, 4, 3, 2};
  int k = 0;
  for (int g = 0; g < 4; ++g) {
    const int end = k + d->group_size[g];
    while (k < end) {
      int cls = d->class_table[16 * g + static_cast<int>(b.get(kNbal[g]))];
      d->alloc[k] = cls;
      d->program[k] = kOwn + cls;
      d->entry_step[k] = T.l2_step[cls];
      if (k >= limit) skip += T.l2_triple_bits[cls];
      if (--bound < 0 && k + 1 < count) {
        d->alloc[k + 1] = cls;
        d->entry_step[k + 1] = T.l2_step[cls];
        d->program[k] = d->program[k + 1] = kShared + cls;
        ++k;
      }
      ++k;
    }
  }
  d->skip_bits = skip;
  if (limit < count) d->program[limit] = kSkip;
  d->program[count] = kEnd;

  for (int e = 0; e < count; ++e) d->scfsi[e] = d->alloc[e] ? static_cast<int>(b.get(2)) : 4;
  d->scfsi[count] = 5;

  for (int e = 0; e < count; ++e) {
    const float step = d->entry_step[e];
    auto sf = [&]() { return T.scalefactor[b.get(6)] * step; };
    switch (d->scfsi[e]) {
      case 0:
        d->scale_products[0][e] = sf();
        d->scale_products[1][e] = sf();
        d->scale_products[2][e] = sf();
        break;
      case 1:
        d->scale_products[0][e] = d->scale_products[1][e] = sf();
        d->scale_products[2][e] = sf();
        break;
      case 2:
        d->scale_products[0][e] = d->scale_products[1][e] = d->scale_products[2][e] = sf();
        break;
      case 3:
        d->scale_products[0][e] = sf();
        d->scale_products[1][e] = d->scale_products[2][e] = sf();
        break;
      default:
        break;
    }
  }

  // The program without its silent entries, whose samples are cleared here
  // once for the frame; the rest read their triples in program order.
  struct Triple {
    int32_t e, kind, bits, offset, shared;  // kind: 0 plain codes, 3, 5 or 9 grouped levels
  } triples[64];
  int n = 0;
  bool skip_after = false;
  for (int e = 0;;) {
    const int op = d->program[e];
    if (op >= kEnd) {
      skip_after = op == kSkip;
      break;
    }
    const int shared = op >= kShared ? 1 : 0;
    const int cls = op - (shared ? kShared : kOwn);
    if (cls == 0) {
      for (int slot = 0; slot < 36; ++slot) {
        d->samples[64 * slot + e] = 0.0f;
        if (shared) d->samples[64 * slot + e + 1] = 0.0f;
      }
    } else {
      const int levels = T.l2_levels[cls];
      const bool grouped = cls == 1 || cls == 2 || cls == 4;
      triples[n++] = {e, grouped ? levels : 0, cls == 3 ? 3 : cls - 1, (levels - 1) / 2, shared};
    }
    e += 1 + shared;
  }
  for (int p = 0; p < 3; ++p) {
    const float* prod = d->scale_products[p];
    for (int t = 0; t < 4; ++t) {
      float* slot = d->samples + 64 * (12 * p + 3 * t);
      for (int k = 0; k < n; ++k) {
        const Triple& op = triples[k];
        float s[3];
        switch (op.kind) {
          case 0: {
            // Three codes of up to 16 bits in one read.
            const uint64_t c = b.get_wide(3 * op.bits);
            const uint64_t mask = (1u << op.bits) - 1;
            s[0] = static_cast<float>(static_cast<int>(c >> (2 * op.bits)) - op.offset);
            s[1] = static_cast<float>(static_cast<int>((c >> op.bits) & mask) - op.offset);
            s[2] = static_cast<float>(static_cast<int>(c & mask) - op.offset);
            break;
          }
          case 3: {
            const int8_t* g = T.group3[b.get(5)];
            s[0] = g[0], s[1] = g[1], s[2] = g[2];
            break;
          }
          case 5: {
            const int8_t* g = T.group5[b.get(7)];
            s[0] = g[0], s[1] = g[1], s[2] = g[2];
            break;
          }
          default: {
            const int16_t* g = T.group9[b.get(10)];
            s[0] = g[0], s[1] = g[1], s[2] = g[2];
            break;
          }
        }
        const int e = op.e;
        const float p0 = prod[e];
        for (int j = 0; j < 3; ++j) slot[64 * j + e] = s[j] * p0;
        if (op.shared) {
          const float p1 = prod[e + 1];
          for (int j = 0; j < 3; ++j) slot[64 * j + e + 1] = s[j] * p1;
        }
      }
      if (skip_after) b.skip(d->skip_bits);
    }
  }
  d->synth(d, d->samples, out, 36);
  return {frame_length(d, f.bitrate_index, f.padding), d->out_bytes_per_frame};
}

MpaFrameResult mpa_decode_layer1(MpaDecoder* d, const uint8_t* frame, size_t avail, uint8_t* out) {
  FrameHead f;
  if (!read_head(d, frame, avail, &f)) return {0, 0};
  const MpaDerivedTables& T = mpa_tables();
  Cache b(d->br);
  const int count = d->entry_count, limit = d->entry_limit;
  int bound = js_bound_entries(f.mode, f.extension);
  int32_t skip = 0;
  for (int k = 0; k < count; ++k) {
    int a = static_cast<int>(b.get(4));
    d->alloc[k] = a;
    d->program[k] = kOwn + a;
    d->entry_step[k] = T.l1_step[a];
    if (k >= limit) skip += a ? a + 1 : 0;
    if (--bound < 0 && k + 1 < count) {
      d->alloc[k + 1] = a;
      d->entry_step[k + 1] = T.l1_step[a];
      d->program[k] = d->program[k + 1] = kShared + a;
      ++k;
    }
  }
  d->skip_bits = skip;
  if (limit < count) d->program[limit] = kSkip;
  d->program[count] = kEnd;
  for (int k = 0; k < count; ++k)
    if (d->alloc[k]) d->scale_products[0][k] = T.scalefactor[b.get(6)] * d->entry_step[k];
  const float* prod = d->scale_products[0];
  for (int s = 0; s < 12; ++s) {
    float* slot = d->samples + 64 * s;
    for (int e = 0;;) {
      const int op = d->program[e];
      if (op < kEnd) {
        const int a = op < kShared ? op - kOwn : op - kShared;
        float v = 0.0f;
        if (a) v = static_cast<float>(static_cast<int>(b.get(a + 1)) - ((1 << a) - 1));
        slot[e] = v * prod[e];
        if (op >= kShared) {
          slot[e + 1] = v * prod[e + 1];
          ++e;
        }
        ++e;
      } else {
        if (op == kSkip) b.skip(d->skip_bits);
        break;
      }
    }
  }
  d->synth(d, d->samples, out, 12);
  return {frame_length(d, f.bitrate_index, f.padding), d->out_bytes_per_frame};
}
