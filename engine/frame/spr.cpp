#include "engine/frame/spr.h"

#include <algorithm>
#include <cmath>

#include "engine/draw/rle8.h"
#include "engine/frame/gfx.h"
#include "engine/image/img_row.h"

namespace {

// A product of the drawing's float scale, truncated toward zero and kept
// inside the 32-bit range (a NaN counts 0).
int32_t scaled_coord(int32_t v, float scale) {
  const double d = double(v) * double(scale);
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

int32_t add_sat(int32_t a, int32_t b) { return clamp32(int64_t(a) + b); }

rectCTy moved(const rectCTy& r, int32_t dx, int32_t dy) { return {add_sat(r.x, dx), add_sat(r.y, dy), r.w, r.h}; }

}  // namespace

// ---------------------------------------------------------------- sprCTy

sprCTy::~sprCTy() {
  if (in_scene && scene) scene->Unlink(this);
}

void sprCTy::SetZ(int32_t new_z) {
  if (new_z == z || !in_scene || !scene) return;
  scene->order.erase(entry);
  entry = scene->order.insert({new_z, this});  // after the sprites of that depth
  z = new_z;
  Invalidate();
}

void sprCTy::SetPos(int32_t nx, int32_t ny) {
  if (nx == x && ny == y) return;
  Invalidate();
  x = nx;
  y = ny;
  Invalidate();
}

void sprCTy::Show() {
  if (visible) return;
  visible = 1;
  Invalidate();
}

void sprCTy::Hide() {
  if (!visible || !in_scene || !scene) return;
  visible = 0;
  Invalidate();
}

void sprCTy::Invalidate() {
  if (!in_scene || !scene) return;
  const rectCTy b = moved(GetRect(), -scene->origin_x, -scene->origin_y);
  scene->InvalidateRect(b, scene->bounds, SPR_DIRTY_FRAMES);
}

void sprCTy::Unlink() {
  if (in_scene && scene) scene->Remove(this);
}

// ---------------------------------------------------------------- sprImgCTy

sprImgCTy::~sprImgCTy() { Unlink(); }

void sprImgCTy::SetImage(imgCTy* img) {
  if (img == image) return;
  Invalidate();
  image = img;
  Invalidate();
}

void sprImgCTy::SetDrawParams(const DrawParams& p) {
  params = p;
  Invalidate();
}

rectCTy sprImgCTy::DrawnBounds(bool scale) const {
  rectCTy b = image->GetBoundRect();
  if (scale && params.mode == opStretch && (mirror || image->kind == img_KIND_RLE8)) {
    // Stretched, an RLE8 picture draws as many columns and lines as its
    // samples find inside the bound, which the truncated step can make one
    // more than the bound's scaled size, from the column holding the bound's
    // scaled left edge. Mirrored, the entry works in the scaled picture's own
    // coordinates, scaled column c landing on W * scaleX - c: mirroring first
    // and scaling after would start one column right of that (more at larger
    // scales) and lose the picture's first column.
    int32_t stepX = 0, stepY = 0;
    if (!draw::stretchStep(params.scaleX, stepX) || !draw::stretchStep(params.scaleY, stepY)) return {0, 0, 0, 0};
    const int64_t w = std::min<int64_t>(draw::rle8StretchLimit(b.w, stepX), INT32_MAX);
    const int64_t h = std::min<int64_t>(draw::rle8StretchLimit(b.h, stepY), INT32_MAX);
    const int32_t top = scaled_coord(b.y, params.scaleY);
    if (!mirror) return {scaled_coord(b.x, params.scaleX), top, int32_t(w), int32_t(h)};
    const int64_t right = int64_t(scaled_coord(image->width, params.scaleX)) - scaled_coord(b.x, params.scaleX);
    return {clamp32(right - w + 1), top, int32_t(w), int32_t(h)};
  }
  if (mirror) b.x = static_cast<int32_t>(int64_t(image->width) - (int64_t(b.x) + b.w) + 1);
  if (scale)
    b = {scaled_coord(b.x, params.scaleX), scaled_coord(b.y, params.scaleY), scaled_coord(b.w, params.scaleX),
         scaled_coord(b.h, params.scaleY)};
  return b;
}

rectCTy sprImgCTy::GetRect() {
  if (!image) return {0, 0, 0, 0};
  const rectCTy b = DrawnBounds(Scaled());
  return moved(b, x, y);
}

void sprImgCTy::Draw() {
  if (!image || !ctx.target) return;
  // A mirrored copy goes through the mirrored copy entry, which does not
  // scale; every other mirrored or plain draw takes the block.
  const bool mirrored_copy = mirror && params.mode == opCopy;
  const rectCTy b = DrawnBounds(Scaled() && !mirrored_copy);
  rectCTy r;
  if (!spr_rect_intersect(&r, b, ctx.clip)) return;
  if (!mirror)
    image->DrawEx(ctx.target, ctx.x, ctx.y, &r, &params);
  else if (mirrored_copy)
    image->DrawMirrorH(ctx.target, ctx.x, ctx.y, &r);
  else
    image->DrawExMirrorH(ctx.target, ctx.x, ctx.y, &r, &params);
}

// ---------------------------------------------------------------- sprsCTy

sprsCTy::~sprsCTy() {
  for (auto& e : order) {
    e.second->scene = nullptr;
    e.second->in_scene = 0;
  }
  order.clear();
}

void sprsCTy::Unlink(sprCTy* s) {
  order.erase(s->entry);
  s->entry = {};
  s->in_scene = 0;
  s->scene = nullptr;
}

void sprsCTy::Add(sprCTy* s) {
  if (!s) return;
  if (s->in_scene && s->scene) s->scene->Remove(s);
  s->scene = this;
  s->z = SPR_Z_NONE;
  s->entry = order.insert({SPR_Z_NONE, s});
  s->in_scene = 1;
}

void sprsCTy::Remove(sprCTy* s) {
  if (!s || !s->in_scene || s->scene != this) return;
  s->Invalidate();
  Unlink(s);
}

void sprsCTy::SetSize(int32_t width, int32_t height) {
  bounds = {0, 0, width, height};
  grid.SetSize(width, height);
}

void sprsCTy::Draw(imgCTy* target, int32_t dx, int32_t dy, const rectCTy* clip) {
  if (!target) return;
  // Nothing may be drawn outside the target, whatever the clip says.
  const rectCTy whole{0, 0, target->width, target->height};
  rectCTy c;
  if (!spr_rect_intersect(&c, clip ? *clip : whole, whole)) return;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    sprCTy* s = it->second;
    if (!s->visible) continue;
    rectCTy r;
    if (!spr_rect_intersect(&r, moved(s->GetRect(), -dx, -dy), c)) continue;
    const int32_t ox = static_cast<int32_t>(int64_t(s->x) - dx), oy = static_cast<int32_t>(int64_t(s->y) - dy);
    r.x = static_cast<int32_t>(int64_t(r.x) - ox);
    r.y = static_cast<int32_t>(int64_t(r.y) - oy);
    s->SetDrawContext(target, ox, oy, r);
    s->Draw();
  }
}

