/*
 * Reference arithmetic for the drawing kernels: pixel unpack and pack, the combine, alpha and
 * premultiplied operators, copy conversion, palette table entries, and parsing a kernel name into
 * a Member. run walks a Call's rectangle one pixel at a time. It picks the source pixel (offset or
 * stretched), applies the depth test and update, swaps in the palette entry, drops keyed pixels
 * and dispatches on the variant. runRle8 does the same over rows that decodeRle8Row has already
 * expanded, adding mirroring and always going through the table.
 */
#include "engine/draw/test_draw_model.h"

#include <cstring>

namespace model {

namespace {

// Little-endian 16-bit read; wr16 writes the same order.
uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
void wr16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
int32_t rdi32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
void wri32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

// Formats 1 to 3 hold their channels in bytes (b, g, r in bytes 0-2); every other format here is
// treated as 16-bit.
bool is8(uint32_t fmt) { return fmt == 1 || fmt == 2 || fmt == 3; }

// Raw colour fields and their widths of a 16-bit format.
struct Fields {
  int r, g, b;
};
// Format 4 splits as 5-6-5. Any other 16-bit format reads as 5-5-5 with bit 15 dropped.
Fields fieldsOf(uint32_t fmt, uint32_t v) {
  if (fmt == 4) return {int(v >> 11), int((v >> 5) & 63), int(v & 31)};
  return {int((v >> 10) & 31), int((v >> 5) & 31), int(v & 31)};
}
int greenBits(uint32_t fmt) { return fmt == 4 ? 6 : 5; }

}  // namespace

// Byte formats return their bytes. 16-bit fields widen by multiplying, so a 5-bit 31 becomes 248,
// never 255.
Ch unpack(uint32_t fmt, const uint8_t* p) {
  if (is8(fmt)) return {p[2], p[1], p[0]};
  Fields f = fieldsOf(fmt, rd16(p));
  return {f.r * 8, fmt == 4 ? f.g * 4 : f.g * 8, f.b * 8};
}

// Narrows by truncating division, expecting channels in 0..255. Format 4 overwrites the whole
// value; other 16-bit formats keep the existing bit 15.
void packOp(uint32_t fmt, uint8_t* p, Ch c) {
  if (is8(fmt)) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
  } else if (fmt == 4) {
    wr16(p, ((c.r / 8) << 11) | ((c.g / 4) << 5) | (c.b / 8));
  } else {
    wr16(p, (rd16(p) & 0x8000) | ((c.r / 8) << 10) | ((c.g / 8) << 5) | (c.b / 8));
  }
}

// Modes follow parseName's list from 4 (Multiply) to 11 (Screen). Results clamp to 0..255, and an
// unknown mode gives 0. E.g. mode 9 with d 200 and s 100 gives 344, clamped to 255.
int combine(uint32_t mode, int d, int s) {
  int v = 0;
  switch (mode) {
    case 4: v = d * s / 256; break;
    case 5: v = d * s / 128; break;
    case 6: v = d * s / 64; break;
    case 7: v = d + s; break;
    case 8: v = d + s - 128; break;
    case 9: v = (d + s) * 2 - 256; break;
    case 10: v = d - s; break;
    case 11: v = d + (256 - d) * s / 256; break;
  }
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return v;
}

// Both pixels widen to 8-bit channels, combine channel by channel and pack back into the
// destination format.
void opCombine(uint32_t mode, uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s) {
  Ch dc = unpack(dstFmt, d), sc = unpack(srcFmt, s);
  packOp(dstFmt, d, {combine(mode, dc.r, sc.r), combine(mode, dc.g, sc.g), combine(mode, dc.b, sc.b)});
}

namespace {
// Floor division by 256 (the arithmetic shift) for possibly negative values.
int floorDiv256(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }
// Three roundings of d*(256-a)/256 + s*a/256. Split truncates each term, Once truncates the sum,
// and Delta floors d + (s-d)*a/256. With d 1, s 3, a 128: Split gives 0 + 1 = 1, Once gives
// 512/256 = 2, and Delta gives 1 + 1 = 2.
int blend(Round r, int d, int s, int a) {
  switch (r) {
    case Round::Split: return d * (256 - a) / 256 + s * a / 256;
    case Round::Once: return (s * a + d * (256 - a)) / 256;
    case Round::Delta: return d + floorDiv256((s - d) * a);
  }
  return 0;
}
}  // namespace

