// The line puzzle's program: the sound system joins the frame's start-up and
// shutdown, then the frame runs the game.
#include <string>

#include "engine/frame/app.h"
#include "game/game_app.h"
#include "platform/window/window.h"
#include "sound/sound.h"

namespace {

void sound_init(HWND window) { snd_init(window); }
void sound_focus(int32_t on) { snd_set_global_focus(on != 0); }
void sound_shutdown() { snd_shutdown(); }

}  // namespace

int main(int argc, char** argv) {
  static const AppSoundHooks hooks{&sound_init, &sound_focus, &sound_shutdown};
  app_set_sound_hooks(&hooks);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  return app_main(&game_make, nullptr, command_line.data(), SW_SHOWNORMAL);
}
