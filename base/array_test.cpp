/*
 * Drives the DynArray functions through scripted operations, a counted realloc and an on_grow
 * callback. Failing AllocHooks slots and oversized requests check that each failure is raised once
 * and leaves the array as it was. A last table checks the linked-list helpers on a small Node
 * type. ScriptedBoxes collects the report boxes, so a test can count what was raised outside a
 * frame.
 */
#include "base/array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/list.h"
#include "base/test_boxes.h"

namespace {

class ArrayTest : public ::testing::Test {
 protected:
  // Undoes any slot a test replaced, so failing hooks never reach the next test.
  void TearDown() override { AllocHooks = bl_default_alloc_hooks(); }
  ScriptedBoxes boxes;
};

// Reads back every element and checks that each get answers its own index.
std::vector<int32_t> contents(const DynArray* a) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < a->count; ++i) {
    int32_t v = 0;
    EXPECT_EQ(bl_array_get(a, i, &v), static_cast<int32_t>(i));
    out.push_back(v);
  }
  return out;
}

// A script of operations on one array of i32, each with its expected result
// and the contents after it.
struct Op {
  // Each step names one call; kSetCursor writes the field directly, so its expected result is the
  // untouched 0.
  enum Kind { kAppend, kRemove, kGet, kSetCursor } kind;
  int32_t arg;
  int32_t result;
  std::vector<int32_t> after;
  // Expected capacity after the step; removals never shrink it.
  uint32_t capacity;
  uint32_t cursor;
};

TEST_F(ArrayTest, OperationTable) {
  DynArray header;
  // A caller's header with room for 2 and a step of 3, so the third append grows the array to 5
  // slots.
  DynArray* a = bl_array_create(&header, 2, sizeof(int32_t), 3);
  ASSERT_EQ(a, &header);
  EXPECT_EQ(a->flags & BL_ARRAY_OWNED, 0u);
  const std::vector<Op> script = {
      {Op::kAppend, 10, 0, {10}, 2, 0},
      {Op::kAppend, 11, 1, {10, 11}, 2, 0},
      {Op::kAppend, 12, 2, {10, 11, 12}, 5, 0},  // grows by the step
      {Op::kAppend, 13, 3, {10, 11, 12, 13}, 5, 0},
      {Op::kAppend, 14, 4, {10, 11, 12, 13, 14}, 5, 0},
      {Op::kSetCursor, 4, 0, {10, 11, 12, 13, 14}, 5, 4},
      {Op::kRemove, 2, 0, {10, 11, 13, 14}, 5, 3},  // cursor above the index moves down
      {Op::kSetCursor, 1, 0, {10, 11, 13, 14}, 5, 1},
      {Op::kRemove, 2, 0, {10, 11, 14}, 5, 1},      // cursor below stays
      {Op::kRemove, 3, BL_E_BAD_INDEX, {10, 11, 14}, 5, 1},
      {Op::kRemove, -1, BL_E_BAD_INDEX, {10, 11, 14}, 5, 1},
      {Op::kGet, 3, BL_E_BAD_INDEX, {10, 11, 14}, 5, 1},  // index == count
      {Op::kGet, 2, 2, {10, 11, 14}, 5, 1},
      {Op::kRemove, 0, 0, {11, 14}, 5, 0},
      {Op::kRemove, 1, 0, {11}, 5, 0},
      {Op::kRemove, 0, 0, {}, 5, 0},
      {Op::kAppend, 20, 0, {20}, 5, 0},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const Op& op = script[i];
    SCOPED_TRACE(i);
    int32_t got = 0;
    switch (op.kind) {
      case Op::kAppend: got = bl_array_append(a, &op.arg); break;
      case Op::kRemove: got = bl_array_remove(a, op.arg); break;
      case Op::kGet: {
        // A sentinel value, to see that a refused get writes nothing.
        int32_t out = -777;
        got = bl_array_get(a, static_cast<uint32_t>(op.arg), &out);
        if (got < 0) {
          EXPECT_EQ(out, -777);  // a failed get leaves `out` alone
        }
        break;
      }
      case Op::kSetCursor: a->cursor = static_cast<uint32_t>(op.arg); break;
    }
    EXPECT_EQ(got, op.result);
    EXPECT_EQ(contents(a), op.after);
    EXPECT_EQ(a->capacity, op.capacity);
    EXPECT_EQ(a->cursor, op.cursor);
  }
  EXPECT_TRUE(boxes.shown.empty());  // get and remove report by result only
  bl_array_free(a);
  // A caller's header survives the free, with its data pointer cleared.
  EXPECT_EQ(header.data, nullptr);
  bl_array_free(nullptr);
}

