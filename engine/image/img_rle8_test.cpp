// The RLE8 row codec and the RLE8 image: encoder vectors, the row cursor,
// lock/unlock round trips, serialised layout and malformed records.
#include "engine/image/img_rle8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/alloc.h"
#include "engine/image/test_img.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t K = 9, A = 1, B = 2, C = 3, D = 4;

Bytes encode(const Bytes& px, uint32_t key) {
  uint32_t len = 12345;
  uint8_t* row = RleEncodeRow(px.data(), int32_t(px.size()), key, &len);
  if (!row) {
    EXPECT_EQ(len, 12345u) << "length touched without a row";
    return {};
  }
  Bytes out(row, row + len);
  bl_free(row);
  return out;
}

Bytes rep(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes iota(size_t n, uint8_t first) {
  Bytes out(n);
  // Alternating first and the other of A, B: no three equal in a row.
  const uint8_t other = first == A ? B : A;
  for (size_t i = 0; i < n; ++i) out[i] = i % 2 ? other : first;
  return out;
}

TEST(Rle8Codec, EncoderVectors) {
  struct Case {
    const char* what;
    Bytes px, want;
  } cases[] = {
      {"pair stays literal", {A, A, B}, {0x83, A, A, B}},
      {"three start a repeat", {A, B, C, C, C, D}, {0x82, A, B, 0xC3, C, 0x81, D}},
      {"leading key", {K, K, A}, {0x02, 0x81, A}},
      {"trailing key", {A, K}, {0x81, A, 0x01}},
      {"long key run", cat({rep(300, K), {A}}), {0x7F, 0x7F, 0x2E, 0x81, A}},
      {"long repeat", rep(64, A), {0xFF, A, 0xC1, A}},
      {"repeat first", {C, C, C, D}, {0xC3, C, 0x81, D}},
      {"key 127", cat({rep(127, K), {A}}), {0x7F, 0x81, A}},
      {"key 128", cat({rep(128, K), {A}}), {0x7F, 0x01, 0x81, A}},
      {"key 254", cat({rep(254, K), {A}}), {0x7F, 0x7F, 0x81, A}},
      {"literal 63", iota(63, A), cat({{0xBF}, iota(63, A)})},
      {"literal 64", iota(64, A), cat({{0xBF}, iota(63, A), {0x81, B}})},
      {"literal 127", iota(127, A), cat({{0xBF}, iota(63, A), {0xBF}, iota(63, B), {0x81, A}})},  // B A B ... then A
      {"repeat 63", rep(63, B), {0xFF, B}},
      {"repeat 126 and 1", rep(127, B), {0xFF, B, 0xFF, B, 0xC1, B}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.px, K), c.want) << c.what;
  // All key, or nothing: no row.
  EXPECT_TRUE(encode(rep(5, K), K).empty());
  uint32_t len = 7;
  EXPECT_EQ(RleEncodeRow(nullptr, 0, K, &len), nullptr);
  // 257 equals no index: an unkeyed row has no skip runs.
  EXPECT_EQ(encode({K, K, A}, 257), (Bytes{0x83, K, K, A}));
}

TEST(Rle8Codec, EncodeDecodeRoundTripsRandomRows) {
  std::mt19937 rng(5);
  for (int n = 0; n < 300; ++n) {
    const int w = 1 + int(rng() % 300);
    Bytes px(static_cast<size_t>(w));
    const int kind = n % 3;  // runs of all kinds, mostly literal, mostly key
    for (auto& p : px) p = uint8_t(kind == 0 ? rng() % 3 : kind == 1 ? rng() % 200 : (rng() % 4 ? K : rng() % 5));
    const Bytes row = encode(px, K);
    Bytes back(static_cast<size_t>(w), K);
    if (!row.empty()) {
      EXPECT_EQ(RleRowBytes(row.data(), w), row.size());
      EXPECT_TRUE(RleCheckRow(row.data(), row.size(), w, 256));
      RleDecodeRow(row.data(), 0, w, back.data());
      // Walking from every start column gives the same pixels.
      const int skip = int(rng() % uint32_t(w));
      Bytes part(size_t(w), 0xEE), want(size_t(w), 0xEE);
      RleDecodeRow(row.data(), skip, w - skip, part.data());
      for (int i = skip; i < w; ++i)
        if (px[size_t(i)] != K) want[size_t(i)] = px[size_t(i)];
      EXPECT_EQ(part, want) << "skip " << skip;
      for (size_t i = 0; i < row.size();) {  // control bytes only
        const uint8_t c = row[i];
        EXPECT_NE(RleRunLength(c), 0) << "no zero-length runs written";
        i += c >= 0xC0 ? 2 : c >= 0x80 ? 1 + (c & 0x3F) : 1;
      }
    }
    EXPECT_EQ(back, px);
  }
}

TEST(Rle8Codec, SkipStopsInsideEachKindOfRun) {
  const Bytes row = {0x82, A, B, 0xC3, C, 0x81, D};  // A B C C C D
  struct Case {
    int32_t count;
    uint32_t code;
    ptrdiff_t at;  // result - row
  } cases[] = {
      {1, 0x81, 2},  // inside the literal: at B
      {2, 0xC3, 4},  // at a run boundary: the next code loaded, pointer after it
      {3, 0xC2, 4},  // inside the repeat: still at its index
      {5, 0x81, 6},  // the repeat used up exactly
      {4, 0xC1, 4},
  };
  for (const Case& c : cases) {
    uint32_t code = row[0];
    const uint8_t* p = RleSkip(row.data() + 1, c.count, &code);
    EXPECT_EQ(code, c.code) << c.count;
    EXPECT_EQ(p - row.data(), c.at) << c.count;
  }
  const Bytes skips = {0x05, 0x81, A};
  uint32_t code = skips[0];
  const uint8_t* p = RleSkip(skips.data() + 1, 3, &code);
  EXPECT_EQ(code, 2u);  // inside the skip run: what is left of it
  EXPECT_EQ(p - skips.data(), 1);
  // Zero-length runs are walked over.
  const Bytes zeros = {0x00, 0x80, 0xC0, 0x77, 0x82, A, B};
  code = zeros[0];
  p = RleSkip(zeros.data() + 1, 1, &code);
  EXPECT_EQ(code, 0x81u);
  EXPECT_EQ(*p, B);
  Bytes out(3, 0xEE);
  RleDecodeRow(zeros.data(), 0, 2, out.data());
  EXPECT_EQ(out, (Bytes{A, B, 0xEE}));
}

TEST(Rle8Codec, BoundRectAndRowChecks) {
  // Non-key pixels spanning columns 3 to 10 and lines 2 to 4 of 16 x 8.
  Bytes px(16 * 8, K);
  px[2 * 16 + 3] = A;
  px[4 * 16 + 10] = B;
  rectCTy r{};
  RleBoundRect(px.data(), 16, 16, 8, K, &r);
  EXPECT_EQ(r, (rectCTy{3, 2, 8, 3}));
  RleBoundRect(px.data(), 16, 16, 8, A, &r);
  EXPECT_EQ(r, (rectCTy{0, 0, 16, 8}));
  Bytes keys(12, K);
  RleBoundRect(keys.data(), 4, 4, 3, K, &r);
  EXPECT_EQ(r, (rectCTy{0, 0, 0, 0}));

  struct Case {
    Bytes row;
    int32_t w;
    uint32_t colours;
    bool ok;
  } checks[] = {
      {{0x82, 1, 2}, 2, 3, true},
      {{0x82, 1, 2}, 3, 3, false},        // covers too few
      {{0x82, 1, 2}, 1, 3, false},        // covers too many
      {{0x82, 1}, 2, 3, false},           // literal data cut off
      {{0xC2}, 2, 3, false},              // repeat without its index
      {{0x82, 1, 3}, 2, 3, false},        // index past the palette
      {{0x00, 0x02, 0xC0, 0}, 2, 1, true},  // zero-length runs
      {{0x02, 0x00}, 2, 1, true},
  };
  for (const Case& c : checks)
    EXPECT_EQ(RleCheckRow(c.row.data(), c.row.size(), c.w, c.colours), c.ok) << int(c.row[0]) << " w " << c.w;
}

// ---- The image ----

// A palette of n entries whose colour is (i, i, i).
void greyPalette(palCTy& pal, int n) {
  std::vector<uint8_t> quads;
  for (int i = 0; i < n; ++i) quads.insert(quads.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 255});
  pal.SetFromQuads(quads.data(), uint32_t(n));
}

