#include "game/game_app.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "base/error.h"
#include "engine/frame/cfg.h"
#include "engine/frame/frame_log.h"
#include "engine/frame/gfx.h"
#include "engine/image/img_alpha.h"
#include "engine/frame/input.h"
#include "game/crt_rand.h"
#include "platform/window/input.h"
#include "platform/kernel/kernel_timing.h"
#include "sound/midi/midi_player.h"
#include "sound/sound.h"
#include "vorel/file.h"
#include "vorel/log.h"

namespace {

enum class ImageFile { kBmp, kJpg, kTga };

// Loads a file into `image`; a load that fails or raises is logged and
// answers false, so a broken or missing picture never stops the game.
bool load_image(imgCTy& image, ImageFile kind, const char* path) {
  bool ok = false;
  if (bl_try([&] {
        switch (kind) {
          case ImageFile::kBmp: ok = image.LoadBMP(path); break;
          case ImageFile::kJpg: ok = image.LoadJPG(path); break;
          case ImageFile::kTga: ok = image.LoadTGA(path); break;
        }
      })) {
    bl_try_catch();
    ok = false;
  }
  if (!ok) frame_log_error << "cannot load the picture '" << vorel::log_shown(path) << "'" << std::endl;
  return ok;
}

// Links the sprite into the game scene, then places, orders and shows it;
// each step flags what it changes.
void place_sprite(sprCTy& sprite, int32_t z, int32_t x, int32_t y) {
  g_game_scene.Add(&sprite);
  sprite.SetPos(x, y);
  sprite.SetZ(z);
  sprite.Show();
}

void place_picture_sprite(sprImgCTy& sprite, imgCTy* image, int32_t z, int32_t x, int32_t y) {
  place_sprite(sprite, z, x, y);
  sprite.SetImage(image);
}

void place_picture_sprite_cfg(sprImgCTy& sprite, imgCTy* image, int32_t z, const cfgCTy* cfg, const char* name) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  place_picture_sprite(sprite, image, z, x, y);
}

void place_text_sprite(sprDfStrCTy& text, const char* font, int32_t z, int32_t x, int32_t y) {
  place_sprite(text, z, x, y);
  if (text.AddFont(font) < 0 || !text.CurrentFont())
    frame_log_error << "cannot load the font '" << vorel::log_shown(font) << "'" << std::endl;
  text.SetAlign(SPR_ALIGN_CENTRE);
}

// A text sprite in the font `font`, centred on "<name>_x/_y".
void place_text_sprite_cfg(sprDfStrCTy& text, const char* font, int32_t z, const cfgCTy* cfg, const char* name) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  place_text_sprite(text, font, z, x, y);
}

uint32_t tick_clock() { return GetTickCount(); }

}  // namespace

sprsCTy g_game_scene;

void sound_failure_log(const char* name, const char* reason) {
  static std::set<std::string>* said = new std::set<std::string>;
  // The one-shot sounds come as "DATA//start.wav": shown as the pictures are.
  std::string shown = name;
  for (size_t at; (at = shown.find("//")) != std::string::npos;) shown.erase(at, 1);
  if (!said->insert(shown).second) return;
  frame_log_error << "cannot load the sound '" << vorel::log_shown(shown) << "': " << vorel::log_shown(reason)
                  << std::endl;
}

void background_make(imgRowCTy& background, uint32_t format, const char* path) {
  const pelFmtCTy fmt(format);
  background.SetSize(kScreenW, kScreenH, &fmt);
  // What the picture does not cover is black rather than left undefined.
  const rectCTy all{0, 0, kScreenW, kScreenH};
  background.Fill(0, &all);
  imgRowCTy temp;
  if (load_image(temp, ImageFile::kJpg, path)) temp.Draw(&background, 0, 0, nullptr);
}