// Byte destinations blend bytes directly. 16-bit destinations blend raw fields against the source
// narrowed by shifting, with no widening round trip. Format 4 rewrites the whole value; the others
// keep bit 15.
void opAlpha(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s, int a, Round r) {
  Ch sc = unpack(srcFmt, s);
  if (is8(dstFmt)) {
    d[0] = uint8_t(blend(r, d[0], sc.b, a));
    d[1] = uint8_t(blend(r, d[1], sc.g, a));
    d[2] = uint8_t(blend(r, d[2], sc.r, a));
    return;
  }
  // Raw destination fields against the source narrowed to their widths.
  uint32_t v = rd16(d);
  Fields f = fieldsOf(dstFmt, v);
  int gb = greenBits(dstFmt);
  int nr = blend(r, f.r, sc.r >> 3, a);
  int ng = blend(r, f.g, sc.g >> (8 - gb), a);
  int nb = blend(r, f.b, sc.b >> 3, a);
  if (dstFmt == 4)
    wr16(d, (nr << 11) | (ng << 5) | nb);
  else
    wr16(d, (v & 0x8000) | (nr << 10) | (ng << 5) | nb);
}

// The destination is scaled by 256 - a, the source is added as is, and the sum clamps at 255; e.g.
// d 200, s 100, a 128 gives 100 + 100 = 200.
void opPremul(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s, int a) {
  Ch dc = unpack(dstFmt, d), sc = unpack(srcFmt, s);
  auto ch = [a](int dv, int sv) {
    int v = dv * (256 - a) / 256 + sv;
    return v > 255 ? 255 : v;
  };
  packOp(dstFmt, d, {ch(dc.r, sc.r), ch(dc.g, sc.g), ch(dc.b, sc.b)});
}

void copyConvert(uint32_t dstFmt, uint8_t* d, uint32_t srcFmt, const uint8_t* s) {
  const bool src32 = srcFmt == 2 || srcFmt == 3;
  // sv matters only for the format 6 bit test below.
  const uint32_t sv = src32 ? 0 : rd16(s);
  Ch c = unpack(srcFmt, s);
  switch (dstFmt) {
    case 1: packOp(1, d, c); break;
    case 2:
    case 3:
      packOp(2, d, c);
      // Byte 3: the source's own, the A1 source's alpha bit as 0 or 255, else 255.
      if (src32)
        d[3] = s[3];
      else if (srcFmt == 6)
        d[3] = (sv & 0x8000) ? 255 : 0;
      else
        d[3] = 255;
      break;
    case 4:
      if (srcFmt == 4)
        std::memcpy(d, s, 2);  // value unchanged
      else
        packOp(4, d, c);
      break;
    case 5:
      if (srcFmt == 5)
        std::memcpy(d, s, 2);  // the whole value, bit 15 included
      else
        packOp(5, d, c);  // bit 15 as it was
      break;
    case 6:
      if (srcFmt == 6) {
        std::memcpy(d, s, 2);
        break;
      }
      // packOp keeps the old bit 15, and the rule below then overwrites it.
      packOp(6, d, c);
      // Bit 15: the top bit of a 4-byte source's byte 3, else set.
      if (src32 && s[3] < 128)
        d[1] &= 0x7F;
      else
        d[1] |= 0x80;
      break;
  }
}

// The reciprocal is taken in double and truncated toward zero; e.g. scale 2 gives 32768 and scale
// 0.5 gives 131072.
int32_t stretchStep(float scale) { return int32_t((1.0 / double(scale)) * 65536.0); }

