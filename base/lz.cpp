#include "base/lz.h"

#include <cstring>

#include "base/alloc.h"
#include "base/error.h"

namespace {

constexpr uint32_t kRing = 8192;        // window size
constexpr uint32_t kMaxMatch = 253;     // longest match, also the lookahead
constexpr uint32_t kCompare = kMaxMatch - 1;  // bytes compared after the hashed one
constexpr uint32_t kHeads = 4096;       // 12-bit hash

// Chain entries: positions 0..8191, or kNil. Back-slots name the slot that
// points at a position: a link (0..8191), a head (kRing + hash), or kNoSlot.
constexpr uint16_t kNil = kRing;
constexpr uint16_t kNoSlot = 0xFFFF;

struct Packer {
  BlPackFill fill;
  const uint8_t* in;
  uint32_t in_pos;
  uint32_t in_left;
  bool in_ended;  // fill answered 0, or output failed

  BlPackFlush flush;
  uint8_t* out;
  uint32_t out_capacity;
  uint32_t out_pos;

  int64_t result;  // packed bytes handed out, or a negative code

  uint16_t flags;
  uint32_t mask;
  uint8_t group[64];
  uint32_t group_len;

  uint8_t ring[kRing + kCompare];  // the last kCompare bytes mirror the first
  uint16_t head[kHeads];
  uint16_t link[kRing];
  uint16_t back[kRing];

  uint32_t lookahead;
  uint32_t match_len;
  uint32_t match_dist;
};

// Hands the bytes in the buffer to the caller. Without a callback only the
// final flush succeeds; any other means the stream does not fit.
void flush_out(Packer& p, bool final) {
  if (p.result < 0) return;
  const uint32_t count = p.out_pos;
  p.out_pos = 0;
  if (!p.flush && !final) {
    p.result = BL_E_ARRAY_OVERFLOW;
    p.in_ended = true;  // pack out what the window holds, read nothing more
    return;
  }
  p.result += count;
  if (p.result > INT32_MAX) {
    p.result = BL_E_NUMBER_OVERFLOW;
    p.in_ended = true;
    return;
  }
  if (p.flush) p.flush(count);
}

void put_out(Packer& p, uint8_t byte) {
  if (p.result < 0) return;
  p.out[p.out_pos++] = byte;
  if (p.out_pos == p.out_capacity) flush_out(p, false);
}

void write_group(Packer& p) {
  if (p.result >= 0) {
    put_out(p, static_cast<uint8_t>(p.flags));
    put_out(p, static_cast<uint8_t>(p.flags >> 8));
    for (uint32_t i = 0; i < p.group_len; ++i) put_out(p, p.group[i]);
  }
  p.flags = 0;
  p.mask = 1;
  p.group_len = 0;
}

void put_bit(Packer& p, bool bit) {
  if (bit) p.flags = static_cast<uint16_t>(p.flags | p.mask);
  p.mask <<= 1;
  if (p.mask == 0x10000) write_group(p);
}

void put_byte(Packer& p, uint8_t byte) { p.group[p.group_len++] = byte; }

// The next input byte, or -1 when there is none.
int next_input(Packer& p) {
  if (p.in_left == 0) {
    if (p.in_ended || !p.fill) return -1;
    const uint32_t n = p.fill();
    if (n == 0) return -1;  // asked again at the next position
    p.in_pos = 0;
    p.in_left = n;
  }
  --p.in_left;
  return p.in[p.in_pos++];
}

uint32_t hash_at(const Packer& p, uint32_t r) { return p.ring[r] | ((p.ring[r + 1] & 0x0Fu) << 8); }

void insert(Packer& p, uint32_t r) {
  const uint32_t h = hash_at(p, r);
  const uint16_t old = p.head[h];
  p.link[r] = old;
  if (old != kNil) p.back[old] = static_cast<uint16_t>(r);
  p.head[h] = static_cast<uint16_t>(r);
  p.back[r] = static_cast<uint16_t>(kRing + h);
}

// Position s is the oldest of its chain: emptying the slot that points at
// it cuts nothing else off.
void cut(Packer& p, uint32_t s) {
  const uint16_t slot = p.back[s];
  if (slot == kNoSlot) return;
  if (slot >= kRing)
    p.head[slot - kRing] = kNil;
  else
    p.link[slot] = kNil;
  p.back[s] = kNoSlot;
}

// The longest match for the bytes at r among the positions of r's chain
// (the nearest among equals), then r enters the chain.
void search(Packer& p, uint32_t r) {
  const uint32_t h = hash_at(p, r);
  uint32_t best_len = 0, best_pos = r;
  for (uint16_t pos = p.head[h]; pos != kNil; pos = p.link[pos]) {
    const uint8_t* a = p.ring + pos + 1;
    const uint8_t* b = p.ring + r + 1;
    uint32_t n = 0;
    while (n < kCompare && a[n] == b[n]) ++n;
    if (n + 1 > best_len) {
      best_len = n + 1;
      best_pos = pos;
      if (best_len == kMaxMatch) break;
    }
  }
  p.match_len = best_len;
  p.match_dist = (r - best_pos) & (kRing - 1);
  insert(p, r);
}

void put_token(Packer& p, uint32_t r, uint32_t len, uint32_t dist) {
  if (len == 1) {
    put_bit(p, true);
    put_byte(p, p.ring[r]);
  } else if (len <= 5 && dist < 256) {
    const uint32_t code = len - 2;
    put_bit(p, false);
    put_bit(p, false);
    put_bit(p, (code & 2) != 0);
    put_bit(p, (code & 1) != 0);
    put_byte(p, static_cast<uint8_t>(256 - dist));
  } else {
    const uint32_t d = kRing - dist;
    put_bit(p, false);
    put_bit(p, true);
    put_byte(p, static_cast<uint8_t>(d));
    if (len <= 9) {
      put_byte(p, static_cast<uint8_t>(((d >> 8) & 0x1F) << 3 | (len - 2)));
    } else {
      put_byte(p, static_cast<uint8_t>(((d >> 8) & 0x1F) << 3));
      put_byte(p, static_cast<uint8_t>(len - 1));
    }
  }
}

void run(Packer& p) {
  std::memset(p.ring, 0, sizeof p.ring);
  for (auto& h : p.head) h = kNil;
  for (auto& l : p.link) l = kNil;
  for (auto& b : p.back) b = kNoSlot;
  p.flags = 0;
  p.mask = 1;
  p.group_len = 0;

  uint32_t r = kRing - kMaxMatch;
  uint32_t s = 0;  // where the next input byte goes: always r + 253
  p.lookahead = 0;
  while (p.lookahead < kMaxMatch) {
    const int c = next_input(p);
    if (c < 0) break;
    p.ring[r + p.lookahead++] = static_cast<uint8_t>(c);
  }

  if (p.lookahead > 0) search(p, r);
  while (p.lookahead > 0) {
    uint32_t len = p.match_len < p.lookahead ? p.match_len : p.lookahead;
    const uint32_t dist = p.match_dist;
    if (len < 2 || (len == 2 && dist >= 256)) len = 1;
    put_token(p, r, len, dist);

    for (uint32_t i = 0; i < len; ++i) {
      if (i > 0) insert(p, r);
      cut(p, s);
      const int c = next_input(p);
      if (c >= 0) {
        p.ring[s] = static_cast<uint8_t>(c);
        if (s < kCompare) p.ring[s + kRing] = static_cast<uint8_t>(c);
      } else {
        --p.lookahead;
      }
      s = (s + 1) & (kRing - 1);
      r = (r + 1) & (kRing - 1);
    }
    search(p, r);
  }

  if (p.result >= 0) {
    put_bit(p, false);
    put_bit(p, true);
    put_byte(p, 0x00);
    put_byte(p, 0xF0);
    put_byte(p, 0x00);
    write_group(p);
    flush_out(p, true);
  }
}

}  // namespace

