// Test support of the frame's tests: message boxes answered and recorded
// instead of shown, and small file helpers.
#pragma once

#include <string>
#include <vector>

// While it lives, every message box is recorded and answered Ignore (or OK);
// the base library is started with its default handler and hooks.
class FrameBoxes {
 public:
  FrameBoxes();
  ~FrameBoxes();
  FrameBoxes(const FrameBoxes&) = delete;
  FrameBoxes& operator=(const FrameBoxes&) = delete;
  std::vector<std::string> texts;  // text of every box shown
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
