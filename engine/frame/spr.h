// Sprites and the scene. A sprite has a position, a depth and a visibility
// and draws itself onto an image; the scene keeps its sprites ordered by
// depth (a larger z lies further back and is drawn first) and redraws only
// what changed: every change flags the area a sprite covered and covers in
// the scene's DirtyGrid, and each Redraw draws the due areas back to front.
//
// The scene does not own its sprites. A sprite that is destroyed while
// linked takes itself out of its scene, and a scene that is destroyed
// forgets its sprites, so neither is left pointing at the other.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>

#include "engine/frame/dirty.h"
#include "engine/image/img.h"
#include "engine/image/pel.h"

class sprsCTy;

// The depth of a sprite that has not been given one.
constexpr int32_t SPR_Z_NONE = 2147483646;
// Frames a changed area is redrawn in.
constexpr int32_t SPR_DIRTY_FRAMES = 3;

class sprCTy {
 public:
  using DepthOrder = std::multimap<int32_t, sprCTy*>;

  // Where the scene wants the next Draw: the target image, where the
  // sprite's own (0, 0) lands on it, and the part to draw in the sprite's
  // own coordinates.
  struct DrawContext {
    imgCTy* target = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    rectCTy clip{};
  };

  sprCTy() = default;
  // Unlinks the sprite from its scene. The derived classes unlink first
  // (see Unlink), while their bounds can still be asked for, so that the
  // area the sprite covered is redrawn; here it is only taken out.
  virtual ~sprCTy();
  sprCTy(const sprCTy&) = delete;
  sprCTy& operator=(const sprCTy&) = delete;

  // ---- Virtual operations, in slot order (0 is the destructor) ----
  // Moves the sprite in its scene's depth order, behind the sprites that
  // already have that depth; nothing outside a scene or for the same z.
  virtual void SetZ(int32_t z);
  // Draws the part `ctx.clip` onto `ctx.target`.
  virtual void Draw() = 0;
  // The bounds in scene coordinates.
  virtual rectCTy GetRect() = 0;

  void SetPos(int32_t x, int32_t y);
  void Show();
  // Only a visible sprite in a scene can be hidden.
  void Hide();
  // Flags the sprite's bounds in its scene for SPR_DIRTY_FRAMES redraws.
  void Invalidate();
  // Removes the sprite from its scene (its area is redrawn).
  void Unlink();

  void SetScene(sprsCTy* s) { scene = s; }
  void SetDrawContext(imgCTy* target, int32_t x, int32_t y, const rectCTy& clip) {
    ctx.target = target;
    ctx.x = x;
    ctx.y = y;
    ctx.clip = clip;
  }

  int32_t x = 0;
  int32_t y = 0;
  int32_t z = SPR_Z_NONE;
  int32_t visible = 0;
  sprsCTy* scene = nullptr;
  int32_t in_scene = 0;
  DepthOrder::iterator entry{};  // valid while in_scene
  DrawContext ctx;
};

// A sprite showing one image (not owned; null shows nothing).
class sprImgCTy : public sprCTy {
 public:
  sprImgCTy() = default;
  ~sprImgCTy() override;

  void Draw() override;
  rectCTy GetRect() override;
  virtual void SetImage(imgCTy* image);

  // Copies the block; the sprite is redrawn.
  void SetDrawParams(const DrawParams& params);

  imgCTy* image = nullptr;
  DrawParams params;  // opCopy, unscaled
  // Draws the picture mirrored left to right, with the placement of the
  // mirrored drawing entries (one column right of the exact mirror);
  // stretched, the bounds are the columns and lines the mirrored entry
  // draws for the whole picture.
  uint8_t mirror = 0;

 private:
  // The image's bounds as drawn: mirrored and scaled as the switches say;
  // a stretched RLE8 picture's are the columns and lines its entry draws for
  // the whole picture.
  rectCTy DrawnBounds(bool scale) const;
  bool Scaled() const { return params.mode == opStretch || params.scaled; }
};

class sprsCTy {
 public:
  sprsCTy() = default;
  // Forgets every linked sprite; none is deleted.
  virtual ~sprsCTy();
  sprsCTy(const sprsCTy&) = delete;
  sprsCTy& operator=(const sprsCTy&) = delete;

  // Draws every visible sprite overlapping `clip` (target coordinates; null
  // is the whole target) back to front; a sprite at scene position p lands
  // at p - (dx, dy).
  virtual void Draw(imgCTy* target, int32_t dx, int32_t dy, const rectCTy* clip);

  // Links the sprite at depth SPR_Z_NONE, behind the sprites of that depth.
  // Nothing is flagged: the caller places and shows it. A sprite linked
  // elsewhere (or here) is removed from there first.
  void Add(sprCTy* sprite);
  // Unlinks the sprite, flagging its area; nothing when it is not linked here.
  void Remove(sprCTy* sprite);
  void SetSize(int32_t width, int32_t height);
  void InvalidateRect(const rectCTy& rect, const rectCTy& clip, int32_t frames) {
    grid.Invalidate(rect, clip, frames);
  }
  // Draws the due areas onto the target (at the scene's origin).
  void Redraw(imgCTy* target);
  // The front-most visible sprite with lowest_z <= z <= highest_z whose
  // pixel under (x, y) is not transparent, starting behind `after` (null:
  // at the front). Null when there is none.
  sprCTy* HitTest(int32_t lowest_z, int32_t highest_z, int32_t x, int32_t y, sprCTy* after);

  size_t Count() const { return order.size(); }

  int32_t origin_x = 0;
  int32_t origin_y = 0;
  rectCTy bounds{};
  sprCTy::DepthOrder order;
  DirtyGrid grid;
  uint32_t surfaces_seen = 0;  // g_gfx.surfaces_renewed at the last Redraw

 private:
  friend class sprCTy;
  void Unlink(sprCTy* sprite);  // out of the order, links cleared
};