void* bl_pack_malloc(size_t size) { return AllocHooks.malloc(size); }
void* bl_pack_realloc(void* block, size_t size) { return AllocHooks.realloc(block, size); }
void bl_pack_free(void* block) { AllocHooks.free(block); }

const BlPackAllocTable bl_pack_alloc_table{bl_pack_malloc, bl_pack_realloc, bl_pack_free};

int32_t bl_pack(BlPackFill fill, const uint8_t* in, uint32_t in_length, BlPackFlush flush, uint8_t* out,
                uint32_t out_capacity) {
  int32_t code = 0;
  if (!out || out_capacity == 0) {
    code = BL_E_ARRAY_OVERFLOW;
  } else if (!in && (in_length != 0 || fill)) {
    code = BL_E_BAD_ARGUMENT;
  } else if (auto* p = static_cast<Packer*>(bl_pack_malloc(sizeof(Packer)))) {
    p->fill = fill;
    p->in = in;
    p->in_pos = 0;
    p->in_left = in_length;
    p->in_ended = false;
    p->flush = flush;
    p->out = out;
    p->out_capacity = out_capacity;
    p->out_pos = 0;
    p->result = 0;
    // A callback that raises leaves through here: the record goes with it.
    struct Release {
      Packer* p;
      ~Release() { bl_pack_free(p); }
    } release{p};
    run(*p);
    const int64_t result = p->result;
    if (result >= 0) return static_cast<int32_t>(result);
    code = static_cast<int32_t>(result);
  } else {
    code = BL_E_NO_MEMORY;
  }
  bl_break_on_retry(bl_raise(code));
  return code;
}
