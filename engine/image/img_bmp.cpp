// BMP files read into and written from engine images, and depth text files.
// TGA and JPEG loading is in img_decode.cpp.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "base/picture_limit.h"
#include "engine/image/image_files.h"
#include "engine/image/img.h"
#include "platform/files/descriptor.h"
#include "platform/files/file_output.h"
#include "platform/files/file_write.h"

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kBitFields = 3;
// Header with masks inside it (BITMAPV2INFOHEADER and later).
constexpr uint32_t kInfoHeaderWithMasks = 52;
// A header longer than this is not a BMP we know.
constexpr uint32_t kMaxInfoHeader = 1024;
// A short file may claim at most this many pixel bytes it does not hold
// before it is refused outright instead of loaded in part.
constexpr int64_t kMaxMissingBytes = 16 << 20;
// The depth value that a 0 in a depth file stands for: -30000.0 in 16.16.
constexpr uint32_t kFarDepth = 0x8AD00000;
// Values a depth file may lack before its size is refused outright.
constexpr int64_t kDepthSlack = 1 << 16;
// The longest depth file read: a line for each of at most
// BL_PICTURE_MAX_PIXELS values (base/picture_limit.h), of at most 16
// characters each ("-30000.000000" and its line end take 14), and the two
// lines of the size. A longer file is refused before anything is read.
constexpr uint64_t kDepthFileMaxBytes = BL_PICTURE_MAX_PIXELS * 16 + 64;

bool dataError() {
  bl_break_on_retry(bl_raise_arg(BL_E_DATA, ""));
  return false;
}

uint32_t loadPel(const uint8_t* p, uint32_t size) {
  switch (size) {
    case 1: return p[0];
    case 2: return le::u16(p);
    case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default: return le::u32(p);
  }
}

void storePel(uint8_t* p, uint32_t size, uint32_t v) {
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The file's format for a bit count and compression; 0 when not read.
uint32_t formatOf(uint32_t bits, uint32_t compression) {
  switch (bits) {
    case 8: return pel_FMT_P8;
    case 16: return compression == kBitFields ? pel_FMT_R5G6B5 : pel_FMT_X1R5G5B5;
    case 24: return pel_FMT_R8G8B8;
    case 32: return pel_FMT_A8R8G8B8;
    default: return pel_FMT_UNKNOWN;
  }
}

// Reads up to `bytes` bytes into `out` in steps, so that the block only
// grows with what the stream holds. A short read keeps the zeros it pads
// with. False when more than kMaxMissingBytes are missing.
bool readAhead(ImgInStream& stream, int64_t bytes, std::vector<uint8_t>& out) {
  constexpr int64_t kStep = 1 << 20;
  int64_t whole = 0;  // bytes of the steps that were read in full
  while (whole < bytes && !stream.Failed()) {
    const int64_t n = bytes - whole < kStep ? bytes - whole : kStep;
    out.resize(size_t(whole + n));
    if (!stream.Read(out.data() + whole, uint32_t(n))) break;
    whole += n;
  }
  if (bytes - whole > kMaxMissingBytes) return false;
  out.resize(size_t(bytes), 0);
  return true;
}

}  // namespace

bool imgCTy::LoadBMP(const char* path) {
  ImgArcStream stream(path);
  if (!stream.IsOpen()) {
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, path));
    return false;
  }
  return ReadBMP(stream);
}

