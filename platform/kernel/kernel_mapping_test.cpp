/*
 * Tests file mappings end to end on real files in the working directory. The cases are growing a
 * file through writable mappings, the refusals that keep a read-only mapping read-only, and empty
 * files. They also cover cutting a file under a live view, the share hold a view keeps, and
 * copy-on-write views. Each test names its scratch files after itself and removes leftovers first.
 */
#include "platform/kernel/kernel_mapping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/kernel_error.h"

namespace {

// Reads the whole file as bytes, embedded zeros included.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string scratch(const char* tag) {
  // The test name keeps different tests' files apart; removing first clears a file an earlier run
  // left behind.
  std::string name = std::string("kmap_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + tag;
  std::remove(name.c_str());
  return name;
}

std::string make_file(const char* tag, const std::string& content) {
  std::string name = scratch(tag);
  // The temporary stream is flushed and closed at the end of this statement, before the name is
  // returned.
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Maps the whole file writable at `size` bytes, as a growing writer does.
char* map_writable(HANDLE file, DWORD size) {
  HANDLE m = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
  if (!m) return nullptr;
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, size));
  CloseHandle(m);  // the view keeps what it needs
  return view;
}

TEST(KernelMapping, WritableMappingGrowsWithZeroBytesAndIsCutAtClose) {
  std::string name = scratch("grow");
  // CREATE_ALWAYS gives an empty file, so the first mapping has to lengthen it.
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char* view = map_writable(f, 4);
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "abcd", 4);
  // The 4-byte mapping grew the empty file to exactly 4 bytes.
  EXPECT_EQ(GetFileSize(f, nullptr), 4u);

  ASSERT_TRUE(UnmapViewOfFile(view));
  // The larger mapping lengthens the file again: bytes 0 to 3 keep "abcd" and bytes 4 through 1027
  // read as zero.
  view = map_writable(f, 1028);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetFileSize(f, nullptr), 1028u);
  EXPECT_EQ(std::string(view, 4), "abcd");
  for (int i = 4; i < 1028; ++i) ASSERT_EQ(view[i], 0) << "byte " << i;
  std::memcpy(view + 6, "xy", 2);

  ASSERT_TRUE(UnmapViewOfFile(view));
  // Cutting to 10 bytes after the view is gone leaves "abcd", two zero bytes, "xy" at offsets 6
  // and 7, and two more zeros.
  ASSERT_EQ(SetFilePointer(f, 10, nullptr, FILE_BEGIN), 10u);
  ASSERT_TRUE(SetEndOfFile(f));
  ASSERT_TRUE(CloseHandle(f));
  EXPECT_EQ(read_all(name), std::string("abcd\0\0xy\0\0", 10));
}

TEST(KernelMapping, ReadOnlyMappingSeesTheFile) {
  std::string name = make_file("ro", "0123456789");
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 10), "0123456789");

  // Refusals that keep a read-only mapping read-only.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The handle has only GENERIC_READ, so a read-write mapping is denied.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A read-only mapping larger than the 10-byte file fails instead of lengthening it.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 20, nullptr), nullptr);
  // Offset 11 is not a multiple of the allocation granularity.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 11, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  // 11 bytes from offset 0 run past the 10-byte mapping.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 11), nullptr);

  ASSERT_TRUE(UnmapViewOfFile(view));
  // A second unmap of the same address finds no record.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  CloseHandle(m);
  CloseHandle(f);
}

TEST(KernelMapping, EmptyFileCannotBeMapped) {
  std::string name = make_file("empty", "");
  // Opened for writing too, so that the read-write attempt below fails on the empty size and not
  // on access.
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(f);
}

TEST(KernelMapping, FileCannotBeCutUnderALiveView) {
  std::string name = make_file("cut", std::string(100, 'a'));
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The view ends at offset 100 of the file.
  char* view = map_writable(f, 100);
  ASSERT_NE(view, nullptr);
  SetFilePointer(f, 10, nullptr, FILE_BEGIN);
  // Cutting to 10 bytes, below the live view's end of 100, is refused.
  EXPECT_FALSE(SetEndOfFile(f));
  EXPECT_EQ(GetLastError(), ERROR_USER_MAPPED_FILE);
  view[99] = 'z';  // still backed by the file
  ASSERT_TRUE(UnmapViewOfFile(view));
  // With the view gone nothing of the file is mapped, so the same cut succeeds and drops the 'z'
  // at offset 99.
  EXPECT_TRUE(SetEndOfFile(f));
  CloseHandle(f);
  EXPECT_EQ(read_all(name), std::string(10, 'a'));
}

TEST(KernelMapping, ViewKeepsTheFileAndItsShareModeOpen) {
  std::string name = make_file("keep", "content!");
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Both handles close, but the view still holds the file object and with it the share hold that
  // lets others only read.
  CloseHandle(m);
  CloseHandle(f);
  EXPECT_EQ(std::string(view, 8), "content!");
  // The closed handle's FILE_SHARE_READ still denies write access through the view.
  HANDLE writer = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  UnmapViewOfFile(view);
  // Unmapping let go of the last reference, so the share hold is gone.
  writer = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST(KernelMapping, CopyOnWriteViewLeavesTheFileAlone) {
  std::string name = make_file("cow", "original");
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // PAGE_WRITECOPY needs only read access, so a GENERIC_READ handle is enough.
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The write lands in a private copy of the page.
  view[0] = 'O';
  EXPECT_EQ(std::string(view, 8), "Original");
  UnmapViewOfFile(view);
  CloseHandle(m);
  CloseHandle(f);
  // The file on disk still holds the original bytes.
  EXPECT_EQ(read_all(name), "original");
}

}  // namespace
