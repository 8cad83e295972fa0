// The program itself, headless, with valid pictures at the picture-size
// limit (16384 x 4096 pixels) in its DATA directory: it shows its board,
// holding for each picture no more than the decoded picture and the image
// it becomes, and ends normally. A 1 MB colour-mapped TGA as the piece
// pictures once took it to 1.7 GB, a translucent 32-bit one as a single
// picture to 1.4 GB: copies of the whole picture were held side by side
// and grown by doubling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/test_program.h"
#include "img/test_jpeg.h"
#include "img/test_tga.h"

namespace {

namespace fs = std::filesystem;
using namespace test_program;

constexpr uint16_t kW = 16384, kH = 4096;
constexpr double kPixels = double(kW) * kH;
constexpr double kMb = 1 << 20;

void spill(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
}

// A run-length TGA of kW x kH pixels, all `pixel` (as stored), in packets of
// 128 pixels.
std::vector<uint8_t> flat_tga(uint8_t type, uint8_t depth, const std::vector<uint8_t>& pixel) {
  vorel::g::test::TgaFile t;
  t.type = type;
  t.depth = depth;
  t.width = kW;
  t.height = kH;
  t.descriptor = 0x20;
  if (type == 9) {
    t.cmap_type = 1;
    t.cmap_bits = 24;
    t.cmap_length = 2;
    t.cmap = {10, 200, 30, 40, 50, 60};
  }
  const size_t packets = size_t(kPixels) / 128;
  t.data.reserve(packets * (1 + pixel.size()));
  for (size_t i = 0; i < packets; ++i) {
    t.data.push_back(0xFF);
    t.data.insert(t.data.end(), pixel.begin(), pixel.end());
  }
  return t.bytes();
}

struct GameRun {
  long peak_kb = 0;
  bool drawn = false;
  bool ended = false;
  int status = 0;
  std::string log, err;
};

// Starts the program on a fresh DATA directory changed by `prepare`, waits
// for its board, asks it to end and reaps it with its peak memory.
GameRun run_game(const std::string& folder, const std::function<void(const fs::path&)>& prepare) {
  GameRun r;
  Installed at;
  if (!install(folder, "WND_NAME = Large pictures " + std::to_string(getpid()) + " " + folder + "\nmusic = 0\n", at)) {
    ADD_FAILURE() << "cannot install the program";
    return r;
  }
  prepare(at.work / "DATA");
  const fs::path presents = at.work / "presents.txt";
  const fs::path err = at.work / "stderr.txt";
  // The sanitizer's quarantine keeps freed blocks resident for a while:
  // small here, so that the peak is the program's own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=16";
  Program game(at.program, at.work, headless_environment(presents, {asan_options}), err);
  if (game.pid <= 0) {
    ADD_FAILURE() << "cannot start the program";
    return r;
  }
  // Waiting is bounded so that a program that never draws fails the test
  // instead of hanging it.
  for (auto until = Clock::now() + std::chrono::seconds(240); !r.drawn && !game.Reap() && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.drawn = fs::exists(presents) && fs::file_size(presents) > 0;
  }
  kill(game.pid, SIGTERM);
  r.ended = game.WaitEnd(std::chrono::seconds(240));
  r.status = game.status;
  r.peak_kb = game.usage.ru_maxrss;
  r.log = slurp(at.work / (at.program.filename().string() + ".log"));
  r.err = slurp(err);
  fs::remove_all(at.work);
  return r;
}

// What each picture may cost above the game's own peak: the decoded picture
// and what it becomes, in MB, held at once and each once.
TEST(PicturesAtTheLimit, TheGameHoldsEachPictureAndWhatItBecomesOnly) {
  if (const std::string why = without_own_places(); !why.empty()) GTEST_SKIP() << why;
  // An alpha-run image of opaque pixels keeps 3 bytes of colour a pixel and
  // its row index 4 bytes for every 8 columns; translucent pixels add an
  // alpha byte and a 2-byte weight.
  const double opaque_runs = kPixels * 3.5 / kMb, translucent_runs = kPixels * 6.5 / kMb;
  // A progressive JPEG keeps 2 bytes for each of its 1.5 samples a pixel
  // until its last row is made, beside the 3-byte rows; the rows then become
  // the engine's image of 3 bytes a pixel as they are released.
  const double jpeg = kPixels * 3 / kMb + kPixels * 3 / kMb;
  const std::vector<uint8_t> mapped = flat_tga(9, 8, {1});
  const std::vector<uint8_t> translucent = flat_tga(10, 32, {10, 200, 30, 128});
  const std::vector<uint8_t> progressive = vorel::g::test::many_scans_jpeg(kW, kH, 10);
  const struct {
    const char* label;
    std::function<void(const fs::path&)> prepare;
    const char* picture;  // in the log when it could not be loaded
    double cost_mb;
  } cases[] = {
      {"colour-mapped run-length TGA as the rules picture",
       [&](const fs::path& data) {
         fs::remove(data / "rules.bmp");
         spill(data / "rules.tga", mapped);
       },
       "DATA/rules.tga", kPixels / kMb + opaque_runs},
      {"translucent 32-bit run-length TGA as the rules picture",
       [&](const fs::path& data) {
         fs::remove(data / "rules.bmp");
         spill(data / "rules.tga", translucent);
       },
       "DATA/rules.tga", kPixels * 4 / kMb + translucent_runs},
      {"progressive arithmetic-coded JPEG as the background",
       [&](const fs::path& data) { spill(data / "bkg.jpg", progressive); }, "DATA/bkg.jpg", jpeg},
      // The first drop shows three pieces, each colour an image of its
      // own (pieces of one colour share theirs): two are held while the
      // third is decoded.
      {"colour-mapped run-length TGA as every piece picture",
       [&](const fs::path& data) {
         for (int colour = 1; colour <= 5; ++colour) spill(data / ("piece" + std::to_string(colour) + ".tga"), mapped);
       },
       "DATA/piece", kPixels / kMb + 3 * opaque_runs},
  };

  const GameRun base = run_game("large_base", [](const fs::path&) {});
  ASSERT_TRUE(base.drawn && base.ended) << "the shipped game did not run; stderr:\n" << base.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const GameRun r = run_game("large_" + std::to_string(i), c.prepare);
    EXPECT_TRUE(r.drawn) << "the game never drew its board; stderr:\n" << r.err;
    EXPECT_TRUE(r.ended) << "the program ran on after SIGTERM";
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "; stderr:\n" << r.err;
    EXPECT_EQ(r.log.find(std::string("cannot load the picture '") + c.picture), std::string::npos) << r.log;
    const double grown_mb = double(r.peak_kb - base.peak_kb) / 1024;
    // A fifth above for the sanitizer's shadow of what is held, and some
    // room for the allocator.
    EXPECT_LE(grown_mb, 1.2 * c.cost_mb + 48) << "the picture should cost " << c.cost_mb << " MB; the game held "
                                              << r.peak_kb / 1024 << " MB, " << base.peak_kb / 1024 << " without it";
  }
}

}  // namespace
