/*
 * Implements the pixel-format descriptor: palette ownership through copy, assignment and
 * destruction, single-value conversions between 32-bit colours and this format's pixels, and
 * serialisation. pal is null, borrowed (palOwned 0), an owned heap palette (palOwned 1), or the
 * shared placeholder, which is never deleted. Write stores any unowned palette as kind 2, Read
 * turns kind 2 back into the placeholder, and SetPalette later replaces the placeholder with an
 * owned copy.
 */
#include "engine/image/pel_fmt.h"

#include <memory>
#include <new>

#include "base/error.h"
#include "engine/draw/pel_ops.h"
#include "engine/image/rwobj.h"

namespace {

// The placeholder comes back as itself so it stays shared; anything else gets a fresh heap copy
// that the caller must own.
palCTy* ownedCopy(const palCTy* src) {
  if (src == pelFmtCTy::PalettePlaceholder()) return const_cast<palCTy*>(src);
  auto* p = new palCTy;
  p->Assign(src);
  return p;
}

// Keeps the top five bits of each channel: r 255, g 128, b 0 gives 31 << 10 | 16 << 5 | 0 =
// 0x7E00.
uint32_t pack555(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | b >> 3; }

}  // namespace

palCTy* pelFmtCTy::PalettePlaceholder() {
  // Deliberately never destroyed: images may outlive static destructors.
  static palCTy* placeholder = new palCTy;
  return placeholder;
}

// Without a source palette, or with the placeholder, palOwned keeps its default 0.
pelFmtCTy::pelFmtCTy(const pelFmtCTy& o) : fmt(o.fmt) {
  if (o.pal) {
    pal = ownedCopy(o.pal);
    palOwned = HasPlaceholder() ? 0 : 1;
  }
}

pelFmtCTy& pelFmtCTy::operator=(const pelFmtCTy& o) {
  if (&o == this) return *this;
  fmt = o.fmt;
  // Copy first: o's palette may be the one this descriptor owns.
  palCTy* copy = o.pal ? ownedCopy(o.pal) : nullptr;
  dropPalette();
  pal = copy;
  palOwned = copy && !HasPlaceholder() ? 1 : 0;
  return *this;
}

pelFmtCTy::~pelFmtCTy() { dropPalette(); }

// The placeholder is never deleted, even with palOwned set; a borrowed palette is just forgotten.
void pelFmtCTy::dropPalette() {
  if (palOwned && pal != PalettePlaceholder()) delete pal;
  pal = nullptr;
  palOwned = 0;
}

// A placeholder source counts as null. An owned palette is refilled in place, so pal keeps its
// address.
void pelFmtCTy::SetPalette(const palCTy* src) {
  if (src == PalettePlaceholder()) src = nullptr;
  if (palOwned && pal && !HasPlaceholder()) {
    pal->Assign(src);
    return;
  }
  // A borrowed palette (src may be that one) stays alive: copy it.
  auto* copy = new palCTy;
  copy->Assign(src);
  pal = copy;
  palOwned = 1;
}

// Example: 0x80FF8000 into A1R5G5B5 gives a 0x80 >> 7 = 1, so 0x7E00 | 0x8000 = 0xFE00.
uint32_t pelFmtCTy::FromColor(uint32_t value, uint32_t srcFmt) const {
  if (srcFmt != pel_FMT_X8R8G8B8) return value;
  const uint8_t b = uint8_t(value), g = uint8_t(value >> 8), r = uint8_t(value >> 16), a = uint8_t(value >> 24);
  uint16_t v = 0;
  switch (fmt) {
    case pel_FMT_R8G8B8: return value & 0xFFFFFF;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return value;
    case pel_FMT_R5G6B5: return *pelPack_R5G6B5(&v, r >> 3, g >> 2, b >> 3);
    case pel_FMT_X1R5G5B5: return *pelPack_X1R5G5B5(&v, r >> 3, g >> 3, b >> 3);
    // The alpha bit follows the colour's alpha byte, as in the palette tables.
    case pel_FMT_A1R5G5B5: return pack555(r, g, b) | uint32_t(a >> 7) << 15;
    case pel_FMT_P8: {
      // A palette format without a palette leaves the value unchanged.
      if (!pal) return value;
      const clrCTy c{b, g, r, a};
      return pal->FindNearest(&c);
    }
    default: return value;
  }
}

uint32_t pelFmtCTy::ToColor(uint32_t value, uint32_t dstFmt) const {
  // Any descriptor with a palette reads value as an entry index, whatever fmt says.
  if (pal) {
    if (value >= pal->count || !pal->entries) return 0;
    const uint8_t* e = pal->entries + size_t(value) * 4;
    const uint8_t b = e[0], g = e[1], r = e[2], a = e[3];
    switch (dstFmt) {
      // Entries hold b, g, r, a; three-byte output drops the alpha.
      case pel_FMT_R8G8B8: return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
      case pel_FMT_X8R8G8B8:
      case pel_FMT_A8R8G8B8: return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
      case pel_FMT_R5G6B5: return uint32_t(r >> 3) << 11 | uint32_t(g >> 2) << 5 | b >> 3;
      case pel_FMT_X1R5G5B5:
      case pel_FMT_A1R5G5B5: return pack555(r, g, b);
      default: return value;
    }
  }
  // Without a palette, only conversion to format 2 is done.
  if (dstFmt != pel_FMT_X8R8G8B8) return value;
  uint8_t c[4] = {};
  const uint16_t v16 = uint16_t(value);
  switch (fmt) {
    // Three-byte pixels carry no alpha, so they become opaque.
    case pel_FMT_R8G8B8: return (value & 0xFFFFFF) | 0xFF000000u;
    case pel_FMT_X8R8G8B8:
    case pel_FMT_A8R8G8B8: return value;
    case pel_FMT_R5G6B5: pelConv_A8R8G8B8_R5G6B5(c, &v16); break;
    case pel_FMT_X1R5G5B5:
    case pel_FMT_A1R5G5B5: pelConv_A8R8G8B8_X1R5G5B5(c, &v16); break;
    default: return value;
  }
  // c holds b, g, r, a, joined into 0xAARRGGBB.
  return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

bool pelFmtCTy::BuildPalTbl(uint32_t dstFmt) { return pal && pal->BuildTbl(dstFmt); }

// Kind 2 covers every unowned palette, borrowed ones too; their entries are not written.
void pelFmtCTy::Write(RwBuffer* buf) const {
  rw_write_u32(buf, fmt);
  if (!pal) {
    rw_write_u32(buf, 0);
  } else if (!palOwned) {
    rw_write_u32(buf, 2);
  } else {
    rw_write_u32(buf, 1);
    pal->Write(buf);
  }
}

bool pelFmtCTy::Read(RwBuffer* buf) {
  uint32_t f = 0, kind = 0;
  // A short buffer leaves the descriptor unchanged; fmt is set only after both words were read.
  if (!rw_read_u32(buf, &f) || !rw_read_u32(buf, &kind)) return false;
  fmt = f;
  switch (kind) {
    case 0: dropPalette(); return true;
    case 1: {
      // Held until it is whole: a short buffer raises out of Read.
      std::unique_ptr<palCTy> p(new palCTy);
      // A failed palette read returns with the new fmt but the old palette.
      if (!p->Read(buf)) return false;
      dropPalette();
      pal = p.release();
      palOwned = 1;
      return true;
    }
    case 2:
      dropPalette();
      pal = PalettePlaceholder();
      palOwned = 0;
      return true;
    default:
      // An unknown kind raises an error report, keeps the current palette and still returns true.
      bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "Unknow palette kind: %d", int(kind)));
      return true;
  }
}