// Splits at the first two underscores: the variant text lies between the prefix and the first, the
// destination token between them, and the source token is everything after the second. Suffixes
// strip in the order Z then Key, so "AlphaKeyZ" parses but "AlphaZKey" does not.
bool parseName(const std::string& name, Member& m) {
  const std::string pre = "imgDraw";
  if (name.rfind(pre, 0) != 0) return false;
  size_t u1 = name.find('_');
  if (u1 == std::string::npos) return false;
  size_t u2 = name.find('_', u1 + 1);
  if (u2 == std::string::npos) return false;
  std::string v = name.substr(pre.size(), u1 - pre.size());
  m.dstTok = name.substr(u1 + 1, u2 - u1 - 1);
  m.srcTok = name.substr(u2 + 1);
  m.key = m.z = false;
  if (v.size() >= 1 && v.back() == 'Z') {
    m.z = true;
    v.pop_back();
  }
  if (v.size() >= 3 && v.compare(v.size() - 3, 3, "Key") == 0) {
    m.key = true;
    v.resize(v.size() - 3);
  }
  // Combine names map to modes 4 to 11 in list order; e.g. Screen is 11.
  static const char* const combos[] = {"Multiply", "Multiply2x", "Multiply4x", "Add",
                                       "AddSigned", "AddSigned2x", "Subtract", "Screen"};
  for (uint32_t i = 0; i < 8; ++i)
    if (v == combos[i]) {
      m.var = Var::Combine;
      m.mode = 4 + i;
      return true;
    }
  if (v == "Stretch") m.var = Var::Stretch;
  else if (v == "StretchAlpha") m.var = Var::StretchAlpha;
  else if (v == "StretchAdd") m.var = Var::StretchAdd;
  else if (v == "Copy") m.var = Var::Copy;
  else if (v == "Alpha") m.var = Var::Alpha;
  else if (v == "Premul") m.var = Var::Premul;
  else if (v == "Mask") m.var = Var::Mask;
  else return false;
  return true;
}

