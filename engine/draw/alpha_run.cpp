// The alpha-run storage over plain buffers: validation, row index, bound,
// encoder, decoder and colour-format conversion.
#include "engine/draw/alpha_run.h"

#include <algorithm>
#include <cstring>

#include "engine/draw/pel_ops.h"

namespace draw {

namespace {

// The 8-bit channels of one colour entry.
Rgb readColor(const uint8_t* c, uint32_t fmt) {
  // Only R5G6B5 and X1R5G5B5 get their own unpacking; every other format is read from bytes 0-2 as
  // 8-bit channels, so 3- and 4-byte entries share one path and a fourth byte is ignored.
  switch (fmt) {
    case pel_FMT_R5G6B5: return ClsR5G6B5::unpack(c);
    case pel_FMT_X1R5G5B5: return ClsX1R5G5B5::unpack(c);
    default: return ClsR8G8B8::unpack(c);
  }
}

// One colour entry from 8-bit channels; the fourth byte of format 2 is
// `extra`, bit 15 of format 5 is 0.
void writeColor(uint8_t* c, uint32_t fmt, Rgb v, uint8_t extra) {
  // A format outside the four listed writes nothing, leaving the entry's bytes as they were.
  switch (fmt) {
    case pel_FMT_R8G8B8: ClsR8G8B8::pack(c, v); break;
    case pel_FMT_X8R8G8B8:
      ClsR8G8B8::pack(c, v);
      c[3] = extra;
      break;
    case pel_FMT_R5G6B5: ClsR5G6B5::pack(c, v); break;
    case pel_FMT_X1R5G5B5:
      // The entry is zeroed before packing, so bits the packer does not write start from 0 rather
      // than from what the buffer held.
      st16(c, 0);
      ClsX1R5G5B5::pack(c, v);
      break;
    default: break;
  }
}

// Used by un-blending, whose division can fall below 0 or rise above 255.
int32_t clampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// Accepts a view only if its runs cover exactly width * height pixels and the list counts match.
// For example, 4 x 2 with runs clear 3, opaque 2, translucent 3 gives total 8, alphaCount 3 and
// colorCount 5; a zero-length run or an unknown kind fails.
bool AlphaValidate(const AlphaRunView& v) {
  if (v.width < 0 || v.height < 0) return false;
  if (alphaColorBytes(v.colorFormat) == 0) return false;
  if (v.runCount > 0 && !v.runs) return false;
  if (v.alphaCount > 0 && !v.alphas) return false;
  if (v.colorCount > 0 && !v.colors) return false;
  uint64_t total = 0, translucent = 0, visible = 0;
  for (uint32_t i = 0; i < v.runCount; ++i) {
    const uint32_t len = runLength(v.runs[i]), kind = runKind(v.runs[i]);
    if (len == 0 || kind > kRunOpaque) return false;
    total += len;
    if (kind == kRunTranslucent) translucent += len;
    if (kind != kRunClear) visible += len;
  }
  // The product is taken in 64 bits, so a large width times height cannot wrap.
  return total == uint64_t(v.width) * uint64_t(v.height) && translucent == v.alphaCount && visible == v.colorCount;
}

// Builds per-row spans, per-pixel weights for mixed spans, and for each kAlphaMarkShift-wide block
// of a row a mark holding the index of the first span that ends past the block's start.
void AlphaIndex::build(const AlphaRunView& v) {
  clear();
  if (v.width <= 0 || v.height <= 0) return;
  const uint32_t w = uint32_t(v.width), perRow = alphaMarksPerRow(v.width);
  // The row's runs, cut at its ends, neighbours of one kind joined.
  struct Part {
    uint32_t x, end, color, alpha;
    bool opaque;
  };
  std::vector<Part> parts;
  // Two walks over the runs: the first counts the pieces and weights, so
  // that each list is allocated once at its size, the second writes them.
  size_t spanCount = 0, weightCount = 0;
  auto walk = [&](bool write) {
    // The run position and the pixels left in it carry over from row to row, so a run longer than
    // the rest of a row continues at the start of the next.
    uint32_t run = 0, left = v.runCount > 0 ? runLength(v.runs[0]) : 0;
    uint32_t color = 0, alpha = 0;
    for (int32_t y = 0; y < v.height; ++y) {
      parts.clear();
      for (uint32_t x = 0; x < w;) {
        while (left == 0 && run + 1 < v.runCount) left = runLength(v.runs[++run]);
        // If the runs stop short of width * height, the rest of this row and every later row gets
        // no parts.
        if (left == 0) break;  // the runs end early
        const uint32_t n = left < w - x ? left : w - x;
        const uint32_t kind = runKind(v.runs[run]);
        if (kind == kRunTranslucent || kind == kRunOpaque) {
          const bool opaque = kind == kRunOpaque;
          // Only touching parts of the same kind merge. The merged part keeps the first piece's
          // colour and alpha indices, which stay contiguous because the counters advance only over
          // visible pixels.
          if (!parts.empty() && parts.back().end == x && parts.back().opaque == opaque)
            parts.back().end = x + n;
          else
            parts.push_back({x, x + n, color, alpha, opaque});
          color += n;
          if (!opaque) alpha += n;
        }
        x += n;
        left -= n;
      }
      // Long opaque parts stand alone; the rest join their touching neighbours.
      const size_t first = spans.size();
      bool mixedOpen = false;
      uint32_t mixedEnd = 0;
      for (const Part& p : parts) {
        // An opaque part of at least kAlphaMixedMin pixels becomes its own kAlphaOpaque span with
        // no weights. Clearing mixedOpen makes the next short part open a new mixed span.
        if (p.opaque && p.end - p.x >= kAlphaMixedMin) {
          if (write)
            spans.push_back({p.x, p.end, p.color, kAlphaOpaque});
          else
            ++spanCount;
          mixedOpen = false;
          continue;
        }
        // A mixed span opens when none is open or when the previous mixed part ended before this
        // one starts.
        const bool opens = !mixedOpen || mixedEnd != p.x;
        mixedOpen = true;
        mixedEnd = p.end;
        if (!write) {
          spanCount += opens ? 1 : 0;
          weightCount += p.end - p.x;
          continue;
        }
        // A new mixed span's weight field holds the index of its first weight. kAlphaWithOpaque is
        // ORed in when any opaque part joins it.
        if (opens) spans.push_back({p.x, p.x, p.color, uint32_t(weights.size())});
        spans.back().end = p.end;
        if (p.opaque) spans.back().weight |= kAlphaWithOpaque;
        for (uint32_t i = 0; i < p.end - p.x; ++i) {
          const uint32_t a = p.alpha + i;
          // Opaque pixels get kAlphaOpaqueWeight. An alpha index past alphaCount gives 0 instead
          // of reading beyond the list.
          weights.push_back(p.opaque ? kAlphaOpaqueWeight : a < v.alphaCount ? v.alphas[a] : 0);
        }
      }
      if (!write) {
        // Counts the closing span that the write pass adds, so the reserve matches what is
        // written.
        ++spanCount;  // the row's closing piece
        continue;
      }
      // Closes the row's span list; marks for blocks past the last real span point here.
      spans.push_back({kAlphaSpanEnd, kAlphaSpanEnd, 0, 0});
      size_t s = first;
      for (uint32_t k = 0; k < perRow; ++k) {
        while (spans[s].end <= k << kAlphaMarkShift) ++s;
        marks[size_t(y) * perRow + k] = uint32_t(s);
      }
    }
  };
  // Both passes must make the same decisions; the first only sizes the lists.
  walk(false);
  spans.reserve(spanCount);
  weights.reserve(weightCount + kAlphaWeightSlack);
  marks.resize(size_t(perRow) * size_t(v.height));
  walk(true);
  // kAlphaWeightSlack zero weights follow the real ones. The reserve above included them, so this
  // resize does not reallocate.
  weights.resize(weights.size() + kAlphaWeightSlack, 0);
}

// Gives x, y, width and height of the visible pixels. With width 10, a run at pos 8 of length 4
// ends at 11 and spans rows 0-1, so x covers 0-9. No visible pixels gives a 1 x 1 box at the
// origin; an empty image gives 0 x 0.
rectCTy AlphaBound(const AlphaRunView& v) {
  if (v.width <= 0 || v.height <= 0) return {0, 0, 0, 0};
  const uint64_t w = uint64_t(v.width);
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = -1, maxY = -1;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < v.runCount; ++i) {
    const uint32_t len = runLength(v.runs[i]);
    const uint32_t kind = runKind(v.runs[i]);
    if (len > 0 && (kind == kRunTranslucent || kind == kRunOpaque)) {
      const uint64_t last = pos + len - 1;
      const int64_t y0 = int64_t(pos / w), y1 = int64_t(last / w);
      // A run reaching into a further row covers the row's end and the next row's start.
      const int64_t x0 = y0 == y1 ? int64_t(pos % w) : 0;
      const int64_t x1 = y0 == y1 ? int64_t(last % w) : int64_t(w) - 1;
      minX = std::min(minX, x0);
      maxX = std::max(maxX, x1);
      minY = std::min(minY, y0);
      maxY = std::max(maxY, y1);
    }
    pos += len;
  }
  if (maxX < 0) return {0, 0, 1, 1};
  return {int32_t(minX), int32_t(minY), int32_t(maxX - minX + 1), int32_t(maxY - minY + 1)};
}

AlphaEncoder::AlphaEncoder(const AlphaEncodeParams& p) : p_(p), colorBytes_(alphaColorBytes(p.colorFormat)) {}

// The pixel is read as bytes b, g, r, alpha. Alpha 0, or a match with the key colour at any alpha,
// makes it clear.
uint32_t AlphaEncoder::kindOf(const uint8_t* px) const {
  if (px[3] == 0) return kRunClear;
  if (p_.keyOn && px[0] == p_.keyColor.b && px[1] == p_.keyColor.g && px[2] == p_.keyColor.r) return kRunClear;
  return px[3] == 255 ? kRunOpaque : kRunTranslucent;
}

// Writes a finished run word (length << 2 | kind) into `closed` and returns true when the kind
// changes or the run reaches kAlphaRunMax. The run in progress is never closed here; endFill
// writes it.
bool AlphaEncoder::extend(uint32_t kind, uint16_t& closed) {
  bool closes = false;
  if (!started_) {
    started_ = true;
    kind_ = kind;
  } else if (len_ == kAlphaRunMax || kind != kind_) {
    closed = uint16_t((len_ << 2) | kind_);
    closes = true;
    kind_ = kind;
    len_ = 0;
  }
  ++len_;
  return closes;
}

// Must run before beginFill and fill: it sets the counts that size the output, and the un-blend
// background that fill uses. beginFill resets the run state that this pass advanced.
void AlphaEncoder::count(const uint8_t* pixels, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = pixels + i * 4;
    const uint32_t k = kindOf(px);
    uint16_t closed = 0;
    if (extend(k, closed)) ++runs_;
    if (k == kRunClear) {
      // Un-blending needs a background: the first transparent pixel's
      // colour. Without a transparent pixel there is nothing to recover
      // from, and the colours are kept as they are.
      if (p_.unblend && !unblend_) {
        unblend_ = true;
        bg_[0] = px[0];
        bg_[1] = px[1];
        bg_[2] = px[2];
      }
      continue;
    }
    ++colors_;
    if (k == kRunTranslucent) ++alphas_;
  }
}

