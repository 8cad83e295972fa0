#include "base/lz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/test_lz.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Token = vr_test::LzToken;
using vr_test::lz_unpack;

// Packs into one buffer large enough for everything, without callbacks.
Bytes pack(const Bytes& in) {
  Bytes out(in.size() + in.size() / 8 + 64);
  const int32_t n = bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, out.data(),
                            static_cast<uint32_t>(out.size()));
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : n);
  return out;
}

// Input through fill in pieces of `g_piece` bytes, output through flush
// from a buffer of `g_out_size` bytes.
const Bytes* g_source;
size_t g_source_pos;
size_t g_piece;
uint8_t g_in_buffer[64];
int g_fills_after_end;
Bytes g_out_buffer;
Bytes g_collected;
std::vector<uint32_t> g_flushes;

uint32_t fill_piece() {
  const size_t n = std::min(g_piece, g_source->size() - g_source_pos);
  if (n == 0) ++g_fills_after_end;
  std::copy_n(g_source->begin() + static_cast<ptrdiff_t>(g_source_pos), n, g_in_buffer);
  g_source_pos += n;
  return static_cast<uint32_t>(n);
}

void flush_collect(uint32_t count) {
  g_flushes.push_back(count);
  g_collected.insert(g_collected.end(), g_out_buffer.begin(), g_out_buffer.begin() + count);
}

Bytes pack_streamed(const Bytes& in, size_t first, size_t piece, size_t out_size, int32_t* result = nullptr) {
  g_source = &in;
  g_piece = piece;
  g_fills_after_end = 0;
  g_collected.clear();
  g_flushes.clear();
  g_out_buffer.assign(out_size, 0);
  first = std::min(first, in.size());
  std::copy_n(in.begin(), first, g_in_buffer);
  g_source_pos = first;
  const int32_t n = bl_pack(fill_piece, g_in_buffer, static_cast<uint32_t>(first), flush_collect,
                            g_out_buffer.data(), static_cast<uint32_t>(out_size));
  if (result) *result = n;
  EXPECT_EQ(n, static_cast<int32_t>(g_collected.size()));
  return g_collected;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Pack, KnownStreams) {
  const struct {
    Bytes in;
    Bytes packed;
  } cases[] = {
      {text("abc"), {0x17, 0x00, 0x61, 0x62, 0x63, 0x00, 0xF0, 0x00}},
      {Bytes(10, 'a'), {0x15, 0x00, 0x61, 0xFF, 0xFF, 0x00, 0xF0, 0x00}},
      {{}, {0x02, 0x00, 0x00, 0xF0, 0x00}},
      // Length 2 at distance 3: a short match with flags 0 0 0 0 and 0xFD.
      {text("abcab"), {0x07, 0x01, 0x61, 0x62, 0x63, 0xFD, 0x00, 0xF0, 0x00}},
      // Length 10 at distance 1: a long match with B = 0xF8 and C = 9.
      {Bytes(11, 'a'), {0x15, 0x00, 0x61, 0xFF, 0xF8, 0x09, 0x00, 0xF0, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack(c.in), c.packed) << c.in.size();
    auto back = lz_unpack(c.packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, c.in);
  }
}

TEST(Pack, SixteenthFlagBitPutsTheTokensBytesAfterTheNextFlagWord) {
  // 15 distinct literals, then "ab" again at distance 15: the short match's
  // first flag bit completes the word, so its other bits and its byte go
  // to the next group.
  const Bytes in = text("abcdefghijklmnoab");
  const Bytes out = pack(in);
  Bytes expected = {0xFF, 0x7F};
  for (int i = 0; i < 15; ++i) expected.push_back(static_cast<uint8_t>('a' + i));
  // Next word: bits 0 0 0 (rest of the short match), 0 1 (end).
  expected.insert(expected.end(), {0x10, 0x00, 256 - 15, 0x00, 0xF0, 0x00});
  EXPECT_EQ(out, expected);
  auto back = lz_unpack(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, in);
}

TEST(Pack, PairsFarBackAreLiterals) {
  // "ab", 298 bytes whose byte pairs never repeat, "ab": the only pair
  // match lies 300 back and must be put as two literals.
  Bytes in = text("ab");
  std::vector<bool> seen(65536);
  seen['a' * 256 + 'b'] = true;
  uint8_t prev = 'b';
  for (int n = 0; n < 298; ++n) {
    for (int c = 'c';; ++c) {
      if (c > 255) c = 0;
      if (c == 'a' || c == 'b' || seen[prev * 256 + c]) continue;
      seen[prev * 256 + c] = true;
      prev = static_cast<uint8_t>(c);
      break;
    }
    in.push_back(prev);
  }
  in.push_back('a');
  in.push_back('b');
  auto back = lz_unpack(pack(in));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, in);
  for (const Token& t : back->tokens) EXPECT_EQ(t, (Token{1, 0}));
}

