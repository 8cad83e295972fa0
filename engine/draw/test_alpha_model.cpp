/*
 * Builds random alpha-run images and destinations, then redraws them one pixel at a time as the
 * reference the kernels are checked against. randomImage packs run words, alpha bytes and colour
 * entries into separate vectors. expand walks the runs in order and hands every pixel its own
 * alpha and colour. draw maps each pixel of the rectangle to a source pixel and passes it to
 * applyPixel, which rewrites one destination pixel in place. view stores the vectors' data
 * pointers, so it should be called only once the Image's vectors stop changing.
 */
#include "engine/draw/test_alpha_model.h"

#include <algorithm>
#include <cstring>

namespace alphamodel {

namespace {

// Bytes per colour entry: 3 for format 1, 4 for format 2, and 2 for every other (16-bit) format.
uint32_t colorBytes(uint32_t fmt) { return fmt == 1 ? 3 : fmt == 2 ? 4 : 2; }

// Little-endian 16-bit read; put16 below writes the same order.
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The colour entry as 8-bit channels r, g, b.
void widen(uint32_t fmt, const uint8_t* c, int32_t out[3]) {
  // Byte formats hold b, g, r in bytes 0-2, so the order is reversed into r, g, b.
  if (fmt == 1 || fmt == 2) {
    out[0] = c[2], out[1] = c[1], out[2] = c[0];
  } else if (fmt == 4) {
    // 5-6-5 fields widen by shifting left, so the low bits stay zero; e.g. 0xFFFF gives 248, 252,
    // 248.
    const uint32_t v = get16(c);
    out[0] = int32_t((v >> 11) << 3), out[1] = int32_t(((v >> 5) & 63) << 2), out[2] = int32_t((v & 31) << 3);
  } else {
    // 5-5-5 layout: bit 15 is ignored.
    const uint32_t v = get16(c);
    out[0] = int32_t(((v >> 10) & 31) << 3), out[1] = int32_t(((v >> 5) & 31) << 3), out[2] = int32_t((v & 31) << 3);
  }
}

// Undoes premultiplication as c * 256 / alpha, kept to its low 8 bits: c 64 with alpha 128 gives
// 128, but c 200 with alpha 100 gives 512 & 255 = 0. Alpha 0 yields 0 instead of dividing.
int32_t divBack(int32_t c, int32_t alpha) { return alpha == 0 ? 0 : ((c << 8) / alpha) & 255; }

}  // namespace

// The view points into this Image's vectors, so they must outlive it and not reallocate. The bound
// is computed from the filled view before the index is built over it and attached.
draw::AlphaRunView Image::view() {
  draw::AlphaRunView v;
  v.width = width;
  v.height = height;
  v.runs = runs.data();
  v.runCount = uint32_t(runs.size());
  v.alphas = alphas.data();
  v.alphaCount = uint32_t(alphas.size());
  v.colors = colors.data();
  // colorCount counts entries, not bytes.
  v.colorCount = uint32_t(colors.size() / colorBytes(colorFormat));
  v.colorFormat = colorFormat;
  v.premultiplied = premultiplied;
  v.bound = draw::AlphaBound(v);
  index.build(v);
  v.attach(index);
  return v;
}

Image randomImage(std::mt19937& rng, int32_t w, int32_t h, uint32_t colorFormat, uint32_t pm, uint32_t maxRun) {
  Image img;
  img.width = w;
  img.height = h;
  img.colorFormat = colorFormat;
  img.premultiplied = pm;
  // Pixels still to cover; runs are generated until the whole area is used, so a run may cross a
  // row end.
  uint32_t left = uint32_t(w) * uint32_t(h);
  const uint32_t cb = colorBytes(colorFormat);
  while (left > 0) {
    // Kind 0 carries no data, kind 1 an alpha byte and a colour, kind 2 a colour only; kind 3 is
    // never generated.
    const uint32_t kind = rng() % 3;
    // Length 1 to 1.5 widths, then cut to what remains and to maxRun; e.g. w 10 gives 1..15 before
    // the cut.
    uint32_t len = 1 + rng() % std::max<uint32_t>(1, uint32_t(w) * 3 / 2);
    len = std::min({len, left, maxRun});
    // Run word: length in the upper 14 bits, kind in the low 2, so 16383 is the largest length
    // that fits.
    img.runs.push_back(uint16_t((len << 2) | kind));
    left -= len;
    for (uint32_t i = 0; i < len; ++i) {
      // Alpha bytes stay within 1..254, so kind-1 runs never carry the extreme values 0 or 255.
      if (kind == 1) img.alphas.push_back(uint8_t(1 + rng() % 254));
      if (kind != 0)
        for (uint32_t b = 0; b < cb; ++b) img.colors.push_back(uint8_t(rng()));
    }
  }
  return img;
}

// Produces one Pixel per covered pixel in run order. The indexes a and c advance only for the
// kinds that carry alpha or colour, which mirrors the packing in randomImage.
std::vector<Pixel> expand(const Image& img) {
  std::vector<Pixel> out;
  size_t a = 0, c = 0;
  const uint32_t cb = colorBytes(img.colorFormat);
  for (uint16_t e : img.runs) {
    const uint32_t len = e >> 2, kind = e & 3;
    for (uint32_t i = 0; i < len; ++i) {
      Pixel p;
      p.kind = kind;
      if (kind == 1) p.alpha = img.alphas[a++];
      if (kind == 1 || kind == 2) {
        std::memcpy(p.color, &img.colors[c], cb);
        c += cb;
      }
      out.push_back(p);
    }
  }
  return out;
}

void applyPixel(uint32_t dstFmt, uint32_t dataFmt, bool pm, int op, int32_t g, uint8_t* d, const Pixel& p) {
  // Kind 0 pixels, and any kind other than 1 or 2, leave the destination untouched.
  if (p.kind != 1 && p.kind != 2) return;
  int32_t s[3];  // r, g, b
  widen(dataFmt, p.color, s);
  const bool opaque = p.kind == 2;
  const int32_t a = p.alpha;           // plain: alpha; premultiplied: weight w
  // For premultiplied data the stored byte is 255 minus the alpha; e.g. stored 55 means alpha 200.
  const int32_t al = pm ? 255 - a : a;  // the pixel's alpha
  // The destination's weight under an opaque pixel of op 3: at g = 256 the
  // source alone (255 - g would be -1).
  const int32_t keep = g >= 256 ? 0 : 255 - g;

  // Byte destinations (formats up to 3) hold r, g, b in bytes 2, 1, 0. Byte 3 is an X byte for
  // format 2 and an alpha byte for format 3.
  if (dstFmt <= 3) {
    const int idx[3] = {2, 1, 0};  // byte of r, g, b
    const bool hasX = dstFmt == 2, hasA = dstFmt == 3;
    int32_t t = 0, u = 0, w2 = 0;
    // Under op 3, g scales the partial pixel's alpha: t is the effective alpha and u the
    // destination weight (premultiplied), w2 the effective alpha (plain); e.g. a 200 with g 128
    // gives w2 100.
    if (!opaque && op == 3) {
      if (pm) {
        t = (al * g) >> 8;
        u = 255 - t;
      } else {
        w2 = (a * g) >> 8;
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      int32_t dd = d[idx[ch]];
      const int32_t ss = s[ch];
      int32_t r;
      if (opaque) {
        // Opaque pixels: copy and blend both replace, add saturates at 255, and op 3 mixes the
        // source by g with the destination by keep.
        if (op == 0 || op == 1) r = ss;
        else if (op == 2) r = std::min(255, dd + ss);
        else r = (ss * g + dd * keep) >> 8;
      } else if (!pm) {
        if (op == 0) r = ss;
        else if (op == 1) r = (ss * a + dd * (255 - a)) >> 8;
        else if (op == 2) r = std::min(255, dd + ss);
        else r = (ss * w2 + dd * (255 - w2)) >> 8;
      } else {
        // Premultiplied copy and add first divide the colour back by the alpha. Blend adds the
        // colour to the destination scaled by the stored byte, wrapping at 8 bits.
        if (op == 0) r = divBack(ss, al);
        else if (op == 1) r = (((dd * a) >> 8) + ss) & 255;
        else if (op == 2) r = std::min(255, dd + divBack(ss, al));
        else r = ((ss * g + dd * u) >> 8) & 255;
      }
      d[idx[ch]] = uint8_t(r);
    }
    // The X byte becomes 255 only on copy or an opaque blend; other ops leave it as it was.
    if (hasX) {
      if (op == 0 || (op == 1 && opaque)) d[3] = 255;
    } else if (hasA) {
      // The alpha byte follows the same ops as the colour: copy writes the pixel's alpha, blend
      // composites it over the old alpha, add saturates and op 3 composites the effective alpha.
      const int32_t ad = d[3];
      if (opaque) {
        if (op == 0 || op == 1) d[3] = 255;
      } else if (op == 0) {
        d[3] = uint8_t(al);
      } else if (op == 1) {
        d[3] = uint8_t((((ad * (255 - al)) >> 8) + al) & 255);
      } else if (op == 2) {
        d[3] = uint8_t(std::min(255, ad + al));
      } else {
        const int32_t k = pm ? t : w2;
        d[3] = uint8_t((((ad * (255 - k)) >> 8) + k) & 255);
      }
    }
    return;
  }

  // 16-bit destinations.
  const bool d565 = dstFmt == 4;
  // The 16-bit arithmetic mixes on raw fields at the destination's widths (sf, df). Add instead
  // works on 8-bit values (s, d8) and repacks by truncation.
  const uint32_t v = get16(d);
  const uint32_t c16 = dataFmt >= 4 ? get16(p.color) : 0;
  // Source fields at the destination's widths.
  int32_t sf[3];
  // Byte sources narrow by shifting right. 16-bit sources take their raw fields, with the green
  // field converted between 6 and 5 bits.
  if (dataFmt <= 2) {
    sf[0] = s[0] >> 3, sf[1] = s[1] >> (d565 ? 2 : 3), sf[2] = s[2] >> 3;
  } else if (dataFmt == 4) {
    sf[0] = int32_t(c16 >> 11), sf[1] = int32_t((c16 >> 5) & 63), sf[2] = int32_t(c16 & 31);
    if (!d565) sf[1] >>= 1;
  } else {
    sf[0] = int32_t((c16 >> 10) & 31), sf[1] = int32_t((c16 >> 5) & 31), sf[2] = int32_t(c16 & 31);
    if (d565) sf[1] <<= 1;
  }
  // packF masks each field to its width, so a field that overflows wraps within itself instead of
  // spilling into its neighbour.
  const int32_t mask[3] = {31, d565 ? 63 : 31, 31};
  int32_t df[3];
  if (d565) df[0] = int32_t(v >> 11), df[1] = int32_t((v >> 5) & 63), df[2] = int32_t(v & 31);
  else df[0] = int32_t((v >> 10) & 31), df[1] = int32_t((v >> 5) & 31), df[2] = int32_t(v & 31);
  int32_t d8[3];
  d8[0] = df[0] << 3, d8[1] = df[1] << (d565 ? 2 : 3), d8[2] = df[2] << 3;
  auto pack8 = [&](const int32_t c[3]) -> uint32_t {
    return d565 ? uint32_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3))
                : uint32_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
  };
  auto packF = [&](const int32_t f[3]) -> uint32_t {
    const int32_t r = f[0] & mask[0], gg = f[1] & mask[1], b = f[2] & mask[2];
    return d565 ? uint32_t(r << 11 | gg << 5 | b) : uint32_t(r << 10 | gg << 5 | b);
  };
  // colour holds the new colour bits. bit is the new bit 15 for format 6 (1 set, 0 clear, -1
  // keep). whole passes the source value through unchanged.
  uint32_t colour = 0;
  int bit = -1;  // -1 keep
  bool whole = false;
  int32_t f[3], c8[3];
  if (opaque) {
    if (op == 0 || op == 1) {
      colour = packF(sf);
      bit = 1;
      // A format 5 source onto a format 5 destination passes the raw value through, bit 15
      // included.
      whole = dstFmt == 5 && dataFmt == 5;
    } else if (op == 2) {
      for (int i = 0; i < 3; ++i) c8[i] = std::min(255, d8[i] + s[i]);
      colour = pack8(c8);
    } else {
      for (int i = 0; i < 3; ++i) f[i] = (df[i] * keep + sf[i] * g) >> 8;
      colour = packF(f);
    }
  } else if (!pm) {
    if (op == 0) {
      colour = packF(sf);
      // For plain partial pixels, bit 15 is set when the alpha is at least 128.
      bit = a >= 128;
      whole = dstFmt == 5 && dataFmt == 5;
    } else if (op == 1) {
      for (int i = 0; i < 3; ++i) f[i] = (df[i] * (255 - a) + sf[i] * a) >> 8;
      colour = packF(f);
      bit = a >= 128;
    } else if (op == 2) {
      for (int i = 0; i < 3; ++i) c8[i] = std::min(255, d8[i] + s[i]);
      colour = pack8(c8);
      // Add only ever sets bit 15 (for alpha of at least 128) and otherwise keeps it.
      bit = a >= 128 ? 1 : -1;
    } else {
      // k is the effective alpha after g; e.g. a 200 with g 64 gives 50, which clears bit 15.
      const int32_t k = (a * g) >> 8;
      for (int i = 0; i < 3; ++i) f[i] = (df[i] * (255 - k) + sf[i] * k) >> 8;
      colour = packF(f);
      bit = k >= 128;
    }
  } else {
    if (op == 0) {
      for (int i = 0; i < 3; ++i) c8[i] = divBack(s[i], al);
      colour = pack8(c8);
      bit = al >= 128;
    } else if (op == 1) {
      for (int i = 0; i < 3; ++i) f[i] = ((df[i] * a) >> 8) + sf[i];
      colour = packF(f);
      bit = al >= 128;
    } else if (op == 2) {
      for (int i = 0; i < 3; ++i) c8[i] = std::min(255, d8[i] + divBack(s[i], al));
      colour = pack8(c8);
      bit = al >= 128 ? 1 : -1;
    } else {
      const int32_t k = (al * g) >> 8;
      // Premultiplied op 3 weights the destination by 255 - k but the source colour by g alone.
      for (int i = 0; i < 3; ++i) f[i] = (df[i] * (255 - k) + sf[i] * g) >> 8;
      colour = packF(f);
      bit = k >= 128;
    }
  }
  uint32_t out;
  // Format 4 has no bit 15. Format 6 writes the decided bit, and every other case keeps the old
  // bit 15.
  if (d565) out = colour;
  else if (whole) out = c16;
  else if (dstFmt == 6 && bit >= 0) out = (bit ? 0x8000u : 0u) | colour;
  else out = (v & 0x8000) | colour;
  put16(d, out);
}

