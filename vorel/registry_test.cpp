/*
 * Checks how the registries frame factories and objects in a byte stream and read them back.
 * Expected bytes are built by joining u32 and u16 encodings with raw names, and mem_buf serves a
 * copy of those bytes as input. Registered puts TestFactory objects into the global factory_map
 * for one test's scope, so a factory that was read can be compared by address with factories[i].
 * The global log keeps earlier tests' lines, so log checks search that text or compare a count
 * with the count taken before the call.
 */
#include "vorel/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/le.h"
#include "vorel/stream.h"
#include "vorel/test_log.h"
#include "vorel/test_bytes.h"

namespace vorel::io {
namespace {

using vorel::test::u32;

// The two bytes le::put16 stores for v, the 16-bit counterpart of test::u32 used for the
// G1RwRegistry2 framing.
std::string u16(uint16_t v) {
  char b[2];
  le::put16(b, v);
  return std::string(b, 2);
}

// The block is one byte larger than the data so that an empty string still asks malloc for a
// non-zero size; the copy means the MemBuf does not point into the caller's string.
std::unique_ptr<MemBuf> mem_buf(const std::string& bytes) {
  auto buf = std::make_unique<MemBuf>();
  char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(block, bytes.data(), bytes.size());
  buf->assign(block, bytes.size(), bytes.size());
  return buf;
}

// The bytes written so far into a MemBuf by an OStream.
std::string written(MemBuf& buf) {
  // Seeking zero bytes from the current output position returns that position, which is the count
  // of bytes written since the buffer's start.
  const auto end = buf.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  return std::string(buf.data(), static_cast<size_t>(end));
}

// Only Exception is caught, so any other thrown type leaves this helper; a call that throws
// nothing gives a text that no expected message equals.
std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Each search restarts one character past the last hit, so overlapping hits count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Never makes an object; tests use only its address.
struct TestFactory : Factory {
  void* create() const override { return nullptr; }
};

// Factories registered for one test.
class Registered {
 public:
  // Each name gets its own TestFactory, kept alive here while factory_map holds its raw pointer
  // under that name; factories_ keeps the order of names so that operator[] follows it.
  explicit Registered(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      factories_.push_back(std::make_unique<TestFactory>());
      factory_map()[n] = factories_.back().get();
      names_.push_back(n);
    }
  }
  // Erasing the names at scope end keeps one test's factories from being found by the next test.
  ~Registered() {
    for (const auto& n : names_) factory_map().erase(n);
  }
  Factory* operator[](size_t i) const { return factories_[i].get(); }