void AlphaEncoder::beginFill(uint16_t* runs, uint8_t* alphas, uint8_t* colors) {
  runOut_ = runs;
  alphaOut_ = alphas;
  colorOut_ = colors;
  started_ = false;
  kind_ = len_ = 0;
}

void AlphaEncoder::fill(const uint8_t* pixels, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = pixels + i * 4;
    const uint32_t k = kindOf(px);
    uint16_t closed = 0;
    if (extend(k, closed)) *runOut_++ = closed;
    if (k == kRunClear) continue;
    Rgb c{px[2], px[1], px[0]};
    if (k == kRunTranslucent) {
      const int32_t a = px[3];
      if (unblend_) {
        // Inverts c = (s * a + bg * (255 - a)) / 255; a is at least 1 here, since alpha 0 is
        // clear. For example, c 128, bg 0 and a 128 give 128 * 255 / 128 = 255.
        c.b = clampByte((c.b * 255 - bg_[0] * (255 - a)) / a);
        c.g = clampByte((c.g * 255 - bg_[1] * (255 - a)) / a);
        c.r = clampByte((c.r * 255 - bg_[2] * (255 - a)) / a);
      }
      // Premultiplied storage keeps 255 - a as the weight and channel * a >> 8. For example, a 128
      // and channel 200 give weight 127 and colour 100.
      if (p_.premultiplied) {
        *alphaOut_++ = uint8_t(255 - a);
        c = {(c.r * a) >> 8, (c.g * a) >> 8, (c.b * a) >> 8};
      } else {
        *alphaOut_++ = uint8_t(a);
      }
    }
    // The source alpha becomes the fourth byte of an X8R8G8B8 entry.
    writeColor(colorOut_, p_.colorFormat, c, px[3]);
    colorOut_ += colorBytes_;
  }
}

