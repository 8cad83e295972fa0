// The operation framework: dispatch by format, clipping, the factory, and
// what happens on the way out of a failed operation.
#include "img/op.h"

#include <gtest/gtest.h>

#include "img/op_alpha_k.h"
#include "img/op_assign.h"
#include "img/op_fill.h"
#include "img/op_line.h"
#include "img/test_images.h"
#include "vorel/error.h"

namespace vorel::g {
namespace {

using test::CountingImage;
using test::RowBlock;

// Records which apply overload an image's format selected.
struct Recorder : Op {
  // The argument-less overload is the one a palette format reaches. An image whose format id is 0
  // reaches none, so seen keeps its initial value.
  void apply() override { seen = "palette"; }
  void apply(const Index8*) override { seen = "Index8"; }
  void apply(const Raw16*) override { seen = "Raw16"; }
  void apply(const Raw32*) override { seen = "Raw32"; }
  void apply(const Rgbx4444*) override { seen = "Rgbx4444"; }
  void apply(const Rgba4444*) override { seen = "Rgba4444"; }
  void apply(const Rgbx5551*) override { seen = "Rgbx5551"; }
  void apply(const Rgba5551*) override { seen = "Rgba5551"; }
  void apply(const Rgb565*) override { seen = "Rgb565"; }
  void apply(const Rgb888*) override { seen = "Rgb888"; }
  // Only this overload copies the rectangle, so the clipping test uses an Rgba8888 image to see
  // what apply passed in.
  void apply(const Rgba8888*) override {
    seen = "Rgba8888";
    if (rect) seen_rect = *rect;
  }
  void apply(const Rgbx8888*) override { seen = "Rgbx8888"; }
  std::string seen = "nothing";
  Rect seen_rect;
};

TEST(Apply, DispatchesByFormat) {
  Palette pal;
  struct Case {
    PelFmt fmt;
    const char* seen;
  } cases[] = {
      {PelFmt(), "nothing"},
      {PelFmt::Rgb888, "Rgb888"},
      {PelFmt::Rgbx8888, "Rgbx8888"},
      {PelFmt::Rgba8888, "Rgba8888"},
      {PelFmt::Rgb565, "Rgb565"},
      {PelFmt::Rgbx5551, "Rgbx5551"},
      {PelFmt::Rgba5551, "Rgba5551"},
      {PelFmt::Rgbx4444, "Rgbx4444"},
      {PelFmt::Rgba4444, "Rgba4444"},
      {PelFmt::Index8, "Index8"},
      {PelFmt::Raw16, "Raw16"},
      {PelFmt::Raw32, "Raw32"},
      {PelFmt(PelFmt::Index8, &pal), "palette"},
      {PelFmt(PelFmt::Rgb565, &pal), "palette"},  // a palette decides, whatever the id
  };
  // Each case has a fresh recorder and an image with a null pixel pointer, so only the choice of
  // overload is checked.
  for (auto& c : cases) {
    ImageRow img(2, 2, c.fmt, nullptr, 0);
    Recorder r;
    img.apply(r);
    EXPECT_EQ(r.seen, c.seen);
  }
}

// With no rectangle set, apply passes the whole image as {0, 0, 10, 10} and resets rect to null
// afterwards.
TEST(Apply, ClipsAndGivesTheRectangleBack) {
  ImageRow img(10, 10, PelFmt::Rgba8888, nullptr, 0);
  Recorder r;
  img.apply(r);
  EXPECT_EQ(r.seen_rect, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(r.rect, nullptr);  // no pointer to apply's own rectangle survives

  // The rectangle is cut by the clip. x runs from max(2,5)=5 to min(8,20)=8 and y from max(2,0)=2
  // to min(8,4)=4, giving {5, 2, 8, 4}. The caller's own pointer is put back afterwards.
  const Rect want{2, 2, 8, 8};
  img.clip_on = 1;
  img.clip = {5, 0, 20, 4};
  r.rect = &want;
  img.apply(r);
  EXPECT_EQ(r.seen_rect, (Rect{5, 2, 8, 4}));
  EXPECT_EQ(r.rect, &want);

  // The clip starts at x 9 while the rectangle ends at 8, so no overload runs. seen is reset first
  // so that a value left from the previous call cannot pass.
  img.clip = {9, 9, 20, 20};
  r.seen = "nothing";
  img.apply(r);
  EXPECT_EQ(r.seen, "nothing");  // the clip does not meet the rectangle
}

TEST(Fill, WholeImageAndClip) {
  RowBlock rb(4, 3, PelFmt::Rgb565);
  rb.image.fill(0xBEEF, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rb.get(x, y), 0xBEEFu);

  RowBlock clipped(4, 3, PelFmt::Rgb565);
  clipped.image.clip_on = 1;
  // Rectangles are half-open, so {1, 1, 3, 2} covers only row 1, columns 1 and 2.
  clipped.image.clip = {1, 1, 3, 2};
  clipped.image.fill(0xBEEF, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(clipped.get(x, y), (y == 1 && (x == 1 || x == 2)) ? 0xBEEFu : 0u);
}

TEST(Blit, PlacesTheSourceAtTheOrigin) {
  RowBlock dst(10, 10, PelFmt::Rgb565), src(5, 4, PelFmt::Rgb565);
  src.image.fill(0x1111, nullptr);
  // The 5 by 4 source lands at columns 2 to 6 and rows 3 to 6; every other pixel must stay 0.
  dst.image.assign(2, 3, &src.image, nullptr);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(dst.get(x, y), (x >= 2 && x <= 6 && y >= 3 && y <= 6) ? 0x1111u : 0u) << x << "," << y;
}

TEST(Blit, ClipMovesTheSourceRectangle) {
  RowBlock dst(30, 10, PelFmt::Rgb565), src(20, 10, PelFmt::Rgb565);
  // Each source column holds 100 plus its x, so a destination pixel shows which source column it
  // came from.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 10; ++y) src.set(x, y, 100 + x);
  dst.image.clip_on = 1;
  dst.image.clip = {10, 0, 100, 100};
  OpHandle<OpAssignStd> op(image_context().create_assign());
  const Rect d{5, 0, 25, 10}, s{0, 0, 20, 10};
  // The clip moves the destination's left edge from 5 to 10, and the source rectangle shifts by
  // the same 5. Destination x therefore reads source x - 5, so x 10 gets 105. Columns from 25 on
  // lie past the destination rectangle.
  dst.image.blit_rect(&d, &src.image, &s, op.get());
  for (int x = 0; x < 30; ++x) EXPECT_EQ(dst.get(x, 4), (x >= 10 && x < 25) ? 100u + x - 5 : 0u) << x;
  EXPECT_EQ(op->rect, nullptr);  // the operation keeps no pointer into the call
  EXPECT_EQ(op->src_rect, nullptr);
  // dst and src still name the images of the last call.
  EXPECT_EQ(op->dst, &dst.image);
  EXPECT_EQ(op->src, &src.image);

  // No destination rectangle means the whole image, also with the clip on.
  RowBlock whole(30, 10, PelFmt::Rgb565);
  whole.image.clip_on = 1;
  whole.image.clip = {2, 0, 4, 10};
  // With both rectangles null the source sits at the origin, so the clip passes only columns 2 and
  // 3, each showing its own source column.
  whole.image.blit_rect(nullptr, &src.image, nullptr, op.get());
  for (int x = 0; x < 30; ++x) EXPECT_EQ(whole.get(x, 0), (x >= 2 && x < 4) ? 100u + x : 0u) << x;

  // A clip that does not meet the rectangle locks nothing.
  CountingImage target;
  target.create(4, 4, PelFmt::Rgb565);
  target.clip_on = 1;
  target.clip = {3, 3, 4, 4};
  const Rect far{0, 0, 2, 2};
  // locks must stay 0 although a source and an operation are given, so the blit returns before
  // locking.
  target.blit_rect(&far, &src.image, nullptr, op.get());
  EXPECT_EQ(target.locks, 0);
}

TEST(Blit, RectanglesReachingOutsideAreCutToTheImages) {
  // Without a clip, every placement draws exactly the part that lies inside
  // both images, each source pixel at its own place.
  struct Case {
    int x, y;
    Rect s;
  } cases[] = {
      {-3, -2, {0, 0, 6, 5}},   // over the top left
      {4, 3, {0, 0, 6, 5}},     // over the bottom right
      {1, 1, {-2, -1, 8, 9}},   // source rectangle larger than the source
      {50, 50, {0, 0, 6, 5}},   // entirely outside
      {-100, 0, {0, 0, 6, 5}},  // entirely outside
  };
  // Fresh images for each case keep one placement from showing up in the next check.
  for (const auto& c : cases) {
    RowBlock dst(7, 6, PelFmt::Rgbx8888), src(6, 5, PelFmt::Rgbx8888);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) src.set(x, y, 0x010000u * (x + 1) + uint32_t(y + 1));
    dst.image.assign(c.x, c.y, &src.image, &c.s);
    EXPECT_TRUE(dst.guards_intact());
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) {
        // In the first case, x 0 maps to sx 3 and y 0 to sy 2. With sx below 6 and sy below 5,
        // only the top-left 3 by 3 block is drawn.
        const int sx = x - c.x + c.s.x0, sy = y - c.y + c.s.y0;
        // The source rectangle is also cut to the source's own 6 by 5 pixels, so {-2, -1, 8, 9}
        // draws no more than the whole source.
        const bool inside = sx >= std::max(0, c.s.x0) && sx < std::min(6, c.s.x1) && sy >= std::max(0, c.s.y0) &&
                            sy < std::min(5, c.s.y1);
        EXPECT_EQ(dst.get(x, y), inside ? src.get(sx, sy) : 0u) << c.x << "," << c.y << " at " << x << "," << y;
      }
  }

  RowBlock small(4, 3, PelFmt::Rgb888);
  // Fill rectangles partly or wholly outside the 4 by 3 image, one of them spanning the full int32
  // range, must be cut to the image while guards_intact stays true.
  for (Rect r : {Rect{-5, -5, 2, 2}, Rect{3, 2, 100, 100}, Rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    small.image.fill(0x010203, &r);
    EXPECT_TRUE(small.guards_intact());
  }
  // (1, 1) lies inside {-5, -5, 2, 2} once that rectangle is cut to the image.
  EXPECT_EQ(small.get(1, 1), 0x010203u);
}

TEST(Blit, ImagesWithoutPixelsDrawNothing) {
  // Sizes without a block: every lock yields no address.
  ImageRow hollow(4, 4, PelFmt::Rgb565, nullptr, 8);
  RowBlock solid(4, 4, PelFmt::Rgb565);
  solid.image.fill(0x1234, nullptr);
  hollow.fill(0xFFFF, nullptr);
  // Assigning in both directions between the hollow image and the solid one must leave solid's
  // pixels unchanged.
  hollow.assign(0, 0, &solid.image, nullptr);
  solid.image.assign(0, 0, &hollow, nullptr);
  EXPECT_EQ(solid.get(3, 3), 0x1234u);
  EXPECT_EQ(hollow.get_pixel(1, 1), 0u);
  Rect r{7, 7, 7, 7};
  // r starts non-empty so the test can see get_opaque_rect overwrite it with an empty rectangle.
  hollow.get_opaque_rect(r);
  EXPECT_EQ(r, Rect{});
}

TEST(Ops, UnsupportedSourceThrowsBeforeLocking) {
  CountingImage dst, src;
  dst.create(2, 2, PelFmt::Rgb565);
  dst.fill(0x5555, nullptr);
  // The fill's locks are the baseline that the failed assigns must not add to.
  const int locks_after_fill = dst.locks;
  for (uint32_t id : {PelFmt::Index8, PelFmt::Raw16, PelFmt::Raw32}) {
    // The same src is recreated with each unsupported id in turn.
    src.create(2, 2, id);
    try {
      dst.assign(0, 0, &src, nullptr);
      ADD_FAILURE() << "no exception for " << id;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "NOT IMPLEMENTED");
    }
  }
  EXPECT_EQ(dst.locks, locks_after_fill);
  EXPECT_EQ(src.locks, 0);
  // The destination keeps the fill colour, so nothing was written before the throw.
  EXPECT_EQ(dst.get_pixel(1, 1), 0x5555u);
  // The operation made by assign was released on the way out (the leak
  // checker watches).
}

TEST(Ops, FactoryAndRelease) {
  ImageContext& ctx = image_context();
  // A default-constructed ImageRow reports the same context as image_context().
  EXPECT_EQ(&ImageRow().context(), &ctx);
  // Releasing null must not fail.
  ctx.release(nullptr);

  // The factories store their arguments in the operation's fields as given, while targets such as
  // dst, src and rect start null.
  OpHandle<UOpFillStd> fill(ctx.create_fill(0x1234));
  EXPECT_EQ(fill->colour, 0x1234u);
  EXPECT_EQ(fill->rect, nullptr);
  EXPECT_EQ(fill->dst, nullptr);

  OpHandle<UOpHLineStd> h(ctx.create_hline(7, Point{3, 4}, 5, 0xF0F0F0F0));
  EXPECT_EQ(h->colour, 7u);
  EXPECT_EQ(h->x, 3);
  EXPECT_EQ(h->y, 4);
  EXPECT_EQ(h->length, 5);
  EXPECT_EQ(h->pattern, 0xF0F0F0F0u);
  // A negative length is stored as it is, not reordered.
  OpHandle<UOpVLineStd> v(ctx.create_vline(8, Point{1, 2}, -3, 1));
  EXPECT_EQ(v->x, 1);
  EXPECT_EQ(v->length, -3);
  const float coords[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  // The four floats become x1, y1, x2 and y2 in that order, as the checks on x1 and y2 show.
  OpHandle<UOpLineStd> l(ctx.create_line(9, coords, 2));
  EXPECT_EQ(l->x1, 0.5f);
  EXPECT_EQ(l->y2, 3.5f);
  EXPECT_EQ(l->pattern, 2u);
  OpHandle<BOpAlphaK> k(ctx.create_alpha_k(128));
  EXPECT_EQ(k->k, 128u);
  EXPECT_EQ(k->src, nullptr);

  // Palette, index and raw images have no line or blend kernels.
  for (uint32_t id : {PelFmt::Index8, PelFmt::Raw16, PelFmt::Raw32}) {
    RowBlock rb(2, 2, id);
    // dst is pointed at the image before each apply, as a blit leaves it.
    h->dst = &rb.image;
    EXPECT_THROW(rb.image.apply(*h), Exception);
    k->dst = &rb.image;
    EXPECT_THROW(rb.image.apply(*k), Exception);
  }
}

}  // namespace
}  // namespace vorel::g
