#include "game/game_app.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/error.h"
#include "engine/cfg.h"
#include "engine/frame_log.h"
#include "engine/gfx.h"
#include "engine/img_alpha.h"
#include "engine/input.h"
#include "game/crt_rand.h"
#include "platform/input.h"
#include "platform/kernel_timing.h"
#include "sound/midi_player.h"
#include "sound/sound.h"
#include "vorel/file.h"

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
  if (!ok) frame_log_error << "cannot load the picture '" << path << "'";
  return ok;
}

void place_sprite(GameScene& scene, GameSprite& sprite, int32_t z, int32_t x, int32_t y) {
  scene.Add(&sprite);
  sprite.x = x;
  sprite.y = y;
  sprite.z = z;
  sprite.visible = true;
}

void place_picture_sprite(GameScene& scene, GameSprite& sprite, imgCTy* image, int32_t z, int32_t x, int32_t y) {
  place_sprite(scene, sprite, z, x, y);
  sprite.image = image;
}

void place_picture_sprite_cfg(GameScene& scene, GameSprite& sprite, imgCTy* image, int32_t z, const cfgCTy* cfg,
                              const char* name) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  place_picture_sprite(scene, sprite, image, z, x, y);
}

// A text sprite in the font `font`, centred on "<name>_x/_y".
void place_text_sprite_cfg(GameScene& scene, GameSprite& sprite, sprDfStrCTy& text, const char* font, int32_t z,
                           const cfgCTy* cfg, const char* name) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  place_sprite(scene, sprite, z, x, y);
  sprite.image = nullptr;
  sprite.text = &text;
  text.x = x;
  text.y = y;
  if (text.AddFont(font) < 0 || !text.CurrentFont()) frame_log_error << "cannot load the font '" << font << "'";
  text.SetAlign(SPR_ALIGN_CENTRE);
}

uint32_t tick_clock() { return GetTickCount(); }

}  // namespace

// ---- scene ----

void GameScene::Add(GameSprite* sprite) {
  if (!Contains(sprite)) sprites_.push_back(sprite);
}

void GameScene::Remove(GameSprite* sprite) {
  sprites_.erase(std::remove(sprites_.begin(), sprites_.end(), sprite), sprites_.end());
}

bool GameScene::Contains(const GameSprite* sprite) const {
  return std::find(sprites_.begin(), sprites_.end(), sprite) != sprites_.end();
}

GameSprite* GameScene::HitTest(int32_t x, int32_t y, int32_t z_front, int32_t z_back) const {
  GameSprite* best = nullptr;
  for (GameSprite* s : sprites_) {
    if (!s->visible || !s->image || s->z < z_front || s->z > z_back) continue;
    if (x < s->x || y < s->y || x >= s->x + s->image->width || y >= s->y + s->image->height) continue;
    if (!best || s->z < best->z) best = s;
  }
  return best;
}

void GameScene::Redraw(imgCTy* dst) const {
  if (!dst) return;
  std::vector<GameSprite*> order;
  for (GameSprite* s : sprites_)
    if (s->visible && (s->text || (s->image && s->image->width > 0))) order.push_back(s);
  std::stable_sort(order.begin(), order.end(), [](const GameSprite* a, const GameSprite* b) { return a->z > b->z; });
  const int32_t right = std::min(width, dst->width), bottom = std::min(height, dst->height);
  for (GameSprite* s : order) {
    if (s->text) {
      // The text sprite draws the part of itself inside the scene, given in
      // its own coordinates (its position is its origin).
      s->text->x = s->x;
      s->text->y = s->y;
      const rectCTy clip{-s->x, -s->y, right, bottom};
      s->text->SetDrawContext(dst, s->x, s->y, clip);
      s->text->Draw();
      continue;
    }
    // Clip to the scene and the destination: the drawing kernels take the
    // part of the source that lands inside.
    rectCTy src{0, 0, s->image->width, s->image->height};
    int32_t x = s->x, y = s->y;
    if (x < 0) src.x = -x, src.w += x, x = 0;
    if (y < 0) src.y = -y, src.h += y, y = 0;
    src.w = std::min(src.w, right - x);
    src.h = std::min(src.h, bottom - y);
    if (src.w <= 0 || src.h <= 0) continue;
    s->image->DrawEx(dst, x, y, &src, &s->params);
  }
}