void tableEntry(uint32_t dstFmt, const uint8_t* e, uint8_t* out) {
  // e is b, g, r, a. 16-bit entries truncate each channel, and format 6 sets bit 15 when a is at
  // least 128. An unknown format leaves out untouched.
  const int b = e[0], g = e[1], r = e[2], a = e[3];
  switch (dstFmt) {
    case 1: out[0] = e[0]; out[1] = e[1]; out[2] = e[2]; break;
    case 2:
    case 3: std::memcpy(out, e, 4); break;
    case 4: wr16(out, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
    case 5: wr16(out, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
    case 6: wr16(out, (a >= 128 ? 0x8000 : 0) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
  }
}

namespace {

// Format 1 compares three bytes with the key's low three bytes. 4-byte formats compare all 32
// bits, formats 4 and 6 the low 16 bits, and format 5 ignores bit 15.
bool keyEqual(uint32_t cmpFmt, const uint8_t* px, uint32_t key) {
  switch (cmpFmt) {
    case 1: return px[0] == (key & 0xFF) && px[1] == ((key >> 8) & 0xFF) && px[2] == ((key >> 16) & 0xFF);
    case 2:
    case 3: return uint32_t(rdi32(px)) == key;
    case 4:
    case 6: return rd16(px) == (key & 0xFFFF);
    case 5: return ((rd16(px) ^ key) & 0x7FFF) == 0;
  }
  return false;
}

// Palette sources (9) round Once onto 4-byte destinations, Delta onto format 4 and Split
// otherwise. Direct sources use Delta only for 4 onto 4, Once only between 4-byte formats, and
// Split for everything else.
Round roundingOf(uint32_t srcFmt, uint32_t dstFmt) {
  if (srcFmt == 9) {
    if (dstFmt == 2 || dstFmt == 3) return Round::Once;
    if (dstFmt == 4) return Round::Delta;
    return Round::Split;
  }
  if (srcFmt == 4 && dstFmt == 4) return Round::Delta;
  const bool src32 = srcFmt == 2 || srcFmt == 3, dst32 = dstFmt == 2 || dstFmt == 3;
  if (src32 && dst32) return Round::Once;
  return Round::Split;
}

}  // namespace

Img makeImg(uint32_t fmt, int w, int h, int pitch, uint8_t fill) {
  Img m;
  m.fmt = fmt;
  m.w = w;
  m.h = h;
  m.pitch = pitch;
  m.guard = 16;
  // The 32 extra bytes are the 16 guard bytes before row 0 and 16 after the last row. A zero or
  // negative height allocates no rows.
  m.px.assign(32 + size_t(pitch) * size_t(h > 0 ? h : 0) * pelBytes(fmt), fill);
  return m;
}

void run(const Call& c) {
  const Member& m = c.m;
  const bool pal = c.srcFmt == 9;
  const uint32_t db = pelBytes(c.dstFmt);
  // A palette entry acts as a source pixel of the destination's own class;
  // X1/A1 entries combine as 5-5-5 values.
  const uint32_t effSrc = pal ? c.dstFmt : c.srcFmt;
  // Palette entries in the 5-5-5 layout compare their colour fields only.
  const uint32_t keyFmt = pal ? (c.dstFmt == 6 ? 5 : c.dstFmt) : c.srcFmt;
  const bool stretched = m.var == Var::Stretch || m.var == Var::StretchAlpha || m.var == Var::StretchAdd;
  const int w = c.rect.w, h = c.rect.h;
  // An empty or negative rectangle draws nothing.
  if (w <= 0 || h <= 0) return;
  const int32_t stepX = stretched ? stretchStep(c.scaleX) : 0;
  const int32_t stepY = stretched ? stretchStep(c.scaleY) : 0;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const uint8_t* sp;
      if (stretched) {
        // Stretched sampling multiplies in unsigned 32-bit arithmetic, so the product wraps past
        // 2^32; e.g. step 32768 maps column 7 to 3.
        uint32_t sx = (uint32_t(c.rect.x + i) * uint32_t(stepX)) >> 16;
        uint32_t sy = (uint32_t(c.rect.y + j) * uint32_t(stepY)) >> 16;
        sp = c.src->at(int(sx), int(sy));
      } else {
        sp = c.src->at(c.sx0 + i, c.sy0 + j);
      }
      uint8_t* dp = c.dst->at(c.dx0 + i, c.dy0 + j);
      // A pixel is drawn only when its source depth is strictly greater than the stored one. The
      // stored depth is raised before the key test, so a keyed-out pixel still updates depth.
      // Depth reads use the unscaled source offset even in stretched walks.
      if (m.z) {
        int32_t zsv = rdi32(c.zs->at(c.sx0 + i, c.sy0 + j));
        uint8_t* zdp = c.zd->at(c.sx0 + i, c.sy0 + j);
        if (zsv <= rdi32(zdp)) continue;
        wri32(zdp, zsv);
      }
      if (c.dstFmt == 9) {  // index onto index: the byte as it is, no key, depth or table
        *dp = *sp;
        continue;
      }
      uint8_t entry[4] = {0, 0, 0, 0};
      const uint8_t* s = sp;
      if (pal) {
        // A palette source replaces its index byte with the table entry, db bytes in the
        // destination's layout.
        std::memcpy(entry, c.table + size_t(*sp) * db, db);
        s = entry;
      }
      // Keying happens after the palette lookup, so palette keys compare entries, not indices.
      if (m.key && keyEqual(keyFmt, s, c.key)) continue;
      switch (m.var) {
        case Var::Copy:
        case Var::Stretch:
          // Palette entries are already in the destination layout and copy verbatim; direct
          // sources convert.
          if (pal)
            std::memcpy(dp, s, db);
          else
            copyConvert(c.dstFmt, dp, c.srcFmt, s);
          break;
        case Var::Alpha:
        case Var::StretchAlpha:
          opAlpha(c.dstFmt, dp, effSrc, s, c.alpha, roundingOf(c.srcFmt, c.dstFmt));
          break;
        case Var::Mask:
          // The mask byte at the source offset gives a per-pixel alpha of 0..255.
          opAlpha(c.dstFmt, dp, effSrc, s, *c.mask->at(c.sx0 + i, c.sy0 + j), roundingOf(c.srcFmt, c.dstFmt));
          break;
        case Var::Premul: opPremul(c.dstFmt, dp, effSrc, s, c.alpha); break;
        // StretchAdd always uses combine mode 7.
        case Var::StretchAdd: opCombine(7, c.dstFmt, dp, effSrc, s); break;
        case Var::Combine: opCombine(m.mode, c.dstFmt, dp, effSrc, s); break;
      }
    }
  }
}

}  // namespace model

