// Host files and archive members read through streams: only a regular
// file within its reader's limit opens, a refusal is logged with why, a
// host file is read to where it ends within that limit, and a read that
// fails is said as a failure.
#include "vorel/bounded_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "base/test_planted_files.h"
#include "platform/test/test_end_request.h"
#include "platform/test/test_changed_at_read.h"
#include "platform/test/test_syscall_steps.h"
#include "vorel/archive.h"
#include "vorel/log_settings.h"
#include "vorel/stream.h"
#include "vorel/streambuf.h"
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

// Sets the request to end, as SIGTERM does, for the life of the object.
using plat::testing::EndRequested;

std::string plain_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host file is read on to where it ends, whatever length it said at the
// open: a /proc file says 0, and a file may grow or be cut meanwhile. One
// found past its reader's limit so fails the read, with why, rather than
// ending it: a reader that took that for the end would take part of the
// file for all of it. A request to end cuts none of these files short.
TEST(BoundedFile, ReadsGoOnToWhereTheFileEndsWithinItsReadersLimit) {
  const std::string dir = test::scratch_dir("lengths");
  io::ZipFormat zip;
  const std::string proc_text = plain_read("/proc/self/limits");
  ASSERT_GT(proc_text.size(), 100u);
  ASSERT_LT(proc_text.size(), kLimit);
  const struct Case {
    const char* what;
    std::string path;
    std::string before, after;  // the file's text at the open and at the read ("" for a /proc file)
    std::string read;           // what reads, or else
    std::string failure;        // why the read failed
  } cases[] = {
      {"a /proc file, which says 0", "/proc/self/limits", "", "", proc_text, ""},
      {"a file grown since the open", dir + "/grown.bin", "abcdef", "abcdefghijkl", "abcdefghijkl", ""},
      {"a file cut shorter since the open", dir + "/cut.bin", "abcdef", "abc", "abc", ""},
      {"a file grown past the limit since the open", dir + "/past.bin", "abcdef", std::string(kLimit + 1, 'x'), "",
       "larger than 4096 bytes"},
  };
  for (const bool ended : {false, true}) {
    std::optional<EndRequested> end;
    if (ended) end.emplace();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ended ? ", an end requested" : ""));
      if (!c.before.empty()) test::write_file(c.path, c.before);
      io::IArcStream s;
      s.set_options(s.options() | io::Stream::opt_no_header);
      s.exceptions(0);
      s.open(c.path.c_str(), om_in, 0, kLimit);
      ASSERT_TRUE(s.is_open());
      if (!c.after.empty()) test::write_file(c.path, c.after);
      const std::string got = text_of(s, 2 * kLimit);
      if (c.failure.empty()) EXPECT_EQ(got, c.read);
      else EXPECT_LE(got.size(), kLimit) << "a byte past the limit was given out";
      EXPECT_EQ((s.state() & io::Stream::badbit) != 0, !c.failure.empty()) << "state " << s.state();
      if (!c.failure.empty()) {
        ASSERT_NE(s.ext_buffer()->error_info(), nullptr);
        char why[200] = "";
        s.ext_buffer()->error_info()->format(why, sizeof why);
        EXPECT_NE(std::string(why).find(c.failure), std::string::npos) << why;
        EXPECT_NE(test::global_log_text().find("reading failed: " + c.failure), std::string::npos);
      }
    }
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