std::string screenshot_take(imgCTy* back, const plat::HeldFolder& folder, const char* title) {
  if (!back) return "";
  imgRowCTy shot;
  const pelFmtCTy fmt(pel_FMT_R8G8B8);
  shot.SetSize(kScreenW, kScreenH, &fmt);
  const rectCTy all{0, 0, kScreenW, kScreenH};
  shot.Fill(0, &all);  // a smaller back surface leaves black, not garbage
  back->Draw(&shot, 0, 0, nullptr);
  ScreenshotFile made = screenshot_file_make(folder, title ? title : "");
  plat::NewFile& file = made.file;
  if (!file.is_open()) {
    frame_log_error << "no screenshot: " << vorel::log_shown(made.refusal) << std::endl;
    return "";
  }
  // Written into the file just made, never into one found again by name.
  bool ok = false;
  if (bl_try([&] { ok = shot.WriteBMP(file.fd(), file.name().c_str()); })) bl_try_catch();
  if (file.close() && ok) return file.name();
  frame_log_error << "cannot save the screenshot '" << vorel::log_shown(file.name()) << "'" << std::endl;
  // A part-written picture goes, unless another file took its name meanwhile.
  file.remove(folder);
  return "";
}

void read_pos(const cfgCTy* cfg, const char* name, int32_t* x, int32_t* y) {
  char key[96];
  std::snprintf(key, sizeof key, "%s_x", name);
  *x = cfg ? cfg->GetInt(key) : 0;
  std::snprintf(key, sizeof key, "%s_y", name);
  *y = cfg ? cfg->GetInt(key) : 0;
}

// ---- pictures ----

PictureObject::~PictureObject() { RemoveFromScene(); }

void PictureObject::RemoveFromScene() {
  if (scene) scene->Remove(&sprite);
  scene = nullptr;
}

PictureFile picture_file_load(const char* name) {
  PictureFile file;
  char path[160];
  if (std::snprintf(path, sizeof path, "DATA/%s.bmp", name), vorel::file_exists(path)) {
    auto row = std::make_shared<imgRowCTy>();
    if (load_image(*row, ImageFile::kBmp, path)) {
      row->SetColorKeyPel(row->PelAtXY(0, 0));
      file.image = std::move(row);
    }
  } else if (std::snprintf(path, sizeof path, "DATA/%s.jpg", name), vorel::file_exists(path)) {
    auto row = std::make_shared<imgRowCTy>();
    if (load_image(*row, ImageFile::kJpg, path)) file.image = std::move(row);
  } else if (std::snprintf(path, sizeof path, "DATA/%s.tga", name), vorel::file_exists(path)) {
    auto alpha = std::make_shared<imgAlpha>();
    if (load_image(*alpha, ImageFile::kTga, path)) {
      file.image = std::move(alpha);
      file.blend = true;
    }
  } else {
    frame_log_error << "no picture file for '" << vorel::log_shown(name) << "' (.bmp, .jpg or .tga)" << std::endl;
  }
  return file;
}

bool picture_show(PictureObject& picture, const PictureFile& file, const cfgCTy* cfg, const char* name, int32_t z) {
  picture.scene = &g_game_scene;
  if (file.image) picture.frames.push_back(file.image);
  if (file.blend) {
    DrawParams blend{};
    blend.mode = opBlend;
    picture.sprite.SetDrawParams(blend);
  }
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  g_game_scene.Add(&picture.sprite);
  // Without a frame the sprite shows no image: it draws nothing and is hit
  // nowhere.
  picture.sprite.SetImage(picture.frames.empty() ? nullptr : picture.frames.front().get());
  picture.SetPos(x, y);
  picture.sprite.SetZ(z);
  picture.Show();
  return file.image != nullptr;
}

bool picture_load(PictureObject& picture, const cfgCTy* cfg, const char* name, int32_t z) {
  return picture_show(picture, picture_file_load(name), cfg, name, z);
}

// ---- buttons ----

void NewButton::Action(GameApp& app) { app.NewGame(); }
void HelpButton::Action(GameApp& app) { app.core.rules = 1; }
void CloseButton::Action(GameApp& app) { app.core.rules = 0; }
void ExitButton::Action(GameApp& app) { app.quit = 1; }

void button_init(GameButton& button, const cfgCTy* cfg, const char* name, int32_t z) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  for (int i = 0; i < 2; ++i) {
    char path[160];
    std::snprintf(path, sizeof path, "DATA/%s%d.bmp", name, i);
    load_image(button.images[i], ImageFile::kBmp, path);
  }
  place_picture_sprite(button.sprite, &button.images[0], z, x, y);
}

