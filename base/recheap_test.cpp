#include "base/recheap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/le.h"
#include "base/test_boxes.h"
#include "base/test_file_limit.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const Bytes& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

uint32_t word(MappedFile* f, uint32_t offset) { return le::u32(static_cast<uint8_t*>(f->view) + offset); }

// The free list as (offset, size) pairs, from the file; a node outside the
// mapping ends it with the size 0xFFFFFFFF.
std::vector<std::pair<uint32_t, uint32_t>> free_list(MappedFile* f) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t node = word(f, 12); node != 0 && out.size() < 1000; node = word(f, node + 4)) {
    if (uint64_t{node} + 8 > f->mapped_size) {
      out.push_back({node, 0xFFFFFFFF});
      break;
    }
    out.push_back({node, word(f, node)});
  }
  return out;
}

class RecordHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".heap";
    f = bl_heap_file_create(nullptr, name.c_str(), 4096);
    ASSERT_NE(f, nullptr);
  }
  void TearDown() override {
    if (f) bl_heap_file_close(f);
  }
  // Closes and opens the file again writable.
  void reopen() {
    bl_heap_file_close(f);
    f = bl_heap_file_open(nullptr, name.c_str(), 4096);
    ASSERT_NE(f, nullptr);
  }
  uint32_t last_node() const { return f->used - 8; }

  ScriptedBoxes boxes;
  std::string name;
  MappedFile* f = nullptr;
};

TEST_F(RecordHeap, StartsEmptyAndAllocatesRoundedBlocksInOrder) {
  EXPECT_EQ(f->used, 72u);
  EXPECT_EQ(f->root_offset, 0u);
  EXPECT_EQ(free_list(f).size(), 1u);  // the last node alone
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}};
  uint32_t expected_offset = 68;
  for (auto [request, block] : cases) {
    const uint32_t at = bl_heap_alloc(f, request);
    EXPECT_EQ(at, expected_offset) << request;
    EXPECT_EQ(word(f, at - 4), block | 1) << request;
    expected_offset += block;
  }
  EXPECT_EQ(f->used, expected_offset - 4 + 8);  // the last node moved along
  EXPECT_EQ(bl_heap_alloc(f, 0), BL_HEAP_FAILED);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(RecordHeap, FirstFitTakesSmallNodesWholeAndSplitsLargerOnes) {
  // Blocks a (16), b (8), c (20), d (8): freeing a and c leaves nodes of 16
  // and 20 between used blocks.
  const uint32_t a = bl_heap_alloc(f, 12), b = bl_heap_alloc(f, 4), c = bl_heap_alloc(f, 16),
                 d = bl_heap_alloc(f, 4);
  bl_heap_free(f, a);
  bl_heap_free(f, c);
  ASSERT_EQ(free_list(f).size(), 3u);
  // 4 bytes need 8: the 16-byte node would keep only 8, so it is taken whole.
  EXPECT_EQ(bl_heap_alloc(f, 4), a);
  EXPECT_EQ(word(f, a - 4), 16u | 1);
  // The next request of 4 splits the 20-byte node into 8 and 12.
  EXPECT_EQ(bl_heap_alloc(f, 4), c);
  EXPECT_EQ(word(f, c - 4), 8u | 1);
  const auto list = free_list(f);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], std::make_pair(c - 4 + 8, 12u));
  EXPECT_EQ(list[1].first, last_node());
  // A request no node before the last serves comes from the last.
  EXPECT_EQ(bl_heap_alloc(f, 12), d + 8);
  (void)b;
}

TEST_F(RecordHeap, FreesMergeWithTheirNeighbours) {
  uint32_t blocks[5];
  for (auto& b : blocks) b = bl_heap_alloc(f, 8);  // 12 bytes each
  const uint32_t used_before = f->used;
  // Two neighbours in either order become one node.
  bl_heap_free(f, blocks[1]);
  bl_heap_free(f, blocks[0]);
  EXPECT_EQ(free_list(f)[0], std::make_pair(blocks[0] - 4, 24u));
  bl_heap_free(f, blocks[2]);
  EXPECT_EQ(free_list(f)[0], std::make_pair(blocks[0] - 4, 36u));
  // Freeing 3 next to the merged node on one side ...
  bl_heap_free(f, blocks[3]);
  EXPECT_EQ(free_list(f)[0], std::make_pair(blocks[0] - 4, 48u));
  EXPECT_EQ(f->used, used_before);
  // ... and the block just below the last node merges with both: the heap
  // area shrinks back to its start.
  bl_heap_free(f, blocks[4]);
  const auto list = free_list(f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, 64u);
  EXPECT_EQ(f->used, 72u);
  // The other order: a middle block freed last joins both neighbours.
  const uint32_t x = bl_heap_alloc(f, 8), y = bl_heap_alloc(f, 8), z = bl_heap_alloc(f, 8);
  bl_heap_alloc(f, 8);
  bl_heap_free(f, x);
  bl_heap_free(f, z);
  bl_heap_free(f, y);
  EXPECT_EQ(free_list(f)[0], std::make_pair(x - 4, 36u));
}