bool imgCTy::ReadBMP(ImgInStream& stream) {
  uint8_t h[kFileHeader + kInfoHeader];
  if (!stream.Read(h, sizeof h) || le::u16(h) != 0x4D42) return dataError();
  const uint32_t offBits = le::u32(h + 10);
  const uint32_t infoSize = le::u32(h + 14);
  const int32_t fileWidth = le::i32(h + 18);
  const int32_t fileHeight = le::i32(h + 22);
  const uint32_t bits = le::u16(h + 28);
  const uint32_t compression = le::u32(h + 30);
  uint32_t colours = le::u32(h + 46);
  int64_t consumed = sizeof h;
  // Refused before anything else is read for it; a top-down file's height is negative.
  if (!bl_picture_sides_ok(fileWidth, fileHeight)) return imgRefuseTooLarge();

  if (infoSize > kMaxInfoHeader) return dataError();
  if (infoSize > kInfoHeader) {
    if (!stream.Skip(infoSize - kInfoHeader)) return dataError();
    consumed += infoSize - kInfoHeader;
  }
  if (bits == 8 && colours == 0) colours = 256;
  // Run-length and other compressed rows are not read as if they were plain.
  if (compression != 0 && compression != kBitFields) return dataError();
  if (compression == kBitFields && infoSize < kInfoHeaderWithMasks) {
    if (!stream.Skip(12)) return dataError();
    consumed += 12;
  }
  const uint32_t fileFmt = formatOf(bits, compression);
  if (fileFmt == pel_FMT_UNKNOWN) return dataError();
  if (colours != 0 && (bits != 8 || colours > 256)) return dataError();
  // A negative height is a top-down file.
  if (fileWidth <= 0 || fileHeight == 0 || fileHeight == INT32_MIN) return dataError();
  const bool topDown = fileHeight < 0;
  const int32_t rows = topDown ? -fileHeight : fileHeight;
  const uint32_t bpp = pelBytes(fileFmt);
  const int64_t rowSize = ((int64_t(fileWidth) * bits + 31) >> 3) & ~int64_t(3);
  // Rows and pixels are addressed with 32-bit values: larger pictures are refused.
  if (rowSize > INT32_MAX / rows || int64_t(fileWidth) * bpp > INT32_MAX / rows) return dataError();
  const int64_t pixelBytes = rowSize * rows;

  palCTy pal;
  if (colours) {
    std::vector<uint8_t> quads(size_t(colours) * 4);
    if (!stream.Read(quads.data(), uint32_t(quads.size()))) return dataError();
    consumed += int64_t(quads.size());
    pal.SetFromQuads(quads.data(), colours);
  }
  // The pixel offset is honoured when it lies past what was read.
  if (int64_t(offBits) > consumed) {
    if (!stream.Skip(offBits - consumed)) return dataError();
  }
  const int64_t remaining = stream.Remaining();
  if (remaining >= 0 && pixelBytes - remaining > kMaxMissingBytes) return dataError();
  // A stream that cannot tell its length (an archive member) has its rows
  // read ahead, the block growing with the bytes that arrive, so that a
  // header alone never sizes the image.
  std::vector<uint8_t> held;
  if (remaining < 0 && !readAhead(stream, pixelBytes, held)) return dataError();
  ImgMemStream heldStream(held.data(), held.size());
  ImgInStream& rows_in = remaining < 0 ? static_cast<ImgInStream&>(heldStream) : stream;

  pelFmtCTy fileDesc(fileFmt, colours ? &pal : nullptr);
  SetSize(fileWidth, rows, &fileDesc);
  imgLockScope lock(this, nullptr, img_LOCK_RW);
  if (!pixels) return false;  // no storage: SetSize has raised

  // The image may keep a format of its own (a surface): then every pixel is
  // converted through its colour.
  const bool same = pelFmt.fmt == fileFmt;
  const uint32_t dstBpp = BytesPerPel();
  const int32_t copyW = width < fileWidth ? width : fileWidth;
  std::vector<uint8_t> row(static_cast<size_t>(rowSize));
  for (int32_t i = 0; i < rows; ++i) {
    // A short file fills the rows it lacks with zeros.
    rows_in.Read(row.data(), uint32_t(rowSize));
    const int32_t y = topDown ? i : rows - 1 - i;
    if (y >= height) continue;
    uint8_t* dst = pixels + (int64_t(y) * pitch) * dstBpp;
    if (same) {
      std::memcpy(dst, row.data(), size_t(copyW) * bpp);
      continue;
    }
    for (int32_t x = 0; x < copyW; ++x) {
      const uint32_t colour = fileDesc.ToColor(loadPel(row.data() + size_t(x) * bpp, bpp), pel_FMT_X8R8G8B8);
      storePel(dst + size_t(x) * dstBpp, dstBpp, pelFmt.FromColor(colour, pel_FMT_X8R8G8B8));
    }
  }
  if (stream.Failed()) return dataError();
  return true;
}

