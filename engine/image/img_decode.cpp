// TGA and JPEG loading of engine images through the image library's
// decoders.
#include "engine/image/img_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <streambuf>
#include <vector>

#include "base/error.h"
#include "engine/image/image_files.h"
#include "img/jpg.h"
#include "img/tga.h"
#include "vorel/error.h"
#include "vorel/stream.h"

namespace {

// Lets a decoder read an engine input stream.
class ImgInStreamBuf : public std::streambuf {
 public:
  explicit ImgInStreamBuf(ImgInStream& in) : in_(in) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const int64_t left = in_.Remaining();
    if (left == 0 || in_.Failed()) return traits_type::eof();
    // A stream that does not know its end is read a byte at a time, so a
    // short read never takes the zeros it pads with for data.
    const uint32_t n = left < 0 ? 1u : uint32_t(std::min<int64_t>(left, sizeof buf_));
    if (!in_.Read(buf_, n)) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  ImgInStream& in_;
  char buf_[4096];
};

enum class Outcome { ok, data, memory };

template <class Decoder>
bool decodeStream(vorel::io::IStream& stream, vorel::g::ImageRow& out) {
  Outcome outcome = Outcome::ok;
  try {
    Decoder().load(stream, out);
  } catch (const std::bad_alloc&) {
    outcome = Outcome::memory;
  } catch (const vorel::Exception&) {
    // The decoder or the stream has logged its text through the assertion
    // hook before it threw.
    outcome = Outcome::data;
  }
  // Raised outside the handlers: a raise may leave through a try frame.
  if (outcome == Outcome::memory) bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
  if (outcome == Outcome::data) bl_break_on_retry(bl_raise_arg(BL_E_DATA, ""));
  return outcome == Outcome::ok;
}

template <class Decoder>
bool decodePath(const char* path, vorel::g::ImageRow& out) {
  vorel::io::IArcStream stream;
  stream.set_options(stream.options() | vorel::io::Stream::opt_no_header);
  stream.open(path, 8, 0);
  if (!stream.good()) {
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, path));
    return false;
  }
  stream.exceptions(vorel::io::Stream::badbit | vorel::io::Stream::failbit);
  return decodeStream<Decoder>(stream, out);
}

uint32_t loadPel(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void storePel(uint8_t* p, uint32_t size, uint32_t v) {
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(i < 4 ? v >> (8 * i) : 0);
}

}  // namespace

bool imgDecodeTGA(const char* path, vorel::g::ImageRow& out) { return decodePath<vorel::g::TgaDecoder>(path, out); }

bool imgDecodeTGA(ImgInStream& stream, vorel::g::ImageRow& out) {
  ImgInStreamBuf buf(stream);
  vorel::io::IStream in(&buf);
  return decodeStream<vorel::g::TgaDecoder>(in, out);
}

bool imgDecodeJPG(const char* path, vorel::g::ImageRow& out) { return decodePath<vorel::g::JpgDecoder>(path, out); }

bool imgCopyDecoded(imgCTy* img, vorel::g::Image& picture) {
  // The library's format ids 1 to 9 are the engine's format numbers.
  const uint32_t fileFmt = picture.fmt.id;
  const vorel::g::Palette* libPal = picture.fmt.palette;
  palCTy pal;
  if (libPal && libPal->count) {
    std::vector<uint8_t> quads(size_t(libPal->count) * 4);
    for (uint32_t i = 0; i < libPal->count; ++i) {
      const uint32_t v = libPal->entry(i, vorel::g::PelFmt::Rgba8888);
      quads[size_t(i) * 4] = uint8_t(v);
      quads[size_t(i) * 4 + 1] = uint8_t(v >> 8);
      quads[size_t(i) * 4 + 2] = uint8_t(v >> 16);
    }
    pal.SetFromQuads(quads.data(), libPal->count);
  }
  // A colour-mapped picture keeps its colours: the image gets the palette.
  pelFmtCTy fileDesc(fileFmt, pal.count ? &pal : nullptr);
  img->SetSize(int32_t(picture.width), int32_t(picture.height), &fileDesc);
  if (picture.width == 0 || picture.height == 0) return true;
  imgLockScope lock(img, nullptr, img_LOCK_RW);
  if (!img->pixels) return false;  // no storage: SetSize has raised
  vorel::g::Image::Lock src(picture, nullptr, vorel::g::Image::kLockRead);
  if (!src.bits) return false;

  // Row by row: the image's pitch may be wider than its rows (a surface),
  // and its format may be one of its own, when every pixel is converted
  // through its colour.
  const bool same = img->pelFmt.fmt == fileFmt;
  const uint32_t bpp = pelBytes(fileFmt);
  const uint32_t dstBpp = img->BytesPerPel();
  const int32_t rows = std::min(img->height, int32_t(picture.height));
  const int32_t cols = std::min(img->width, int32_t(picture.width));
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* from = src.bits + ptrdiff_t(src.pitch) * y;
    uint8_t* to = img->pixels + (int64_t(y) * img->pitch) * dstBpp;
    if (same) {
      std::memcpy(to, from, size_t(cols) * bpp);
      continue;
    }
    for (int32_t x = 0; x < cols; ++x) {
      const uint32_t colour = fileDesc.ToColor(loadPel(from + size_t(x) * bpp, bpp), pel_FMT_X8R8G8B8);
      storePel(to + size_t(x) * dstBpp, dstBpp, img->pelFmt.FromColor(colour, pel_FMT_X8R8G8B8));
    }
  }
  return true;
}

bool imgCTy::LoadTGA(const char* path) {
  vorel::g::ImageRow picture;
  return imgDecodeTGA(path, picture) && imgCopyDecoded(this, picture);
}

bool imgCTy::ReadTGA(ImgInStream& stream) {
  vorel::g::ImageRow picture;
  return imgDecodeTGA(stream, picture) && imgCopyDecoded(this, picture);
}

bool imgCTy::LoadJPG(const char* path) {
  vorel::g::ImageRow picture;
  return imgDecodeJPG(path, picture) && imgCopyDecoded(this, picture);
}
