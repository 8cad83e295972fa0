#include "vorel/assert.h"

#include <gtest/gtest.h>

#include <sstream>

#include "vorel/error.h"

namespace vorel {
namespace {

TEST(Assert, HookLetsTheThrowGoAhead) {
  EXPECT_FALSE(show_assertion_box);
  Exception e("Unknown TGA Image Type");
  EXPECT_FALSE(assertion_failed({"TgaDecoder", 41, "vorel::g::TgaDecoder::do_open"}, e));
}

TEST(Assert, WriteLocation) {
  struct Case {
    SourceLocation loc;
    const char* out;
  } cases[] = {
      {{"stream", 61, "vorel::io::Stream::throw_failure_"},
       "stream(61) : vorel::io::Stream::throw_failure_ : "},
      {{"", 61, "f"}, "f : "},
      {{nullptr, 0, nullptr}, ""},
      {{"file", 0, ""}, "file(0) : "},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    write_location(out, c.loc);
    EXPECT_EQ(out.str(), c.out);
  }
  std::ostringstream out;
  out << indent << "x";
  EXPECT_EQ(out.str(), "    x");
}

}  // namespace
}  // namespace vorel
