// Host files and archive members read through streams: only a regular
// file within its reader's limit opens, a refusal is logged with why, and
// nothing past the length a file had when it was opened is read.
#include "vorel/bounded_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/test_planted_files.h"
#include "vorel/archive.h"
#include "vorel/stream.h"
#include "vorel/test_log.h"
#include "vorel/test_zip.h"
#include "vorel/zip.h"

namespace vorel {
namespace {

constexpr uint64_t kLimit = 4096;

std::string text_of(io::IStream& s, uint32_t most = 100) {
  std::string out(most, '\0');
  out.resize(s.read_some(out.data(), most));
  return out;
}

// What the log says about the name, from its last mention on.
std::string said_about(const std::string& name) {
  const std::string log = test::global_log_text();
  const size_t at = log.rfind("'" + name + "'");
  return at == std::string::npos ? "(not in the log)" : log.substr(at, log.find('\r', at) - at);
}

TEST(BoundedFile, OnlyARegularFileWithinItsReadersLimitOpensAndTheLogSaysWhy) {
  const std::string dir = test::scratch_dir("planted");
  io::ZipFormat zip;
  const std::string member = std::string(100, 'm');
  for (const planted::Planted& p : planted::all()) {
    SCOPED_TRACE(p.what);
    const std::string why =
        p.kind == planted::Kind::holes ? "larger than 4096 bytes" : "not a regular file";
    // A host file, through the archive lookup and by itself.
    const std::string host = dir + "/host.bin";
    ASSERT_TRUE(planted::put(p.kind, host, kLimit + 1, "abc"));
    io::IArcStream found;
    found.open(host.c_str(), om_in, 0, kLimit);
    EXPECT_FALSE(found.is_open());
    EXPECT_TRUE(found.failed());
    EXPECT_EQ(said_about(host), "'" + host + "' open failed: " + why);
    io::IFStream own(host.c_str(), om_in, 0, kLimit);
    EXPECT_TRUE(own.failed());

    // An archive standing in for the folder "pack".
    const std::string archive = dir + "/pack.zip";
    ASSERT_TRUE(planted::put(p.kind, archive, kZipArchiveMaxBytes + 1, "PK"));
    io::IArcStream in_archive;
    in_archive.open((dir + "/pack/m.bin").c_str(), om_in, 0, kLimit);
    EXPECT_FALSE(in_archive.is_open());
    EXPECT_EQ(said_about(archive),
              "'" + archive + "' open failed: " +
                  (p.kind == planted::Kind::holes ? "larger than 1073741824 bytes" : "not a regular file"));
  }
  // A member that unpacks to more than the limit, from an archive of a few
  // hundred bytes, is not unpacked.
  ASSERT_TRUE(test::make_zip(dir + "/pack.zip", {{"m.bin", std::string(kLimit + 1, 'z')}, {"s.bin", "small"}}));
  io::IArcStream large;
  large.open((dir + "/pack/m.bin").c_str(), om_in, 0, kLimit);
  EXPECT_FALSE(large.is_open());
  EXPECT_EQ(said_about(dir + "/pack.zip?m.bin"), "'" + dir + "/pack.zip?m.bin' open failed: larger than 4096 bytes");
  io::IArcStream small;
  small.set_options(small.options() | io::Stream::opt_no_header);
  small.open((dir + "/pack/s.bin").c_str(), om_in, 0, kLimit);
  EXPECT_EQ(text_of(small), "small");
}

TEST(BoundedFile, ReadsEndAtTheLengthTheFileHadWhenOpened) {
  const std::string dir = test::scratch_dir("lengths");
  io::ZipFormat zip;
  // A host file grown after the open ends where it ended then; one cut
  // shorter ends where it ends now.
  for (const bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "grown" : "cut");
    const std::string host = dir + "/host.bin";
    test::write_file(host, "abcdef");
    io::IArcStream s;
    s.set_options(s.options() | io::Stream::opt_no_header);
    s.open(host.c_str(), om_in, 0, kLimit);
    ASSERT_TRUE(s.is_open());
    if (grow) test::write_file(host, "abcdefghijkl");
    else ASSERT_EQ(::truncate(host.c_str(), 3), 0);
    EXPECT_EQ(text_of(s), grow ? "abcdef" : "abc");
  }
  // An archive cut to nothing while its member is read: the member reads
  // short, where a mapping of the archive faulted and killed the program.
  // The member does not pack, so most of the archive is read after the cut.
  std::string body(1 << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  ASSERT_TRUE(test::make_zip(dir + "/pack.zip", {{"m.bin", body}}));
  io::IArcStream member;
  member.set_options(member.options() | io::Stream::opt_no_header);
  member.open((dir + "/pack/m.bin").c_str(), om_in, 0, body.size());
  ASSERT_TRUE(member.is_open());
  EXPECT_EQ(text_of(member, 10), body.substr(0, 10));
  ASSERT_EQ(::truncate((dir + "/pack.zip").c_str(), 0), 0);
  std::string rest(body.size(), '\0');
  EXPECT_LT(member.read_some(rest.data(), uint32_t(rest.size())), body.size() - 10);
}

}  // namespace
}  // namespace vorel