void button_update(GameApp& app, GameButton& button) {
  const sprCTy* hit = g_game_scene.HitTest(-91000, 100, inp_mouse_x(), inp_mouse_y(), nullptr);
  const ButtonResult r = button_logic(hit == &button.sprite, inp_key_down(VK_LBUTTON), inp_key_released(VK_LBUTTON));
  button.sprite.SetImage(&button.images[r.image]);
  if (r.fire) {
    button.Action(app);
    app.PlaySound(kSoundClick);
  }
}

// ---- music ----

MusicOwner::~MusicOwner() { delete player_; }

void MusicOwner::Set(MidiPlayer* player) {
  if (player != player_) delete player_;
  player_ = player;
}

// ---- the game object ----

GameApp::GameApp() {
  core.view = this;
  clock = &tick_clock;
}

// The pieces went with the unload hook; every sprite takes itself out of
// the game scene as it goes.
GameApp::~GameApp() = default;

void GameApp::SetDefaults() {
  gaCTy::SetDefaults();
  for (const GameDefault& d : kGameDefaults) cfg->SetInt(d.name, d.value);
}

void GameApp::OnPreInit() { game_srand(fixed_seed ? seed : static_cast<uint32_t>(std::time(nullptr))); }

void GameApp::OnLoad() {
  core.cfg = cfg;
  // A failure is said at the first screenshot, with the reason it had now.
  game_folder.hold_current();
  snd_set_load_failure_hook(&sound_failure_log);
  music.Set(new MidiPlayer(window));
  if (Switch("music") && music.Get()->Play("DATA/music.mid") == MCIERR_INVALID_FILE) {
    // A file that reads but does not play leaves no reason of the reader's.
    const std::string& why = music.Get()->load_failure();
    frame_log_error << "cannot load the music 'DATA/music.mid': "
                    << vorel::log_shown(why.empty() ? "damaged or cut short" : why) << std::endl;
  }

  inp_poll();
  ShowCursor(TRUE);

  {
    imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
    background_make(background, back ? back->pelFmt.fmt : static_cast<uint32_t>(pel_FMT_R5G6B5), "DATA/bkg.jpg");
  }
  g_game_scene.SetSize(kScreenW, kScreenH);
  place_picture_sprite(background_sprite, &background, kZBackground, 0, 0);

  place_text_sprite_cfg(score_text, "DATA/big-digits", kZPiece, cfg, "score");
  place_text_sprite_cfg(best_text, "DATA/big-digits", kZPiece, cfg, "highscore");

  // A picture that does not load leaves its image empty: the sprite then
  // draws nothing and is hit nowhere.
  load_image(game_over_image, ImageFile::kBmp, "DATA/gameover.bmp");
  place_picture_sprite_cfg(game_over_sprite, &game_over_image, kZGameOver, cfg, "game_over");
  game_over_sprite.Hide();

  if (load_image(cursor_image, ImageFile::kBmp, "DATA/cursor.bmp")) {
    const clrCTy green{0, 255, 0, 255};
    cursor_image.SetColorKey(&green);
  }
  place_picture_sprite(cursor_sprite, &cursor_image, kZCursor, inp_mouse_x(), inp_mouse_y());

  button_init(exit_button, cfg, "but_exit", kZButton);
  button_init(new_button, cfg, "but_new", kZButton);
  button_init(help_button, cfg, "but_help", kZButton);
  button_init(close_button, cfg, "but_close", kZClose);
  close_button.sprite.Hide();

  picture_load(rules, cfg, "rules", kZRules);
  rules.Hide();

  snd_set_volume(cfg->GetInt("snd_volume"));
  read_pos(cfg, "board", &core.origin_x, &core.origin_y);
  NewGame();
}

void GameApp::OnFrame() {
  core_step(core, clock());
  GameInput();
  cursor_sprite.SetPos(inp_mouse_x(), inp_mouse_y());
  core_update(core);
}

