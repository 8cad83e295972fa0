/*
 * Tests the raising allocators on the default table and on replaced slots. A replaced malloc or
 * string_malloc is reached through the wrappers. A slot answering null becomes BL_E_NO_MEMORY
 * inside a bl_try frame, or a report box outside one. A refused realloc or calloc product does no
 * damage.
 */
#include "base/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "base/test_boxes.h"
#include "platform/window/msgbox.h"

namespace {

class AllocTest : public ::testing::Test {
 protected:
  // Puts every slot back, so a failing hook set by one test never reaches the next.
  void TearDown() override { AllocHooks = bl_default_alloc_hooks(); }
  ScriptedBoxes boxes;
};

void* failing_malloc(size_t) { return nullptr; }
void* failing_realloc(void*, size_t) { return nullptr; }
int g_counted = 0;
void* counting_malloc(size_t size) {
  ++g_counted;
  // Forwards to the default slot, so the block is one that bl_free can release through the default
  // free.
  return bl_default_alloc_hooks().malloc(size);
}

TEST_F(AllocTest, RaisingAllocatorsOnTheDefaultHooks) {
  void* zero = bl_malloc(0);
  ASSERT_NE(zero, nullptr);
  bl_free(zero);
  bl_free(nullptr);

  auto* z = static_cast<unsigned char*>(bl_calloc(10));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(z[i], 0);
  z = static_cast<unsigned char*>(bl_realloc(z, 4000));
  ASSERT_NE(z, nullptr);
  // Bytes 0 to 9 keep their zeros through the growth to 4000 bytes.
  EXPECT_EQ(z[9], 0);
  AllocHooks.free(z);

  EXPECT_EQ(bl_strdup(nullptr), nullptr);
  char* empty = bl_strdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  AllocHooks.free(empty);
  char* copy = bl_strdup("DATA/bkg.jpg");
  EXPECT_STREQ(copy, "DATA/bkg.jpg");
  bl_free(copy);

  // None of the calls above left an error code behind.
  EXPECT_EQ(bl_error_block()->code, 0);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AllocTest, ReplacedHooksAreUsed) {
  g_counted = 0;
  AllocHooks.malloc = counting_malloc;
  AllocHooks.string_malloc = counting_malloc;
  void* a = bl_malloc(5);
  char* s = bl_strdup("x");
  void* b = bl_malloc_str(3);
  // One count each from bl_malloc, from bl_strdup's copy and from bl_malloc_str.
  EXPECT_EQ(g_counted, 3);
  bl_free(a);
  bl_free(s);
  bl_free(b);
}

TEST_F(AllocTest, FailureRaisesNoMemory) {
  AllocHooks.malloc = failing_malloc;
  AllocHooks.string_malloc = failing_malloc;
  EXPECT_EQ(bl_try([] { bl_malloc(16); }), BL_E_NO_MEMORY);
  bl_try_catch();
  EXPECT_EQ(bl_try([] { bl_strdup("abc"); }), BL_E_NO_MEMORY);
  bl_try_catch();

  // Without a frame the report box shows it and the allocator returns null.
  EXPECT_EQ(bl_malloc(16), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("\nNo memory\n"), std::string::npos);
  EXPECT_NE(boxes.shown[0].text.find("(-2)"), std::string::npos);
}

TEST_F(AllocTest, FailedReallocLeavesTheBlockValid) {
  auto* p = static_cast<char*>(bl_malloc(4));
  std::memcpy(p, "abc", 4);
  AllocHooks.realloc = failing_realloc;
  EXPECT_EQ(bl_try([&] { bl_realloc(p, 100); }), BL_E_NO_MEMORY);
  bl_try_catch();
  EXPECT_STREQ(p, "abc");
  bl_free(p);
}

TEST_F(AllocTest, CallocProductOverflowIsAFailure) {
  // With a 64-bit size_t the product (2^63 + 1) × 2 wraps to 2, so the slot must refuse it rather
  // than hand out two bytes.
  EXPECT_EQ(AllocHooks.calloc(SIZE_MAX / 2 + 2, 2), nullptr);
  // (2^62 − 1) × 8 wraps as well; bl_calloc_n raises it as a failure.
  EXPECT_EQ(bl_try([] { bl_calloc_n(SIZE_MAX / 4, 8); }), BL_E_NO_MEMORY);
  bl_try_catch();
  auto* ok = static_cast<uint32_t*>(bl_calloc_n(4, sizeof(uint32_t)));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok[3], 0u);
  bl_free(ok);
}

}  // namespace