TEST_F(RecordHeap, FreeingWhatIsNotABlockInUseChangesNothing) {
  const uint32_t a = bl_heap_alloc(f, 8), b = bl_heap_alloc(f, 8);
  bl_heap_alloc(f, 8);
  bl_heap_free(f, a);
  const Bytes before(static_cast<uint8_t*>(f->view), static_cast<uint8_t*>(f->view) + f->used);
  const uint32_t used = f->used;
  for (uint32_t offset : {0u, 4u, 12u, 64u, a, a, b + 2, f->used, f->used + 100, 0xFFFFFFFCu}) {
    bl_heap_free(f, offset);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(f->view), static_cast<uint8_t*>(f->view) + f->used), before) << offset;
    EXPECT_EQ(f->used, used) << offset;
  }
  // The list still works: a is handed out once, then b's neighbour grows.
  EXPECT_EQ(bl_heap_alloc(f, 8), a);
  EXPECT_NE(bl_heap_alloc(f, 8), a);
}

TEST_F(RecordHeap, RecordsAndTheRootSurviveClosingAndReopening) {
  const char text[] = "first record";
  const uint32_t first = bl_heap_put(f, 1, text, sizeof text);
  ASSERT_NE(first, BL_HEAP_FAILED);
  const uint32_t gone = bl_heap_put(f, 1, "to be freed", 12);
  const uint32_t second = bl_heap_put(f, 1, "second", 7);
  bl_heap_free(f, gone);
  static const char root[] = "the root record";
  f->root_offset = 1;
  f->root_length = sizeof root;
  f->root_data = const_cast<char*>(root);
  f->word8[3] = 0xC0FFEE;
  reopen();

  EXPECT_NE(f->root_offset, 1u);
  EXPECT_EQ(f->root_length, sizeof root);
  EXPECT_EQ(f->state & 1, 1u);
  EXPECT_EQ(f->word8[3], 0xC0FFEEu);
  EXPECT_STREQ(static_cast<char*>(f->view) + f->root_offset, root);
  EXPECT_STREQ(static_cast<char*>(f->view) + first, text);
  EXPECT_STREQ(static_cast<char*>(f->view) + second, "second");
  // The freed block is the first fit of the new session.
  EXPECT_EQ(bl_heap_alloc(f, 8), gone);
  // The header in the file matches the record.
  const uint32_t root_at = f->root_offset;
  bl_heap_file_close(f);
  f = nullptr;
  const Bytes file = read_file(name);
  ASSERT_GE(file.size(), 64u);
  EXPECT_EQ(le::u32(&file[24]), root_at);
  EXPECT_EQ(le::u32(&file[20]) & 1, 1u);
  EXPECT_EQ(le::u32(&file[8]), file.size());  // cut to `used`

  // Read-only: readable, nothing changes.
  MappedFile* ro = bl_heap_file_read(nullptr, name.c_str());
  ASSERT_NE(ro, nullptr);
  EXPECT_STREQ(static_cast<char*>(ro->view) + ro->root_offset, root);
  EXPECT_EQ(bl_heap_put(ro, second, "x", 1), BL_HEAP_FAILED);
  EXPECT_EQ(bl_try([&] { bl_heap_alloc(ro, 8); }), BL_E_WRITE_PROTECTED);
  bl_try_catch();
  bl_heap_free(ro, second);
  bl_heap_file_close(ro);
  EXPECT_EQ(read_file(name), file);
}

