#include "vorel/ptr.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

struct Tracked {
  explicit Tracked(int* deaths) : deaths(deaths) {}
  ~Tracked() { ++*deaths; }
  int* deaths;
};

TEST(Ptr, NullHasNoBlock) {
  Ptr<Tracked> p;
  EXPECT_EQ(p.reset(), 0);
  Ptr<Tracked> q(nullptr);
  EXPECT_EQ(q.use_count(), 0);
  EXPECT_FALSE(q);
  EXPECT_EQ(q.reset(), 0);
}

TEST(Ptr, CopiesShareAndLastOneDeletes) {
  int deaths = 0;
  Ptr<Tracked> a(new Tracked(&deaths));
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(a.weak_count(), 1);
  Ptr<Tracked> b(a);
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(a.weak_count(), 2);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.reset(), 1);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(b.use_count(), 1);
  EXPECT_EQ(b.reset(), 0);
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(b);

  {
    Ptr<Tracked> c(new Tracked(&deaths));
    Ptr<Tracked> d = c;
  }
  EXPECT_EQ(deaths, 2);
}

TEST(Ptr, AssignmentRules) {
  int deaths = 0;
  Ptr<Tracked> a(new Tracked(&deaths));
  Ptr<Tracked> copy = a;
  a = a;  // self
  a = copy;  // same pointee: no count changes
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(a.weak_count(), 2);

  Ptr<Tracked> other(new Tracked(&deaths));
  a = other;  // a leaves the first block, joins the second
  EXPECT_EQ(copy.use_count(), 1);
  EXPECT_EQ(other.use_count(), 2);
  EXPECT_EQ(deaths, 0);

  copy = Ptr<Tracked>();  // null: releases and stays null
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.use_count(), 0);

  Ptr<Tracked> moved(std::move(other));
  EXPECT_FALSE(other);
  EXPECT_EQ(moved.use_count(), 2);
  a.reset();
  moved.reset();
  EXPECT_EQ(deaths, 2);
}

TEST(Ptr, BlockCountsThroughTheControlBlock) {
  int deaths = 0;
  auto* refs = new PtrRefsImpl<Tracked>(new Tracked(&deaths));
  ++refs->use;
  ++refs->weak;  // two users
  EXPECT_EQ(refs->release_use(), 1);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(refs->release_use(), 0);  // disposes, then destroys the block
  EXPECT_EQ(deaths, 1);
}

}  // namespace
}  // namespace vorel
