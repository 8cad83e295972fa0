// TGA and JPEG loading of engine images through the image library's
// decoders.
#include "engine/image/img_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <streambuf>
#include <vector>

#include "base/error.h"
#include "base/picture_file_limit.h"
#include "engine/image/image_files.h"
#include "img/jpg.h"
#include "img/resample.h"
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

// Raised outside the handlers: a raise may leave through a try frame.
bool raised(Outcome outcome) {
  if (outcome == Outcome::memory) bl_break_on_retry(bl_raise(BL_E_NO_MEMORY));
  if (outcome == Outcome::data) bl_break_on_retry(bl_raise_arg(BL_E_DATA, ""));
  return outcome == Outcome::ok;
}

// Runs a step of the library's decoding; a failure is raised afterwards.
template <class Step>
Outcome guarded(Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    return Outcome::memory;
  } catch (const vorel::Exception&) {
    // The decoder or the stream has logged its text through the assertion
    // hook before it threw.
    return Outcome::data;
  }
  return Outcome::ok;
}

constexpr size_t kStripBytes = size_t{1} << 20;

uint32_t loadPel(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void storePel(uint8_t* p, uint32_t size, uint32_t v) {
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(i < 4 ? v >> (8 * i) : 0);
}

}  // namespace

struct ImgDecoded::Source {
  vorel::io::IArcStream file;
  std::unique_ptr<ImgInStreamBuf> buf;
  std::unique_ptr<vorel::io::IStream> in;
};

ImgDecoded::ImgDecoded() = default;
ImgDecoded::~ImgDecoded() = default;

template <class Decoder>
bool ImgDecoded::Open(vorel::io::IStream& stream) {
  auto decoder = std::make_unique<Decoder>();
  vorel::g::ImageInfo info;
  // Decoded before any engine image is sized for it: a file whose data
  // runs short fails here.
  const Outcome outcome = guarded([&] {
    decoder->open(stream);
    decoder->decode();
    decoder->get_info(info);
  });
  if (!raised(outcome)) return false;
  decoder_ = std::move(decoder);
  width = info.width;
  height = info.height;
  fmt = info.fmt;
  return true;
}

template <class Decoder>
bool ImgDecoded::OpenPath(const char* path) {
  source_ = std::make_unique<Source>();
  vorel::io::IArcStream& stream = source_->file;
  stream.set_options(stream.options() | vorel::io::Stream::opt_no_header);
  stream.open(path, 8, 0, BL_PICTURE_FILE_MAX_BYTES);
  if (!stream.good()) {
    bl_break_on_retry(bl_raise_arg(BL_E_OPEN, path));
    return false;
  }
  stream.exceptions(vorel::io::Stream::badbit | vorel::io::Stream::failbit);
  return Open<Decoder>(stream);
}

bool ImgDecoded::OpenTGA(const char* path) { return OpenPath<vorel::g::TgaDecoder>(path); }

bool ImgDecoded::OpenTGA(ImgInStream& stream) {
  source_ = std::make_unique<Source>();
  source_->buf = std::make_unique<ImgInStreamBuf>(stream);
  source_->in = std::make_unique<vorel::io::IStream>(source_->buf.get());
  return Open<vorel::g::TgaDecoder>(*source_->in);
}

bool ImgDecoded::OpenJPG(const char* path) { return OpenPath<vorel::g::JpgDecoder>(path); }

bool ImgDecoded::Read(uint32_t y0, uint32_t y1, vorel::g::Image& into) {
  if (!decoder_) return false;
  const vorel::g::Rect from{0, int32_t(y0), int32_t(into.width), int32_t(y1)};
  const vorel::g::Rect to{0, 0, int32_t(into.width), int32_t(y1 - y0)};
  return raised(guarded([&] { decoder_->read(&from, into, &to, vorel::g::area); }));
}

void ImgDecoded::Release(uint32_t y) {
  if (decoder_) decoder_->release_rows_above(y);
}

uint32_t ImgDecoded::StripRows(uint32_t width, uint32_t bytes) {
  const size_t row = std::max<size_t>(1, size_t(width) * bytes);
  return uint32_t(std::max<size_t>(1, kStripBytes / row));
}

bool imgCopyDecoded(imgCTy* img, ImgDecoded& picture) {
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

  // Strip by strip: the image's pitch may be wider than its rows (a
  // surface), and its format may be one of its own, when every pixel is
  // converted through its colour. In the picture's format the strips go
  // straight into the image's rows.
  const bool same = img->pelFmt.fmt == fileFmt;
  const uint32_t bpp = pelBytes(fileFmt);
  const uint32_t dstBpp = img->BytesPerPel();
  const int32_t h = std::min(img->height, int32_t(picture.height));
  const int32_t w = std::min(img->width, int32_t(picture.width));
  if (h <= 0 || w <= 0) return true;
  const auto rows = uint32_t(h), cols = uint32_t(w);
  const ptrdiff_t dstPitch = ptrdiff_t(img->pitch) * dstBpp;
  const uint32_t strip = ImgDecoded::StripRows(cols, bpp);
  std::vector<uint8_t> staging(same ? 0 : size_t(strip) * cols * bpp);
  for (uint32_t y0 = 0; y0 < rows;) {
    const uint32_t n = std::min(strip, rows - y0);
    uint8_t* to = img->pixels + ptrdiff_t(y0) * dstPitch;
    vorel::g::ImageRow into(cols, n, picture.fmt, same ? to : staging.data(),
                            same ? int32_t(dstPitch) : int32_t(cols * bpp));
    if (!picture.Read(y0, y0 + n, into)) return false;
    picture.Release(y0 + n);
    if (!same) {
      for (uint32_t k = 0; k < n; ++k, to += dstPitch) {
        const uint8_t* from = staging.data() + size_t(k) * cols * bpp;
        for (uint32_t x = 0; x < cols; ++x) {
          const uint32_t colour = fileDesc.ToColor(loadPel(from + size_t(x) * bpp, bpp), pel_FMT_X8R8G8B8);
          storePel(to + size_t(x) * dstBpp, dstBpp, img->pelFmt.FromColor(colour, pel_FMT_X8R8G8B8));
        }
      }
    }
    y0 += n;
  }
  return true;
}

bool imgCTy::LoadTGA(const char* path) {
  ImgDecoded picture;
  return picture.OpenTGA(path) && imgCopyDecoded(this, picture);
}

bool imgCTy::ReadTGA(ImgInStream& stream) {
  ImgDecoded picture;
  return picture.OpenTGA(stream) && imgCopyDecoded(this, picture);
}

bool imgCTy::LoadJPG(const char* path) {
  ImgDecoded picture;
  return picture.OpenJPG(path) && imgCopyDecoded(this, picture);
}