// An image of w x h from index bytes, keyed on `key` when key < 256.
void fill(imgRle8CTy& img, int32_t w, int32_t h, const Bytes& px, uint32_t key) {
  palCTy pal;
  greyPalette(pal, 16);
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(w, h, &fmt);
  if (key < 256) img.SetColorKeyPel(key);
  img.Lock(nullptr, img_LOCK_WRITE);
  ASSERT_NE(img.pixels, nullptr);
  std::memcpy(img.pixels, px.data(), px.size());
  img.Unlock();
}

Bytes decoded(imgRle8CTy& img) {
  img.Lock(nullptr, img_LOCK_READ);
  Bytes out(img.pixels, img.pixels + size_t(img.width) * size_t(img.height));
  img.Unlock();
  return out;
}

TEST(Rle8Image, UnlockTrimsTheBoundAndStoresRows) {
  Bytes px(16 * 8, K);
  px[2 * 16 + 3] = A;
  px[3 * 16 + 5] = B;
  px[4 * 16 + 10] = C;
  imgRle8CTy img;
  fill(img, 16, 8, px, K);
  EXPECT_EQ(img.GetBoundRect(), (rectCTy{3, 2, 8, 3}));
  ASSERT_NE(img.rows, nullptr);
  for (int r = 0; r < 3; ++r) {
    ASSERT_NE(img.rows[r], nullptr);
    EXPECT_EQ(RleCheckRow(img.rows[r], img.RowBytes(r), 8, 16), true);
  }
  EXPECT_EQ(Bytes(img.rows[0], img.rows[0] + img.RowBytes(0)), (Bytes{0x81, A, 0x07}));
  EXPECT_EQ(decoded(img), px);

  // A line of key pixels inside the bound is a null row; locking shows the key there.
  Bytes gap(16 * 8, K);
  gap[1 * 16 + 2] = A;
  gap[3 * 16 + 2] = B;
  imgRle8CTy g;
  fill(g, 16, 8, gap, K);
  EXPECT_EQ(g.bound, (rectCTy{2, 1, 1, 3}));
  EXPECT_EQ(g.rows[1], nullptr);
  EXPECT_EQ(g.RowBytes(1), 0u);
  EXPECT_EQ(decoded(g), gap);

  // All key: nothing stored.
  imgRle8CTy none;
  fill(none, 4, 4, Bytes(16, K), K);
  EXPECT_EQ(none.bound, (rectCTy{0, 0, 0, 0}));
  EXPECT_EQ(decoded(none), Bytes(16, K));
}

