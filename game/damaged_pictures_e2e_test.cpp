// The program itself, headless, on a DATA directory whose pictures are
// damaged: a background claiming a picture of 2.3 GB in 239 bytes, pieces
// whose headers claim 65535 x 65535 pixels, a button cut inside its header
// and the game-over picture cut inside its rows. The game reaches its board
// without them, in memory that the broken files do not decide, and closes
// normally keeping the best score. A background of too many scans is refused
// as its scans arrive, so the board appears without waiting for it. A
// damaged sound is named in the log as a damaged picture is, with why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "img/jpg.h"
#include "img/test_jpeg.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

void spill(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole run, sanitizers included, stays well below this; the damaged
// background alone made the program hold gigabytes.
constexpr long kPeakLimitKb = 400 * 1024;

TEST(DamagedPictures, TheGameReachesItsBoardWithoutThemAndEndsNormally) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("damaged", "WND_NAME = Damaged pictures " + std::to_string(getpid()) +
                                     "\nbest_result = 41\nmusic = 0\n",
                      at));

  const fs::path data = at.work / "DATA";
  const std::vector<uint8_t> tall = vorel::g::test::tall_arithmetic_jpeg();
  spill(data / "bkg.jpg", std::string(tall.begin(), tall.end()));
  for (int colour = 1; colour <= 5; ++colour) {
    const fs::path piece = data / ("piece" + std::to_string(colour) + ".tga");
    std::string bytes = slurp(piece);
    ASSERT_GT(bytes.size(), 18u);
    bytes.replace(12, 4, "\xFF\xFF\xFF\xFF");  // width and height 65535
    spill(piece, bytes);
  }
  const std::string button = slurp(data / "but_new0.bmp");
  spill(data / "but_new0.bmp", button.substr(0, 30));
  const std::string over = slurp(data / "gameover.bmp");
  spill(data / "gameover.bmp", over.substr(0, over.size() / 2));

  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  Program game(at.program, at.work, headless_environment(presents), err);
  ASSERT_GT(game.pid, 0);

  // The board is drawn once the game presents its first frame (a resting
  // board is presented again only when it changes); a program that passes
  // the limit on the way is stopped there.
  long peak_kb = 0;
  const ::testing::AssertionResult drawn = drawn_within(game, presents, err, kPeakLimitKb, &peak_kb);
  ASSERT_LE(peak_kb, kPeakLimitKb) << "the program held " << peak_kb / 1024 << " MB";
  ASSERT_TRUE(drawn);

  // A termination request closes the window as the player would.
  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
      << "status " << game.status << "; stderr:\n" << slurp(err);
  EXPECT_LE(game.usage.ru_maxrss, kPeakLimitKb) << "the program held " << game.usage.ru_maxrss / 1024 << " MB";

  // Each damaged picture is named in the log; the pictures past the size
  // limit with the limit's text.
  const std::string log = slurp(at.work / (at.program.filename().string() + ".log"));
  for (const char* said : {"JPEG picture too large", "TGA picture too large", "cannot load the picture 'DATA/bkg.jpg'",
                           "cannot load the picture 'DATA/but_new0.bmp'"})
    EXPECT_NE(log.find(said), std::string::npos) << said << " not in the log:\n" << log;
  // Each failure is an entry of its own: its prefix, its text, its line end.
  for (const char* entry : {"[frame] error: cannot load the picture 'DATA/bkg.jpg'\r\n",
                            "[frame] error: cannot load the picture 'DATA/but_new0.bmp'\r\n"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << " not a line of the log:\n" << log;
  const auto saved = config(at.cfg);
  EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "41");
  EXPECT_EQ(saved.count("WINDOW_X"), 1u) << "the configuration was written at the end";
  fs::remove_all(at.work);
}