// Where a reader must know where its file ends before it reads (a zip
// archive's directory lies at its end, a stream may be moved from its end),
// that end is found by reading on from the length the file says at the
// open, which is only where reading begins to look: a file of a FUSE file
// system may hold more than it says, and another who may write the file may
// lengthen it after the open. A file found past its reader's limit so is
// refused as one whose length says so. Each reader here read no further
// than the length at the open: an archive found half there did not open, a
// stream's end was the old one, and the log settings came cut.
TEST(BoundedFile, EachReaderFindsWhereItsFileEndsWithinItsLimit) {
  const std::string dir = test::scratch_dir("ends");
  io::ZipFormat zip;
  const std::string member(3000, 'm');
  const std::string archive = dir + "/pack.zip";
  ASSERT_TRUE(test::make_zip(archive, {{"m.bin", member}}));
  const std::string archive_bytes = plain_read(archive);
  // What a reader gave of its file: what it read, or why it refused it.
  using Reader = std::function<std::string()>;
  const struct {
    const char* what;
    std::string path, text;
    uint64_t limit;
    Reader read;
    std::string read_whole;  // what it gives of the whole text
  } readers[] = {
      {"an archive's member", archive, archive_bytes, kZipArchiveMaxBytes,
       [&] {
         io::IArcStream s;
         s.set_options(s.options() | io::Stream::opt_no_header);
         s.open((dir + "/pack/m.bin").c_str(), om_in, 0, kLimit);
         return s.is_open() ? text_of(s, 2 * kLimit) : said_about(archive);
       },
       member},
      {"a host file's end", dir + "/host.bin", std::string(1000, 'a'), kLimit,
       [&] {
         io::BoundedFileBuf host((dir + "/host.bin").c_str(), kLimit);
         if (!host.file().is_open()) return said_about(dir + "/host.bin");
         return "ends at " + std::to_string(host.file().length());
       },
       "ends at 1000"},
      {"the log settings", dir + "/grown.log.ini", "[a]\n= 0\n" + std::string(1000, ';') + "\n[b]\n= 0\n",
       kLogSettingsMaxBytes,
       [&] {
         File file;
         LogSettingsRegistry registry;
         if (!file.open((dir + "/grown.log.ini").c_str(), om_in | om_binary)) return std::string("not opened");
         ::testing::internal::CaptureStderr();
         const bool read = read_log_settings(file, "grown.log.ini", registry);
         const std::string said = ::testing::internal::GetCapturedStderr();
         if (!read) return said.substr(said.find("the file is"));
         const auto errors_of = [&](const char* name) {
           const LogSettings* section = registry.find(name);
           return section ? std::to_string(section->threshold[0]) : std::string("none");
         };
         return errors_of("a") + " " + errors_of("b");
       },
       "0 0"},
  };
  for (const auto& r : readers) {
    const std::string larger = "larger than " + std::to_string(r.limit) + " bytes";
    const struct {
      const char* what;
      std::function<void()> change;
      std::string want;
    } cases[] = {
        {"grown to its whole text since the open", [&] { test::write_file(r.path, r.text); }, r.read_whole},
        {"grown past the limit since the open", [&] { ASSERT_EQ(::truncate(r.path.c_str(), off_t(r.limit + 1)), 0); },
         r.path == archive ? "'" + archive + "' open failed: " + larger
         : r.limit == kLimit ? "'" + r.path + "' open failed: " + larger
                             : "the file is " + larger + "; the log keeps its usual settings\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.what) + ", " + c.what);
      test::write_file(r.path, r.text.substr(0, r.text.size() / 2));
      const plat::testing::ChangedAtFirstRead grown(r.path, c.change);
      if (!grown.unavailable().empty()) GTEST_SKIP() << grown.unavailable();
      EXPECT_EQ(r.read(), c.want);
    }
  }
}

// A read that fails (an error of the disk) is said as a failure: the
// stream goes bad with why. Taken for the end of the file, as it was, it
// gave a reader part of the file for all of it. So for a host file read
// within its reader's limit and for one read through its handle, and for
// the log settings, which applied the part read before the failure.
TEST(BoundedFile, AReadThatFailsIsNoEndOfTheFile) {
  namespace steps = plat::testing;
  if (!steps::kCanFailCalls) GTEST_SKIP() << "a system call cannot be made to fail on this machine";
  if (const std::string why = steps::untraceable(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = test::scratch_dir("failing");
  const std::string host = dir + "/host.bin";
  test::write_file(host, std::string(100, 'a'));
  struct stat file {};
  ASSERT_EQ(::stat(host.c_str(), &file), 0);
  // Whether the stream read from the file went bad with `said`.
  const auto said = [](io::IStream& s, const char* said) {
    char bytes[200];
    s.read_some(bytes, sizeof bytes);
    char why[200] = "";
    if (s.ext_buffer()->error_info()) s.ext_buffer()->error_info()->format(why, sizeof why);
    return (s.state() & io::Stream::badbit) && std::strstr(why, said);
  };
  // The open reads one byte where the file says it ends, to find its end:
  // the reads that fail are the stream's, of more.
  const struct {
    const char* what;
    long read_call;
    std::function<bool()> read;
  } readers[] = {
      {"within its reader's limit", SYS_pread64,
       [&] {
         io::IArcStream s;
         s.set_options(s.options() | io::Stream::opt_no_header);
         s.exceptions(0);
         s.open(host.c_str(), om_in, 0, kLimit);
         return s.is_open() && said(s, std::strerror(EIO));
       }},
      {"through its handle", SYS_read,
       [&] {
         io::FileBuf buffer(host.c_str(), om_in | om_binary);
         io::IStream s(&buffer);
         s.exceptions(0);
         return said(s, "The device does not work");
       }},
      // The log settings: none of a file whose reading failed is applied.
      {"as the log settings", SYS_read,
       [&] {
         File file;
         LogSettingsRegistry registry;
         if (!file.open(host.c_str(), om_in | om_binary)) return false;
         ::testing::internal::CaptureStderr();
         const bool read = read_log_settings(file, "host.bin", registry);
         const std::string told = ::testing::internal::GetCapturedStderr();
         return !read && told.find("the log settings 'host.bin' are not read: reading failed: The device does not "
                                   "work") != std::string::npos;
       }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(!steps::trace_me() ? 100 : r.read() ? 0 : 1);
    bool failed = false;
    const steps::Followed done = steps::follow(child, [&](const steps::Syscall& call) {
      if (failed || !call.entry || call.nr != r.read_call || call.args[2] <= 1 ||
          !steps::opens(call.pid, call.args[0], file))
        return steps::Then{};
      failed = true;
      return steps::Then{steps::Then::Fail, EIO};
    });
    EXPECT_TRUE(failed) << "the file was never read";
    ASSERT_TRUE(done.ended);
    EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0)
        << "status " << done.status << ": the failed read was taken for the end of the file";
  }
}

}  // namespace
}  // namespace vorel
