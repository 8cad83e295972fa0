// Robustness of the base library's file readers: broken record-heap files
// and hostile packer arguments must give the documented failure, never a
// crash, a sanitizer report, a hang or a changed file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include "base/alloc.h"
#include "base/bmp.h"
#include "base/error.h"
#include "base/le.h"
#include "base/lz.h"
#include "base/mapfile.h"
#include "base/picture_file_limit.h"
#include "base/recheap.h"
#include "base/test_bmp.h"
#include "base/test_boxes.h"
#include "base/test_mutate.h"
#include "platform/test/test_changed_at_read.h"

namespace {

using vr_test::Bytes;

Bytes read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const Bytes& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A small heap: used blocks around two free nodes, and a stored root.
Bytes valid_heap(const std::string& name, std::vector<size_t>* fields) {
  MappedFile* f = bl_heap_file_create(nullptr, name.c_str(), 256);
  EXPECT_NE(f, nullptr);
  uint32_t blocks[6];
  const char text[] = "record heap contents";
  for (uint32_t i = 0; i < 6; ++i) blocks[i] = bl_heap_put(f, 1, text, 4 + 3 * i);
  bl_heap_free(f, blocks[1]);
  bl_heap_free(f, blocks[4]);
  static const char root[] = "the root";
  f->root_offset = 1;
  f->root_length = sizeof root;
  f->root_data = const_cast<char*>(root);
  bl_heap_file_close(f);
  Bytes bytes = read_file(name);
  // Header words used, free_head, root_offset, root_length; every free
  // node's size and link, and every block's size word.
  *fields = {8, 12, 24, 28};
  for (uint32_t i = 0; i < 6; ++i) fields->push_back(blocks[i] - 4);
  for (uint32_t i : {1, 4}) fields->push_back(blocks[i]);
  return bytes;
}

// Uses an opened heap as a program would; every raise is caught.
void exercise(MappedFile* f) {
  const char data[] = "0123456789abcdef0123456789abcdef";
  bl_try([&] {
    const uint32_t a = bl_heap_put(f, 1, data, 10);
    const uint32_t b = bl_heap_alloc(f, 3000);  // past the mapping: the file grows
    for (uint32_t offset = BL_HEAP_HEADER_SIZE; offset < 200; offset += 4) bl_heap_free(f, offset);
    if (a != BL_HEAP_FAILED) bl_heap_put(f, a, data, sizeof data);  // longer than its block: refused
    bl_heap_free(f, b);
    bl_heap_put(f, 1, data, sizeof data);
  });
  bl_try_catch();
}

TEST(RecordHeapRobustness, BrokenFilesAreRefusedOrStaySound) {
  ScriptedBoxes boxes;
  const std::string name = vr_test::scratch_path("robust.heap");
  std::vector<size_t> fields;
  const Bytes valid = valid_heap(name, &fields);
  ASSERT_GT(valid.size(), 100u);
  vr_test::MutationPlan plan;
  plan.header = 64;
  for (size_t at : fields) plan.fields.push_back({at, 4});
  plan.random_mutants = 120;
  uint32_t opened = 0, refused = 0;
  vr_test::for_each_mutant(valid, plan, [&](const Bytes& mutant, const std::string& label) {
    SCOPED_TRACE(label);
    std::remove(name.c_str());  // a new file: truncating one waits for the disk on some file systems
    write_file(name, mutant);
    if (MappedFile* ro = bl_heap_file_read(nullptr, name.c_str())) {
      EXPECT_LE(ro->used, mutant.size());
      bl_heap_file_close(ro);
    }
    EXPECT_EQ(read_file(name), mutant);  // reading changes nothing
    MappedFile* f = bl_heap_file_open(nullptr, name.c_str(), 256);
    if (!f) {
      ++refused;
      EXPECT_EQ(read_file(name), mutant);  // a refused file is left as it was
      return;
    }
    ++opened;
    exercise(f);
    bl_heap_file_close(f);
    // What a sound heap became through the heap's own operations is sound.
    MappedFile* again = bl_heap_file_read(nullptr, name.c_str());
    EXPECT_NE(again, nullptr);
    bl_heap_file_close(again);
  });
  EXPECT_GT(opened, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(boxes.shown.empty());
  std::remove(name.c_str());
}

// Paths that are no regular file with contents.
TEST(RecordHeapRobustness, SpecialPathsAreRefused) {
  ScriptedBoxes boxes;
  std::filesystem::create_directories("robust_dir.heap");
  write_file("robust_empty.heap", {});
  for (const char* path : {"robust_dir.heap", "robust_empty.heap", "/dev/null", "robust_missing.heap"}) {
    SCOPED_TRACE(path);
    if (MappedFile* f = bl_file_map(nullptr, path)) {
      EXPECT_EQ(f->used, 0u);  // an empty file reads as nothing
      bl_file_close(f, 0);
    }
    EXPECT_EQ(bl_heap_file_read(nullptr, path), nullptr);
    EXPECT_EQ(bl_heap_file_open(nullptr, path, 256), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_directory("robust_dir.heap"));
  EXPECT_TRUE(boxes.shown.empty());
}

// ---- packer ----------------------------------------------------------------

uint8_t g_in[16];
uint8_t g_out[8];
int g_calls;

uint32_t fill_then_raise() {
  if (++g_calls > 40) bl_raise(BL_E_IO);
  for (size_t i = 0; i < sizeof g_in; ++i) g_in[i] = static_cast<uint8_t>(i * g_calls);
  return sizeof g_in;
}
uint32_t fill_ones() { return sizeof g_in; }
void flush_then_raise(uint32_t) {
  if (++g_calls > 3) bl_raise(BL_E_WRITE);
}
void flush_nothing(uint32_t) {}

TEST(PackRobustness, HostileArguments) {
  ScriptedBoxes boxes;
  const uint8_t in[] = "abcabcabcabcabcabc";
  uint8_t out[64];
  struct Case {
    const char* what;
    BlPackFill fill;
    const uint8_t* in;
    uint32_t in_length;
    BlPackFlush flush;
    uint8_t* out;
    uint32_t capacity;
    int32_t code;  // raised and returned
  } cases[] = {
      {"no output buffer", nullptr, in, 3, flush_nothing, nullptr, 64, BL_E_ARRAY_OVERFLOW},
      {"no output room", nullptr, in, 3, flush_nothing, out, 0, BL_E_ARRAY_OVERFLOW},
      {"no input buffer with a fill", fill_ones, nullptr, 0, flush_nothing, out, 64, BL_E_BAD_ARGUMENT},
      {"one byte of output, no flush", nullptr, in, 3, nullptr, out, 1, BL_E_ARRAY_OVERFLOW},
      // Raising callbacks leave through the packer: its record must not leak.
      {"fill raises", fill_then_raise, g_in, 0, flush_nothing, out, 64, BL_E_IO},
      {"flush raises", nullptr, in, sizeof in, flush_then_raise, g_out, 2, BL_E_WRITE},
  };
  for (const Case& c : cases) {
    g_calls = 0;
    int32_t returned = 0;
    const int32_t raised = bl_try([&] { returned = bl_pack(c.fill, c.in, c.in_length, c.flush, c.out, c.capacity); });
    bl_try_catch();
    EXPECT_EQ(raised, c.code) << c.what;
    EXPECT_LE(returned, 0) << c.what;
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(PackRobustness, EveryOutputSizeWithoutFlushFitsOrOverflows) {
  ScriptedBoxes boxes;
  vr_test::Rng rng(7);
  Bytes in(600);
  for (auto& b : in) b = static_cast<uint8_t>(rng.below(6) + 'a');
  Bytes whole(2048);
  const int32_t size = bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, whole.data(),
                               static_cast<uint32_t>(whole.size()));
  ASSERT_GT(size, 0);
  for (int32_t capacity = 1; capacity <= size + 1; ++capacity) {
    Bytes out(static_cast<size_t>(capacity));  // exactly as large: ASan sees any byte past it
    int32_t result = 0;
    const int32_t raised = bl_try([&] {
      result = bl_pack(nullptr, in.data(), static_cast<uint32_t>(in.size()), nullptr, out.data(),
                       static_cast<uint32_t>(capacity));
    });
    bl_try_catch();
    if (capacity > size) {
      EXPECT_EQ(result, size);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, whole.begin()));
    } else {
      EXPECT_EQ(raised, BL_E_ARRAY_OVERFLOW) << capacity;
    }
  }
}

// The length a file says at the open is only where reading begins to look
// for its end: a file of a FUSE file system may hold more than it says, and
// another who may write the file may lengthen it after the open. Each
// reader of the library reads on to where the file ends, and refuses one
// found past its limit as one whose length says so. Both read no further
// than the length at the open: a picture found half there was refused as
// damaged, a file read whole came cut, and one past the limit was taken.
TEST(FileReaders, EachReadsOnToWhereTheFileEndsWithinItsLimit) {
  ScriptedBoxes boxes;
  BmpSpec picture;
  picture.width = 2;
  picture.height = 2;
  picture.bits = 24;
  picture.rows = {"ABCDEF", "GHIJKL"};
  // What a reader gave: the bytes it read (a picture's top row), or the
  // code it failed with.
  using Reader = std::function<std::string(const char* path)>;
  const struct {
    const char* what;
    std::string text;
    uint64_t limit;
    Reader read;
    std::string read_whole;  // what it gives of the whole text
    int32_t refusal;         // its code for a file past its limit
  } readers[] = {
      {"bl_load_bmp", make_bmp(picture), BL_PICTURE_FILE_MAX_BYTES,
       [](const char* path) {
         BITMAPINFOHEADER* dib = nullptr;
         const int32_t code = bl_try([&] { dib = bl_load_bmp(path, 0, 0, 2, 2); });
         if (code) bl_try_catch();
         const std::string got = dib ? dib_row(dib, 0, 6) : "code " + std::to_string(code);
         AllocHooks.free(dib);
         return got;
       },
       "ABCDEF", BL_E_OPEN},
      {"bl_file_map", std::string(3000, 'r'), 4096,
       [](const char* path) {
         MappedFile* f = bl_file_map(nullptr, path, 4096);
         if (!f) return "code " + std::to_string(bl_error_block()->code);
         const std::string got(static_cast<const char*>(f->view), f->used);
         bl_file_close(f, 0);
         return got;
       },
       std::string(3000, 'r'), BL_E_FILE_LENGTH},
  };
  for (const auto& r : readers) {
    const std::string path = std::string("grown_") + r.what;
    const struct {
      const char* what;
      std::function<void()> change;
      std::string want;
    } cases[] = {
        {"grown to its whole text since the open", [&] { write_file(path, Bytes(r.text.begin(), r.text.end())); },
         r.read_whole},
        {"grown past the limit since the open",
         [&] { std::filesystem::resize_file(path, r.limit + 1); }, "code " + std::to_string(r.refusal)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.what) + ", " + c.what);
      write_file(path, Bytes(r.text.begin(), r.text.begin() + std::ptrdiff_t(r.text.size() / 2)));
      const plat::testing::ChangedAtFirstRead grown(path, c.change);
      if (!grown.unavailable().empty()) GTEST_SKIP() << grown.unavailable();
      EXPECT_EQ(r.read(path.c_str()), c.want);
    }
  }
  EXPECT_EQ(bl_file_open_list(), nullptr);
  EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
