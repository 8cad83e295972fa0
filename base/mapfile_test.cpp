#include "base/mapfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "base/format.h"
#include "base/test_boxes.h"
#include "base/test_file_limit.h"
#include "platform/kernel/kernel.h"
#include "platform/window/msgbox.h"

namespace {

class MapFileTest : public ::testing::Test {
 protected:
  void TearDown() override { AllocHooks = bl_default_alloc_hooks(); }

  // A file name of this test's own, so tests can run side by side.
  std::string path(const char* suffix) {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + suffix;
  }
  ScriptedBoxes boxes;
};

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MapFileTest, AFileAndAnEmptyOneAreReadWhole) {
  const std::string name = path("data.bin");
  write_file(name, "hello mapped world");
  bl_error_block()->code = -1;
  MappedFile* f = bl_file_map(nullptr, name.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bl_error_block()->code, 0);
  EXPECT_NE(f->flags & MF_OWNED, 0u);
  EXPECT_EQ(f->flags & MF_WRITABLE, 0u);
  EXPECT_EQ(f->used, 18u);
  EXPECT_EQ(f->mapped_size, 18u);
  EXPECT_STREQ(f->name, name.c_str());
  EXPECT_EQ(std::memcmp(f->view, "hello mapped world", 18), 0);
  EXPECT_EQ(bl_file_open_list(), f);
  // Writing through a read-only record writes nothing and is not an error.
  EXPECT_EQ(bl_file_write_at(f, 0, "X", 1), 0);
  EXPECT_EQ(static_cast<const char*>(f->view)[0], 'h');
  bl_file_close(f, 0);
  EXPECT_EQ(bl_file_open_list(), nullptr);
  EXPECT_EQ(read_file(name), "hello mapped world");

  // An empty file reads as no view; a write to it answers -66.
  const std::string empty = path("empty.bin");
  write_file(empty, "");
  MappedFile mine;
  std::memset(&mine, 0xAB, sizeof mine);
  MappedFile* e = bl_file_map(&mine, empty.c_str());
  ASSERT_EQ(e, &mine);
  EXPECT_EQ(mine.used, 0u);
  EXPECT_EQ(mine.view, nullptr);
  EXPECT_EQ(mine.flags & MF_OWNED, 0u);  // the caller's record, cleared
  EXPECT_EQ(bl_file_write_at(&mine, 0, "X", 1), BL_E_NOT_CREATED);
  bl_file_close(&mine, 0);  // frees the name, not the record
  EXPECT_EQ(mine.name, nullptr);
  EXPECT_TRUE(boxes.shown.empty());
}