namespace {

// Writes `img` as a BMP file into the descriptor `open()` gives, then
// `finish(ok)` ends it and says whether it all went well. Nothing is
// opened for an image that cannot be one (raised -5); an open that fails
// (-1) and a write or finish that fails are raised -18 on `name`.
template <class Open, class Finish>
bool saveBmp(imgCTy& img, const char* name, Open open, Finish finish) {
  const uint32_t fmt = img.pelFmt.fmt;
  const uint32_t bpp = img.BytesPerPel();
  const int32_t width = img.width, height = img.height;
  const uint32_t compression = fmt == pel_FMT_R5G6B5 || fmt == pel_FMT_X8R8G8B8 ? kBitFields : 0;
  const uint32_t maskBytes = compression == kBitFields ? 12 : 0;
  // Only 8-bit files carry a colour table.
  const palCTy* pal = img.pelFmt.pal && img.pelFmt.pal->count && img.pelFmt.pal->entries ? img.pelFmt.pal : nullptr;
  uint32_t colours = 0;
  if (fmt == pel_FMT_P8) colours = pal ? (pal->count < 256 ? pal->count : 256) : 256;
  const int64_t rowSize = (int64_t(width) * bpp + 3) & ~int64_t(3);
  const int64_t imageSize = rowSize * height;
  const int64_t offBits = 54 + maskBytes + 4 * int64_t(colours);
  if (width < 0 || height < 0 || offBits + imageSize > INT32_MAX) return dataError();

  imgLockScope lock(&img, nullptr, img_LOCK_READ);
  const uint8_t* pixels = img.pixels;
  if (!pixels && width > 0 && height > 0) return dataError();

  const int fd = open();
  if (fd < 0) {
    bl_break_on_retry(bl_raise_arg(BL_E_CREATE, name));
    return false;
  }
  std::vector<uint8_t> out;
  out.reserve(size_t(offBits));
  le::append16(out, 0x4D42);
  le::append32(out, uint32_t(offBits + imageSize));
  le::append16(out, 0);
  le::append16(out, 0);
  le::append32(out, uint32_t(offBits));
  le::append32(out, kInfoHeader);
  le::append32(out, uint32_t(width));
  le::append32(out, uint32_t(height));
  le::append16(out, 1);
  le::append16(out, uint16_t(8 * bpp));
  le::append32(out, compression);
  le::append32(out, uint32_t(imageSize));
  le::append32(out, 0);
  le::append32(out, 0);
  le::append32(out, colours);
  le::append32(out, 0);
  if (fmt == pel_FMT_R5G6B5) {
    le::append32(out, 0xF800);
    le::append32(out, 0x07E0);
    le::append32(out, 0x001F);
  } else if (fmt == pel_FMT_X8R8G8B8) {
    le::append32(out, 0x00FF0000);
    le::append32(out, 0x0000FF00);
    le::append32(out, 0x000000FF);
  }
  for (uint32_t i = 0; i < colours; ++i) {
    if (pal) {
      const uint8_t* e = pal->entries + size_t(i) * 4;
      out.insert(out.end(), {e[0], e[1], e[2], 0});
    } else {
      const uint8_t g = uint8_t(i);
      out.insert(out.end(), {g, g, g, 0});
    }
  }
  bool ok = plat::write_all(fd, out.data(), out.size());
  std::vector<uint8_t> row(size_t(rowSize), 0);
  for (int32_t y = height - 1; ok && y >= 0; --y) {
    if (pixels) std::memcpy(row.data(), pixels + int64_t(y) * img.pitch * bpp, size_t(width) * bpp);
    ok = plat::write_all(fd, row.data(), row.size());
  }
  if (!finish(ok)) {
    bl_break_on_retry(bl_raise_arg(BL_E_CREATE, name));
    return false;
  }
  return true;
}

}  // namespace

bool imgCTy::SaveBMP(const char* path) {
  int fd = -1;
  return saveBmp(
      *this, path,
      [&] {
        // Never through a link another user put where the picture goes.
        fd = plat::open_write(path);
        return fd;
      },
      [&](bool ok) { return plat::close_file(fd) && ok; });
}

bool imgCTy::WriteBMP(int fd, const char* name) {
  return saveBmp(*this, name, [fd] { return fd; }, [](bool ok) { return ok; });
}

bool imgCTy::LoadDepthTXT(const char* path) {
  std::FILE* f = imgOpenRead(path, kDepthFileMaxBytes);
  if (!f) {
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, path));
    return false;
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  int w = 0, h = 0;
  if (std::fscanf(f, "%d\n", &w) != 1 || std::fscanf(f, "%d\n", &h) != 1 || w <= 0 || h <= 0) return dataError();
  if (!bl_picture_size_ok(uint64_t(w), uint64_t(h))) return imgRefuseTooLarge();
  // Every value takes at least one character. A file that ends a little
  // early still loads its values (the rest far depth), but a size far
  // beyond what the rest of the file could hold is refused before the
  // image is sized for it.
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return dataError();
  const long end = std::ftell(f);
  if (end < at || std::fseek(f, at, SEEK_SET) != 0) return dataError();
  if (int64_t(w) * h > int64_t(end) - at + kDepthSlack) return dataError();
  const pelFmtCTy d32(pel_FMT_D32);
  SetSize(w, h, &d32);
  imgLockScope lock(this, nullptr, img_LOCK_RW);
  if (!pixels) return false;
  bool complete = true;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      float v = 0.0f;
      // A file that ends early leaves the far depth in the values it lacks.
      if (complete && std::fscanf(f, "%f\n", &v) != 1) complete = false;
      if (!complete) v = 0.0f;
      // 16.16 fixed point, truncated toward zero and kept inside 32 bits.
      const double fixed = std::trunc(double(v) * 65536.0);
      int32_t d = 0;
      if (fixed >= 2147483647.0) d = INT32_MAX;
      else if (fixed <= -2147483648.0) d = INT32_MIN;
      else if (fixed == fixed) d = int32_t(fixed);
      const uint32_t pel = d == 0 ? kFarDepth : uint32_t(d);
      le::put32(pixels + (int64_t(y) * pitch + x) * 4, pel);
    }
  }
  if (!complete) return dataError();
  return true;
}
