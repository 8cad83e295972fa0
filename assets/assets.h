// The game's data, made by our own code: pictures, the score font, sounds,
// music and the shipped configuration. Everything is deterministic: the
// same program gives the same bytes on every run.
#pragma once

#include <string>
#include <vector>

#include "assets/formats.h"
#include "assets/raster.h"

namespace assets {

struct AssetFile {
  std::string name;  // file name inside DATA/
  Bytes bytes;
};

// Pictures: "bkg.jpg", "piece1.tga" to "piece5.tga", "rules.bmp",
// "but_<name><0|1>.bmp", "gameover.bmp", "cursor.bmp", and the score font
// "big-digits.fda" with its glyph image "big-digits.tga".
std::vector<AssetFile> make_pictures();

// "start.wav", "click.wav", "step.wav", "take_score.wav", "gameover.wav".
std::vector<AssetFile> make_sounds();
inline constexpr uint32_t kSoundRate = 22050;

// "music.mid".
AssetFile make_music();

// Everything that goes into DATA/.
std::vector<AssetFile> make_data_files();

// The text of the configuration file as shipped.
std::string make_config();
inline constexpr int kShippedVolume = 90;
// The shipped minimum frame time: at most about 66 frames a second, several
// frames inside each step of a moving piece (more than 50 ms).
inline constexpr int kShippedFrameMs = 15;

// Writes `dir`/DATA/* and, when it does not exist yet, the configuration
// file `dir`/`program`.cfg, named after the game's program file as the game
// looks for it (it holds the player's best score once the game has run).
// False with a message when a file cannot be written.
bool write_assets(const std::string& dir, const std::string& program, std::string* error);

// Pieces of the pictures, for the tests.
Canvas draw_background();
Canvas draw_piece(int colour);  // 1 to 5
inline constexpr int kPieceColourCount = 5;

}  // namespace assets