// The view is the file as it was read: another user who cuts the file
// short while a sound plays from it takes nothing from under the reader
// (a mapping's pages would fault with SIGBUS and end the game).
TEST_F(MapFileTest, AFileCutShortAfterItWasReadStaysWhole) {
  const std::string name = path("cut.bin");
  std::string bytes(1 << 18, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  write_file(name, bytes);
  MappedFile* f = bl_file_map(nullptr, name.c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::truncate(name.c_str(), 0), 0);
  ASSERT_EQ(f->used, bytes.size());
  EXPECT_EQ(std::memcmp(f->view, bytes.data(), bytes.size()), 0);
  write_file(name, "other");
  EXPECT_EQ(std::memcmp(f->view, bytes.data(), bytes.size()), 0);
  bl_file_close(f, 0);
  EXPECT_EQ(read_file(name), "other");
}

// What another user may put under a data file's name is refused unread and
// without waiting: anything but a regular file, and a file longer than the
// limit its caller names (from its length: a file with holes costs its
// maker no disk).
TEST_F(MapFileTest, OnlyARegularFileWithinItsLimitIsRead) {
  const std::string fifo = path("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* device : {"null", "tty", "ptmx"}) {
    ::unlink(path(device).c_str());
    ASSERT_EQ(::symlink((std::string("/dev/") + device).c_str(), path(device).c_str()), 0);
  }
  write_file(path("over"), "");
  ASSERT_EQ(::truncate(path("over").c_str(), 101), 0);
  write_file(path("holes"), "RIFF");
  ASSERT_EQ(::truncate(path("holes").c_str(), off_t{1} << 32), 0);  // 4 GiB
  write_file(path("within"), std::string(100, 'x'));
  const struct {
    std::string name;
    uint64_t limit;
    int32_t code;
  } cases[] = {
      {fifo, 100, BL_E_OPEN},
      {path("null"), 100, BL_E_OPEN},
      {path("tty"), 100, BL_E_OPEN},
      {path("ptmx"), 100, BL_E_OPEN},
      {path("over"), 100, BL_E_FILE_LENGTH},
      {path("holes"), BL_FILE_READ_LIMIT, BL_E_FILE_LENGTH},
      {path("holes"), UINT64_MAX, BL_E_FILE_LENGTH},  // `used` holds 32 bits
      {path("within"), 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MappedFile* f = bl_file_map(nullptr, c.name.c_str(), c.limit);
    EXPECT_EQ(bl_error_block()->code, c.code);
    EXPECT_EQ(f != nullptr, c.code == 0);
    if (f) {
      EXPECT_EQ(f->used, 100u);
      bl_file_close(f, 0);
    }
  }
  EXPECT_EQ(bl_file_open_list(), nullptr);
  EXPECT_EQ(bl_file_map_or_raise(nullptr, path("over").c_str(), 100), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Bad file '" + path("over") + "' length"), std::string::npos);
}

TEST_F(MapFileTest, MissingFileAndNoMemory) {
  const std::string name = path("missing.bin");
  EXPECT_EQ(bl_file_map(nullptr, name.c_str()), nullptr);
  EXPECT_EQ(bl_error_block()->code, BL_E_OPEN);
  EXPECT_TRUE(boxes.shown.empty());  // the plain form does not raise
  EXPECT_EQ(bl_file_map_or_raise(nullptr, name.c_str()), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Can't open file '" + name + "'"), std::string::npos);

  EXPECT_EQ(bl_file_create(nullptr, path("no/such/dir.bin").c_str(), 16, 16), nullptr);
  EXPECT_EQ(bl_error_block()->code, BL_E_CREATE);
  EXPECT_EQ(bl_file_create(nullptr, path("zero.bin").c_str(), 0, 16), nullptr);  // a size of 0 cannot be mapped
  EXPECT_EQ(bl_error_block()->code, BL_E_CREATE);
  EXPECT_EQ(bl_try([&] { bl_file_create_or_raise(nullptr, path("zero.bin").c_str(), 0, 16); }), BL_E_CREATE);
  bl_try_catch();

  AllocHooks.calloc = [](size_t, size_t) -> void* { return nullptr; };
  write_file(path("there.bin"), "x");
  EXPECT_EQ(bl_file_map(nullptr, path("there.bin").c_str()), nullptr);
  EXPECT_EQ(bl_error_block()->code, BL_E_NO_MEMORY);
  AllocHooks = bl_default_alloc_hooks();
  AllocHooks.string_malloc = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(bl_file_map(nullptr, path("there.bin").c_str()), nullptr);
  EXPECT_EQ(bl_error_block()->code, BL_E_NO_MEMORY);
  EXPECT_EQ(bl_file_open_list(), nullptr);
}

TEST_F(MapFileTest, WritableMappingGrowsWithZerosAndIsCutAtClose) {
  const std::string name = path("out.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 4, 1024);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->used, 0u);
  EXPECT_EQ(f->position, 0u);
  EXPECT_EQ(bl_file_write_at(f, BL_FILE_CURRENT, "0123456789", 10), 0);
  EXPECT_EQ(f->mapped_size, 1028u);  // grown by the larger of the need and the step
  EXPECT_EQ(f->used, 10u);
  EXPECT_EQ(f->position, 10u);
  EXPECT_EQ(bl_file_write_at(f, 0xFFFFFFFE, "ab", 2), 0);  // -2 also means the current position
  EXPECT_EQ(f->position, 12u);
  bl_file_close(f, 0);
  EXPECT_EQ(read_file(name), "0123456789ab");

  // Writing past the end leaves zeros before it; a null source only reserves.
  f = bl_file_create(nullptr, name.c_str(), 8, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bl_file_write_at(f, 100, "end", 3), 0);
  EXPECT_EQ(f->used, 103u);
  EXPECT_EQ(f->mapped_size, 103u);
  EXPECT_EQ(bl_file_write_at(f, BL_FILE_CURRENT, nullptr, 5), 0);
  EXPECT_EQ(f->used, 108u);
  EXPECT_EQ(bl_file_write_at(f, 1, "x", 1), 0);  // an earlier write keeps `used`
  EXPECT_EQ(f->used, 108u);
  EXPECT_EQ(f->position, 2u);
  bl_file_close(f, 0);
  std::string expected(108, '\0');
  expected[1] = 'x';
  expected.replace(100, 3, "end");
  EXPECT_EQ(read_file(name), expected);

  // An explicit length cuts there.
  f = bl_file_create(nullptr, name.c_str(), 16, 16);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bl_file_write_at(f, 0, "abcdef", 6), 0);
  bl_file_close(f, 3);
  EXPECT_EQ(read_file(name), "abc");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MapFileTest, CloseKeepsTheLastErrorValue) {
  const std::string name = path("le.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 16, 16);
  ASSERT_NE(f, nullptr);
  SetLastError(ERROR_SHARING_VIOLATION);
  bl_file_close(f, 0);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  bl_file_close(nullptr, 0);
}

TEST_F(MapFileTest, EndPastFourGigabytesIsRefusedWithoutWriting) {
  const std::string name = path("wrap.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 64, 0);
  ASSERT_NE(f, nullptr);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits: it must not write at the view + 0xFFFFFFF0.
  std::vector<char> data(0x20, 'z');
  EXPECT_EQ(bl_file_write_at(f, 0xFFFFFFF0, data.data(), 0x20), BL_E_FILE_LENGTH);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Bad file '" + name + "' length"), std::string::npos);
  EXPECT_EQ(bl_file_write_at_or_raise(f, 0xFFFFFFF0, data.data(), 0x20), BL_E_FILE_LENGTH);
  EXPECT_EQ(boxes.shown.size(), 2u);  // raised once, not again by the raising form
  EXPECT_EQ(f->mapped_size, 64u);
  EXPECT_EQ(f->used, 0u);
  bl_file_close(f, 0);
  EXPECT_EQ(read_file(name), "");
}

TEST_F(MapFileTest, FailedGrowthIsANegativeCodeWithTheSystemText) {
  // The name is shown escaped: it comes from outside.
  const std::string name = path("limit\x1b]0;owned\a\n.bin");
  const std::string shown = path("limit\\x1B]0;owned\\x07\\n.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 16, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bl_file_write_at(f, 0, "keep", 4), 0);
  int32_t result;
  {
    // A file-size limit makes the lengthening fail as a full disk would.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    result = bl_file_write_at_or_raise(f, 100000, "x", 1);
  }

  EXPECT_EQ(result, BL_E_WRITE);
  ASSERT_EQ(boxes.shown.size(), 1u);  // raised once
  EXPECT_NE(boxes.shown[0].text.find("Can't write to file '" + shown + "': "), std::string::npos) << boxes.shown[0].text;
  EXPECT_NE(boxes.shown[0].text.find("(system error "), std::string::npos);
  EXPECT_NE(boxes.shown[0].text.find("(-20)"), std::string::npos);
  // Still mapped at its previous size, and usable.
  EXPECT_EQ(f->mapped_size, 16u);
  ASSERT_NE(f->view, nullptr);
  EXPECT_EQ(std::memcmp(f->view, "keep", 4), 0);
  EXPECT_EQ(bl_file_write_at(f, BL_FILE_CURRENT, "!", 1), 0);
  bl_file_close(f, 0);
  EXPECT_EQ(read_file(name), "keep!");
}

TEST_F(MapFileTest, GrowthFailureInsideTheHandlerLeavesTheReportedTextAlone) {
  // The Abort clean-up closes files while the handler reports: a failure
  // there must not write its own text over the one being shown.
  const std::string name = path("late.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 16, 0);
  ASSERT_NE(f, nullptr);
  char* buffer = bl_message_buffer();
  std::snprintf(buffer, BL_MESSAGE_SIZE, "%s", "the error being reported");
  ErrorBlock* block = bl_error_block();
  block->control |= BL_CONTROL_IN_HANDLER;
  int32_t result;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    result = bl_file_write_at_or_raise(f, 100000, "x", 1);
  }
  block->control = 0;
  EXPECT_EQ(result, BL_E_WRITE);
  EXPECT_STREQ(buffer, "the error being reported");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(f->mapped_size, 16u);
  bl_file_close(f, 0);
}

TEST_F(MapFileTest, CloseAllCutsForgottenFilesAtExit) {
  // A child process leaves a writable file and a file read whole open and exits.
  const std::string out = path("forgotten.bin");
  const std::string in = path("input.bin");
  write_file(in, "input");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MappedFile* r = bl_file_map(nullptr, in.c_str());
    MappedFile* w = bl_file_create(nullptr, out.c_str(), 4096, 4096);
    if (!r || !w || bl_file_write_at(w, BL_FILE_CURRENT, "kept", 4) != 0) _exit(2);
    std::exit(0);  // the exit list closes both
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), "kept");

  // An Abort answer to a report box closes them too before the process ends.
  const std::string aborted = path("aborted.bin");
  const pid_t abort_pid = fork();
  ASSERT_GE(abort_pid, 0);
  if (abort_pid == 0) {
    MappedFile* w = bl_file_create(nullptr, aborted.c_str(), 4096, 4096);
    if (!w || bl_file_write_at(w, BL_FILE_CURRENT, "abort", 5) != 0) _exit(2);
    boxes.answer(IDABORT);
    bl_raise(BL_E_DATA);
    _exit(3);  // not reached: Abort ends the process
  }
  ASSERT_EQ(waitpid(abort_pid, &status, 0), abort_pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(aborted), "abort");

  // In process: bl_file_close_all empties the list.
  MappedFile* a = bl_file_map(nullptr, in.c_str());
  MappedFile* b = bl_file_create(nullptr, out.c_str(), 64, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bl_file_open_list(), b);  // newest first
  EXPECT_EQ(b->next, a);
  bl_file_write_at(b, 0, "again", 5);
  bl_file_close_all();
  EXPECT_EQ(bl_file_open_list(), nullptr);
  EXPECT_EQ(read_file(out), "again");
}

MappedFile* g_heap_closed = nullptr;

TEST_F(MapFileTest, RecordHeapFilesCloseThroughTheirCloser) {
  const std::string name = path("heap.bin");
  MappedFile* f = bl_file_create(nullptr, name.c_str(), 64, 0);
  ASSERT_NE(f, nullptr);
  f->flags |= MF_RECORD_HEAP;
  bl_file_set_heap_closer([](MappedFile* file) {
    g_heap_closed = file;
    bl_file_close(file, 0);
  });
  bl_file_close_all();
  bl_file_set_heap_closer(nullptr);
  EXPECT_EQ(g_heap_closed, f);
  EXPECT_EQ(bl_file_open_list(), nullptr);
}

}  // namespace