void read_pos(const cfgCTy* cfg, const char* name, int32_t* x, int32_t* y) {
  char key[96];
  std::snprintf(key, sizeof key, "%s_x", name);
  *x = cfg ? cfg->GetInt(key) : 0;
  std::snprintf(key, sizeof key, "%s_y", name);
  *y = cfg ? cfg->GetInt(key) : 0;
}

// ---- pictures ----

PictureObject::~PictureObject() {
  RemoveFromScene();
  for (imgCTy* f : frames) delete f;
}

void PictureObject::RemoveFromScene() {
  if (scene) scene->Remove(&sprite);
  scene = nullptr;
}

bool picture_load(PictureObject& picture, GameScene& scene, const cfgCTy* cfg, const char* name, int32_t z) {
  picture.scene = &scene;
  char path[160];
  imgCTy* image = nullptr;
  if (std::snprintf(path, sizeof path, "DATA/%s.bmp", name), vorel::file_exists(path)) {
    auto* row = new imgRowCTy;
    if (load_image(*row, ImageFile::kBmp, path)) {
      row->SetColorKeyPel(row->PelAtXY(0, 0));
      image = row;
    } else {
      delete row;
    }
  } else if (std::snprintf(path, sizeof path, "DATA/%s.jpg", name), vorel::file_exists(path)) {
    auto* row = new imgRowCTy;
    if (load_image(*row, ImageFile::kJpg, path)) image = row; else delete row;
  } else if (std::snprintf(path, sizeof path, "DATA/%s.tga", name), vorel::file_exists(path)) {
    auto* alpha = new imgAlpha;
    if (load_image(*alpha, ImageFile::kTga, path)) {
      image = alpha;
      picture.sprite.params = DrawParams{};
      picture.sprite.params.mode = opBlend;
    } else {
      delete alpha;
    }
  } else {
    frame_log_error << "no picture file for '" << name << "' (.bmp, .jpg or .tga)";
  }
  if (image) picture.frames.push_back(image);

  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  scene.Add(&picture.sprite);
  // Without a frame the sprite has nothing to show and stays hidden.
  picture.sprite.image = picture.frames.empty() ? nullptr : picture.frames.front();
  picture.SetPos(x, y);
  picture.sprite.z = z;
  picture.Show();
  return image != nullptr;
}

// ---- buttons ----

void NewButton::Action(GameApp& app) { app.NewGame(); }
void HelpButton::Action(GameApp& app) { app.core.rules = 1; }
void CloseButton::Action(GameApp& app) { app.core.rules = 0; }
void ExitButton::Action(GameApp& app) { app.quit = 1; }

void button_init(GameButton& button, GameScene& scene, const cfgCTy* cfg, const char* name, int32_t z) {
  int32_t x, y;
  read_pos(cfg, name, &x, &y);
  for (int i = 0; i < 2; ++i) {
    char path[160];
    std::snprintf(path, sizeof path, "DATA/%s%d.bmp", name, i);
    load_image(button.images[i], ImageFile::kBmp, path);
  }
  place_picture_sprite(scene, button.sprite, &button.images[0], z, x, y);
}

