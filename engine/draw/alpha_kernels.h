// What the alpha-run kernel table is instantiated from: one policy per
// (destination, colour-data format, storage, operation) with an `opaque` and
// a `translucent` member, and the two walkers over the run storage, unscaled
// and point-sampled. Included only by the per-destination table units.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "engine/draw/alpha_draw.h"
#include "engine/draw/alpha_ops.h"

namespace draw::akern {

using aop::Byte3;

// ---- Policies ----

template <uint32_t DF, uint32_t SF, bool Pm, AlphaOp Op>
struct Policy {
  using D = aop::Dst<DF>;
  using S = aop::Data<SF>;
  static constexpr int dstSize = D::size;
  static constexpr int colorSize = S::size;
  // The stored 16-bit value is the destination pixel: opaque runs are copied.
  static constexpr bool kWhole = D::k16 && (DF == SF || (DF == pel_FMT_X1R5G5B5 && SF == pel_FMT_X1R5G5B5));
  static constexpr bool rawOpaque = kWhole && (Op == AlphaOp::Copy || Op == AlphaOp::Blend);

  int32_t g = 0;  // the constant alpha of BlendAlpha, 0..256

  void opaque(uint8_t* d, const uint8_t* c) const {
    if constexpr (!D::k16) {
      const Rgb s = aop::widen<SF>(c);
      if constexpr (Op == AlphaOp::Copy || Op == AlphaOp::Blend) {
        aop::put8(d, s);
        if constexpr (D::byte3 != Byte3::None) d[3] = 255;
      } else if constexpr (Op == AlphaOp::Add) {
        aop::add8(d, s);
      } else {
        aop::blendConst8(d, s, g);
      }
    } else {
      if constexpr (Op == AlphaOp::Copy || Op == AlphaOp::Blend) {
        if constexpr (kWhole)
          std::memcpy(d, c, 2);
        else
          aop::copy16<DF, SF>(d, c, 1);
      } else if constexpr (Op == AlphaOp::Add) {
        aop::add16<DF>(d, aop::widen<SF>(c), false);
      } else {
        aop::blendConst16<DF, SF>(d, c, g);
      }
    }
  }