int g_reallocs = 0;
// Counts each growth but forwards to the default slot, so the blocks stay ordinary ones.
void* counting_realloc(void* block, size_t size) {
  ++g_reallocs;
  return bl_default_alloc_hooks().realloc(block, size);
}

std::vector<uint32_t> g_grow_calls;
// Marks the new slots with -1 and records the old capacity and the step it was given.
void note_grow(void* data, uint32_t old_capacity, uint32_t step) {
  auto* slots = static_cast<int32_t*>(data);
  for (uint32_t i = old_capacity; i < old_capacity + step; ++i) slots[i] = -1;  // prepares the new slots
  g_grow_calls.push_back(old_capacity);
  g_grow_calls.push_back(step);
}

TEST_F(ArrayTest, TenAppendsFitThenTheEleventhGrowsAndCallsOnGrow) {
  g_reallocs = 0;
  g_grow_calls.clear();
  AllocHooks.realloc = counting_realloc;
  // A library header with 10 slots and a step of 10; the initial room costs one realloc.
  DynArray* a = bl_array_create(nullptr, 10, sizeof(int32_t), 10);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->flags & BL_ARRAY_OWNED, 0u);
  EXPECT_EQ(g_reallocs, 1);
  a->on_grow = note_grow;
  // on_grow is called only with this bit set, so both the pointer and the bit are set.
  a->flags |= BL_ARRAY_ON_GROW;
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(bl_array_append(a, &i), i);
  EXPECT_EQ(g_reallocs, 1);
  EXPECT_EQ(a->capacity, 10u);
  const int32_t v = 10;
  // The eleventh append grows 10 to 20 slots with one more realloc. on_grow receives (10, 10), and
  // slot 10 then takes the value, so slot 11 still shows the -1 on_grow wrote.
  EXPECT_EQ(bl_array_append(a, &v), 10);
  EXPECT_EQ(g_reallocs, 2);
  EXPECT_EQ(a->capacity, 20u);
  EXPECT_EQ(g_grow_calls, (std::vector<uint32_t>{10, 10}));
  EXPECT_EQ(static_cast<int32_t*>(a->data)[11], -1);
  bl_array_free(a);  // header and data: no leak under the sanitizer
}

void* failing_realloc(void*, size_t) { return nullptr; }
void* failing_calloc(size_t, size_t) { return nullptr; }

TEST_F(ArrayTest, FailuresAreRaisedOnceAndLeaveTheArrayAsItWas) {
  // A failed first growth: one "No memory" box, null, the library's header freed.
  AllocHooks.realloc = failing_realloc;
  // A library header is freed again after the failed first growth; one box.
  EXPECT_EQ(bl_array_create(nullptr, 10, 4, 10), nullptr);
  EXPECT_EQ(boxes.shown.size(), 1u);
  DynArray mine{};
  // A caller's header fails the same way, so a second box appears and the result is null.
  EXPECT_EQ(bl_array_create(&mine, 10, 4, 10), nullptr);
  EXPECT_EQ(boxes.shown.size(), 2u);

  AllocHooks = bl_default_alloc_hooks();
  // One slot with a step of 1, so the second append needs a growth.
  DynArray* a = bl_array_create(nullptr, 1, 4, 1);
  ASSERT_NE(a, nullptr);
  const int32_t v = 7;
  EXPECT_EQ(bl_array_append(a, &v), 0);
  AllocHooks.realloc = failing_realloc;
  boxes.shown.clear();
  // The refused growth leaves count and capacity at 1 and shows one box.
  EXPECT_EQ(bl_array_append(a, &v), BL_E_NO_MEMORY);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("No memory"), std::string::npos);
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(a->capacity, 1u);
  // A direct grow fails the same way and adds its own single box.
  EXPECT_EQ(bl_array_grow(a), BL_E_NO_MEMORY);
  EXPECT_EQ(boxes.shown.size(), 2u);

  // Inside a frame the failure resumes there with its code.
  EXPECT_EQ(bl_try([&] { bl_array_append(a, &v); }), BL_E_NO_MEMORY);
  bl_try_catch();
  AllocHooks = bl_default_alloc_hooks();
  bl_array_free(a);

  // No header could be allocated.
  AllocHooks.calloc = failing_calloc;
  // With the calloc slot failing, not even the header can be allocated; the frame receives -2.
  EXPECT_EQ(bl_try([] { bl_array_create(nullptr, 1, 4, 1); }), BL_E_NO_MEMORY);
  bl_try_catch();
}