 private:
  std::vector<std::unique_ptr<TestFactory>> factories_;
  std::vector<std::string> names_;
};

// A name's first write is its u32 length and bytes; a repeat is u32 0 followed by its id, counted
// from 1 in order of first write, so the third write of "A" gives u32(0) + u32(1).
TEST(Registry1, FactoryFramingWritten) {
  MemBuf buf;
  OStream out(&buf);
  Registry1 registry;
  EXPECT_TRUE(registry.write_factory(out, "A"));
  EXPECT_TRUE(registry.write_factory(out, "B"));
  EXPECT_TRUE(registry.write_factory(out, "A"));
  EXPECT_EQ(written(buf), u32(1) + "A" + u32(1) + "B" + u32(0) + u32(1));

  // After clear_factories the names count from 1 again.
  registry.clear_factories();
  EXPECT_TRUE(registry.write_factory(out, "B"));
  EXPECT_TRUE(registry.write_factory(out, "B"));
  // The first three writes took 18 bytes (5 for "A", 5 for "B", 8 for the reference), so the rest
  // shows "B" written as new and then referenced by id 1, although it had id 2 before
  // clear_factories.
  EXPECT_EQ(written(buf).substr(18), u32(1) + "B" + u32(0) + u32(1));
}

TEST(Registry1, ObjectFramingWritten) {
  MemBuf buf;
  OStream out(&buf);
  Registry1 registry;
  int x = 0, y = 0;
  EXPECT_TRUE(registry.write_object(out, &x, "A", false));   // new: tag, name
  EXPECT_FALSE(registry.write_object(out, &x, "A", false));  // shared: the tag alone
  EXPECT_FALSE(registry.write_object(out, nullptr, "A", false));
  EXPECT_TRUE(registry.write_object(out, &y, "A", false));  // new, known factory
  EXPECT_TRUE(registry.write_object(out, &x, "B", true));   // special: always framed
  EXPECT_TRUE(registry.write_object(out, &x, "B", true));
  // Tag 0 marks null, 1 a special object, and new objects take 2, 3 and onward in order of first
  // write; a repeated object writes only its tag. Factory framing follows a framed tag: y's "A" is
  // the reference u32(0) + u32(1), the first special "B" is new as u32(1) + "B", and the second is
  // u32(0) + u32(2). Here the result is true for just the calls that framed.
  EXPECT_EQ(written(buf), u32(2) + u32(1) + "A" +  //
                              u32(2) +             //
                              u32(0) +             //
                              u32(3) + u32(0) + u32(1) + u32(1) + u32(1) + "B" + u32(1) + u32(0) + u32(2));
}

TEST(Registry1, WritingFailures) {
  // An empty name is a broken invariant: the hook hears of it, then it throws.
  MemBuf buf;
  OStream out(&buf);
  Registry1 registry;
  // The thrown text comes through Exception::what; the log check below looks for the entry that
  // names write_factory.
  EXPECT_EQ(failure_text([&] { registry.write_factory(out, ""); }), "Invalid attempt to store empty factory name.");
  EXPECT_NE(test::global_log_text().find("Registry1(43) : vorel::io::Registry1::write_factory : "),
            std::string::npos);

  // A stream that takes nothing: the tag fails, the framing is logged.
  struct FullBuf : std::streambuf {
  } full;
  // std::streambuf's default overflow refuses every byte, so any write into full fails.
  OStream refused(&full);
  // With exceptions off, the failed writes return false instead of throwing.
  refused.exceptions(0);
  int x = 0;
  // The tag write fails first, so the object reports no framing to follow.
  EXPECT_FALSE(registry.write_object(refused, &x, "A", false));
  const std::string before = test::global_log_text();
  EXPECT_FALSE(registry.write_factory(refused, "A"));
  // The one failing write_factory call adds exactly one "Failed to write factory name." entry.
  EXPECT_EQ(count_of(test::global_log_text(), "[vorel.io] error: Failed to write factory name.\r\n"),
            count_of(before, "[vorel.io] error: Failed to write factory name.\r\n") + 1);
}

// The writer's stream holds, in order: x new with "A", y new with "B", x's tag again, null, x as a
// special object with "B" by id, and z new with the unregistered name "Unknown". read_object
// returns true when the caller must make an object, which the caller then records with add_object
// under the tag read, so that a later back-reference resolves to it.
TEST(Registry1, RoundTrip) {
  Registered factories{"A", "B"};
  MemBuf buf;
  OStream out(&buf);
  Registry1 writer;
  int x = 0, y = 0, z = 0;
  writer.write_object(out, &x, "A", false);
  writer.write_object(out, &y, "B", false);
  writer.write_object(out, &x, "A", false);
  writer.write_object(out, nullptr, "A", false);
  writer.write_object(out, &x, "B", true);
  writer.write_object(out, &z, "Unknown", false);

  auto in_buf = mem_buf(written(buf));
  IStream in(in_buf.get());
  Registry1 reader;
  int made_x = 0, made_y = 0;
  uint32_t tag = 99;

  ObjectRef ref;
  ASSERT_TRUE(reader.read_object(in, ref, tag));
  EXPECT_EQ(ref.factory, factories[0]);
  reader.add_object(&made_x, tag);
  ref = {};
  ASSERT_TRUE(reader.read_object(in, ref, tag));
  EXPECT_EQ(ref.factory, factories[1]);
  reader.add_object(&made_y, tag);
  ref = {};
  // Tag 2 was recorded by add_object(&made_x, tag), so the reference gives made_x, not the
  // writer's x.
  EXPECT_FALSE(reader.read_object(in, ref, tag));  // back-reference
  EXPECT_EQ(ref.object, &made_x);
  ref = {};
  EXPECT_FALSE(reader.read_object(in, ref, tag));  // null
  EXPECT_EQ(tag, 0u);
  EXPECT_EQ(ref.object, nullptr);
  // A caller that brings its own factory keeps it.
  TestFactory own;
  ref = {nullptr, &own};
  // The "B" reference by id 2 is still read from the stream even though the preset factory is
  // kept.
  ASSERT_TRUE(reader.read_object(in, ref, tag));
  EXPECT_EQ(tag, 1u);
  EXPECT_EQ(ref.factory, &own);
  reader.add_object(&made_y, tag);  // special objects are never recorded
  // An unknown name gives no factory but takes its place in the table.
  ref = {};
  const std::string before = test::global_log_text();
  ASSERT_TRUE(reader.read_object(in, ref, tag));
  EXPECT_EQ(ref.factory, nullptr);
  // The third entry keeps the reader's numbering equal to the writer's, which gave "Unknown" id 3.
  EXPECT_EQ(reader.factories().size(), 3u);
  EXPECT_EQ(count_of(test::global_log_text(), "[vorel.io] warning: `Unknown' factory not found.\r\n"),
            count_of(before, "[vorel.io] warning: `Unknown' factory not found.\r\n") + 1);
  // No failure bit is set after all six objects, the unknown name included.
  EXPECT_EQ(in.state(), 0u);

  // Skipping: a recorded tag, then the end.
  in.seekg(0);
  EXPECT_TRUE(reader.skip_object(in));  // x, recorded: nothing more read
  EXPECT_EQ(in.tellg(), 4);
  reader.remove_object(2);
  in.seekg(0);
  EXPECT_TRUE(reader.skip_object(in));  // x no longer recorded: its framing is read too
  // Now the 4-byte tag, the u32(1) length and the one-byte name "A" are read: 4 + 4 + 1 = 9.
  EXPECT_EQ(in.tellg(), 9);
}

TEST(Registry1, AnUnknownNameIsLoggedEscaped) {
  // The name comes from the file: a line end in it must not begin a line
  // of the log.
  MemBuf buf;
  OStream out(&buf);
  Registry1 writer;
  int z = 0;
  // The name holds a raw line end followed by text shaped like the prefix of a log entry.
  writer.write_object(out, &z, "Bad\n[vorel.io] error: forged", false);
  auto in_buf = mem_buf(written(buf));
  IStream in(in_buf.get());
  Registry1 reader;
  ObjectRef ref;
  uint32_t tag = 0;
  const std::string before = test::global_log_text();
  ASSERT_TRUE(reader.read_object(in, ref, tag));
  const std::string after = test::global_log_text();
  // The warning holds the line end as the two characters backslash and n, and the next check finds
  // no new raw line end before the forged text.
  EXPECT_EQ(count_of(after, "`Bad\\n[vorel.io] error: forged' factory not found.\r\n"),
            count_of(before, "`Bad\\n[vorel.io] error: forged' factory not found.\r\n") + 1);
  EXPECT_EQ(count_of(after, "\n[vorel.io] error: forged"), count_of(before, "\n[vorel.io] error: forged"));
}

// With one name loaded, id 0 lies below the range counted from 1 and id 2 lies past it, so both
// are refused.
TEST(Registry1, InvalidIds) {
  for (const uint32_t id : {0u, 2u}) {
    SCOPED_TRACE(id);
    Registered factories{"A"};
    const std::string bytes = u32(1) + "A" + u32(0) + u32(id);
    auto buf = mem_buf(bytes);
    IStream quiet(buf.get());
    // With exceptions off, the bad id gives a null factory, failbit, and a log error that says "at
    // the time".
    quiet.exceptions(0);
    Registry1 registry;
    EXPECT_EQ(registry.read_factory(quiet, true), factories[0]);
    EXPECT_EQ(registry.read_factory(quiet, true), nullptr);
    EXPECT_EQ(quiet.state(), Stream::failbit);
    EXPECT_NE(test::global_log_text().find("[vorel.io] error: Invalid factory id (" + std::to_string(id) +
                                           ") while loading object. There are 1 factories loaded at the time.\r\n"),
              std::string::npos);

    auto buf2 = mem_buf(bytes);
    IStream loud(buf2.get());
    Registry1 registry2;
    // This first read loads "A", so one factory is known when the bad id comes; the default stream
    // then throws, and its message says "at this time" and ends with the buffer's class name.
    registry2.read_factory(loud, true);
    EXPECT_EQ(failure_text([&] { registry2.read_factory(loud, true); }),
              "Invalid factory id (" + std::to_string(id) +
                  ") while loading object. There are 1 factories loaded at this time. ('vorel::io::MemBuf')");
  }
}

// The inputs are a bare tag, a name length of 3 with only 2 bytes after it, and a reference to id
// 0; a fresh registry has no record of tag 5, so it expects framing each time, and none is usable.
TEST(Registry1, BrokenFramingIsNoObject) {
  // The tag came, the framing did not: nothing for the caller to make.
  for (const std::string& bytes : {u32(5), u32(5) + u32(3) + "ab", u32(5) + u32(0)}) {
    auto buf = mem_buf(bytes);
    IStream in(buf.get());
    in.exceptions(0);
    Registry1 registry;
    ObjectRef ref;
    uint32_t tag = 0;
    EXPECT_FALSE(registry.read_object(in, ref, tag));
    EXPECT_TRUE(in.failed());
  }
}

// G1RwRegistry1 reads a length and a name every time, and each read adds a table entry even for a
// repeated name; u32 0xFFFFFFFF gives no factory and adds none, so three names give a size of 3.
TEST(LegacyRegistries, Rw1Framing) {
  Registered factories{"A", "B"};
  auto buf = mem_buf(u32(0xFFFFFFFF) + u32(1) + "B" + u32(1) + "A" + u32(1) + "B");
  IStream in(buf.get());
  G1RwRegistry1 registry;
  EXPECT_EQ(registry.read_factory(in, true), nullptr);  // no factory, not a failure
  EXPECT_EQ(in.state(), 0u);
  EXPECT_EQ(registry.read_factory(in, true), factories[1]);
  EXPECT_EQ(registry.read_factory(in, true), factories[0]);
  EXPECT_EQ(registry.read_factory(in, true), factories[1]);  // names every time
  EXPECT_EQ(registry.factories().size(), 3u);
  MemBuf out_buf;
  OStream out(&out_buf);
  // This registry only reads; writing throws.
  EXPECT_EQ(failure_text([&] { registry.write_factory(out, "A"); }), "NOT IMPLEMENTED");
}

TEST(LegacyRegistries, Rw2Framing) {
  Registered factories{"A", "B"};
  // A u16 0xFFFF introduces a new name as a u32 length plus bytes; any other u16 is an id counted
  // from 0, so 1 gives "B" and 0 gives "A".
  const std::string bytes = u16(0xFFFF) + u32(1) + "A" + u16(0xFFFF) + u32(1) + "B" + u16(1) + u16(0) + u16(2);
  auto buf = mem_buf(bytes);
  IStream in(buf.get());
  in.exceptions(0);
  G1RwRegistry2 registry;
  EXPECT_EQ(registry.read_factory(in, true), factories[0]);
  EXPECT_EQ(registry.read_factory(in, true), factories[1]);
  EXPECT_EQ(registry.read_factory(in, true), factories[1]);  // ids count from 0
  EXPECT_EQ(registry.read_factory(in, true), factories[0]);
  EXPECT_EQ(in.state(), 0u);
  EXPECT_EQ(registry.read_factory(in, true), nullptr);  // id 2 with 2 names: reported as 3
  EXPECT_EQ(in.state(), Stream::failbit);
  EXPECT_NE(test::global_log_text().find("Invalid factory id (3) while loading object. There are 2 factories"),
            std::string::npos);
  MemBuf out_buf;
  OStream out(&out_buf);
  EXPECT_EQ(failure_text([&] { registry.write_factory(out, "A"); }), "NOT IMPLEMENTED");

  // The length of a new name is missing.
  auto cut = mem_buf(u16(0xFFFF) + "x");
  // After the 0xFFFF marker only one byte remains where a u32 length is needed.
  IStream short_in(cut.get());
  short_in.exceptions(0);
  EXPECT_EQ(registry.read_factory(short_in, true), nullptr);
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: Failed to read factory name length.\r\n"),
            std::string::npos);
}

