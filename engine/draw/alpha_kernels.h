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
// step. The next row is reached from its mark left of rect.x, or else by
// skipping the rest of the row and the start of the next one, run by run.
template <class P>
void walkUnscaled(const AlphaFrame& f, const P& op) {
  const AlphaRunView& v = *f.src;
  const rectCTy& r = f.rect;
  if (r.w <= 0 || r.h <= 0) return;
  constexpr int DS = P::dstSize, CS = P::colorSize;
  const ptrdiff_t pitch = ptrdiff_t(f.dstPitch) * DS;
  const uint16_t* runs = v.runs;
  AlphaCursor c = alphaSeek(v, r.x, r.y);
  uint8_t* row = f.dst;
  for (int32_t j = 0;;) {
    uint8_t* d = row;
    const uint8_t* alpha = v.alphas + c.alpha;
    const uint8_t* col = v.colors + size_t(c.color) * CS;
    uint32_t n = uint32_t(r.w);
    while (n > 0) {
      const uint16_t e = runs[c.run];
      const uint32_t len = runLength(e);
      if (c.offset >= len) {
        ++c.run;
        c.offset = 0;
        continue;
      }
      const uint32_t cnt = len - c.offset < n ? len - c.offset : n;
      c.offset += cnt;
      n -= cnt;
      switch (runKind(e)) {
        case kRunOpaque:
          if constexpr (P::rawOpaque) {
            std::memcpy(d, col, size_t(cnt) * CS);
            d += size_t(cnt) * DS;
            col += size_t(cnt) * CS;
          } else {
            for (uint32_t i = 0; i < cnt; ++i, d += DS, col += CS) op.opaque(d, col);
          }
          break;
        case kRunTranslucent:
          for (uint32_t i = 0; i < cnt; ++i, d += DS, col += CS) op.translucent(d, col, *alpha++);
          break;
        default:
          d += size_t(cnt) * DS;
          break;
      }
    }
    c.alpha = uint32_t(alpha - v.alphas);
    c.color = uint32_t((col - v.colors) / CS);
    if (++j == r.h) break;
    if (v.rowStarts)
      c = alphaSeek(v, r.x, r.y + j);
    else if (v.width > r.w)
      alphaAdvance(runs, c, uint32_t(v.width - r.w));
    row += pitch;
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
