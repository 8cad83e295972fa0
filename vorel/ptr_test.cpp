#include "vorel/ptr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// A list whose nodes own the next one: walking it by assigning a node's own
// `next` to the pointer that holds the node lets go of the node while that
// `next` is still being read.
struct Node {
  Node(int* deaths, int value) : deaths(deaths), value(value) {}
  ~Node() { ++*deaths; }
  int* deaths;
  int value;
  Ptr<Node> next;
};

Ptr<Node> make_list(int* deaths, int n) {
  Ptr<Node> head;
  for (int i = n; i > 0; --i) {
    Ptr<Node> node(new Node(deaths, i));
    node->next = head;
    head = node;
  }
  return head;
}

TEST(Ptr, AssigningWhatTheOldPointeeHoldsTakesItFirst) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    int deaths = 0;
    Ptr<Node> head = make_list(&deaths, 4);
    std::vector<int> seen;
    while (head) {
      seen.push_back(head->value);
      if (move)
        head = std::move(head->next);
      else
        head = head->next;
      // The node left behind is gone; the one now held is alive and the only user.
      EXPECT_EQ(deaths, static_cast<int>(seen.size()));
      if (head) {
        EXPECT_EQ(head.use_count(), 1);
        EXPECT_EQ(head.weak_count(), 1);
      }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(deaths, 4);
  }
}

}  // namespace
}  // namespace vorel
