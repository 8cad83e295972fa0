// The look at an X display with a clock (platform/window/x11_answer.h), on
// servers of the test's own: a real one, and fakes that refuse, drop, never
// answer or answer late; and a message box on a display that never answers.
#include "platform/window/x11_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/msgbox.h"
#include "platform/test/test_fake_x.h"
#include "platform/test/test_xvfb.h"

namespace {

using namespace std::chrono_literals;
using plat::XAnswer;
using testx::Reply;

const char* name_of(XAnswer a) {
  switch (a) {
    case XAnswer::Answers: return "answers";
    case XAnswer::Refuses: return "refuses";
    case XAnswer::Silent: return "silent";
  }
  return "?";
}

// Waits (bounded) until `done` holds.
template <class Done>
bool within(std::chrono::seconds limit, const Done& done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(XAnswerE2E, TheLookTellsWhatTheServerDidWithinItsBound) {
  const struct {
    const char* what;
    std::vector<Reply> setups;  // none: nothing listens
    std::chrono::milliseconds late, limit;
    XAnswer expected;
  } cases[] = {
      {"nothing listens", {}, 0ms, 5000ms, XAnswer::Refuses},
      {"the server drops the connection", {Reply::Close}, 0ms, 5000ms, XAnswer::Refuses},
      {"a refusal within the bound", {Reply::LateRefusal}, 100ms, 5000ms, XAnswer::Refuses},
      {"the server never answers", {Reply::Silence}, 0ms, 300ms, XAnswer::Silent},
      {"the answer comes after the bound", {Reply::LateRefusal}, 1500ms, 300ms, XAnswer::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testx::FakeX server(c.setups, c.late);
    if (server.display().empty()) GTEST_SKIP() << "no free display number";
    EXPECT_STREQ(name_of(plat::look_at_x_display(server.display(), c.limit)), name_of(c.expected));
    if (c.setups.empty()) continue;
    EXPECT_EQ(server.connected(), 1);
    // The look's connection is closed once the server has said anything,
    // by the look's thread left waiting too.
    if (c.setups[0] != Reply::Silence) {
      EXPECT_TRUE(within(10s, [&] { return server.still_open() == 0; })) << server.still_open() << " still open";
    }
  }
}

TEST(XAnswerE2E, ARealServerAnswersAndANameThatNamesNoneRefuses) {
  testx::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (Xvfb missing?)";
  EXPECT_STREQ(name_of(plat::look_at_x_display(server.display(), 10s)), name_of(XAnswer::Answers));
  for (const char* name : {"not a display", ":\x1b]0;x\a", "unix:"})
    EXPECT_STREQ(name_of(plat::look_at_x_display(name, 10s)), name_of(XAnswer::Refuses)) << '"' << name << '"';
}

// A box that comes before any window (a missing DATA folder) on a display
// that never answers: SDL would show it through a copy of the program that
// opens the display and waits for good. Its text goes to standard error
// with the answer that goes on instead, and the display is looked at once.
TEST(XAnswerE2E, ABoxOnADisplayThatNeverAnswersGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);
        testx::FakeX server({Reply::Silence});
        if (server.display().empty()) std::_Exit(2);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VR_MSGBOX_ANSWER");
        setenv("DISPLAY", server.display().c_str(), 1);
        const int first = MessageBoxA(nullptr, "Nobody sees this.", "Lost", MB_OKCANCEL);
        const int second = MessageBoxA(nullptr, "Nor this.", "Lost again", MB_YESNO);
        std::_Exit(first == IDCANCEL && second == IDNO && server.connected() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("[Lost]\nNobody sees this.\n-> Cancel\n"),
                       ::testing::HasSubstr("[Lost again]\nNor this.\n-> No\n")));
}

}  // namespace
