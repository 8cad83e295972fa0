/*
 * Keeps an alpha-run image in three forms and moves it between them: the run lists that drawing
 * walks directly, a 32-bit buffer while locked, and the serialised record. Pixels become runs only
 * through encodeIn, which calls a pass function twice, first to count and then to fill storage
 * allocated at the counted sizes; Encode, Unlock and TGA loading all use it. Whenever the runs
 * change, storageChanged rebuilds the bounding box and the row index that View hands to drawing.
 * Reading a record checks each count against the bytes left and validates the lists before adopt
 * copies them in.
 */
#include "engine/image/img_alpha.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/draw/alpha_draw.h"
#include "engine/image/img_decode.h"
#include "engine/image/img_view.h"
#include "img/pel_fmt.h"
#include "vorel/error.h"

namespace {

// Registration runs during static initialisation; the bool exists only to force the call.
[[maybe_unused]] const bool registeredImgAlpha = rwObjCTy::RegisterFactory("imgAlpha", &imgAlpha::Create);

// width * height pixels of 4 bytes; false when that does not fit in 31 bits.
bool lockBytes(int32_t w, int32_t h, size_t* n) {
  // The 31-bit limit allows at most 536870911 pixels: 23170 x 23170 = 536848900 fits, while 23171
  // x 23171 does not.
  if (w <= 0 || h <= 0) return false;
  const int64_t count = int64_t(w) * h;
  if (count > int64_t(INT32_MAX) / 4) return false;
  *n = size_t(count) * 4;
  return true;
}

template <class T>
T* copyOut(const std::vector<T>& v) {
  // Null means either an empty list or a failed allocation; callers tell these apart by whether
  // the vector was empty.
  if (v.empty()) return nullptr;
  auto* p = static_cast<T*>(bl_malloc(v.size() * sizeof(T)));
  if (p) std::memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

bool dataError(RwBuffer* buf) {
  // Moving the position to the end leaves nothing of the record to read after the error.
  buf->position = buf->size;
  bl_break_on_retry(bl_raise(BL_E_DATA));
  return false;
}

}  // namespace

imgAlpha::imgAlpha() {
  kind = img_KIND_ALPHA;
  pelFmt = pelFmtCTy(pel_FMT_A8R8G8B8);
  // The key colour is opaque black but stays off until SetColorKey.
  keyColor = {0, 0, 0, 255};
  keyOn = 0;
}

imgAlpha::~imgAlpha() {
  // lockBuf is freed and pixels cleared directly rather than through Unlock, so destruction never
  // encodes the buffer again.
  bl_free(lockBuf);
  lockBuf = nullptr;
  pixels = nullptr;
  FreeData();
}

rwObjCTy* imgAlpha::Create() { return new (std::nothrow) imgAlpha; }

void imgAlpha::GetRect(const rectCTy*, rectCTy* out, uint32_t) const { *out = {0, 0, width, height}; }

draw::AlphaRunView imgAlpha::View() const {
  draw::AlphaRunView v;
  // Without storage for the whole image (never encoded, freed) there is nothing to draw.
  if (width <= 0 || height <= 0 || runCount == 0 ||
      index_.marks.size() != size_t(draw::alphaMarksPerRow(width)) * size_t(height))
    return v;
  v.width = width;
  v.height = height;
  v.runs = runs;
  v.runCount = runCount;
  v.alphas = alphas;
  v.alphaCount = alphaCount;
  v.colors = colors;
  v.colorCount = colorCount;
  v.colorFormat = colorFormat;
  v.premultiplied = premultiplied;
  v.bound = bound;
  // The index is attached only after the check above has shown its marks match this width and
  // height.
  v.attach(index_);
  return v;
}

void imgAlpha::storageChanged() {
  CalcBoundRect();
  index_.clear();
  // Without runs or with an empty size the index stays cleared, and View then answers an empty
  // view.
  if (runCount == 0 || width <= 0 || height <= 0) return;
  draw::AlphaRunView v;
  v.width = width;
  v.height = height;
  v.runs = runs;
  v.runCount = runCount;
  v.alphas = alphas;
  v.alphaCount = alphaCount;
  index_.build(v);
}

void imgAlpha::CalcBoundRect() {
  draw::AlphaRunView v;
  // With no runs the bound is computed from an empty view.
  if (runCount > 0) {
    v.width = width;
    v.height = height;
    v.runs = runs;
    v.runCount = runCount;
  }
  bound = draw::AlphaBound(v);
}

// Width, height, colour format and key are kept; only the storage and what is derived from it go.
void imgAlpha::FreeData() {
  bl_free(runs);
  bl_free(alphas);
  bl_free(colors);
  runs = nullptr;
  alphas = colors = nullptr;
  runCount = alphaCount = colorCount = 0;
  index_.clear();
  bound = {0, 0, 0, 0};
}

bool imgAlpha::adopt(const draw::AlphaLists& l) {
  uint16_t* r = copyOut(l.runs);
  uint8_t* a = copyOut(l.alphas);
  uint8_t* c = copyOut(l.colors);
  // Each list that was non-empty must have been copied; on any failure the old storage is kept
  // untouched.
  if ((!l.runs.empty() && !r) || (!l.alphas.empty() && !a) || (!l.colors.empty() && !c)) {
    bl_free(r);
    bl_free(a);
    bl_free(c);
    return false;
  }
  FreeData();
  runs = r;
  alphas = a;
  colors = c;
  runCount = uint32_t(l.runs.size());
  alphaCount = uint32_t(l.alphas.size());
  // colorCount counts colours, not bytes, so colorFormat must already hold the record's format;
  // ReadData sets it before calling adopt.
  colorCount = uint32_t(l.colors.size() / draw::alphaColorBytes(colorFormat));
  return true;
}

template <class Pass>
bool imgAlpha::encodeIn(int32_t w, int32_t h, Pass&& pass) {
  draw::AlphaEncodeParams p;
  p.colorFormat = colorFormat;
  p.premultiplied = premultiplied;
  p.unblend = unblend;
  p.keyOn = keyOn;
  p.keyColor = keyColor;
  draw::AlphaEncoder encoder(p);
  // The first pass only counts, so an invalid encoder or a failing pass stops before anything is
  // allocated.
  if (!encoder.valid() || !pass([&](const uint8_t* px, size_t n) { encoder.count(px, n); })) return false;
  auto* r = static_cast<uint16_t*>(encoder.runs() ? bl_malloc(encoder.runs() * sizeof(uint16_t)) : nullptr);
  auto* a = static_cast<uint8_t*>(encoder.alphas() ? bl_malloc(encoder.alphas()) : nullptr);
  auto* c = static_cast<uint8_t*>(encoder.colors() ? bl_malloc(encoder.colorBytes()) : nullptr);
  // held is true when every list with a non-zero count got its storage.
  const bool held = (r || !encoder.runs()) && (a || !encoder.alphas()) && (c || !encoder.colors());
  encoder.beginFill(r, a, c);
  if (!held || !pass([&](const uint8_t* px, size_t n) { encoder.fill(px, n); })) {
    bl_free(r);
    bl_free(a);
    bl_free(c);
    return false;
  }
  encoder.endFill();
  // SetSize drops storage of another size; FreeData drops it in any case, and the new lists are
  // installed only afterwards.
  SetSize(w, h, nullptr);
  FreeData();
  runs = r;
  alphas = a;
  colors = c;
  runCount = uint32_t(encoder.runs());
  alphaCount = uint32_t(encoder.alphas());
  colorCount = uint32_t(encoder.colors());
  storageChanged();
  return true;
}

void imgAlpha::Encode(const uint8_t* pixels32) {
  // Non-positive sizes encode zero pixels.
  const size_t count = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
  if (!pixels32) return;
  encodeIn(width, height, [&](auto&& take) {
    take(pixels32, count);
    return true;
  });
}

void imgAlpha::Lock(const rectCTy* rect, uint32_t mode) {
  if (pixels) return;  // the first lock stays
  imgCTy::Lock(rect, mode);
  size_t n = 0;
  // With the size out of range, the base Lock has already recorded the mode and rectangle, yet
  // pixels stays null and the image counts as unlocked.
  if (!lockBytes(width, height, &n)) return;
  const int32_t x = rect ? rect->x : 0, y = rect ? rect->y : 0;
  if (x < 0 || y < 0 || x >= width || y >= height) return;  // a corner outside leaves the image unlocked
  bl_free(lockBuf);
  // Zero-filled, so write-only locks, mode 3 and images without runs present all-zero pixels.
  lockBuf = static_cast<uint8_t*>(bl_calloc(n));
  if (!lockBuf) return;
  const draw::AlphaRunView v = View();
  if (v.runCount > 0 && mode != img_LOCK_WRITE && mode != 3) draw::AlphaDecode(v, keyColor, lockBuf);
  pitch = width;
  // Width 100 and corner (5, 2) put pixels (2 * 100 + 5) * 4 = 820 bytes into the buffer.
  pixels = lockBuf + (size_t(y) * size_t(width) + size_t(x)) * 4;
  // The whole image is decoded, and the pointer addresses what lies right
  // and below of the corner: that is the rectangle this lock holds.
  lockRect = {x, y, width - x, height - y};
}

void imgAlpha::Unlock() {
  if (!pixels) return;
  // Any mode but READ encodes the whole buffer again, whatever rectangle was asked for.
  if (lockMode != img_LOCK_READ) Encode(lockBuf);
  bl_free(lockBuf);
  lockBuf = nullptr;
  imgCTy::Unlock();
}

void imgAlpha::SetColorKey(const clrCTy* colour) {
  // The same key set again costs nothing; otherwise a read/write lock and unlock re-encodes the
  // stored pixels with the new key in force.
  if (keyOn && std::memcmp(&keyColor, colour, sizeof keyColor) == 0) return;
  keyOn = 1;
  keyColor = *colour;
  if (runCount > 0) {
    Lock(nullptr, img_LOCK_RW);
    Unlock();
  }
}

void imgAlpha::SetSize(int32_t w, int32_t h, const pelFmtCTy* fmt) {
  // Runs for another size would not cover the image: they go.
  if (w != width || h != height) FreeData();
  imgCTy::SetSize(w, h, fmt);
  // The format argument is not stored; formats other than these two are only reported.
  if (fmt && fmt->fmt != pel_FMT_R8G8B8 && fmt->fmt != pel_FMT_A8R8G8B8)
    bl_break_on_retry(
        bl_error_printf(BL_SEVERITY_ERROR, "imgAlpha::SetSize: Only pel_FMT_R8G8B8, pel_FMT_A8R8G8B8 available"));
}

void imgAlpha::SetColorFormat(const pelFmtCTy* format) {
  const uint32_t to = format->fmt;
  // A target with no byte size is ignored, and with no colours stored only the tag changes.
  if (to == colorFormat || draw::alphaColorBytes(to) == 0) return;
  if (colorCount == 0) {
    colorFormat = to;
    return;
  }
  auto* c = static_cast<uint8_t*>(bl_malloc(size_t(colorCount) * draw::alphaColorBytes(to)));
  // An allocation failure leaves the old colours and format in place.
  if (!c) return;
  draw::AlphaConvertColors(colors, colorFormat, c, to, colorCount);
  bl_free(colors);
  colors = c;
  colorFormat = to;
}

// ---- Drawing ----

void imgAlpha::Draw(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect) {
  DrawParams p;
  // alpha stays at its default of 256, so only the stored alpha weighs.
  p.mode = opBlend;
  DrawEx(dst, x, y, srcRect, &p);
}

void imgAlpha::DrawAlpha(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, float alpha) {
  DrawParams p;
  p.mode = opBlendAlpha;
  // Truncated toward zero (1.0 gives 256, 0.0039 gives 0); the drawing takes
  // the result as 0..256.
  const float a = alpha * 256.0f;
  // NaN gives 0, and values beyond the int32 range are clamped before conversion; 0.5 gives 128.
  p.alpha = !(a == a) ? 0 : a >= 2147483647.0f ? INT32_MAX : a <= -2147483648.0f ? INT32_MIN : int32_t(a);
  DrawEx(dst, x, y, srcRect, &p);
}

void imgAlpha::DrawEx(imgCTy* dst, int32_t x, int32_t y, const rectCTy* srcRect, const DrawParams* params) {
  if (!dst || !params) return;
  draw::DrawStatus status = draw::DrawStatus::Nothing;
  {
    // Locks are not counted, so an existing lock, possibly of only part of the destination, is
    // ended first and the scope takes the whole image afresh.
    if (dst->pixels) dst->Unlock();
    imgLockScope dstLock(dst, nullptr, img_LOCK_RW);
    draw::ImageView d = viewOf(*dst);
    draw::PalTable pal;
    if (dst->pelFmt.pal) d.pal = &pal;
    draw::DrawArgs args;
    args.mode = params->mode;
    args.scaled = params->scaled;
    args.alpha = params->alpha;
    args.scaleX = params->scaleX;
    args.scaleY = params->scaleY;
    const draw::AlphaRunView v = View();
    // The source is drawn from its runs and never locked.
    status = draw::DrawAlphaImage(v, d, x, y, srcRect, args);
  }
  // Reported after the destination lock has been released.
  if (status == draw::DrawStatus::NotImplemented)
    bl_break_on_retry(bl_error_printf(BL_SEVERITY_ERROR, "imgCTy::Draw: This is not impelmetned yet"));
}

// ---- TGA pictures ----

bool imgAlpha::LoadTGA(const char* path) {
  ImgDecoded picture;
  return picture.OpenTGA(path) && takePicture(picture);
}

bool imgAlpha::ReadTGA(ImgInStream& stream) {
  ImgDecoded picture;
  return picture.OpenTGA(stream) && takePicture(picture);
}

bool imgAlpha::takePicture(ImgDecoded& picture) {
  // Sizes above INT32_MAX are clamped.
  const int32_t w = int32_t(std::min<uint32_t>(picture.width, INT32_MAX));
  const int32_t h = int32_t(std::min<uint32_t>(picture.height, INT32_MAX));
  // An empty picture yields an empty image and counts as success.
  if (w == 0 || h == 0) {
    SetSize(w, h, nullptr);
    FreeData();
    return true;
  }
  // A picture too large to be locked could never be decoded again.
  size_t n = 0;
  if (!lockBytes(w, h, &n)) {
    bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
    return false;
  }
  // The picture goes to the encoder a strip of 32-bit pixels at a time,
  // twice: counted, then written into storage allocated at its size, the
  // second pass releasing each strip from the decoder as it goes. The
  // library converts whatever the file held (palette indexes, 24 or 32
  // bits) into b, g, r, a; pixels without alpha come out opaque. The image
  // changes only once its storage is whole, so a failure (raised) leaves
  // it as it was.
  const uint32_t strip = ImgDecoded::StripRows(uint32_t(w), 4);
  std::unique_ptr<uint8_t, decltype(&bl_free)> block(
      static_cast<uint8_t*>(bl_malloc(size_t(strip) * size_t(w) * 4)), &bl_free);
  if (!block) return false;  // bl_malloc has raised
  const vorel::g::PelFmt argb(vorel::g::PelFmt::Rgba8888);
  // Stays false through the counting pass, so the decoder releases rows only during the filling
  // pass.
  bool filling = false;
  return encodeIn(w, h, [&](auto&& take) {
    for (uint32_t y0 = 0; y0 < uint32_t(h);) {
      const uint32_t rows = std::min(strip, uint32_t(h) - y0);
      // Each row of the strip is w * 4 bytes apart in the block.
      vorel::g::ImageRow into(uint32_t(w), rows, argb, block.get(), w * 4);
      if (!picture.Read(y0, y0 + rows, into)) return false;
      take(block.get(), size_t(rows) * size_t(w));
      y0 += rows;
      if (filling) picture.Release(y0);
    }
    filling = true;
    return true;
  });
}

// ---- Serialisation ----

void imgAlpha::WriteData(RwBuffer* buf) {
  // Layout: unblend, premultiplied and colour format, then the runs, alphas and colours each
  // preceded by a count, then the bound.
  rw_write_u32(buf, unblend);
  rw_write_u32(buf, premultiplied);
  rw_write_u32(buf, colorFormat);
  const draw::AlphaRunView v = View();
  if (v.runCount == 0 && width > 0 && height > 0) {
    // Never encoded: transparent runs keep the record readable.
    uint64_t left = uint64_t(width) * uint64_t(height);
    const uint32_t n = uint32_t((left + draw::kAlphaRunMax - 1) / draw::kAlphaRunMax);
    rw_write_u32(buf, n);
    while (left > 0) {
      const uint32_t len = left > draw::kAlphaRunMax ? draw::kAlphaRunMax : uint32_t(left);
      // Each run is stored as length << 2 little-endian with kind 0 in the low two bits: a length
      // of 100 gives 400 = 0x190, written as 0x90, 0x01.
      const uint8_t e[2] = {uint8_t(len << 2), uint8_t(len >> 6)};
      rw_write(buf, e, 2);
      left -= len;
    }
    // No alphas and no colours.
    rw_write_u32(buf, 0);
    rw_write_u32(buf, 0);
  } else {
    rw_write_u32(buf, v.runCount);
    for (uint32_t i = 0; i < v.runCount; ++i) {
      const uint8_t e[2] = {uint8_t(runs[i]), uint8_t(runs[i] >> 8)};
      rw_write(buf, e, 2);
    }
    rw_write_u32(buf, v.alphaCount);
    if (v.alphaCount) rw_write(buf, alphas, v.alphaCount);
    rw_write_u32(buf, v.colorCount);
    if (v.colorCount) rw_write(buf, colors, v.colorCount * draw::alphaColorBytes(colorFormat));
  }
  const rectCTy b = bound;
  // The bound is written, but ReadData computes it again.
  for (int32_t f : {b.x, b.y, b.w, b.h}) rw_write_u32(buf, uint32_t(f));
}

bool imgAlpha::ReadHeader(RwBuffer* buf) {
  // Freeing first means a failed header read leaves the image without storage.
  FreeData();
  if (!imgCTy::ReadHeader(buf)) return false;
  // Whatever the record says, the image decodes to A8R8G8B8.
  pelFmt = pelFmtCTy(pel_FMT_A8R8G8B8);
  return true;
}

bool imgAlpha::ReadData(RwBuffer* buf) {
  FreeData();
  uint32_t ub = 0, pm = 0, fmt = 0;
  if (!rw_read_u32(buf, &ub) || !rw_read_u32(buf, &pm) || !rw_read_u32(buf, &fmt)) return false;
  const uint32_t cb = draw::alphaColorBytes(fmt);
  // A colour format with no byte size is refused.
  if (cb == 0) return dataError(buf);

  // Each count is checked against the bytes left before anything is allocated.
  uint32_t r = 0, a = 0, c = 0;
  if (!rw_read_u32(buf, &r)) return false;
  // 64-bit products keep a huge count from overflowing, so it cannot slip past the check against
  // the bytes left.
  if (uint64_t(r) * 2 > rw_remaining(buf)) return dataError(buf);
  std::vector<uint16_t> rv(r);
  for (uint32_t i = 0; i < r; ++i) {
    uint8_t e[2];
    if (!rw_read(buf, e, 2)) return false;
    rv[i] = uint16_t(e[0] | e[1] << 8);
  }
  if (!rw_read_u32(buf, &a)) return false;
  if (a > rw_remaining(buf)) return dataError(buf);
  std::vector<uint8_t> av(a);
  if (a && !rw_read(buf, av.data(), a)) return false;
  if (!rw_read_u32(buf, &c)) return false;
  if (uint64_t(c) * cb > rw_remaining(buf)) return dataError(buf);
  std::vector<uint8_t> cv(size_t(c) * cb);
  if (c && !rw_read(buf, cv.data(), uint32_t(cv.size()))) return false;
  uint32_t b[4];
  // The stored bound is read past but not used.
  for (uint32_t& f : b)
    if (!rw_read_u32(buf, &f)) return false;

  draw::AlphaRunView v;
  v.width = width;
  v.height = height;
  v.runs = rv.data();
  v.runCount = r;
  v.alphas = av.data();
  v.alphaCount = a;
  v.colors = cv.data();
  v.colorCount = c;
  v.colorFormat = fmt;
  // The lists are checked against the width and height from the header before any of them is
  // taken.
  if (!draw::AlphaValidate(v)) return dataError(buf);

  // Fields change only once the record has passed validation.
  unblend = ub;
  premultiplied = pm;
  colorFormat = fmt;
  draw::AlphaLists l;
  l.runs = std::move(rv);
  l.alphas = std::move(av);
  l.colors = std::move(cv);
  // Fails only when the copies could not be allocated.
  if (!adopt(l)) return false;
  // The bound follows from the runs; a stored one is not trusted.
  storageChanged();
  return true;
}