void AlphaEncoder::endFill() {
  if (started_) *runOut_++ = uint16_t((len_ << 2) | kind_);
}

bool AlphaEncode(const uint8_t* pixels, size_t count, const AlphaEncodeParams& p, AlphaLists& out) {
  out.clear();
  AlphaEncoder encoder(p);
  if (!encoder.valid()) return false;
  encoder.count(pixels, count);
  out.runs.resize(encoder.runs());
  out.alphas.resize(encoder.alphas());
  out.colors.resize(encoder.colorBytes());
  encoder.beginFill(out.runs.data(), out.alphas.data(), out.colors.data());
  encoder.fill(pixels, count);
  encoder.endFill();
  return true;
}

// Writes 4 bytes (b, g, r, alpha) for every pixel the runs cover; clear pixels get the key colour
// with alpha 0. A premultiplied pixel is divided back and capped at 255: stored 100 with weight
// 127 gives a 128 and 100 * 256 / 128 = 200.
void AlphaDecode(const AlphaRunView& v, const clrCTy& key, uint8_t* out) {
  const uint32_t cb = alphaColorBytes(v.colorFormat);
  const uint8_t* alpha = v.alphas;
  const uint8_t* color = v.colors;
  for (uint32_t i = 0; i < v.runCount; ++i) {
    const uint32_t len = runLength(v.runs[i]), kind = runKind(v.runs[i]);
    for (uint32_t j = 0; j < len; ++j, out += 4) {
      if (kind == kRunOpaque || kind == kRunTranslucent) {
        Rgb c = readColor(color, v.colorFormat);
        color += cb;
        int32_t a = 255;
        if (kind == kRunTranslucent) {
          a = *alpha++;
          if (v.premultiplied) {
            a = 255 - a;
            if (a == 0) {
              // Alpha 0 cannot be divided back: the pixel is transparent.
              out[0] = key.b, out[1] = key.g, out[2] = key.r, out[3] = 0;
              continue;
            }
            c = {std::min(255, (c.r << 8) / a), std::min(255, (c.g << 8) / a), std::min(255, (c.b << 8) / a)};
          }
        }
        out[0] = uint8_t(c.b), out[1] = uint8_t(c.g), out[2] = uint8_t(c.r), out[3] = uint8_t(a);
      } else {
        out[0] = key.b, out[1] = key.g, out[2] = key.r, out[3] = 0;
      }
    }
  }
}

// Equal formats are copied byte for byte. Others go through 8-bit channels, so narrowing drops low
// bits, and the fourth byte of an X8R8G8B8 target is 0.
bool AlphaConvertColors(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t count) {
  const uint32_t fb = alphaColorBytes(from), tb = alphaColorBytes(to);
  if (fb == 0 || tb == 0) return false;
  for (uint32_t i = 0; i < count; ++i, src += fb, dst += tb) {
    if (from == to) {
      std::memcpy(dst, src, fb);
      continue;
    }
    writeColor(dst, to, readColor(src, from), 0);
  }
  return true;
}

}  // namespace draw