TEST(Rle8Image, UnkeyedImageIsEncodedWhole) {
  Bytes px(6 * 3, K);
  px[7] = A;
  imgRle8CTy img;
  fill(img, 6, 3, px, 300);
  EXPECT_EQ(img.bound, (rectCTy{0, 0, 6, 3}));
  EXPECT_EQ(img.keyPel, 257u);
  for (int r = 0; r < 3; ++r)
    for (uint32_t i = 0, n = img.RowBytes(r); i < n;) {
      const uint8_t c = img.rows[r][i];
      ASSERT_GE(c, 0x80) << "no skip runs without a key";
      i += c >= 0xC0 ? 2 : 1 + (c & 0x3F);
    }
  EXPECT_EQ(decoded(img), px);
}

TEST(Rle8Image, LockProtocol) {
  Bytes px(16 * 8);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 7);
  imgRle8CTy img;
  fill(img, 16, 8, px, 300);
  // A lock always decodes the whole image; the pointer is at the corner asked for.
  const rectCTy one{5, 7, 1, 1};
  img.Lock(&one, img_LOCK_READ);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.pixels - img.decodeBuf, 7 * 16 + 5);
  EXPECT_EQ(img.pitch, 16);
  EXPECT_EQ(img.pixels[0], px[7 * 16 + 5]);
  img.Unlock();
  EXPECT_EQ(img.PelAtXY(5, 7), px[7 * 16 + 5]);
  EXPECT_EQ(img.PelAtXY(15, 0), px[15]);
  EXPECT_EQ(img.decodeBuf, nullptr);

  // A read-only lock keeps the rows as they were, edits included.
  uint8_t* const row0 = img.rows[0];
  img.Lock(nullptr, img_LOCK_READ);
  img.pixels[0] = 15;
  img.Unlock();
  EXPECT_EQ(img.rows[0], row0);
  EXPECT_EQ(decoded(img), px);

  // Edit, unlock, lock again.
  img.Lock(nullptr, img_LOCK_RW);
  img.pixels[3 * 16 + 4] = 15;
  img.Unlock();
  px[3 * 16 + 4] = 15;
  EXPECT_EQ(decoded(img), px);

  // A corner outside the image locks nothing.
  const rectCTy out{16, 0, 1, 1};
  img.Lock(&out, img_LOCK_RW);
  EXPECT_EQ(img.pixels, nullptr);
  img.Unlock();
  EXPECT_EQ(decoded(img), px);

  // A fresh image without a key reads as index 0, not as leftover memory.
  imgRle8CTy fresh;
  fresh.SetSize(4, 2, nullptr);
  EXPECT_EQ(decoded(fresh), Bytes(8, 0));
}