// ---- RLE8 sources ----
namespace model {

// Strips an optional Mirror prefix first, then Z, then Key; everything after the first underscore
// is the class token. m is reset to defaults once the underscore is found, so no earlier flags
// survive.
bool parseRle8Name(const std::string& name, Rle8Member& m) {
  const std::string pre = "imgRle8Draw";
  if (name.rfind(pre, 0) != 0) return false;
  const size_t u = name.find('_');
  if (u == std::string::npos) return false;
  std::string v = name.substr(pre.size(), u - pre.size());
  m = Rle8Member{};
  m.cls = name.substr(u + 1);
  if (v.rfind("Mirror", 0) == 0) {
    m.mirror = true;
    v = v.substr(6);
  }
  if (!v.empty() && v.back() == 'Z') {
    m.z = true;
    v.pop_back();
  }
  if (v.size() >= 3 && v.compare(v.size() - 3, 3, "Key") == 0) {
    m.key = true;
    v.resize(v.size() - 3);
  }
  static const char* const combos[] = {"Multiply", "Multiply2x", "Multiply4x", "Add",
                                       "AddSigned", "AddSigned2x", "Subtract", "Screen"};
  for (uint32_t i = 0; i < 8; ++i)
    if (v == combos[i]) {
      m.var = Var::Combine;
      m.mode = 4 + i;
      return true;
    }
  if (v == "Copy") m.var = Var::Copy;
  else if (v == "Alpha") m.var = Var::Alpha;
  else if (v == "Stretch") m.var = Var::Stretch;
  else return false;
  return true;
}

// A control byte below 0x80 adds that many transparent pixels. 0x80-0xBF takes its low 6 bits as a
// count of literal indices that follow. 0xC0 and up repeats the next byte by the low 6 bits.
// Decoding stops once w pixels are covered and trims to w; e.g. w 3 with a run of 5 keeps 3.
std::vector<int> decodeRle8Row(const uint8_t* row, int w) {
  std::vector<int> out;
  size_t i = 0;
  while (int(out.size()) < w) {
    const int c = row[i++];
    if (c < 0x80) {
      out.insert(out.end(), size_t(c), -1);
    } else if (c < 0xC0) {
      for (int k = 0; k < (c & 0x3F); ++k) out.push_back(row[i++]);
    } else {
      out.insert(out.end(), size_t(c & 0x3F), int(row[i++]));
    }
  }
  out.resize(size_t(w));
  return out;
}

void runRle8(const Rle8Call& c) {
  const Rle8Member& m = c.m;
  const uint32_t db = pelBytes(c.dstFmt);
  // Palette entries in the 5-5-5 layout compare their colour fields only.
  const uint32_t keyFmt = c.dstFmt == 6 ? 5 : c.dstFmt;
  const bool stretched = m.var == Var::Stretch;
  const int w = c.rect.w, h = c.rect.h;
  if (w <= 0 || h <= 0) return;
  const uint32_t stepX = stretched ? uint32_t(stretchStep(c.scaleX)) : 0;
  const uint32_t stepY = stretched ? uint32_t(stretchStep(c.scaleY)) : 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Unstretched sampling reads the decoded lines at the rectangle coordinates themselves.
      int sx = c.rect.x + i, sy = c.rect.y + j;
      if (stretched) {
        sx = int((uint32_t(c.rect.x + i) * stepX) >> 16);
        sy = int((uint32_t(c.rect.y + j) * stepY) >> 16);
      }
      // An empty line stands for a null row, so nothing in it is drawn.
      const std::vector<int>& line = c.lines[size_t(sy)];
      if (line.empty() || line[size_t(sx)] < 0) continue;  // null row, transparent pixel
      // Mirroring reverses only the destination column. Sampling and depth positions keep the
      // unmirrored i.
      const int col = m.mirror ? w - 1 - i : i;
      uint8_t* dp = c.dst->at(c.dx0 + col, c.dy0 + j);
      // Same strict depth test as run: the depth is written before the key test, so keyed pixels
      // still raise it.
      if (m.z) {
        const int32_t zsv = rdi32(c.zs->at(c.zx0 + i, c.zy0 + j));
        uint8_t* zdp = c.zd->at(c.zx0 + i, c.zy0 + j);
        if (zsv <= rdi32(zdp)) continue;
        wri32(zdp, zsv);
      }
      uint8_t entry[4] = {0, 0, 0, 0};
      // The index selects a table entry of db bytes; the key test below compares this entry, never
      // the index.
      std::memcpy(entry, c.table + size_t(line[size_t(sx)]) * db, db);
      if (m.key && keyEqual(keyFmt, entry, c.key)) continue;
      switch (m.var) {
        case Var::Copy:
        case Var::Stretch: std::memcpy(dp, entry, db); break;
        // Alpha uses the palette rounding for the destination format.
        case Var::Alpha: opAlpha(c.dstFmt, dp, c.dstFmt, entry, c.alpha, roundingOf(9, c.dstFmt)); break;
        case Var::Combine: opCombine(m.mode, c.dstFmt, dp, c.dstFmt, entry); break;
        // Any other variant leaves the destination pixel unchanged.
        default: break;
      }
    }
}

}  // namespace model