void button_update(GameApp& app, GameButton& button) {
  const GameSprite* hit = app.scene.HitTest(inp_mouse_x(), inp_mouse_y(), -91000, 100);
  const ButtonResult r = button_logic(hit == &button.sprite, inp_key_down(VK_LBUTTON), inp_key_released(VK_LBUTTON));
  button.sprite.image = &button.images[r.image];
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

GameApp::~GameApp() {
  ClearPieces();
  // The pictures unlink themselves; the rest of the scene goes with it.
}

void GameApp::InitModuleName() { std::snprintf(module_name, sizeof module_name, "linepuzzle"); }

void GameApp::OnPreInit() { game_srand(fixed_seed ? seed : static_cast<uint32_t>(std::time(nullptr))); }

void GameApp::OnLoad() {
  core.cfg = cfg;
  music.Set(new MidiPlayer(window));
  if (Switch("music")) music.Get()->Play("DATA/music.mid");

  inp_poll();
  ShowCursor(TRUE);

  // The background at the screen's size in the back surface's format; what
  // the picture does not cover is black rather than left undefined.
  {
    imgRowCTy temp;
    imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
    const pelFmtCTy fmt(back ? back->pelFmt.fmt : static_cast<uint32_t>(pel_FMT_R5G6B5));
    background.SetSize(kScreenW, kScreenH, &fmt);
    const rectCTy all{0, 0, kScreenW, kScreenH};
    background.Fill(0, &all);
    if (load_image(temp, ImageFile::kJpg, "DATA/bkg.jpg")) temp.Draw(&background, 0, 0, nullptr);
  }
  scene.SetSize(kScreenW, kScreenH);
  place_picture_sprite(scene, background_sprite, &background, kZBackground, 0, 0);

  if (load_image(game_over_image, ImageFile::kBmp, "DATA/gameover.bmp")) {
    place_picture_sprite_cfg(scene, game_over_sprite, &game_over_image, kZGameOver, cfg, "game_over");
  }
  game_over_sprite.visible = false;

  if (load_image(cursor_image, ImageFile::kBmp, "DATA/cursor.bmp")) {
    const clrCTy green{0, 255, 0, 255};
    cursor_image.SetColorKey(&green);
    place_picture_sprite(scene, cursor_sprite, &cursor_image, kZCursor, inp_mouse_x(), inp_mouse_y());
  }

  button_init(exit_button, scene, cfg, "but_exit", kZButton);
  button_init(new_button, scene, cfg, "but_new", kZButton);
  button_init(help_button, scene, cfg, "but_help", kZButton);
  button_init(close_button, scene, cfg, "but_close", kZClose);
  close_button.sprite.visible = false;

  picture_load(rules, scene, cfg, "rules", kZRules);
  rules.Hide();

  place_text_sprite_cfg(scene, score_sprite, score_text, "DATA/big-digits", kZPiece, cfg, "score");
  place_text_sprite_cfg(scene, best_sprite, best_text, "DATA/big-digits", kZPiece, cfg, "highscore");

  snd_set_volume(cfg->GetInt("snd_volume"));
  read_pos(cfg, "board", &core.origin_x, &core.origin_y);
  NewGame();
}

void GameApp::OnFrame() {
  core_step(core, clock());
  GameInput();
  cursor_sprite.x = inp_mouse_x();
  cursor_sprite.y = inp_mouse_y();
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
  close_button.sprite.visible = core.rules != 0;
  if (core.rules) rules.Show(); else rules.Hide();

  if (!rules_at_start && inp_key_pressed(VK_LBUTTON)) core_click(core, inp_mouse_x(), inp_mouse_y(), clock());

  if (inp_key_pressed(VK_F9) || inp_key_pressed(VK_F5)) Screenshot();
  inp_poll();
}

bool GameApp::Screenshot() {
  imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
  if (!back) return false;
  imgRowCTy shot;
  const pelFmtCTy fmt(pel_FMT_R8G8B8);
  shot.SetSize(kScreenW, kScreenH, &fmt);
  const rectCTy all{0, 0, kScreenW, kScreenH};
  shot.Fill(0, &all);  // a smaller back surface leaves black, not garbage
  back->Draw(&shot, 0, 0, nullptr);
  char name[128];
  if (!screenshot_name(cfg->GetStr("WND_NAME"), name, sizeof name)) return false;
  bool ok = false;
  if (bl_try([&] { ok = shot.SaveBMP(name); })) bl_try_catch();
  if (!ok) frame_log_error << "cannot save the screenshot '" << name << "'";
  else ++screenshots;
  return ok;
}

int32_t GameApp::OnDraw() {
  imgCTy* back = g_gfx.device ? g_gfx.device->BackImage() : nullptr;
  scene.Redraw(back);
  g_present();
  return 1;
}

void GameApp::OnActivate(bool is_active) {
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

void GameApp::OnUnload() { ClearPieces(); }

// ---- what the play shows ----

void GameApp::PlaySound(const char* file) { snd_play_file(file); }

void GameApp::PlaceAt(PictureObject& picture, BoardCell cell) {
  picture.SetPos(core.origin_x + kCellPixels * cell.x, core.origin_y + kCellPixels * cell.y);
}

void GameApp::AddPiece(BoardCell cell, int32_t colour) {
  char name[16];
  std::snprintf(name, sizeof name, "piece%d", colour);
  vorel::Ptr<PictureObject> picture(new PictureObject);
  picture_load(*picture, scene, cfg, name, kZPiece);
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

void GameApp::ShowGameOver(bool shown) { game_over_sprite.visible = shown && game_over_sprite.image; }

void GameApp::ShowScore(int32_t score, int32_t best) {
  score_shown = score;
  best_shown = best;
  score_text.SetText("%d", score);
  best_text.SetText("%d", best);
}

gaCTy* game_make() { return new GameApp; }
