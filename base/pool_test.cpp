#include "base/pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/alloc.h"
#include "base/error.h"

namespace {

// Every test starts on a fresh layer and leaves no pool block behind (the
// leak checker sees any block a pool failed to release).
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    bl_pool_select(0);
    for (int32_t k = 1; k < bl_pool_count(); ++k) bl_pool_free_all(k);
    bl_pool_shutdown();
  }
};

TEST_F(PoolTest, NumbersAreHandedOutLowestFirstAndReused) {
  EXPECT_EQ(bl_pool_create(), 1);
  EXPECT_EQ(bl_pool_create(), 2);
  void* b = bl_pool_alloc(1, 10);
  ASSERT_NE(b, nullptr);
  bl_pool_free_all(1);
  EXPECT_EQ(bl_pool_create(), 1);
  // A pool without blocks keeps its number through free_all.
  bl_pool_free_all(2);
  EXPECT_EQ(bl_pool_create(), 3);
}

TEST_F(PoolTest, FreeAllReleasesEveryBlockOfTheCurrentPool) {
  ASSERT_EQ(bl_pool_create(), 1);
  ASSERT_EQ(bl_pool_create(), 2);
  ASSERT_EQ(bl_pool_create(), 3);
  EXPECT_EQ(bl_pool_select(3), 0);
  EXPECT_EQ(bl_pool_current(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<char*>(AllocHooks.malloc(100 + i));
    ASSERT_NE(p, nullptr);
    std::memset(p, i, 100 + i);
  }
  void* grown = AllocHooks.realloc(AllocHooks.malloc(8), 5000);  // stays in the pool
  ASSERT_NE(grown, nullptr);
  bl_pool_free_all(3);
  EXPECT_EQ(bl_pool_current(), 0);
  EXPECT_EQ(bl_pool_create(), 3);
}

TEST_F(PoolTest, ReleaseGoesThroughTheBlocksOwnPool) {
  ASSERT_EQ(bl_pool_create(), 1);
  ASSERT_EQ(bl_pool_create(), 2);
  void* b = bl_pool_alloc(1, 32);
  bl_pool_select(2);
  AllocHooks.free(b);  // not in pool 2: left alone
  bl_pool_select(1);
  EXPECT_GE(bl_pool_block_size(b), 32 + BL_POOL_HEADER);
  bl_pool_select(2);
  bl_pool_free(1, b);  // its own number works whatever is current
  bl_pool_free(1, b);  // no longer in pool 1: nothing happens
  bl_pool_select(0);
}

TEST_F(PoolTest, MovedBlocksBelongToTheirNewPool) {
  ASSERT_EQ(bl_pool_create(), 1);
  ASSERT_EQ(bl_pool_create(), 2);
  auto* b = static_cast<char*>(bl_pool_alloc(1, 16));
  void* keep = bl_pool_alloc(1, 16);
  std::strcpy(b, "moved");
  EXPECT_EQ(bl_pool_move(2, 1, b), b);
  bl_pool_free_all(1);
  EXPECT_STREQ(b, "moved");  // still alive
  bl_pool_free_all(2);
  (void)keep;
}

TEST_F(PoolTest, BlocksAreSixteenByteAlignedAndKeepContentThroughRealloc) {
  ASSERT_EQ(bl_pool_create(), 1);
  for (size_t size : {1u, 3u, 17u, 100u}) {
    void* p = bl_pool_alloc(1, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
  }
  auto* p = static_cast<char*>(bl_pool_alloc(1, 6));
  std::strcpy(p, "hello");
  p = static_cast<char*>(bl_pool_realloc(1, p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "hello");
  bl_pool_free_all(1);  // the reallocated block went with the rest
}

TEST_F(PoolTest, BadPoolNumbersAreRefused) {
  ASSERT_EQ(bl_pool_create(), 1);
  EXPECT_EQ(bl_pool_alloc(7, 10), nullptr);
  EXPECT_EQ(bl_pool_alloc(-5, 10), nullptr);
  EXPECT_EQ(bl_pool_select(7), BL_E_BAD_ARGUMENT);
  EXPECT_EQ(bl_pool_current(), 0);
  void* b = bl_pool_alloc(1, 10);
  bl_pool_free(7, b);                    // refused, b stays in pool 1
  EXPECT_EQ(bl_pool_move(9, 1, b), b);   // refused, b stays in pool 1
  bl_pool_free_all(1);
  EXPECT_EQ(bl_pool_alloc(1, 10), nullptr);  // freed number
  bl_pool_free_all(1234);
}

TEST_F(PoolTest, NumberedBlockFreedWhilePoolZeroIsCurrent) {
  ASSERT_EQ(bl_pool_create(), 1);
  void* b = bl_pool_alloc(1, 24);
  void* plain = AllocHooks.malloc(24);
  AllocHooks.free(b);  // found in pool 1, released from there
  AllocHooks.free(plain);
  bl_pool_free_all(1);  // nothing left in it
}

TEST_F(PoolTest, ZeroedAllocationAndBounds) {
  auto* z = static_cast<unsigned char*>(bl_alloc_zeroed(7, BL_ALLOC_ZERO));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(z[i], 0);
  void* a = AllocHooks.malloc(10);
  void* b = AllocHooks.malloc(20);
  auto lo = reinterpret_cast<uintptr_t>(a < b ? a : b);
  auto hi = reinterpret_cast<uintptr_t>(a < b ? b : a) + (a < b ? 20 : 10);
  EXPECT_LE(bl_lowest_block(), lo);
  EXPECT_GE(bl_highest_block_end(), hi);
  EXPECT_EQ(bl_pool_block_size(nullptr), 0u);
  EXPECT_GE(bl_pool_block_size(a), 10u);
  AllocHooks.free(a);
  AllocHooks.free(b);
  AllocHooks.free(z);
  EXPECT_EQ(AllocHooks.spare1(), 0);
}

TEST_F(PoolTest, TableGrowthFailureLeavesPoolsAsTheyWere) {
  ASSERT_EQ(bl_pool_create(), 1);
  AllocHooks.pool_realloc = [](int32_t, void*, size_t) -> void* { return nullptr; };
  EXPECT_EQ(bl_pool_create(), BL_E_NO_MEMORY);
  AllocHooks = bl_default_alloc_hooks();
  EXPECT_EQ(bl_pool_count(), 2);
  EXPECT_EQ(bl_pool_create(), 2);
}

}  // namespace
