// TGA and JPEG pictures for engine images, decoded by the image library.
//
// The library's decoders throw; these helpers answer as the engine's
// loaders do: they raise -17 with the path when the file cannot be opened,
// -5 when it is cut short or not a picture the decoder reads (the decoder's
// own text goes to the log through the assertion hook) and -2 when memory
// runs out, and then return false.
#pragma once

#include "engine/image/img.h"
#include "img/image.h"

class ImgInStream;

// Decodes the picture into `out` in its own size and format: Index8 with
// the file's palette (colour-mapped and grey TGA files), Rgb888 or
// Rgba8888. Paths whose directory is missing are tried inside a zip archive
// named after it.
bool imgDecodeTGA(const char* path, vorel::g::ImageRow& out);
bool imgDecodeTGA(ImgInStream& stream, vorel::g::ImageRow& out);
bool imgDecodeJPG(const char* path, vorel::g::ImageRow& out);

// Sizes img as the picture (its format, and its palette for Index8) and
// copies the pixels row by row, each converted through its colour when the
// image keeps a format of its own (a surface). False when img got no
// pixels (SetSize has raised).
bool imgCopyDecoded(imgCTy* img, vorel::g::Image& picture);