TEST(Rle8Image, SetSizeCloneAndFactory) {
  RaiseLog log;
  imgRle8CTy img;
  EXPECT_EQ(img.kind, uint32_t(img_KIND_RLE8));
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_P8));
  const pelFmtCTy rgb(pel_FMT_R5G6B5);
  img.SetSize(3, 2, &rgb);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "Unsupported pel's format");
  EXPECT_EQ(img.pelFmt.fmt, uint32_t(pel_FMT_P8));
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.bound, (rectCTy{0, 0, 0, 0}));

  Bytes px = {A, K, B, K, K, C, D, D, D, K, A, K};
  imgRle8CTy src;
  fill(src, 4, 3, px, K);
  std::unique_ptr<imgCTy> copy(src.Clone());
  auto* c = static_cast<imgRle8CTy*>(copy.get());
  EXPECT_EQ(c->bound, src.bound);
  for (int r = 0; r < src.bound.h; ++r) {
    EXPECT_NE(c->rows[r], src.rows[r]);
    EXPECT_EQ(Bytes(c->rows[r], c->rows[r] + c->RowBytes(r)), Bytes(src.rows[r], src.rows[r] + src.RowBytes(r)));
  }
  src.FreeData();
  EXPECT_EQ(src.rows, nullptr);
  EXPECT_EQ(src.bound, (rectCTy{0, 0, 0, 0}));
  EXPECT_EQ(decoded(*c), px);

  rwObjCreator make = rwObjCTy::FindFactory("imgRle8CTy");
  ASSERT_NE(make, nullptr);
  std::unique_ptr<rwObjCTy> obj(make());
  EXPECT_STREQ(obj->ClassName(), "imgRle8CTy");
}

// ---- Serialisation ----

Bytes bytesOf(const RwBuffer& buf) { return Bytes(buf.data, buf.data + buf.size); }
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 4 x 3 image keyed on index 0 of a 2-entry palette; line 1 is all key.
void small(imgRle8CTy& img) {
  palCTy pal;
  setEntries(pal, {{10, 20, 30, 255}, {40, 50, 60, 255}});
  const pelFmtCTy fmt(pel_FMT_P8, &pal);
  img.SetSize(4, 3, &fmt);
  img.SetColorKeyPel(0);
  img.Lock(nullptr, img_LOCK_WRITE);
  const uint8_t px[12] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  std::memcpy(img.pixels, px, 12);
  img.Unlock();
}

TEST(Rle8Serial, LayoutWithRowTable) {
  imgRle8CTy img;
  small(img);
  ASSERT_EQ(img.bound, (rectCTy{1, 0, 2, 3}));
  RwBuffer buf;
  img.Write(&buf);
  Bytes want;
  le32(want, 1);                       // layout
  for (uint32_t v : {4u, 3u, 1u}) le32(want, v);  // width, height, keyed
  want.insert(want.end(), {10, 20, 30, 255});     // key colour
  le32(want, 0);                                  // key index
  for (uint32_t v : {9u, 1u, 2u}) le32(want, v);  // P8, palette follows, 2 entries
  want.insert(want.end(), {30, 20, 10, 60, 50, 40});
  for (uint32_t v : {1u, 0u, 2u, 3u}) le32(want, v);  // bound
  // Offsets from the table's own position: rows of 3, 0 and 3 bytes.
  const uint32_t at = uint32_t(want.size());
  for (uint32_t v : {at, at + 3, at + 3, at + 6}) le32(want, v);
  want.insert(want.end(), {0x82, 1, 1, 0x81, 1, 0x01});
  EXPECT_EQ(bytesOf(buf), want);
}

