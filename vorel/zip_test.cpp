/*
 * Tests ZipFile and the archive lookup against small archives built in a scratch directory for
 * each test. ZipFileTest makes one archive with a 3000-digit member under a mixed-case path and an
 * empty member, then checks case-blind lookup, failed opens, seeking forward by reading and back
 * by reopening, the calls that throw, and closing a member still open at exit. The ArchiveLookup
 * tests register a RecordingFormat that logs every archive and member pair tried and finds
 * nothing, so the order of attempts can be compared. ArchiveFiles builds a host file and several
 * archives and reads paths through open_archived.
 */
#include "vorel/zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vorel/archive.h"
#include "vorel/test_log.h"
#include "vorel/test_zip.h"

namespace vorel {
namespace {

using test::make_zip;
using test::scratch_dir;

// Byte i is '0' + i % 10, so any offset's content is known without storing it: offset 1234 holds
// '4', offset 2999 holds '9'.
std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Reads until read returns 0 or a negative count. A chunk of 7 does not divide 3000 (428 * 7 + 4),
// so the member's end is met by a short read.
std::string read_all(AbstractFile& file, uint32_t chunk = 7) {
  std::string out;
  char buf[4096];
  for (int32_t n; (n = file.read(buf, chunk)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Other exception types pass through; returning a marker text instead makes a missing throw fail
// the comparison.
std::string exception_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

class ZipFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("zipfile");
    archive = dir + "/a.zip";
    // The member is stored as "Dir/Member.BIN", so the tests can open it by lower-case, upper-case
    // or stored spellings.
    ASSERT_TRUE(make_zip(archive, {{"Dir/Member.BIN", body}, {"empty", ""}}));
  }
  std::string dir, archive;
  const std::string body = digits(3000);
};

TEST_F(ZipFileTest, ReadsAMemberFoundWithoutRegardToCase) {
  ZipFile file;
  ASSERT_TRUE(file.open((archive + "?dir/member.bin").c_str(), om_in | om_binary));
  EXPECT_EQ(file.mode(), om_in | om_binary);
  EXPECT_EQ(read_all(file), body);
  // A zero-byte read at the end returns 0 and never touches the null buffer.
  EXPECT_EQ(file.read(nullptr, 0), 0);
  EXPECT_TRUE(file.close());
  // Closing twice fails the second time, and close resets the mode to 0.
  EXPECT_FALSE(file.close());
  EXPECT_EQ(file.mode(), 0u);

  ZipFile empty;
  ASSERT_TRUE(empty.open((archive + "?EMPTY").c_str(), om_in | om_binary));
  EXPECT_EQ(read_all(empty), "");
}

TEST_F(ZipFileTest, MissingArchivesAndMembersDoNotOpen) {
  ZipFile file;
  // The same object goes through three failed opens and keeps mode 0 after them.
  EXPECT_FALSE(file.open((archive + "?nothing").c_str(), om_in | om_binary));
  EXPECT_FALSE(file.open((dir + "/none.zip?empty").c_str(), om_in | om_binary));
  // A file that is not an archive.
  test::write_file(dir + "/plain.zip", "not a zip archive at all");
  EXPECT_FALSE(file.open((dir + "/plain.zip?empty").c_str(), om_in | om_binary));
  EXPECT_EQ(file.mode(), 0u);
  // An open file does not open again.
  ASSERT_TRUE(file.open((archive + "?empty").c_str(), om_in | om_binary));
  // The object already holds a member, so the second open is refused.
  EXPECT_FALSE(file.open((archive + "?dir/member.bin").c_str(), om_in | om_binary));
}

TEST_F(ZipFileTest, Seeking) {
  ZipFile file;
  ASSERT_TRUE(file.open((archive + "?Dir/Member.BIN").c_str(), om_in | om_binary));
  char buf[16] = {};
  ASSERT_EQ(file.read(buf, 10), 10);
  EXPECT_EQ(file.seek(0, seek_current), 10);
  // Forward from the start: the bytes between are read and dropped.
  EXPECT_EQ(file.seek(1234, seek_begin), 1234);
  ASSERT_EQ(file.read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), body.substr(1234, 4));
  // The position after the 4-byte read is 1238; 1238 + 100 gives 1338.
  EXPECT_EQ(file.seek(100, seek_current), 1338);
  ASSERT_EQ(file.read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), body.substr(1338, 2));
  // Back: the member is opened again and read forward.
  EXPECT_EQ(file.seek(0, seek_begin), 0);
  ASSERT_EQ(file.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  // After reading 3 bytes from 0 the position is 3; 3 - 2 = 1 lies behind it, so this takes the
  // reopen path.
  EXPECT_EQ(file.seek(-2, seek_current), 1);
  ASSERT_EQ(file.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
  // Out of the member, or an unknown origin, fails.
  EXPECT_EQ(file.seek(-1, seek_begin), -1);
  EXPECT_EQ(file.seek(-100, seek_current), -1);
  EXPECT_EQ(file.seek(0, 8), -1);
  // The member is 3000 bytes, so reading forward to 5000 meets the end first.
  EXPECT_EQ(file.seek(5000, seek_begin), -1);
  // A failed move leaves the position where it was.
  EXPECT_EQ(file.seek(0, seek_current), 4);
  EXPECT_EQ(file.seek(2999, seek_begin), 2999);
  // Only one byte remains after 2999, so a 5-byte read returns 1.
  ASSERT_EQ(file.read(buf, 5), 1);
  EXPECT_EQ(buf[0], body[2999]);
}

TEST_F(ZipFileTest, UnsupportedOperationsThrow) {
  ZipFile file;
  // A name without "?" throws before any archive is opened, as does the out bit on the next line.
  EXPECT_EQ(exception_text([&] { file.open(archive.c_str(), om_in | om_binary); }), "NOT IMPLEMENTED");
  EXPECT_EQ(exception_text([&] { file.open((archive + "?empty").c_str(), om_out | om_binary); }),
            "NOT IMPLEMENTED");
  ASSERT_TRUE(file.open((archive + "?empty").c_str(), om_in | om_binary));
  EXPECT_EQ(exception_text([&] { file.size(); }), "NOT IMPLEMENTED");
  EXPECT_EQ(exception_text([&] { file.flush(); }), "NOT IMPLEMENTED");
  EXPECT_EQ(exception_text([&] { file.write_text("x", 1); }), "NOT IMPLEMENTED");
  EXPECT_EQ(exception_text([&] { file.seek(0, seek_end); }), "NOT IMPLEMENTED");
  // A member has no failure description of its own.
  EXPECT_EQ(file.error_info(), nullptr);
}

// Drives ReadHandle directly: close before open fails, a second open while open fails, and a
// closed handle reads -1.
TEST_F(ZipFileTest, ReadHandleClosesTheArchiveItOpened) {
  ZipFile::ReadHandle handle;
  EXPECT_FALSE(handle.close());
  ASSERT_TRUE(handle.open(archive.c_str(), "EMPTY", kStreamFileMaxBytes));
  EXPECT_TRUE(handle.is_open());
  EXPECT_FALSE(handle.open(archive.c_str(), "EMPTY", kStreamFileMaxBytes));
  EXPECT_EQ(handle.tell(), 0);
  // The archive is really closed (the leak checker would see it otherwise).
  EXPECT_TRUE(handle.close());
  EXPECT_FALSE(handle.is_open());
  EXPECT_EQ(handle.read(nullptr, 1), -1);
}

// Global so that the argument-less atexit handler can reach the member.
ZipFile* g_member_at_exit = nullptr;
void delete_member_at_exit() { delete g_member_at_exit; }

TEST_F(ZipFileTest, MemberStillOpenAtExitClosesOnce) {
  // A member held by an object that outlives main is closed after, or
  // before, the exit list closes every mapped file; either way once.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = archive + "?dir/member.bin";
  // std::_Exit skips the exit handlers, so a failed open shows as code 2 rather than 0; code 0
  // means the handlers and the close-all ran without a fault.
  EXPECT_EXIT(
      {
        g_member_at_exit = new ZipFile;
        std::atexit(delete_member_at_exit);  // before the first mapping: runs after the close-all
        if (!g_member_at_exit->open(name.c_str(), om_in | om_binary)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The same run with the handler registered after the open, giving the reverse order of the two
  // closes.
  EXPECT_EXIT(
      {
        g_member_at_exit = new ZipFile;
        if (!g_member_at_exit->open(name.c_str(), om_in | om_binary)) std::_Exit(2);
        std::atexit(delete_member_at_exit);  // after it: runs first
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the archive lookup ----------------------------------------------------

// Records where the lookup looked and finds nothing.
class RecordingFormat : public io::ArcFormat {
 public:
  RecordingFormat() : ArcFormat(kExtensions, 1) {}
  // Returning nullptr makes the lookup go on to its next attempt, so every attempt is logged.
  io::BasicFileBuf* open(const char* archive, const char* member, uint64_t) override {
    attempts.push_back(std::string(archive) + " | " + member);
    return nullptr;
  }
  std::vector<std::string> attempts;
  static constexpr const char* kExtensions[] = {"zip"};
};

// Directories are tried from the innermost outward, each as written and then with ".zip" appended,
// the rest of the path being the member; a backslash also splits.
TEST(ArchiveLookup, OrderOfAttempts) {
  RecordingFormat format;
  struct Case {
    const char* path;
    std::vector<std::string> attempts;
  } cases[] = {
      {"DATA/pics/a.tga",
       {"DATA/pics | a.tga", "DATA/pics.zip | a.tga", "DATA | pics/a.tga", "DATA.zip | pics/a.tga"}},
      {"C:DATA\\a.tga", {"C:DATA | a.tga", "C:DATA.zip | a.tga"}},
      {"a.tga", {}},   // no directory
      {"/a.tga", {}},  // the only separator is the first character
      {"/x/a.tga", {"/x | a.tga", "/x.zip | a.tga"}},
  };
  for (const Case& c : cases) {
    format.attempts.clear();
    std::unique_ptr<io::BasicFileBuf> buf(io::open_archived(c.path, kStreamFileMaxBytes));
    // open_archived returns a buffer even when nothing matched; it is just not open.
    ASSERT_TRUE(buf);
    EXPECT_FALSE(buf->is_open()) << c.path;
    EXPECT_EQ(format.attempts, c.attempts) << c.path;
    // The unopened host buffer carries the host file's error.
    EXPECT_NE(buf->error_info(), nullptr);
  }
}

// Constructing a format adds it to arc_format_list and destroying it removes it; "gone/a.bin"
// gives the two attempts "gone" and "gone.zip".
TEST(ArchiveLookup, FormatsAreLookedUpOnlyWhileTheyExist) {
  const size_t before = io::arc_format_list().size();
  std::vector<std::string>* seen = nullptr;
  {
    RecordingFormat format;
    seen = &format.attempts;
    EXPECT_EQ(io::arc_format_list().size(), before + 1);
    delete io::open_archived("gone/a.bin", kStreamFileMaxBytes);
    EXPECT_EQ(seen->size(), 2u);
  }
  EXPECT_EQ(io::arc_format_list().size(), before);
}

// Each test registers an io::ZipFormat through the zip member, so the lookup can open the archives
// built here.
class ArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("arc");
    std::filesystem::create_directories(dir + "/host");
    test::write_file(dir + "/host/a.bin", "host file");
    ASSERT_TRUE(make_zip(dir + "/host.zip", {{"a.bin", "from the archive"}}));
    ASSERT_TRUE(make_zip(dir + "/pics.zip", {{"A.TGA", "upper-case member"}}));
    // No extension: found only through the attempt that uses the directory name as written.
    ASSERT_TRUE(make_zip(dir + "/bare", {{"x.bin", "archive without extension"}}));
    ASSERT_TRUE(make_zip(dir + "/DATA.zip", {{"sub/deep.bin", "deep member"}}));
  }
  // Reads byte by byte with sbumpc until EOF; an unopened buffer gives the marker text.
  std::string open_text(const std::string& path) {
    std::unique_ptr<io::BasicFileBuf> buf(io::open_archived(path.c_str(), kStreamFileMaxBytes));
    if (!buf->is_open()) return "(not found)";
    std::string out;
    for (int c; (c = buf->sbumpc()) != EOF;) out += static_cast<char>(c);
    return out;
  }
  std::string dir;
  io::ZipFormat zip;
};

TEST_F(ArchiveFiles, PathsFoundInArchives) {
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {dir + "/host/a.bin", "host file"},  // the host file wins
      {dir + "/pics/a.tga", "upper-case member"},
      {dir + "/bare/x.bin", "archive without extension"},
      {dir + "/bare/X.BIN", "archive without extension"},
      {dir + "/DATA/sub/deep.bin", "deep member"},
      {dir + "\\DATA\\sub\\deep.bin", "(not found)"},  // separators must match as written
      {dir + "/DATA/sub/missing.bin", "(not found)"},
      {dir + "/nowhere/a.bin", "(not found)"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_text(c.path), c.text) << c.path;
}

// The inner bl_try catches BL_E_DATA; the lookups made inside the catch branch, found or not, must
// leave that code in the error block so bl_reraise hands it to the outer bl_try.
TEST_F(ArchiveFiles, LookupsLeaveThePendingErrorAlone) {
  // A catch branch may try an archive before it passes its own error on.
  const int32_t passed_on = bl_try([&] {
    if (bl_try([] { bl_raise(BL_E_DATA); }) != 0) {
      EXPECT_EQ(open_text(dir + "/pics/a.tga"), "upper-case member");
      EXPECT_EQ(open_text(dir + "/nowhere/a.bin"), "(not found)");
      EXPECT_EQ(open_text(dir + "/DATA/sub/missing.bin"), "(not found)");
      EXPECT_EQ(bl_error_block()->code, BL_E_DATA);
      bl_reraise();
    }
  });
  EXPECT_EQ(passed_on, BL_E_DATA);
  bl_try_catch();
}

TEST_F(ArchiveFiles, MemberBufferSeeksBackAndForth) {
  std::unique_ptr<io::BasicFileBuf> buf(
      io::open_archived((dir + "/DATA/sub/deep.bin").c_str(), kStreamFileMaxBytes));
  ASSERT_TRUE(buf->is_open());
  // Unlike an unopened host buffer, a member buffer has an empty name and no error description.
  EXPECT_EQ(buf->name(), std::string());
  EXPECT_EQ(buf->error_info(), nullptr);
  EXPECT_EQ(buf->sbumpc(), 'd');
  EXPECT_EQ(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in), 1);
  // "deep member": bytes 0 to 4 are "deep ", so position 5 holds 'm'.
  EXPECT_EQ(buf->pubseekpos(5, std::ios_base::in), 5);
  EXPECT_EQ(buf->sbumpc(), 'm');
  EXPECT_EQ(buf->pubseekpos(0, std::ios_base::in), 0);
  EXPECT_EQ(buf->sbumpc(), 'd');
  // The member is 11 bytes, so position 100 is past its end and the move fails.
  EXPECT_EQ(buf->pubseekpos(100, std::ios_base::in), -1);
}

}  // namespace
}  // namespace vorel