// 4096 is the longest name accepted here, while 0 and 4097 are refused.
TEST(FactoryNames, Lengths) {
  const std::string long_name(4096, 'n');
  Registered factories{long_name.c_str()};
  auto ok_buf = mem_buf(u32(4096) + long_name);
  IStream ok(ok_buf.get());
  Registry1 registry;
  EXPECT_EQ(registry.read_factory(ok, true), factories[0]);

  for (const uint32_t length : {0u, 4097u}) {
    SCOPED_TRACE(length);
    // Registry1 reads 0 as an id, so the bad length goes through the rw1 framing.
    auto buf = mem_buf(u32(length) + std::string(4097, 'n'));
    IStream in(buf.get());
    G1RwRegistry1 rw1;
    // With exceptions on, the bad length throws; it is also logged, and nothing is added to the
    // table.
    const std::string text = failure_text([&] { rw1.read_factory(in, true); });
    EXPECT_EQ(text, "Invalid factory name length (" + std::to_string(length) + "). ('vorel::io::MemBuf')");
    EXPECT_NE(test::global_log_text().find("[vorel.io] error: Invalid factory name length (" +
                                           std::to_string(length) + ").\r\n"),
              std::string::npos);
    EXPECT_TRUE(rw1.factories().empty());
  }

  // A name cut short.
  auto cut = mem_buf(u32(10) + "abc");
  IStream in(cut.get());
  in.exceptions(0);
  // The length 10 promises more than the 3 bytes present, so the read fails, returns null and
  // logs.
  EXPECT_EQ(registry.read_factory(in, true), nullptr);
  EXPECT_TRUE(in.failed());
  EXPECT_NE(test::global_log_text().find("[vorel.io] error: Reading factory name failed.\r\n"), std::string::npos);
}

