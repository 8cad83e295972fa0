/*
 * Exercises the heap through its public calls: a moveable block's lock count, resizing with
 * zeroing, a double free, and a fixed block whose handle stays its own address across a resize.
 */
#include "platform/kernel/kernel_heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/kernel_error.h"

namespace {

TEST(KernelHeap, MoveableBlockLocksGrowsAndFrees) {
  // GMEM_SHARE is accepted and changes nothing; only the moveable and zero-init bits are read.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  std::memcpy(p, "0123456789abcdef", 16);
  // One lock and one unlock: FALSE with NO_ERROR marks the last unlock, not a failure.
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), NO_ERROR);

  h = GlobalReAlloc(h, 64, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(h, nullptr);
  p = static_cast<char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(p[i], 0);
  // A locked block does not move unless the caller allows it.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);  // already freed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KernelHeap, FixedLocalBlockIsItsOwnAddress) {
  HLOCAL h = LocalAlloc(LPTR, 32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LocalLock(h), h);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<char*>(h)[i], 0);
  // LMEM_MOVEABLE only lets the block move; it stays fixed, so the returned handle is the new
  // address and can be read directly.
  h = LocalReAlloc(h, 4096, LMEM_MOVEABLE | LMEM_ZEROINIT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LocalSize(h), 4096u);
  EXPECT_EQ(static_cast<char*>(h)[4095], 0);
  EXPECT_EQ(LocalFree(h), nullptr);
}

}  // namespace