TEST_F(RecordHeap, PlainCloseAndCloseAllKeepTheHeader) {
  bl_heap_put(f, 1, "kept", 5);
  bl_file_close(f, 0);  // not the heap's own close
  f = bl_heap_file_open(nullptr, name.c_str(), 4096);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(static_cast<char*>(f->view) + 68, "kept");

  static const char root[] = "root at exit";
  f->root_offset = 1;
  f->root_length = sizeof root;
  f->root_data = const_cast<char*>(root);
  bl_file_close_all();
  f = nullptr;
  MappedFile* again = bl_heap_file_read(nullptr, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(static_cast<char*>(again->view) + again->root_offset, root);
  bl_heap_file_close(again);
}

TEST_F(RecordHeap, PutChecksTheBlockAndFreesWhatItAllocated) {
  const uint32_t a = bl_heap_put(f, 1, "12345678", 8);
  ASSERT_NE(a, BL_HEAP_FAILED);
  EXPECT_EQ(bl_heap_put(f, a, "abcdefgh", 8), a);
  EXPECT_EQ(bl_heap_put(f, a, "abcdefghi", 9), BL_HEAP_FAILED);  // longer than its block
  EXPECT_EQ(bl_heap_put(f, a + 4, "x", 1), BL_HEAP_FAILED);      // not a block
  EXPECT_EQ(bl_heap_put(f, 1, nullptr, 0), BL_HEAP_FAILED);
  EXPECT_EQ(std::memcmp(static_cast<char*>(f->view) + a, "abcdefgh", 8), 0);
  // A root that cannot be written leaves root_offset at -1.
  f->root_offset = a + 4;
  f->root_length = 3;
  f->root_data = const_cast<char*>("abc");
  EXPECT_EQ(bl_heap_store_root(f), BL_HEAP_FAILED);
}

TEST_F(RecordHeap, RequestsBeyondTheRoomRaiseNoMemory) {
  // Just over the room of the last node, and over 4 GiB.
  for (uint32_t size : {0xFFFFFFB8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(bl_try([&] { bl_heap_alloc(f, size); }), BL_E_NO_MEMORY) << size;
    bl_try_catch();
  }
  EXPECT_EQ(free_list(f).size(), 1u);
  EXPECT_NE(bl_heap_alloc(f, 100), BL_HEAP_FAILED);
}

TEST_F(RecordHeap, BrokenFilesAreRefusedAndLeftAlone) {
  bl_heap_put(f, 1, "data", 5);
  bl_heap_file_close(f);
  f = nullptr;
  const Bytes good = read_file(name);
  std::vector<Bytes> broken;
  broken.push_back(Bytes(good.begin(), good.begin() + 40));  // shorter than a header
  Bytes b = good;
  le::put32(&b[8], 0x7FFFFFF0);  // used past the end
  broken.push_back(b);
  b = good;
  le::put32(&b[12], 70);  // misaligned free head
  broken.push_back(b);
  b = good;
  le::put32(&b[12], 64);  // the list starts inside a used block
  broken.push_back(b);
  b = good;
  le::put32(&b[le::u32(&good[12])], 0x13);  // the last node marked in use
  broken.push_back(b);
  broken.push_back(Bytes(200, 0xFF));
  for (const Bytes& bad : broken) {
    write_file(name, bad);
    EXPECT_EQ(bl_heap_file_open(nullptr, name.c_str(), 4096), nullptr);
    EXPECT_EQ(bl_error_block()->code, BL_E_FILE_DATA);
    EXPECT_EQ(bl_heap_file_read(nullptr, name.c_str()), nullptr);
    EXPECT_EQ(read_file(name), bad);
  }
  EXPECT_EQ(bl_heap_file_open(nullptr, "no such file.heap", 4096), nullptr);
  EXPECT_EQ(bl_error_block()->code, BL_E_OPEN);
  write_file(name, good);
  f = bl_heap_file_open(nullptr, name.c_str(), 4096);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(static_cast<char*>(f->view) + 68, "data");
}

TEST_F(RecordHeap, SplitThatCannotGrowTheFileChangesNothing) {
  const uint32_t kept = bl_heap_put(f, 1, "kept record", 12);
  ASSERT_NE(kept, BL_HEAP_FAILED);
  // However the growth failure comes back (a frame takes it, or the raise
  // returns because no frame may be resumed or the handler is running), the
  // allocation fails and the list stays as it was.
  std::vector<uint32_t> later;
  for (uint8_t control : {uint8_t{0}, BL_CONTROL_NO_JUMP, BL_CONTROL_IN_HANDLER}) {
    const auto list = free_list(f);
    const uint32_t used = f->used;
    uint32_t result;
    {
      FileSizeLimit limit(8192);
      ASSERT_TRUE(limit.ok());
      bl_error_block()->control = control;
      result = bl_heap_alloc(f, 100000);
      bl_error_block()->control = 0;
    }
    EXPECT_EQ(result, BL_HEAP_FAILED) << int{control};
    EXPECT_EQ(free_list(f), list) << int{control};
    EXPECT_EQ(f->used, used) << int{control};
    later.push_back(bl_heap_put(f, 1, "later", 6));
    EXPECT_NE(later.back(), BL_HEAP_FAILED) << int{control};
  }
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_STREQ(static_cast<char*>(f->view) + kept, "kept record");
  for (uint32_t at : later) {
    if (at == BL_HEAP_FAILED) continue;
    EXPECT_STREQ(static_cast<char*>(f->view) + at, "later");
  }
}

TEST_F(RecordHeap, GrowsPastItsFirstMapping) {
  std::vector<uint32_t> blocks;
  for (int i = 0; i < 300; ++i) {
    const std::string rec = "record " + std::to_string(i);
    blocks.push_back(bl_heap_put(f, 1, rec.c_str(), static_cast<uint32_t>(rec.size() + 1)));
    ASSERT_NE(blocks.back(), BL_HEAP_FAILED);
  }
  EXPECT_GT(f->used, 4096u);
  for (int i = 0; i < 300; i += 2) bl_heap_free(f, blocks[i]);
  reopen();
  for (int i = 1; i < 300; i += 2)
    EXPECT_EQ(std::string(static_cast<char*>(f->view) + blocks[i]), "record " + std::to_string(i));
  EXPECT_EQ(free_list(f).size(), 151u);
}

}  // namespace
