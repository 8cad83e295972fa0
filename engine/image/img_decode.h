// TGA and JPEG pictures for engine images, decoded by the image library.
//
// The library's decoders throw; these helpers answer as the engine's
// loaders do: they raise -17 with the path when the file cannot be opened,
// -5 when it is cut short or not a picture the decoder reads (the decoder's
// own text goes to the log through the assertion hook) and -2 when memory
// runs out, and then return false.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image/img.h"
#include "img/decoder.h"
#include "img/image.h"

class ImgInStream;

// A picture decoded by the image library and held by its decoder while an
// engine image is made from it a strip of rows at a time: each strip is
// released once it is taken, so the picture and what it becomes are all
// that is held at once, and no copy of the whole picture is made between.
class ImgDecoded {
 public:
  ImgDecoded();
  ~ImgDecoded();
  ImgDecoded(const ImgDecoded&) = delete;
  ImgDecoded& operator=(const ImgDecoded&) = delete;

  // Opens and decodes the picture. Paths whose directory is missing are
  // tried inside a zip archive named after it.
  bool OpenTGA(const char* path);
  bool OpenTGA(ImgInStream& stream);
  bool OpenJPG(const char* path);

  // The picture's size and format: Index8 with the file's palette
  // (colour-mapped and grey TGA files), Rgb888 or Rgba8888.
  uint32_t width = 0;
  uint32_t height = 0;
  vorel::g::PelFmt fmt;

  // Puts rows y0 to y1 - 1, columns 0 to into.width - 1, of the picture at
  // (0, 0) of `into`, converted to its format.
  bool Read(uint32_t y0, uint32_t y1, vorel::g::Image& into);
  // The rows above y are not read again: the decoder frees them.
  void Release(uint32_t y);
  // Rows a strip of `width` pixels of `bytes` bytes may take (about 1 MB).
  static uint32_t StripRows(uint32_t width, uint32_t bytes);

 private:
  template <class Decoder>
  bool Open(vorel::io::IStream& stream);
  template <class Decoder>
  bool OpenPath(const char* path);

  struct Source;  // the stream the decoder reads
  std::unique_ptr<Source> source_;
  std::unique_ptr<vorel::g::ImageDecoderI> decoder_;
};

// Sizes img as the picture (its format, and its palette for Index8) and
// copies the pixels strip by strip, each converted through its colour when
// the image keeps a format of its own (a surface). False when img got no
// pixels (SetSize has raised) or a strip failed (raised).
bool imgCopyDecoded(imgCTy* img, ImgDecoded& picture);