Dest randomDest(std::mt19937& rng, uint32_t fmt, int32_t w, int32_t h) {
  Dest d;
  d.fmt = fmt;
  d.width = w;
  d.height = h;
  // The pitch exceeds the width by 3 pixels, so each row has a gap; every byte, gaps included, is
  // random.
  d.pitch = w + 3;
  d.px.resize(size_t(d.pitch) * h * pelBytes(fmt));
  for (auto& b : d.px) b = uint8_t(rng());
  return d;
}

void draw(const Image& img, Dest& dst, int32_t x, int32_t y, const rectCTy& rect, bool pm, int op, int32_t g,
          bool stretched, uint32_t stepX, uint32_t stepY) {
  // Expands once, then for each rectangle pixel derives the destination position from (x, y) plus
  // the rectangle coordinate. The source position is either that coordinate itself or, when
  // stretched, the coordinate times the 16.16 step; e.g. step 0x8000 maps coordinate 5 to source
  // column 2.
  const std::vector<Pixel> px = expand(img);
  for (int64_t j = 0; j < rect.h; ++j)
    for (int64_t i = 0; i < rect.w; ++i) {
      const int64_t dx = x + rect.x + i, dy = y + rect.y + j;
      const int64_t sx = stretched ? ((rect.x + i) * int64_t(stepX)) >> 16 : rect.x + i;
      const int64_t sy = stretched ? ((rect.y + j) * int64_t(stepY)) >> 16 : rect.y + j;
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      // Negative rectangle coordinates are skipped here, and the steps are unsigned, so sx and sy
      // are never negative at the lookup.
      if (rect.x + i < 0 || rect.y + j < 0 || sx >= img.width || sy >= img.height) continue;
      applyPixel(dst.fmt, img.colorFormat, pm, op, g, dst.at(int32_t(dx), int32_t(dy)),
                 px[size_t(sy) * size_t(img.width) + size_t(sx)]);
    }
}

}  // namespace alphamodel
