// Robustness of the core library's readers: broken stream headers, zip
// archives and log settings files must give the documented failure (a state
// bit, a refused open, an ignored token), never a crash, a sanitizer report,
// a hang or an allocation the file's size does not back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "base/le.h"
#include "base/test_mutate.h"
#include "vorel/archive.h"
#include "vorel/log_settings.h"
#include "vorel/stream.h"
#include "vorel/test_log.h"
#include "vorel/test_zip.h"
#include "vorel/zip.h"
#include "vorel/test_bytes.h"

namespace vorel {
namespace {

using vr_test::Bytes;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

using vorel::test::u32;
using vorel::test::zpack;

// Reads what is left, at most `limit` bytes; the loop cannot run longer than
// the bytes that come.
std::string drain(io::IStream& s, size_t limit) {
  std::string out;
  char buf[256];
  for (uint32_t n; out.size() < limit && (n = s.read_some(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// ---- serialised-stream headers ---------------------------------------------


TEST(StreamHeaderRobustness, BrokenHeadersFailCleanly) {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "stream content " + std::to_string(i) + "; ";
  const std::string payload = zpack(content);
  const auto legacy = [&](char version, uint32_t flags, uint32_t packed, uint32_t unpacked) {
    return std::string("rw") + version + '\0' + u32(flags) + u32(1) + u32(0) + u32(packed) + u32(unpacked);
  };
  const struct Seed {
    const char* what;
    std::string bytes;
    std::vector<size_t> fields;
  } seeds[] = {
      {"native", "vorel::io::Stream" + u32(6) + content, {17}},
      {"rw1 plain", legacy('1', 0, 0, 0) + content, {4, 8, 16, 20}},
      {"rw2 packed",
       legacy('2', 1, static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(content.size())) + payload,
       {4, 8, 16, 20}},
  };
  for (const Seed& seed : seeds) {
    vr_test::MutationPlan plan;
    plan.header = 32;
    for (size_t at : seed.fields) plan.fields.push_back({at, 4});
    plan.random_mutants = 150;
    vr_test::for_each_mutant(bytes_of(seed.bytes), plan, [&](const Bytes& mutant, const std::string& label) {
      SCOPED_TRACE(std::string(seed.what) + ": " + label);
      for (uint32_t mask : {0u, io::Stream::badbit | io::Stream::failbit}) {
        io::MemBuf buf;
        char* block = static_cast<char*>(std::malloc(mutant.size() + 1));
        if (!mutant.empty()) std::memcpy(block, mutant.data(), mutant.size());
        buf.assign(block, mutant.size(), mutant.size());
        io::IStream s(&buf);
        s.exceptions(mask);
        try {
          s.read_stream_header();
        } catch (const io::Failure&) {
          EXPECT_NE(s.state() & mask, 0u);
          continue;
        }
        EXPECT_EQ(s.state() & mask, 0u);
        ASSERT_NE(s.registry(), nullptr);
        if (s.good()) {
          s.exceptions(0);
          // Unpacked or not, the content never exceeds what the bytes can hold.
          const std::string rest = drain(s, 1 << 20);
          EXPECT_LE(rest.size(), std::max(mutant.size(), content.size()));
        }
        s.release();
      }
    });
  }
}

// A packed stream whose content is itself a packed stream: reading the
// inner header replaces the unpacked buffer the stream stands on.
TEST(StreamHeaderRobustness, NestedPackedHeaders) {
  const auto packed_stream = [](const std::string& content) {
    const std::string payload = zpack(content);
    return std::string("rw2") + '\0' + u32(1) + u32(1) + u32(0) + u32(static_cast<uint32_t>(payload.size())) +
           u32(static_cast<uint32_t>(content.size())) + payload;
  };
  const std::string outer = packed_stream(packed_stream("inner content"));
  io::MemBuf buf;
  char* block = static_cast<char*>(std::malloc(outer.size()));
  std::memcpy(block, outer.data(), outer.size());
  buf.assign(block, outer.size(), outer.size());
  io::IStream s(&buf);
  s.exceptions(0);
  s.read_stream_header();
  EXPECT_EQ(s.state(), 0u);
  s.read_stream_header();
  EXPECT_EQ(s.state(), 0u);
  EXPECT_EQ(drain(s, 100), "inner content");
  // Released, the stream reads its own buffer again.
  s.release();
  EXPECT_TRUE(s.rdbuf() == &buf);
  s.clear(0);
  EXPECT_EQ(s.seekg(0), 0);
  char magic[3] = {};
  EXPECT_EQ(s.read(magic, 3), 3u);
  EXPECT_EQ(std::string(magic, 3), "rw2");
}

// ---- zip archives ----------------------------------------------------------

// Offsets of the 32-bit fields of a minizip archive: sizes and offsets in
// the local headers, the central directory and its end record.
std::vector<size_t> zip_fields(const std::string& zip) {
  std::vector<size_t> out;
  for (size_t at = 0; (at = zip.find("PK", at)) != std::string::npos && at + 4 <= zip.size(); ++at) {
    if (zip.compare(at, 4, std::string("PK\3\4", 4)) == 0) {
      for (size_t f : {14, 18, 22, 26}) out.push_back(at + f);
    } else if (zip.compare(at, 4, std::string("PK\1\2", 4)) == 0) {
      for (size_t f : {20, 24, 28, 32, 42}) out.push_back(at + f);
    } else if (zip.compare(at, 4, std::string("PK\5\6", 4)) == 0) {
      for (size_t f : {8, 12, 16}) out.push_back(at + f);
    }
  }
  return out;
}

TEST(ZipRobustness, BrokenArchivesRefuseOrReadBoundedMembers) {
  const std::string dir = vr_test::scratch_path("robust_zip");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/pack.zip";
  std::string big;
  for (int i = 0; i < 300; ++i) big += "member line " + std::to_string(i % 17) + "\n";
  ASSERT_TRUE(test::make_zip(path, {{"a.txt", "small member"}, {"dir/b.txt", big}}));
  const std::string valid = test::read_file(path);
  io::ZipFormat format;
  vr_test::MutationPlan plan;
  plan.header = 48;
  plan.tail = 80;  // the central directory's last entry and its end record
  for (size_t at : zip_fields(valid)) plan.fields.push_back({at, 4});
  ASSERT_GE(plan.fields.size(), 20u);
  plan.random_mutants = 100;
  uint32_t opened = 0, count = 0;
  const auto check = [&](const Bytes& mutant, const std::string& label) {
    SCOPED_TRACE(label);
    std::remove(path.c_str());  // a new file: truncating one waits for the disk on some file systems
    test::write_file(path, text_of(mutant));
    for (const char* member : {"a.txt", "dir/b.txt"}) {
      ZipFile file;
      if (!file.open((path + "?" + member).c_str(), om_in | om_binary)) continue;
      ++opened;
      char buf[300];
      size_t total = 0;
      uint32_t reads = 0;
      for (int32_t n; (n = file.read(buf, sizeof buf)) > 0 && reads < 100000; ++reads) total += size_t(n);
      EXPECT_LT(reads, 100000u);
      EXPECT_LE(total, big.size() + valid.size());
      // Moves back reopen the member; a move past its end fails (every few
      // mutants: each reads the member again).
      if (count % 4 != 0) continue;
      file.seek(3, seek_begin);
      file.seek(0x7FFFFFF0, seek_begin);
      file.read(buf, 10);
    }
    // The archive lookup of the same member, through a stream with a header
    // probe; every few mutants, as it opens the archive four times.
    if (count++ % 4 != 1) return;
    io::IArcStream s;
    s.open((dir + "/pack/dir/b.txt").c_str(), om_in, 0);
    if (!s.is_open()) return;
    drain(s, big.size() + valid.size() + 1);
    // Back into the buffered member and past its end.
    s.clear(0);
    s.seekg(7);
    drain(s, 100);
    s.clear(0);
    s.seekg(int64_t{1} << 40);
  };
  vr_test::for_each_mutant(bytes_of(valid), plan, check);
  // The central directory with its entries duplicated or swapped.
  const size_t end = valid.rfind(std::string("PK\5\6", 4));
  const size_t second = valid.rfind(std::string("PK\1\2", 4));
  const size_t first = valid.rfind(std::string("PK\1\2", 4), second - 1);
  ASSERT_TRUE(end != std::string::npos && second != std::string::npos && first != std::string::npos);
  const std::string e1 = valid.substr(first, second - first), e2 = valid.substr(second, end - second);
  for (const std::string& directory : {e1 + e1, e2 + e2, e2 + e1}) {
    Bytes record = bytes_of(valid.substr(end));
    vr_test::put(record, 12, 4, static_cast<uint32_t>(directory.size()));  // the directory's size
    check(bytes_of(valid.substr(0, first) + directory + text_of(record)), "directory of " + std::to_string(directory.size()));
  }
  EXPECT_GT(opened, 0u);
  std::filesystem::remove_all(dir);
}

// Found by fuzzing: an entry of the central directory whose extra field
// claims 38 KB in an archive of a few hundred bytes. minizip walks such a
// field four bytes at a time, a seek and two reads each; through the C
// library's file calls the lookup of one member took most of a second.
// Either member is found and read whole, or refused.
TEST(ZipRobustness, ExtraFieldReachingFarPastTheArchive) {
  const std::string dir = test::scratch_dir("robust_extra");
  const std::string path = dir + "/pack.zip";
  ASSERT_TRUE(test::make_zip(path, {{"a.txt", "small member"}, {"dir/b.txt", "second member"}}));
  std::string zip = test::read_file(path);
  const size_t entry = zip.find(std::string("PK\1\2", 4));
  ASSERT_NE(entry, std::string::npos);
  zip[entry + 30] = char(0x9E);  // the extra field's length: 0x969E
  zip[entry + 31] = char(0x96);
  std::remove(path.c_str());
  test::write_file(path, zip);
  io::ZipFormat format;
  const std::pair<const char*, std::string> members[] = {{"a.txt", "small member"}, {"dir/b.txt", "second member"}};
  for (const auto& [member, text] : members) {
    ZipFile file;
    if (!file.open((path + "?" + member).c_str(), om_in | om_binary)) continue;
    char buf[64];
    const int32_t n = file.read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), text) << member;
  }
  io::IArcStream s;
  s.set_options(s.options() | io::Stream::opt_no_header);
  s.open((dir + "/pack/dir/b.txt").c_str(), om_in, 0);
  if (s.is_open()) {
    EXPECT_EQ(drain(s, 100), "second member");
  }
  std::filesystem::remove_all(dir);
}

// ---- stream buffers --------------------------------------------------------

// Positions a header or a record may hand to a seek: the files' 32-bit moves
// must refuse what they cannot reach instead of landing somewhere else.
TEST(StreamBufRobustness, PositionsOutsideTheFileRangeAreRefused) {
  const std::string dir = test::scratch_dir("robust_seek");
  test::write_file(dir + "/host.bin", "0123456789");
  ASSERT_TRUE(test::make_zip(dir + "/pack.zip", {{"m.bin", "0123456789"}}));
  io::ZipFormat format;
  io::FileBuf host((dir + "/host.bin").c_str(), om_in | om_binary);
  std::unique_ptr<io::BasicFileBuf> member(
      io::open_archived((dir + "/pack/m.bin").c_str(), kStreamFileMaxBytes));
  ASSERT_TRUE(member->is_open());
  io::MemBuf mem;
  mem.assign(static_cast<char*>(std::malloc(10)), 10, 10);
  std::memcpy(mem.data(), "0123456789", 10);
  const int64_t big = int64_t{1} << 32;
  const int64_t top = std::numeric_limits<int64_t>::max();
  for (std::streambuf* buf : std::initializer_list<std::streambuf*>{&host, member.get(), &mem}) {
    for (int64_t pos : {big, big + 3, -big + 3, top, -top}) {
      SCOPED_TRACE(pos);
      ASSERT_EQ(buf->pubseekpos(2, std::ios_base::in), 2);
      const int64_t got = buf->pubseekpos(pos, std::ios_base::in);
      if (got != -1) {
        EXPECT_EQ(got, pos);  // a memory block may stand beyond its end
      }
      buf->pubseekpos(2, std::ios_base::in);
      for (auto dir_ : {std::ios_base::beg, std::ios_base::cur, std::ios_base::end}) {
        const int64_t off = buf->pubseekoff(pos, dir_, std::ios_base::in);
        if (buf != &mem) {
          EXPECT_EQ(off, -1);
        }
        buf->pubseekpos(2, std::ios_base::in);
      }
      EXPECT_EQ(buf->sgetc(), '2');
    }
  }
}

// ---- log settings ----------------------------------------------------------

TEST(LogSettingsRobustness, AnyTextParsesToAnEnd) {
  const std::string valid =
      "; settings\n[*]\nerror=+*\nwarning -5\n[\"quoted \\\"name\\\"\"] info =-* // note\n"
      "# directive with words\n['x'] =7 +3 -2 * -* +*\n[!]\n= 12\n[plain name] w=0\n";
  vr_test::MutationPlan plan;
  plan.header = valid.size();
  plan.random_mutants = 300;
  vr_test::for_each_mutant(bytes_of(valid), plan, [&](const Bytes& mutant, const std::string& label) {
    SCOPED_TRACE(label);
    LogSettingsRegistry registry;
    std::istringstream in(text_of(mutant));
    parse_log_settings(in, registry);
    EXPECT_TRUE(in.eof() || in.fail());  // it read to the end or stopped at a cut value
  });
  // Cases that once looked risky: tokens cut by the end of the text.
  for (const char* text : {"[", "[\"", "[\"\\", "[x", "=", "=-", "+", "-", "/", "#", "e", "[']", "=99999999999999"}) {
    LogSettingsRegistry registry;
    std::istringstream in(text);
    parse_log_settings(in, registry);
  }
}

}  // namespace
}  // namespace vorel