TEST_F(ArrayTest, FullArrayWithGrowStepZeroAnswersOverflow) {
  // A step of 0 means the array can never grow past its first 2 slots.
  DynArray* a = bl_array_create(nullptr, 2, 4, 0);
  ASSERT_NE(a, nullptr);
  const int32_t v = 1;
  EXPECT_EQ(bl_array_append(a, &v), 0);
  EXPECT_EQ(bl_array_append(a, &v), 1);
  EXPECT_EQ(bl_array_append(a, &v), BL_E_ARRAY_OVERFLOW);
  EXPECT_EQ(a->count, 2u);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Array overflow"), std::string::npos);
  // Capacity 2 plus step 0 still asks for the block's own 8 bytes, so this reallocates at the same
  // size and leaves capacity 2.
  EXPECT_EQ(bl_array_grow(a), 0);  // a growth of nothing does nothing
  bl_array_free(a);

  // An empty array made with capacity 0 and step 0 has no data at all.
  DynArray* empty = bl_array_create(nullptr, 0, 4, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(bl_array_append(empty, &v), BL_E_ARRAY_OVERFLOW);
  bl_array_free(empty);
}

TEST_F(ArrayTest, SizesThatDoNotFitAreRefused) {
  // capacity × element size past what one block can hold, and capacity past i32.
  EXPECT_EQ(bl_try([] { bl_array_create(nullptr, 0x80000000u, 1, 1); }), BL_E_ARRAY_TOO_LARGE);
  bl_try_catch();
  // One 64 KiB slot fits. Growing by 0x7FFFFFFF makes capacity 0x80000000, past INT32_MAX, so the
  // grow is refused and capacity stays 1.
  DynArray* a = bl_array_create(nullptr, 1, 0x10000, 0x7FFFFFFF);
  ASSERT_NE(a, nullptr);
  const int32_t before = static_cast<int32_t>(a->capacity);
  EXPECT_EQ(bl_try([&] { bl_array_grow(a); }), BL_E_ARRAY_TOO_LARGE);
  bl_try_catch();
  EXPECT_EQ(static_cast<int32_t>(a->capacity), before);
  bl_array_free(a);

  // A null array: append raises -66, while get and remove only answer -4.
  EXPECT_EQ(bl_array_append(nullptr, &before), BL_E_NOT_CREATED);
  EXPECT_EQ(bl_array_get(nullptr, 0, nullptr), BL_E_BAD_INDEX);
  EXPECT_EQ(bl_array_remove(nullptr, 0), BL_E_BAD_INDEX);
}

// A list node whose link comes first, as the list helpers are used here.
struct Node {
  Node* next;
  int value;
};

std::vector<int> values(Node* head) {
  std::vector<int> out;
  for (Node* n = head; n; n = n->next) out.push_back(n->value);
  return out;
}

TEST_F(ArrayTest, ListOperationTable) {
  Node* head = nullptr;
  Node* nodes[4];
  for (int i = 0; i < 4; ++i) {
    nodes[i] = static_cast<Node*>(AllocHooks.malloc(sizeof(Node)));
    nodes[i]->next = reinterpret_cast<Node*>(0x1);  // append clears the link
    nodes[i]->value = i;
  }
  struct Step {
    bool append;
    int node;  // -1: a node not in the list
    // Expected answer of a removal: 1 when the node was linked, 0 otherwise.
    int32_t result;
    std::vector<int> after;
  };
  // Never linked, so removing it changes nothing and answers 0.
  Node outsider{nullptr, 99};
  const std::vector<Step> script = {
      {true, 0, 0, {0}},
      {true, 1, 0, {0, 1}},
      {true, 2, 0, {0, 1, 2}},
      {false, 0, 1, {1, 2}},  // the head: the second node becomes the head
      {false, -1, 0, {1, 2}},
      {true, 0, 0, {1, 2, 0}},
      {false, 2, 1, {1, 0}},  // a middle node
      {false, 0, 1, {1}},     // the tail
      {true, 3, 0, {1, 3}},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = script[i];
    Node* n = s.node < 0 ? &outsider : nodes[s.node];
    if (s.append) {
      bl_list_append(&head, n);
    } else {
      EXPECT_EQ(bl_list_remove(&head, n), s.result);
    }
    EXPECT_EQ(values(head), s.after);
  }
  // Appending a null node is expected to leave the list unchanged.
  bl_list_append(&head, static_cast<Node*>(nullptr));
  EXPECT_EQ(values(head), (std::vector<int>{1, 3}));
  // Nodes 0 and 2 are no longer linked, so they are released directly.
  AllocHooks.free(nodes[0]);
  AllocHooks.free(nodes[2]);
  bl_list_free(&head);  // frees nodes 1 and 3
  EXPECT_EQ(head, nullptr);
}

}  // namespace