TEST(Rle8Serial, RoundTripsReadAndMapped) {
  imgRle8CTy img;
  small(img);
  const Bytes px = decoded(img);
  RwBuffer buf;
  img.Write(&buf);

  buf.Rewind();
  imgRle8CTy back;
  ASSERT_TRUE(back.Read(&buf));
  EXPECT_EQ(buf.position, buf.size);
  EXPECT_EQ(back.bound, img.bound);
  EXPECT_EQ(back.borrowed, 0u);
  EXPECT_EQ(back.rows[1], nullptr);
  EXPECT_EQ(decoded(back), px);

  buf.Rewind();
  imgRle8CTy mapped;
  ASSERT_TRUE(mapped.ReadMapped(&buf));
  EXPECT_EQ(mapped.borrowed, 1u);
  EXPECT_GE(mapped.rows[0], buf.data);
  EXPECT_LT(mapped.rows[2], buf.data + buf.size);
  EXPECT_EQ(decoded(mapped), px);
  // An edit replaces the borrowed rows with owned ones.
  mapped.Lock(nullptr, img_LOCK_RW);
  mapped.Unlock();
  EXPECT_EQ(mapped.borrowed, 0u);
  EXPECT_EQ(decoded(mapped), px);
}

// The same image in the older layout: the table (buffer positions) opens the data.
Bytes layout0(imgRle8CTy& img) {
  RwBuffer hdr;
  img.WriteHeader(&hdr);
  Bytes b = bytesOf(hdr);
  b.resize(b.size() - size_t(img.bound.h + 1) * 4);  // drop the header's table
  b[0] = 0;
  uint32_t at = uint32_t(b.size() + size_t(img.bound.h + 1) * 4);
  le32(b, at);
  for (int r = 0; r < img.bound.h; ++r) le32(b, at += img.RowBytes(r));
  for (int r = 0; r < img.bound.h; ++r) b.insert(b.end(), img.rows[r], img.rows[r] + img.RowBytes(r));
  return b;
}

TEST(Rle8Serial, ReadsTheOlderLayout) {
  imgRle8CTy img;
  small(img);
  const Bytes px = decoded(img);
  const Bytes b = layout0(img);
  for (bool map : {false, true}) {
    RwBuffer buf;
    rw_write(&buf, b.data(), uint32_t(b.size()));
    buf.Rewind();
    imgRle8CTy back;
    ASSERT_TRUE(map ? back.ReadMapped(&buf) : back.Read(&buf)) << map;
    EXPECT_EQ(back.rowTableLayout, 0u);
    EXPECT_EQ(decoded(back), px) << map;
  }
}

TEST(Rle8Serial, MalformedRecordsAreRefused) {
  imgRle8CTy img;
  small(img);
  RwBuffer good;
  img.Write(&good);
  const Bytes base = bytesOf(good);
  const size_t boundAt = 4 + 12 + 8 + 8 + 4 + 6;  // layout, size, key, format, palette
  const size_t tableAt = boundAt + 16;
  const size_t dataAt = tableAt + 16;
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = base;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  const uint32_t t0 = uint32_t(tableAt);
  struct Case {
    const char* what;
    Bytes b;
  } cases[] = {
      {"bound past the right edge", with(boundAt, 3)},
      {"negative bound", with(boundAt + 4, 0xFFFFFFFF)},
      {"bound taller than the image", with(boundAt + 12, 4)},
      {"huge bound height", with(boundAt + 12, 0x7FFFFFF0)},
      {"table decreases", with(tableAt + 4, t0 - 1)},
      {"table past the data", with(tableAt + 12, t0 + 1000)},
      {"row too short", with(tableAt + 4, t0 + 1)},
      {"index past the palette", [&] { Bytes b = base; b[dataAt + 1] = 2; return b; }()},
      {"run past the row", [&] { Bytes b = base; b[dataAt] = 0xC3; return b; }()},
      {"literal data missing", [&] { Bytes b = base; b[dataAt] = 0x83; return b; }()},
      {"format not P8", with(4 + 12 + 8, 4)},
      {"truncated header", Bytes(base.begin(), base.begin() + long(tableAt + 6))},
      {"truncated data", Bytes(base.begin(), base.end() - 1)},
      {"image too large", with(4, 0x7FFFFFFF)},
  };
  for (const Case& c : cases)
    for (bool map : {false, true}) {
      RaiseLog log;
      RwBuffer buf;
      rw_write(&buf, c.b.data(), uint32_t(c.b.size()));
      buf.Rewind();
      imgRle8CTy back;
      EXPECT_FALSE(map ? back.ReadMapped(&buf) : back.Read(&buf)) << c.what << " mapped " << map;
      EXPECT_FALSE(log.codes().empty()) << c.what;
      EXPECT_EQ(back.rows, nullptr) << c.what;
      EXPECT_EQ(back.bound, (rectCTy{0, 0, 0, 0})) << c.what;
      // What is left can be locked and drawn without harm.
      back.Lock(nullptr, img_LOCK_RW);
      back.Unlock();
    }
}

}  // namespace