// A valid background of 16384 x 4096 pixels in 2660 scans that hold no data
// (27 KB): each scan is a pass over all of the picture's coefficients, so
// the decoder worked for 46 s before the board appeared, and a termination
// request waited for it. Refused at its 101st scan: the board appears
// without it, the log says why, and the game ends normally.
TEST(DamagedPictures, ABackgroundOfTooManyScansIsRefusedAndTheBoardAppears) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  Installed at;
  ASSERT_TRUE(install("scans", "WND_NAME = Too many scans " + std::to_string(getpid()) + "\nmusic = 0\n", at));
  const std::vector<uint8_t> scans = vorel::g::test::many_scans_jpeg(16384, 4096, 2660);
  spill(at.work / "DATA" / "bkg.jpg", std::string(scans.begin(), scans.end()));

  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  Program game(at.program, at.work, headless_environment(presents), err);
  ASSERT_GT(game.pid, 0);
  // Bounded, so that a program that never draws fails instead of hanging.
  const ::testing::AssertionResult drawn = first_frame(game, presents, err, std::chrono::seconds(120));
  const std::string log = slurp(at.work / (at.program.filename().string() + ".log"));
  EXPECT_NE(log.find(VR_JPEG_SCAN_LIMIT_TEXT), std::string::npos) << "the refusal is not in the log:\n" << log;
  EXPECT_NE(log.find("[frame] error: cannot load the picture 'DATA/bkg.jpg'\r\n"), std::string::npos) << log;
  ASSERT_TRUE(drawn);

  kill(game.pid, SIGTERM);
  ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
      << "status " << game.status << "; stderr:\n" << slurp(err);
  fs::remove_all(at.work);
}

// Damaged sounds the game plays as it starts: the start of a new game's
// sound and the music. Each is named in the log with why it gives no sound
// (it was dropped without a word), and the game plays on and ends normally.
TEST(DamagedSounds, EachIsNamedInTheLogWithWhy) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  std::string noise(3000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u) >> 3);
  const struct {
    const char* name;
    const char* file;      // in DATA
    std::string bytes;     // its new content; "/" makes it a folder, "|" a FIFO
    const char* settings;  // added to the configuration
    const char* said;      // the log's entry
  } cases[] = {
      {"a WAV cut inside its header", "start.wav", "RIFF\x24\x08\x00\x00WAVEfmt \x10\x00", "music = 0\n",
       "[frame] error: cannot load the sound 'DATA/start.wav': damaged or cut short"},
      {"a WAV of noise", "start.wav", noise, "music = 0\n",
       "[frame] error: cannot load the sound 'DATA/start.wav': damaged or cut short"},
      {"an empty WAV", "start.wav", "", "music = 0\n",
       "[frame] error: cannot load the sound 'DATA/start.wav': the file is empty"},
      {"a WAV that is a folder", "start.wav", "/", "music = 0\n",
       "[frame] error: cannot load the sound 'DATA/start.wav': cannot be read: Is a directory"},
      {"music of noise", "music.mid", noise, "music = 1\n",
       "[frame] error: cannot load the music 'DATA/music.mid': damaged or cut short"},
      {"music that is a folder", "music.mid", "/", "music = 1\n",
       "[frame] error: cannot load the music 'DATA/music.mid': cannot be read: Is a directory"},
      {"music that is a FIFO", "music.mid", "|", "music = 1\n",
       "[frame] error: cannot load the music 'DATA/music.mid': not read: not a regular file"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed at;
    ++serial;
    ASSERT_TRUE(install("sounds" + std::to_string(serial),
                        "WND_NAME = Damaged sounds " + std::to_string(getpid()) + "_" + std::to_string(serial) +
                            "\nbest_result = 43\n" + c.settings,
                        at));
    const fs::path file = at.work / "DATA" / c.file;
    ASSERT_TRUE(fs::exists(file));
    fs::remove(file);
    if (c.bytes == "/") fs::create_directory(file);
    else if (c.bytes == "|") ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    else spill(file, c.bytes);

    const fs::path presents = at.work / "presents.txt";
    const fs::path err = at.work / "stderr.txt";
    Program game(at.program, at.work, headless_environment(presents), err);
    ASSERT_GT(game.pid, 0);
    ASSERT_TRUE(first_frame(game, presents, err));
    kill(game.pid, SIGTERM);
    ASSERT_TRUE(game.WaitEnd(std::chrono::seconds(30))) << "the program ran on after SIGTERM";
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << "status " << game.status << "; stderr:\n" << slurp(err);

    const std::string log = slurp(at.work / (at.program.filename().string() + ".log"));
    const size_t entry = log.find(c.said);
    EXPECT_NE(entry, std::string::npos) << c.said << " not in the log:\n" << log;
    // One entry, a line of its own.
    if (entry != std::string::npos) {
      EXPECT_EQ(log.find(c.said, entry + 1), std::string::npos) << "said twice:\n" << log;
      EXPECT_EQ(entry == 0 || log[entry - 1] == '\n', true) << log;
      EXPECT_NE(log.find("\r\n", entry), std::string::npos) << log;
    }
    const auto saved = config(at.cfg);
    EXPECT_EQ(saved.count("best_result") ? saved.at("best_result") : "", "43");
    fs::remove_all(at.work);
  }
}

}  // namespace
