// Test support of the frame's tests: message boxes answered and recorded
// instead of shown, and small file helpers.
#pragma once

#include <filesystem>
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
  std::vector<std::string> captions;  // and its caption
  std::vector<unsigned> styles;       // and its MB_* style
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// An empty folder `name` in the test's own folder, made anew: its absolute
// path.
std::filesystem::path fresh_folder(const std::string& name);
// The text of the program's own log so far ("" when it has no file).
std::string own_log();

#include "engine/frame/gfx.h"

// A display device that records what the front end asks of it.
class FakeDevice : public gfxDeviceI {
 public:
  struct Mode {
    int32_t width, height;
    uint8_t bits;
    uint32_t flags;
  };
  struct Copy {
    rectCTy rect;
    int32_t x, y;
  };
  FakeDevice();
  ~FakeDevice() override;
  void SetWindow(HWND w) override { window = w; }
  void Release() override { ++releases; }
  void SetMode(int32_t width, int32_t height, uint8_t bits, uint32_t refresh, uint32_t mode_flags) override;
  void Present() override { ++presents; }
  HWND Window() const override { return window; }
  uint32_t Flags() const override { return flags; }
  bool PrimaryFormat(int32_t* bits, uint32_t* red, uint32_t* green, uint32_t* blue) override;
  void RestoreLostSurfaces() override { ++restores; }
  HDC GetBackDC() override { return nullptr; }
  void ReleaseBackDC(HDC) override {}
  void CopyBackToPrimary(const rectCTy& rect, int32_t x, int32_t y) override { copies.push_back({rect, x, y}); }
  void UnlockSurfaces() override {}
  bool VideoMemory(uint32_t* total, uint32_t* free) override {
    *total = 1000;
    *free = 400;
    return true;
  }
  imgCTy* BackImage() override { return nullptr; }

  HWND window = nullptr;
  uint32_t flags = 0;
  bool use_555 = false;
  // Every SetMode raises this text (as a display refusing the mode) and
  // leaves the device without surfaces; applies to devices made after it is set.
  static const char* refuse_modes;
  bool refused = false;
  std::vector<Mode> modes;
  std::vector<Copy> copies;
  int presents = 0, releases = 0, restores = 0;

  static FakeDevice* last;  // the device the factory made last (null once deleted)
  static gfxDeviceI* make() { return new FakeDevice; }
};