  // n opaque pixels in a row; the same as n calls of opaque().
  void opaqueRun(uint8_t* d, const uint8_t* c, uint32_t n) const {
    if constexpr (!D::k16 && dstSize == 4 && (Op == AlphaOp::Copy || Op == AlphaOp::Blend)) {
      for (size_t i = 0; i < n; ++i) st32(d + 4 * i, aop::word8<SF>(c + colorSize * i) | 0xFF000000u);
    } else if constexpr (!D::k16 && Op == AlphaOp::BlendAlpha) {
      const uint32_t k = uint32_t(aop::keepOf(g)), gg = uint32_t(g > 256 ? 256 : g);
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) storeRgb(d, aop::mixWord(loadRgb(d), aop::word8<SF>(c), gg, k));
    } else if constexpr (rawOpaque) {
      for (size_t i = 0; i < n; ++i) st16(d + 2 * i, ld16(c + 2 * i));
    } else {
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) opaque(d, c);
    }
  }

  // n translucent pixels in a row with their alpha bytes; the same as n
  // calls of translucent().
  void translucentRun(uint8_t* d, const uint8_t* c, const uint8_t* a, uint32_t n) const {
    if constexpr (!Pm && (Op == AlphaOp::Blend || Op == AlphaOp::BlendAlpha)) {
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) {
        const uint32_t w = Op == AlphaOp::Blend ? uint32_t(a[i]) : uint32_t((int32_t(a[i]) * g) >> 8);
        if constexpr (!D::k16) {
          storeRgb(d, aop::mixWord(loadRgb(d), aop::word8<SF>(c), w, 255 - w));
          if constexpr (D::byte3 == Byte3::A) aop::alphaOver(d, int32_t(w));
        } else {
          aop::store16<DF>(d, aop::mixFields<DF>(ld16(d), aop::toDst16<DF, SF>(c), w, 255 - w), w >= 128);
        }
      }
    } else {
      for (uint32_t i = 0; i < n; ++i, d += dstSize, c += colorSize) translucent(d, c, a[i]);
    }
  }

  // Bytes 0-2 of an 8-bit-channel destination pixel as 0x00RRGGBB, and back
  // (byte 3 untouched).
  static uint32_t loadRgb(const uint8_t* d) {
    if constexpr (dstSize == 4)
      return ld32(d) & 0xFFFFFF;
    else
      return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
  }
  static void storeRgb(uint8_t* d, uint32_t v) {
    if constexpr (dstSize == 4) {
      st32(d, (ld32(d) & 0xFF000000u) | v);
    } else {
      d[0] = uint8_t(v);
      d[1] = uint8_t(v >> 8);
      d[2] = uint8_t(v >> 16);
    }
  }

  void translucent(uint8_t* d, const uint8_t* c, int32_t a) const {
    if constexpr (!D::k16) {
      const Rgb s = aop::widen<SF>(c);
      if constexpr (!Pm) {
        if constexpr (Op == AlphaOp::Copy) {
          aop::put8(d, s);
          if constexpr (D::byte3 == Byte3::X) d[3] = 255;
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blend8(d, s, a);
          if constexpr (D::byte3 == Byte3::A) aop::alphaOver(d, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add8(d, s);
          if constexpr (D::byte3 == Byte3::A) aop::alphaAdd(d, a);
        } else {
          const int32_t w = (a * g) >> 8;
          aop::blend8(d, s, w);
          if constexpr (D::byte3 == Byte3::A) aop::alphaOver(d, w);
        }
      } else {
        // a is the weight the destination keeps; the pixel's alpha is 255 - a.
        if constexpr (Op == AlphaOp::Copy) {
          aop::put8(d, aop::divBack(s, a));
          if constexpr (D::byte3 == Byte3::X) d[3] = 255;
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(255 - a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blendPm8(d, s, a);
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(((d[3] * a) >> 8) + (255 - a));
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add8(d, aop::divBack(s, a));
          if constexpr (D::byte3 == Byte3::A) aop::alphaAdd(d, 255 - a);
        } else {
          const int32_t t = aop::blendAlphaPm8(d, s, a, g);
          if constexpr (D::byte3 == Byte3::A) d[3] = uint8_t(((d[3] * (255 - t)) >> 8) + t);
        }
      }
    } else {
      if constexpr (!Pm) {
        if constexpr (Op == AlphaOp::Copy) {
          if constexpr (kWhole)
            std::memcpy(d, c, 2);
          else
            aop::copy16<DF, SF>(d, c, a >= 128);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blend16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add16<DF>(d, aop::widen<SF>(c), a >= 128);
        } else {
          aop::blendAlpha16<DF, SF>(d, c, a, g);
        }
      } else {
        if constexpr (Op == AlphaOp::Copy) {
          aop::copyPm16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Blend) {
          aop::blendPm16<DF, SF>(d, c, a);
        } else if constexpr (Op == AlphaOp::Add) {
          aop::add16<DF>(d, aop::divBack(aop::widen<SF>(c), a), 255 - a >= 128);
        } else {
          aop::blendAlphaPm16<DF, SF>(d, c, a, g);
        }
      }
    }
  }
};

// ---- Walkers ----

// Row by row over rect, a run piece at a time: the kind is decided once per
// piece; transparent pieces (and the never-stored kind 3) cost one pointer
// step. The next row is reached from its mark left of rect.x or by walking
// on over the rest of the row, whichever passes fewer pixels; walks step
// whole runs.
template <class P>
void walkUnscaled(const AlphaFrame& f, const P& op) {
  const AlphaRunView& v = *f.src;
  const rectCTy& r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  constexpr int DS = P::dstSize, CS = P::colorSize;
  const ptrdiff_t pitch = ptrdiff_t(f.dstPitch) * DS;
  constexpr uint32_t kMarkMask = (1u << kAlphaMarkShift) - 1;

  // The cursor: the current run entry, how many of its pixels lie ahead (0
  // once it is used up; the next entry is read only when a pixel is wanted),
  // and the alpha byte and colour of the next pixel.
  const uint16_t* run = v.runs;
  uint32_t left = 0;
  const uint8_t* alpha = v.alphas;
  const uint8_t* col = v.colors;
  auto place = [&](const AlphaCursor& c) {
    run = v.runs + c.run;
    left = runLength(*run) - c.offset;
    alpha = v.alphas + c.alpha;
    col = v.colors + size_t(c.color) * CS;
  };
  // Passes n pixels without drawing them.
  auto skip = [&](uint32_t n) {
    while (n > left) {
      const uint32_t k = runKind(*run);
      n -= left;
      alpha += k == kRunTranslucent ? left : 0;
      col += k == kRunTranslucent || k == kRunOpaque ? size_t(left) * CS : 0;
      left = runLength(*++run);
    }
    const uint32_t k = runKind(*run);
    left -= n;
    alpha += k == kRunTranslucent ? n : 0;
    col += k == kRunTranslucent || k == kRunOpaque ? size_t(n) * CS : 0;
  };
  const uint32_t marksPerRow = alphaMarksPerRow(v.width);
  auto fromMark = [&](int32_t y) {
    place(v.rowStarts[size_t(y) * marksPerRow + (uint32_t(r.x) >> kAlphaMarkShift)]);
    skip(uint32_t(r.x) & kMarkMask);
  };

  if (v.rowStarts) {
    fromMark(r.y);
  } else {
    place(AlphaCursor{});
    skip(uint32_t(r.y) * uint32_t(v.width) + uint32_t(r.x));
  }
  const uint32_t gap = uint32_t(v.width - r.w);
  const bool useMarks = v.rowStarts && (uint32_t(r.x) & kMarkMask) < gap;

  uint8_t* row = f.dst;
  for (int32_t j = 0;;) {
    uint8_t* d = row;
    uint32_t n = uint32_t(r.w);
    for (;;) {
      while (left == 0) left = runLength(*++run);
      const uint32_t cnt = left < n ? left : n;
      switch (runKind(*run)) {
        case kRunOpaque:
          op.opaqueRun(d, col, cnt);
          col += size_t(cnt) * CS;
          break;
        case kRunTranslucent:
          op.translucentRun(d, col, alpha, cnt);
          col += size_t(cnt) * CS;
          alpha += cnt;
          break;
        default: break;
      }
      d += size_t(cnt) * DS;
      left -= cnt;
      n -= cnt;
      if (n == 0) break;
    }
    if (++j == r.h) break;
    row += pitch;
    if (useMarks)
      fromMark(r.y + j);
    else if (gap > 0)
      skip(gap);
  }
}

// Point-sampled: destination pixel (i, j) shows source pixel
// (((rect.x + i) * stepX) >> 16, ((rect.y + j) * stepY) >> 16). The cursor
// only moves forward inside a row; a row that samples the same source row as
// the one before starts again from that row's saved cursor, and a new source
// row is reached from its mark (or by walking on).
template <class P>
void walkStretched(const AlphaFrame& f, const P& op) {
  const AlphaRunView& v = *f.src;
  const rectCTy& r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  constexpr int DS = P::dstSize, CS = P::colorSize;
  const ptrdiff_t pitch = ptrdiff_t(f.dstPitch) * DS;
  const uint16_t* runs = v.runs;
  AlphaCursor rowStart, c;
  uint64_t pos = 0;  // linear index of c
  uint32_t rowSrc = UINT32_MAX;
  uint32_t yfix = uint32_t(r.y) * f.stepY;
  uint8_t* row = f.dst;
  for (int32_t j = 0; j < r.h; ++j, yfix += f.stepY, row += pitch) {
    const uint32_t sy = yfix >> 16;
    if (sy != rowSrc) {
      const uint64_t target = uint64_t(sy) * uint64_t(uint32_t(v.width));
      if (v.rowStarts) {
        rowStart = v.rowStarts[size_t(sy) * alphaMarksPerRow(v.width)];
      } else {
        // Rows only move forward: walk on from where the last row ended.
        alphaAdvance(runs, c, uint32_t(target - pos));
        rowStart = c;
      }
      rowSrc = sy;
    }
    c = rowStart;
    pos = uint64_t(sy) * uint64_t(uint32_t(v.width));
    uint32_t prev = 0;
    uint32_t xfix = uint32_t(r.x) * f.stepX;
    uint8_t* d = row;
    for (int32_t i = 0; i < r.w; ++i, xfix += f.stepX, d += DS) {
      const uint32_t sx = xfix >> 16;
      if (sx > prev) {
        alphaAdvance(runs, c, sx - prev);
        pos += sx - prev;
        prev = sx;
      }
      switch (runKind(runs[c.run])) {
        case kRunOpaque: op.opaque(d, v.colors + size_t(c.color) * CS); break;
        case kRunTranslucent: op.translucent(d, v.colors + size_t(c.color) * CS, v.alphas[c.alpha]); break;
        default: break;
      }
    }
  }
}

template <uint32_t DF, uint32_t SF, bool Pm, AlphaOp Op, bool Stretched>
void kernel(const AlphaFrame& f) {
  Policy<DF, SF, Pm, Op> op;
  op.g = f.alpha < 0 ? 0 : f.alpha > 256 ? 256 : f.alpha;
  if constexpr (Stretched)
    walkStretched(f, op);
  else
    walkUnscaled(f, op);
}

// ---- Table groups: the 64 entries of one destination format ----

inline constexpr uint32_t kDataOrder[4] = {pel_FMT_X8R8G8B8, pel_FMT_R8G8B8, pel_FMT_R5G6B5, pel_FMT_X1R5G5B5};

template <uint32_t DF, bool Pm, bool St, AlphaOp Op, size_t... I>
constexpr void fillOps(AlphaKernel* out, std::index_sequence<I...>) {
  ((out[I] = &kernel<DF, kDataOrder[I], Pm, Op, St>), ...);
}

// Entry functions in table order: premultiplied, stretched, operation, data.
template <uint32_t DF>
constexpr std::array<AlphaKernel, 64> group() {
  std::array<AlphaKernel, 64> t{};
  auto fill = [&t]<bool Pm, bool St>(int base) {
    fillOps<DF, Pm, St, AlphaOp::Copy>(&t[base + 0], std::make_index_sequence<4>{});
    fillOps<DF, Pm, St, AlphaOp::Blend>(&t[base + 4], std::make_index_sequence<4>{});
    fillOps<DF, Pm, St, AlphaOp::Add>(&t[base + 8], std::make_index_sequence<4>{});
    fillOps<DF, Pm, St, AlphaOp::BlendAlpha>(&t[base + 12], std::make_index_sequence<4>{});
  };
  fill.template operator()<false, false>(0);
  fill.template operator()<false, true>(16);
  fill.template operator()<true, false>(32);
  fill.template operator()<true, true>(48);
  return t;
}

}  // namespace draw::akern
