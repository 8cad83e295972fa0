// The text sprite: a formatted text in one of its bitmap fonts, left-aligned,
// centred or right-aligned on the sprite's position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/fnt.h"
#include "engine/frame/spr.h"

enum : int32_t {
  SPR_ALIGN_LEFT = 0,
  SPR_ALIGN_CENTRE = 1,
  SPR_ALIGN_RIGHT = 2,
};

class sprDfStrCTy : public sprCTy {
 public:
  sprDfStrCTy() = default;
  // Unlinks the sprite (its area is redrawn) and releases its fonts.
  ~sprDfStrCTy() override;

  void Draw() override;
  rectCTy GetRect() override;

  // Acquires the font of that name and appends it (null when it could not
  // be loaded: the sprite then shows nothing in it); returns its index.
  int32_t AddFont(const char* name);
  // Formats the text (at most 255 characters); the old and the new area are
  // redrawn, even when the text is the same. A null format clears it.
  void SetText(const char* format, ...);
  void SetAlign(int32_t alignment);

  FontData* CurrentFont() const {
    return current >= 0 && size_t(current) < fonts.size() ? fonts[size_t(current)] : nullptr;
  }
  const char* Text() const { return text; }

  int32_t align = SPR_ALIGN_CENTRE;
  std::vector<FontData*> fonts;         // one reference each
  std::vector<std::string> font_names;
  int32_t current = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  char* text = nullptr;  // owned

 private:
  void Layout();
};