void GameApp::GameInput() {
  // A board click in the frame the rules were closed belongs to the Close
  // button, not to the board under it.
  const bool rules_at_start = core.rules != 0;
  if (!core.rules) {
    button_update(*this, exit_button);
    button_update(*this, new_button);
    button_update(*this, help_button);
  } else {
    button_update(*this, close_button);
  }
  if (core.rules) {
    close_button.sprite.Show();
    rules.Show();
  } else {
    close_button.sprite.Hide();
    rules.Hide();
  }

  if (!rules_at_start && inp_key_pressed(VK_LBUTTON)) core_click(core, inp_mouse_x(), inp_mouse_y(), clock());

  if (inp_key_pressed(VK_F9) || inp_key_pressed(VK_F5)) Screenshot();
  inp_poll();
}

bool GameApp::Screenshot() { return ScreenshotOf(g_gfx.device ? g_gfx.device->BackImage() : nullptr); }

bool GameApp::ScreenshotOf(imgCTy* back) {
  if (!back) return false;
  if (!game_folder.held()) {
    // Why, as it was when the folder was to be held: beginning the entry
    // may meet errors of its own.
    const int why = game_folder.error();
    frame_log_error << "no screenshot: the game's folder could not be held: " << std::strerror(why) << std::endl;
    return false;
  }
  const bool made = !screenshot_take(back, game_folder, cfg ? cfg->GetStr("WND_NAME") : "").empty();
  if (made) ++screenshots;
  return made;
}

int32_t GameApp::OnDraw() {
  imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
  g_game_scene.Redraw(back);
  g_present();
  return 1;
}

void GameApp::OnActivate(bool is_active) {
  // Whatever the desktop did to the window meanwhile, the whole screen is
  // drawn again.
  g_game_scene.InvalidateRect({0, 0, kScreenW, kScreenH}, g_game_scene.bounds, SPR_DIRTY_FRAMES);
  // The system cursor is hidden over the game (it draws its own) and given
  // back to the desktop when the game loses the focus.
  if (is_active && !cursor_hidden) {
    ShowCursor(FALSE);
    cursor_hidden = true;
  } else if (!is_active && cursor_hidden) {
    ShowCursor(TRUE);
    cursor_hidden = false;
  }
}

LRESULT GameApp::OnWndHook(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (MidiPlayer* player = music.Get()) player->OnMessage(message, wParam, lParam);
  return 0;
}

void GameApp::OnUnload() {
  ClearPieces();
  piece_files.clear();
}

// ---- what the play shows ----

void GameApp::PlaySound(const char* file) { snd_play_file(file); }

void GameApp::PlaceAt(PictureObject& picture, BoardCell cell) {
  picture.SetPos(core.origin_x + kCellPixels * cell.x, core.origin_y + kCellPixels * cell.y);
}

void GameApp::AddPiece(BoardCell cell, int32_t colour) {
  char name[16];
  std::snprintf(name, sizeof name, "piece%d", colour);
  auto file = piece_files.find(colour);
  if (file == piece_files.end()) file = piece_files.emplace(colour, picture_file_load(name)).first;
  vorel::Ptr<PictureObject> picture(new PictureObject);
  picture_show(*picture, file->second, cfg, name, kZPiece);
  PlaceAt(*picture, cell);
  cells[board_index(cell)] = picture;
}

void GameApp::RemovePiece(BoardCell cell) { cells[board_index(cell)] = vorel::Ptr<PictureObject>(); }

void GameApp::ClearPieces() {
  for (auto& c : cells) c = vorel::Ptr<PictureObject>();
  moving = vorel::Ptr<PictureObject>();
}

void GameApp::LiftPiece(BoardCell cell) {
  moving = cells[board_index(cell)];
  cells[board_index(cell)] = vorel::Ptr<PictureObject>();
}

void GameApp::MovePiece(BoardCell cell) {
  if (moving) PlaceAt(*moving, cell);
}

void GameApp::LandPiece(BoardCell cell) {
  cells[board_index(cell)] = moving;
  moving = vorel::Ptr<PictureObject>();
}

void GameApp::ShowGameOver(bool shown) {
  if (shown)
    game_over_sprite.Show();
  else
    game_over_sprite.Hide();
}

void GameApp::ShowScore(int32_t score, int32_t best) {
  // A text is set (and its place redrawn) only when it changes.
  if (!score_text.Text() || score != score_shown) score_text.SetText("%d", score);
  if (!best_text.Text() || best != best_shown) best_text.SetText("%d", best);
  score_shown = score;
  best_shown = best;
}

gaCTy* game_make() { return new GameApp; }
