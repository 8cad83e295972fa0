// The program itself on a display that cannot be opened or answers late:
// nothing listens, the server takes the connection and never answers, it
// answers long after, or it drops the first connection and leaves the next
// one waiting (a server still starting, met by the window and then by the
// box that reports the window's failure). Each time the program says what
// the server did, reports its box on standard error with the answer that
// goes on, and ends with status 1 within seconds: it never waits for the
// server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/test_program.h"
#include "platform/test/test_fake_x.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;
using testx::Reply;

// Far beyond the look's bound, and beyond the wait for the program's end:
// a program that waited for this answer would still be running.
constexpr std::chrono::seconds kLateAnswer{40};
constexpr std::chrono::seconds kEndWithin{25};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(NoDisplayE2E, ADisplayThatDoesNotAnswerEndsTheProgramWithItsMessage) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  const struct Case {
    const char* what;
    std::vector<Reply> setups;  // what each connection gets; none: nothing listens
    bool data;                  // else the box that no DATA was found comes before any window
    const char* said;           // of the display, where DATA is there
  } cases[] = {
      {"nothing listens", {}, true, "cannot be reached"},
      {"the server takes the connection and never answers", {Reply::Silence}, true, "does not answer"},
      {"the server answers long after", {Reply::LateRefusal}, true, "does not answer"},
      {"the server drops the first connection and leaves the next waiting", {Reply::Close, Reply::Silence}, true,
       "closes the connection without an answer"},
      {"no DATA, and the server never answers", {Reply::Silence}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testx::FakeX server(c.setups, kLateAnswer);
    if (server.display().empty()) FAIL() << "no display number was free for the fake X server";
    Installed at;
    if (c.data) {
      ASSERT_TRUE(install("no_display", "music = 0\n", at));
    } else {
      // Where no DATA is found up the folders: the build's own is above the
      // test's work folder.
      if (const std::string why = data_above_own_tmp(); !why.empty()) GTEST_SKIP() << why;
      ASSERT_TRUE(install_alone("no_data", at)) << "the program could not be put in the test's own /tmp";
    }
    const fs::path err = at.work / "stderr.txt";
    Program game(at.program, at.work,
                 environment({"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "VR_MSGBOX_ANSWER"},
                             {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy"}),
                 err);
    ASSERT_GT(game.pid, 0);
    const bool ended = game.WaitEnd(kEndWithin);
    const std::string said = slurp(err);
    if (!ended) {
      ADD_FAILURE() << "the program still waited after " << kEndWithin.count() << " s; stderr:\n" << said;
      fs::remove_all(at.work);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 1) << exit_text(game) << "; stderr:\n" << said;
    // The box's text and the answer that goes on, as where no display is.
    EXPECT_NE(said.find("[Error Message]"), std::string::npos) << said;
    EXPECT_NE(said.find(c.data ? "Can't create window" : "Can't find data directory!"), std::string::npos) << said;
    EXPECT_NE(said.find("-> Ignore"), std::string::npos) << said;
    if (c.data) {
      EXPECT_EQ(count_of(said, "platform: no display can be opened: the display \"" + server.display() + "\" " +
                                   c.said + "\n"),
                1u)
          << said;
      EXPECT_NE(slurp(at.work / (at.program.filename().string() + ".log")).find("No display can be opened"),
                std::string::npos);
    }
    // The program did ask this server; once it has ended, nothing of it
    // (no box's process) is still connected.
    if (!c.setups.empty()) {
      EXPECT_GE(server.connected(), 1);
      EXPECT_TRUE(wait_until([&] { return server.still_open() == 0; }, std::chrono::seconds(10)))
          << server.still_open() << " connection(s) still open after the program's end";
    }
    fs::remove_all(at.work);
  }
}

}  // namespace
