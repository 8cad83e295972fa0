// The alpha-run storage: the pixels of a whole image, row after row, cut into
// runs of transparent, translucent and opaque pixels. Only translucent pixels
// keep an alpha byte and only visible pixels keep a colour, stored in the
// colour-data format of the display so that drawing converts nothing.
//
//   run entry  u16 (length << 2) | kind, length 1..16383; kind 0 transparent,
//              1 translucent, 2 opaque. A run may go on into the next row.
//   alpha      one byte per translucent pixel: alpha (plain storage) or
//              255 - alpha (premultiplied storage, the weight the
//              destination keeps).
//   colour     one entry per translucent or opaque pixel in the colour-data
//              format 1 (b, g, r), 2 (b, g, r, x), 4 (R5G6B5) or 5 (X1R5G5B5).
//              Premultiplied storage keeps translucent channels as
//              (c * alpha) >> 8; opaque colours are never premultiplied.
//
// Everything here works on plain buffers; imgAlpha owns the arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/image/pel.h"

namespace draw {

inline constexpr uint32_t kAlphaRunMax = 16383;

enum AlphaKind : uint32_t { kRunClear = 0, kRunTranslucent = 1, kRunOpaque = 2 };

inline uint32_t runLength(uint16_t e) { return uint32_t(e) >> 2; }
inline uint32_t runKind(uint16_t e) { return uint32_t(e) & 3; }

// Bytes of one colour entry; 0 for a format that cannot hold colours.
constexpr uint32_t alphaColorBytes(uint32_t fmt) {
  return fmt == pel_FMT_R8G8B8 ? 3 : fmt == pel_FMT_X8R8G8B8 ? 4 : (fmt == pel_FMT_R5G6B5 || fmt == pel_FMT_X1R5G5B5) ? 2 : 0;
}

// ---- The row index that drawing walks ----
//
// Every row cut into the pieces that show something. A piece is either a
// stretch of kAlphaMixedMin or more opaque pixels, which drawing copies, or
// a mixed stretch of translucent and shorter opaque runs, whose pixels carry
// a weight each: the alpha byte for a translucent pixel, 256 for an opaque
// one. So a stroke of a glyph, a
// translucent edge, an opaque middle and another translucent edge, is drawn
// as one piece. Transparent pixels have no piece and cost nothing. Each
// row's pieces end with a closing piece at kAlphaSpanEnd, so that a walk
// along a row stops there without counting. Marks name, for every 8th column
// of every row, the first piece that ends after it: a rectangle is reached
// in a step or two wherever it lies, without walking the runs before it.

inline constexpr uint32_t kAlphaSpanEnd = UINT32_MAX;
inline constexpr uint32_t kAlphaOpaque = UINT32_MAX;         // the weight index of an opaque piece
inline constexpr uint32_t kAlphaWithOpaque = 0x80000000u;  // marks a mixed piece's index when it holds opaque pixels
inline constexpr uint16_t kAlphaOpaqueWeight = 256;   // an opaque pixel's weight in a mixed piece
inline constexpr uint32_t kAlphaMixedMin = 4;        // opaque runs as long stay pieces of their own
inline constexpr uint32_t kAlphaWeightSlack = 8;     // spare weights after the last piece's

struct AlphaSpan {
  uint32_t x = 0;       // first column
  uint32_t end = 0;     // one past the last column
  uint32_t color = 0;   // colour entry of the first pixel
  // Index of the first pixel's weight (AlphaIndex::weights), with
  // kAlphaWithOpaque set when the piece holds opaque pixels; kAlphaOpaque
  // for an opaque piece.
  uint32_t weight = 0;
};

inline constexpr uint32_t kAlphaMarkShift = 3;  // a mark every 8 columns
inline uint32_t alphaMarksPerRow(int32_t width) {
  return width > 0 ? (uint32_t(width) + (1u << kAlphaMarkShift) - 1) >> kAlphaMarkShift : 0;
}

struct AlphaRunView;

// The pieces, weights and marks of one image, kept by its owner beside the
// storage and built again whenever the runs or alpha bytes change.
struct AlphaIndex {
  std::vector<AlphaSpan> spans;
  // Of the mixed pieces' pixels, piece after piece, then kAlphaWeightSlack
  // zeros, so that a register's worth can be read from any pixel.
  std::vector<uint16_t> weights;
  std::vector<uint32_t> marks;    // alphaMarksPerRow(width) per row, row by row
  // Cuts the runs of v (its own index not read). Runs that end early leave
  // the rest of the image without pieces; runs past the image, and alpha
  // bytes past alphaCount (taken as 0), are not read.
  void build(const AlphaRunView& v);
  // Frees the lists: an index is built at its size each time.
  void clear() {
    std::vector<AlphaSpan>().swap(spans);
    std::vector<uint16_t>().swap(weights);
    std::vector<uint32_t>().swap(marks);
  }
};

// The storage as drawing and decoding read it. A view is valid when the run
// lengths add up to width * height, every kind is 0 to 2, the counts match
// the runs and the colour format is 1, 2, 4 or 5 (AlphaValidate); imgAlpha
// keeps its storage valid, and nothing here is called on anything else.
struct AlphaRunView {
  int32_t width = 0;
  int32_t height = 0;
  const uint16_t* runs = nullptr;
  uint32_t runCount = 0;
  const uint8_t* alphas = nullptr;
  uint32_t alphaCount = 0;
  const uint8_t* colors = nullptr;
  uint32_t colorCount = 0;
  uint32_t colorFormat = pel_FMT_R8G8B8;
  uint32_t premultiplied = 0;
  rectCTy bound{};                          // the box of the visible pixels
  // The row index of these runs and alpha bytes (AlphaIndex); drawing reads
  // it and the colours, nothing else, and a view without it draws nothing.
  const AlphaSpan* spans = nullptr;
  const uint16_t* weights = nullptr;
  const uint32_t* marks = nullptr;
  void attach(const AlphaIndex& index) {
    spans = index.spans.empty() ? nullptr : index.spans.data();
    weights = index.weights.empty() ? nullptr : index.weights.data();
    marks = index.marks.empty() ? nullptr : index.marks.data();
  }
};

// True when the view is valid (see above).
bool AlphaValidate(const AlphaRunView& v);

// The smallest rectangle holding every visible pixel; {0, 0, 1, 1} when no
// pixel is visible, {0, 0, 0, 0} for an image without pixels.
rectCTy AlphaBound(const AlphaRunView& v);

// What the encoder needs besides the pixels.
struct AlphaEncodeParams {
  uint32_t colorFormat = pel_FMT_R8G8B8;
  uint32_t premultiplied = 0;
  uint32_t unblend = 0;  // recover translucent colours blended over the first transparent pixel's colour
  uint32_t keyOn = 0;    // pixels whose b, g, r equal the key are transparent
  clrCTy keyColor{};
};

// The encoder over pixels given in pieces, in pixel order, in two passes
// over the same pixels: the first counts what the storage takes, so that
// every list is allocated once at its size, the second writes it. Neither
// pass holds more than a few counters, so the pixels may come a strip at a
// time from a picture that is never whole in memory.
class AlphaEncoder {
 public:
  explicit AlphaEncoder(const AlphaEncodeParams& p);

