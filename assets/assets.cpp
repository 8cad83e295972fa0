/*
 * Builds every file the game loads and writes it to disk. make_data_files gathers the pictures,
 * sounds and music into one list of name and byte pairs. make_config renders the shipped settings
 * text from the layout constants and the position table. write_assets creates DATA/, writes each
 * data file through write_file's temporary-file-then-rename path, and writes the configuration
 * only when none exists yet. The first failure stops the run and leaves its message in the
 * caller's string.
 */
#include "assets/assets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "assets/layout.h"

namespace assets {

// The order is pictures, then sounds, then music. A test compares two runs index by index, so this
// order must stay the same from run to run.
std::vector<AssetFile> make_data_files() {
  std::vector<AssetFile> files = make_pictures();
  // Each sound is moved out of the temporary vector that make_sounds returned, not copied.
  for (AssetFile& f : make_sounds()) files.push_back(std::move(f));
  files.push_back(make_music());
  return files;
}

std::string make_config() {
  // Screen size, frame time and volume come from constants shared with the pictures and the
  // header. A test compares the parsed text with the game's built-in defaults, so a value changed
  // here must change there too.
  std::string text =
      "-- Line puzzle settings. The game writes this file back when it exits;\n"
      "-- \"best_result\" keeps the best score.\n"
      "SCR_LX = " + std::to_string(layout::kScreenW) + "\n"
      "SCR_LY = " + std::to_string(layout::kScreenH) + "\n"
      "-- 1 shows the frame-rate line in the top left corner.\n"
      "NEED_DRAW_FPS = 0\n"
      "-- The shortest time of one frame in milliseconds: a resting board leaves\n"
      "-- the processor alone where the display does not pace the frames.\n"
      "FPS_LIMIT = " + std::to_string(kShippedFrameMs) + "\n"
      "music = 1\n"
      "snd_volume = " + std::to_string(kShippedVolume) + "\n"
      "-- Screen positions of the board, the score texts, the pictures and the buttons.\n";
  // Each position gives two lines. A position named "board" at x 40, y 70 would give "board_x =
  // 40" and "board_y = 70".
  for (const layout::Position& p : layout::positions()) {
    text += std::string(p.name) + "_x = " + std::to_string(p.x) + "\n";
    text += std::string(p.name) + "_y = " + std::to_string(p.y) + "\n";
  }
  return text;
}

namespace {

namespace fs = std::filesystem;

// Writes through a temporary file and a rename, so that an interrupted build
// never leaves a half-written file under the real name.
bool write_file(const fs::path& path, const void* data, size_t size, std::string* error) {
  // The temporary name is the real name plus ".tmp", for example "click.wav.tmp", in the same
  // directory as the target.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // When the open fails, the write is skipped and the stream stays failed, so the single check
    // below covers both cases.
    if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, and a failed flush sets the fail state, so the check must come
    // after close.
    out.close();
    if (!out) {
      if (error) *error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
      std::error_code ignored;
      // The non-throwing overload is used here. A failed removal is ignored because the write
      // error is already reported.
      fs::remove(tmp, ignored);
      return false;
    }
  }
  std::error_code ec;
  // std::filesystem::rename replaces an existing file of the same name, so a rebuild overwrites
  // old data files.
  fs::rename(tmp, path, ec);
  if (ec) {
    if (error) *error = "cannot rename " + tmp.string() + " to " + path.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

// Files written before a failure stay on disk. Nothing is rolled back.
bool write_assets(const std::string& dir, const std::string& program, std::string* error) {
  const fs::path root(dir);
  const fs::path data = root / "DATA";
  std::error_code ec;
  // This call also succeeds when DATA/ already exists. It fails when a path component is a regular
  // file, which is the case the test ReportsADirectoryItCannotMake covers.
  fs::create_directories(data, ec);
  if (ec) {
    if (error) *error = "cannot create " + data.string() + ": " + ec.message();
    return false;
  }
  // Every call rebuilds all the bytes, so a missing or damaged data file is replaced on the next
  // run.
  for (const AssetFile& f : make_data_files())
    if (!write_file(data / f.name, f.bytes.data(), f.bytes.size(), error)) return false;

  // The configuration holds the player's best score once the game has run:
  // a build must never replace it.
  const fs::path cfg = root / (program + ".cfg");
  if (!fs::exists(cfg, ec)) {
    const std::string text = make_config();
    if (!write_file(cfg, text.data(), text.size(), error)) return false;
  }
  return true;
}

}  // namespace assets