// The second argument decides whether an unknown name is warned about: false keeps the log silent
// for "Quiet", true warns once for "Loud", and both reads return null.
TEST(FactoryNames, WarningOnlyWhenTheCallerHasNoFactory) {
  const std::string before = test::global_log_text();
  auto buf = mem_buf(u32(5) + "Quiet" + u32(4) + "Loud");
  IStream in(buf.get());
  Registry1 registry;
  EXPECT_EQ(registry.read_factory(in, false), nullptr);
  EXPECT_EQ(registry.read_factory(in, true), nullptr);
  const std::string after = test::global_log_text();
  EXPECT_EQ(count_of(after, "`Quiet' factory not found."), count_of(before, "`Quiet' factory not found."));
  EXPECT_EQ(count_of(after, "`Loud' factory not found."), count_of(before, "`Loud' factory not found.") + 1);
}

TEST(FactoryNames, NamespaceShortening) {
  // Each namespace word that shorten_namespaces knows is replaced wherever it occurs, repeats
  // included, while a name with no :: comes back unchanged.
  EXPECT_EQ(shorten_namespaces("vorel::graphics::windows::Image"), "vorel::g::win::Image");
  EXPECT_EQ(shorten_namespaces("mathematics::scene_graph::direct3d::X"), "math::sg::d3d::X");
  EXPECT_EQ(shorten_namespaces("graphics::graphics::A"), "g::g::A");
  EXPECT_EQ(shorten_namespaces("plain"), "plain");

  Registered factories{"vorel::g::win::Image", "exact::graphics::X"};
  // find_factory tries the name as given, then its shortened form, so the long name reaches the
  // entry registered as "vorel::g::win::Image".
  EXPECT_EQ(find_factory("vorel::graphics::windows::Image"), factories[0]);
  EXPECT_EQ(find_factory("vorel::g::win::Image"), factories[0]);
  EXPECT_EQ(find_factory("exact::graphics::X"), factories[1]);  // the name as it stands first
  // Shortened, this becomes "nothing::g::X", which is not registered either.
  EXPECT_EQ(find_factory("nothing::graphics::X"), nullptr);
  EXPECT_EQ(find_factory(nullptr), nullptr);
}

TEST(ErrorTexts, CutToTheBuffer) {
  InvalidFactoryNameLengthError length(0);
  char text[64];
  // format writes at most size minus one characters plus the terminator and returns the count
  // written, so a size of 10 gives the 9 characters "Invalid f".
  EXPECT_EQ(length.format(text, 10), 9u);
  EXPECT_STREQ(text, "Invalid f");
  InvalidFactoryIdError id(7, 3);
  id.context = "stream";
  id.format(text, sizeof text);
  // The cut at 63 characters drops the end of the message and the context set above.
  EXPECT_STREQ(text, "Invalid factory id (7) while loading object. There are 3 factor");
  // A size of 0 writes nothing.
  EXPECT_EQ(id.format(text, 0), 0u);
}

}  // namespace
}  // namespace vorel::io