  // False for a colour format that cannot hold colours.
  bool valid() const { return colorBytes_ != 0; }

  // The first pass.
  void count(const uint8_t* pixels, size_t n);
  // What it counted: run entries, alpha bytes, colour entries.
  size_t runs() const { return runs_ + (started_ ? 1 : 0); }
  size_t alphas() const { return alphas_; }
  size_t colors() const { return colors_; }
  size_t colorBytes() const { return colors_ * colorBytes_; }

  // The second pass, into lists of the counted sizes.
  void beginFill(uint16_t* runs, uint8_t* alphas, uint8_t* colors);
  void fill(const uint8_t* pixels, size_t n);
  // Writes the last run.
  void endFill();

 private:
  uint32_t kindOf(const uint8_t* px) const;
  // Adds a pixel of `kind` to the current run, both passes alike: true when
  // that ends the run before it, whose entry is then `closed`.
  bool extend(uint32_t kind, uint16_t& closed);

  AlphaEncodeParams p_;
  uint32_t colorBytes_ = 0;
  // Both passes: the current run.
  bool started_ = false;
  uint32_t kind_ = 0, len_ = 0;
  // First pass: the counts, and the first transparent pixel's colour, the
  // background that un-blending needs.
  size_t runs_ = 0, alphas_ = 0, colors_ = 0;
  bool unblend_ = false;
  int32_t bg_[3] = {0, 0, 0};
  // Second pass: where the next entries go.
  uint16_t* runOut_ = nullptr;
  uint8_t* alphaOut_ = nullptr;
  uint8_t* colorOut_ = nullptr;
};

// Lists of the encoder's output.
struct AlphaLists {
  std::vector<uint16_t> runs;
  std::vector<uint8_t> alphas;
  std::vector<uint8_t> colors;
  void clear() {
    runs.clear();
    alphas.clear();
    colors.clear();
  }
};

// Cuts count 32-bit pixels (bytes b, g, r, a) into runs, replacing what the
// lists held, each sized once by AlphaEncoder. False for a colour format
// that cannot hold colours.
bool AlphaEncode(const uint8_t* pixels, size_t count, const AlphaEncodeParams& p, AlphaLists& out);

// Decodes a valid view into width * height 32-bit pixels: transparent pixels
// take the key's b, g, r and alpha 0, translucent ones their colour and
// alpha, opaque ones their colour and 255. A premultiplied pixel whose
// stored weight is 255 (alpha 0, never encoded) decodes as transparent.
void AlphaDecode(const AlphaRunView& v, const clrCTy& key, uint8_t* out);

// Converts count colour entries from one colour format into another (1, 2,
// 4 or 5). The fourth byte of format 2 and bit 15 of format 5 are written
// as 0 when the source has none. False for other formats.
bool AlphaConvertColors(const uint8_t* src, uint32_t from, uint8_t* dst, uint32_t to, uint32_t count);

}  // namespace draw
