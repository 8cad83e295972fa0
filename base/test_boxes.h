// Scripted message boxes for the base library's tests: every box is recorded
// and answered from a queue (Ignore when the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/types.h"

struct ShownBox {
  std::string text;
  std::string caption;
  UINT style;
};

class ScriptedBoxes {
 public:
  // Installs itself as the message-box answerer, runs bl_init and puts the
  // library's handler, hooks and report hooks back to their defaults.
  ScriptedBoxes();
  ~ScriptedBoxes();
  void answer(int id) { answers.push_back(id); }

  std::deque<int> answers;
  std::vector<ShownBox> shown;
  // Called just before a box is answered (a test may raise from here).
  void (*on_box)() = nullptr;

 private:
  void* saved_message_hook_;
};
