// Drawing a plain or palette image onto another, over raw pixel views: the
// entry (clips, routes, validates), the two kernel selectors and the palette
// table. imgCTy::DrawEx locks its images, describes them with these views and
// forwards here; it reports a NotImplemented result after it has unlocked.
#pragma once

#include <cstdint>

#include "engine/draw/blit.h"
#include "engine/image/pel.h"

namespace draw {

// What a draw block says besides its auxiliary images.
struct DrawArgs {
  uint32_t mode = opCopy;
  uint32_t scaled = 0;  // non-zero: stretched by scaleX, scaleY
  int32_t alpha = 256;  // 0..256; clamped into that range by the entries
  float scaleX = 1.0f;
  float scaleY = 1.0f;
};

// A palette and its table in one destination layout, kept as a palette keeps
// them: the table is rebuilt only when another format is asked for, or after
// the owner has reset tableFmt because the entries changed. The table is
// either one the owner keeps already (table and tableFmt set by the owner) or
// built into `store`; nothing is cleared or copied while it is not needed, so
// a draw without a palette pays nothing for the block.
struct PalTable {
  PalTable() = default;
  PalTable(const PalTable&) = delete;  // `table` may point into this block
  PalTable& operator=(const PalTable&) = delete;

  const uint8_t* entries = nullptr;  // count entries of b, g, r, a
  uint32_t count = 0;
  uint32_t tableFmt = 0;             // 0: no valid table
  uint8_t* table = nullptr;          // 256 entries in tableFmt's layout while tableFmt is set
  uint8_t store[256 * 4];            // room for a table built here; filled only when built
};

// The palette's 256 table entries in the layout of fmt (1 to 6): 3 bytes b, g,
// r; 4 bytes as stored; R5G6B5; 5-5-5 with bit 15 = alpha >= 128 for
// A1R5G5B5 and 0 for X1R5G5B5. Indices past the palette's count get 0, so
// any index byte reads inside the table. False for other formats.
bool BuildPalTable(const uint8_t* entries, uint32_t count, uint32_t fmt, uint8_t* table);
// Builds pal's table for fmt unless it already holds that format.
bool BuildPalTable(PalTable& pal, uint32_t fmt);

// The kernel a draw takes, and what of the draw it reads.
struct Choice {
  const KernelEntry* kernel = nullptr;  // null: the draw draws nothing
  bool stretched = false;
  bool mask = false;
  bool depth = false;
  bool key = false;
};

// Selection of a direct-colour source (or a palette image onto a palette
// image) and of a palette source onto a direct-colour destination. A depth
// member is taken only when both depth images are there; opMask without a
// mask image draws nothing.
Choice ChooseDirect(uint32_t srcFmt, uint32_t dstFmt, const DrawArgs& args, bool hasMask, bool hasSrcDepth,
                    bool hasDstDepth, bool keyOn);
Choice ChoosePaletted(uint32_t dstFmt, const DrawArgs& args, bool hasMask, bool hasSrcDepth, bool hasDstDepth,
                      bool keyOn);

// The key value a keyed kernel compares: in the source's format for a
// direct-colour source, in the destination's for a palette source.
uint32_t DirectKey(uint32_t srcFmt, const clrCTy& key);
uint32_t PalettedKey(uint32_t dstFmt, const clrCTy& key);

// An image as the entry sees it: whole, from its origin.
struct ImageView {
  uint32_t fmt = pel_FMT_UNKNOWN;
  uint8_t* pixels = nullptr;  // pixel (0, 0); null when the lock failed
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;          // in pixels
  PalTable* pal = nullptr;    // non-null: a palette image
  uint32_t keyOn = 0;
  clrCTy keyColor{};
};

enum class DrawStatus {
  Drawn,           // a kernel ran
  Nothing,         // nothing to draw (no kernel, empty after clipping, missing pixels)
  NotImplemented,  // a plain source onto a palette destination: the caller reports it
};

// Draws rect of src (null: the whole source) with its pixel (0, 0) landing at
// (x, y) of dst. Mask and source depth images are aligned with the source; the
// destination depth image is addressed in source coordinates too. A mask is
// read only when it is pel_FMT_P8 and depth images only when both are
// pel_FMT_D32; otherwise the draw goes as if they were not given. Everything
// is clipped against every image the chosen kernel reads, so a call whose
// rectangles lie inside the images draws exactly the unclipped pixels.
DrawStatus DrawImage(const ImageView& src, const ImageView& dst, const ImageView* mask, const ImageView* srcDepth,
                     const ImageView* dstDepth, int32_t x, int32_t y, const rectCTy* srcRect, const DrawArgs& args);

// The clipping of DrawImage alone: the part of rect (source coordinates, or
// scaled coordinates for stretched draws) that every image covers. Empty
// (w or h 0) when nothing remains.
rectCTy ClipDraw(const Choice& c, const ImageView& src, const ImageView& dst, const ImageView* mask,
                 const ImageView* srcDepth, const ImageView* dstDepth, int32_t x, int32_t y, const rectCTy& rect,
                 const DrawArgs& args);

}  // namespace draw