std::vector<Bytes> round_trip_inputs() {
  std::mt19937 rng(11);
  std::vector<Bytes> inputs;
  Bytes random(20000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  inputs.push_back(random);
  // Text-like: words from a small vocabulary, matches of every length and
  // distances across the whole window.
  const char* words[] = {"the ", "line ", "puzzle ", "board ", "piece ", "colour ", "score ", "\n"};
  Bytes prose;
  while (prose.size() < 30000) {
    const std::string w = words[rng() % 8];
    prose.insert(prose.end(), w.begin(), w.end());
    if (rng() % 5 == 0) prose.push_back(static_cast<uint8_t>(rng()));
  }
  inputs.push_back(prose);
  // Long runs (matches of 253 and the repeated-byte distance 1), zeros that
  // equal the window's initial contents, and a block repeated 7900 back.
  Bytes runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 3));
  inputs.push_back(runs);
  inputs.push_back(Bytes(5000, 0));
  Bytes far(7000);
  for (auto& b : far) b = static_cast<uint8_t>(rng());
  Bytes far_repeat = far;
  far_repeat.insert(far_repeat.end(), 900, 'x');
  far_repeat.insert(far_repeat.end(), far.begin(), far.begin() + 2000);
  inputs.push_back(far_repeat);
  for (size_t n : {1, 2, 252, 253, 254}) inputs.push_back(Bytes(n, 'q'));
  return inputs;
}

TEST(Pack, RoundTripsThroughTheUnpacker) {
  for (const Bytes& in : round_trip_inputs()) {
    const Bytes out = pack(in);
    auto back = lz_unpack(out);
    ASSERT_TRUE(back) << in.size();
    EXPECT_EQ(back->data, in) << in.size();
    for (const Token& t : back->tokens) {
      EXPECT_LE(t.length, 253u);
      EXPECT_LE(t.distance, 7939u);
    }
  }
  // The repeated 2000-byte block is found 7900 bytes back; the runs pack
  // into matches of the full length.
  EXPECT_LT(pack(round_trip_inputs()[4]).size(), 7000u + 1400u);
  EXPECT_LT(pack(Bytes(5000, 0)).size(), 5000u / 253 * 4 + 16);
}

TEST(Pack, FillAndFlushInPiecesGiveTheSameStream) {
  for (const Bytes& in : round_trip_inputs()) {
    const Bytes whole = pack(in);
    EXPECT_EQ(pack_streamed(in, 0, 1, 1), whole) << in.size();
    EXPECT_EQ(pack_streamed(in, 5, 1, 7), whole) << in.size();
    EXPECT_EQ(pack_streamed(in, 64, 64, 4096), whole) << in.size();
    EXPECT_GT(g_fills_after_end, 0);  // asked again after the end
  }
}

TEST(Pack, FinalFlushIsCalledAlsoWithNothingLeft) {
  int32_t n = 0;
  EXPECT_EQ(pack_streamed({}, 0, 1, 5, &n), Bytes({0x02, 0x00, 0x00, 0xF0, 0x00}));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(g_flushes, (std::vector<uint32_t>{5, 0}));
  pack_streamed(text("abc"), 0, 1, 3, &n);
  EXPECT_EQ(g_flushes, (std::vector<uint32_t>{3, 3, 2}));
}

TEST(Pack, OutputOverflowWithoutFlush) {
  const Bytes in = round_trip_inputs()[1];
  const Bytes expected = pack(in);
  Bytes out(expected.size());
  // Exactly as long: the flush at the moment the buffer fills has no callback.
  EXPECT_EQ(bl_try([&] {
              bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, out.data(),
                      static_cast<uint32_t>(out.size()));
            }),
            BL_E_ARRAY_OVERFLOW);
  bl_try_catch();
  out.resize(expected.size() + 1);
  EXPECT_EQ(bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, out.data(),
                    static_cast<uint32_t>(out.size())),
            static_cast<int32_t>(expected.size()));
  out.resize(expected.size());
  EXPECT_EQ(out, expected);
  // Much too short, and no buffer at all.
  out.assign(10, 0);
  EXPECT_EQ(bl_try([&] {
              bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, out.data(), 10);
            }),
            BL_E_ARRAY_OVERFLOW);
  bl_try_catch();
  EXPECT_EQ(bl_try([&] { bl_pack(nullptr, in.data(), 3, flush_collect, nullptr, 0); }), BL_E_ARRAY_OVERFLOW);
  bl_try_catch();
  EXPECT_EQ(bl_try([&] { bl_pack(nullptr, nullptr, 3, nullptr, out.data(), 10); }), BL_E_BAD_ARGUMENT);
  bl_try_catch();
}

void* no_memory(size_t) { return nullptr; }

TEST(Pack, NoMemoryForTheWorkingRecord) {
  AllocHooks.malloc = no_memory;
  Bytes out(16, 0xEE);
  const uint8_t in[] = {1, 2, 3};
  const int32_t code = bl_try([&] { bl_pack(nullptr, in, 3, nullptr, out.data(), 16); });
  AllocHooks = bl_default_alloc_hooks();
  EXPECT_EQ(code, BL_E_NO_MEMORY);
  bl_try_catch();
  EXPECT_EQ(out, Bytes(16, 0xEE));  // nothing written
  EXPECT_EQ(bl_pack_alloc_table.allocate, bl_pack_malloc);
  EXPECT_EQ(bl_pack_alloc_table.release, bl_pack_free);
}

}  // namespace