void sprsCTy::Redraw(imgCTy* target) {
  // Surfaces made anew by a mode switch, or restored after a loss, hold
  // nothing of the scene: the whole scene is drawn again, as after activation.
  if (surfaces_seen != g_gfx.surfaces_renewed) {
    surfaces_seen = g_gfx.surfaces_renewed;
    InvalidateRect(bounds, bounds, SPR_DIRTY_FRAMES);
  }
  grid.Collect();
  for (int32_t i = 0; i < grid.count; ++i) {
    const rectCTy r = grid.rects[i];
    Draw(target, origin_x, origin_y, &r);
  }
  grid.count = 0;
}

sprCTy* sprsCTy::HitTest(int32_t lowest_z, int32_t highest_z, int32_t px, int32_t py, sprCTy* after) {
  auto it = order.begin();
  if (after && after->in_scene && after->scene == this) it = std::next(after->entry);
  imgRowCTy work;
  const pelFmtCTy fmt(pel_FMT_X8R8G8B8);
  work.SetSize(1, 1, &fmt);
  if (work.width != 1) return nullptr;
  for (; it != order.end(); ++it) {
    sprCTy* s = it->second;
    if (s->z > highest_z) break;
    if (!s->visible || s->z < lowest_z) continue;
    const rectCTy b = moved(s->GetRect(), -px, -py);
    if (!(b.x <= 0 && b.y <= 0 && int64_t(b.x) + b.w > 0 && int64_t(b.y) + b.h > 0)) continue;
    // Drawn into one pixel over two backgrounds: a pixel the sprite leaves
    // alone on both is transparent there.
    const rectCTy clip{static_cast<int32_t>(int64_t(px) - s->x), static_cast<int32_t>(int64_t(py) - s->y), 1, 1};
    for (uint32_t background : {0u, 1u}) {
      work.Fill(background, nullptr);
      s->SetDrawContext(&work, static_cast<int32_t>(int64_t(s->x) - px), static_cast<int32_t>(int64_t(s->y) - py),
                        clip);
      s->Draw();
      if (work.PelAtXY(0, 0) != background) return s;
    }
  }
  return nullptr;
}
